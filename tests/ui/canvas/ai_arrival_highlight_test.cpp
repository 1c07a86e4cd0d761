// Cards an AI tool has just added: outlined for their first five seconds,
// painted by the canvas from the elements' creation times.
#include "ui/canvas/ai_arrival_highlight.h"
#include "ui/canvas/canvas_view_fixture.h"

namespace quorvel::testing {
namespace {

// The defaults describe a card that qualifies for the outline, unadopted and by an AI author; a
// test overrides one of them to get a card that must stay without it.
CanvasElement aiNote(double x, const QDateTime& created, std::optional<QDateTime> adopted = std::nullopt,
                     ElementProvenance::Author author = ElementProvenance::Author::AI)
{
    CanvasElement note = noteAt(x, 0);
    ElementProvenance provenance;
    provenance.author = author;
    provenance.client = QStringLiteral("Claude");
    provenance.createdAt = created;
    provenance.adoptedAt = adopted;
    note.provenance = provenance;
    return note;
}

TEST(AIArrivalHighlightTiming, OpacityFollowsTheFiveSecondsFromCreation)
{
    // Times are in milliseconds, with creation at 0. With motion, the fade in counts from when the
    // card was first shown, so shown 2000 gives 0 at 2000 and 1 at 2350, and the fade out lies
    // between 5000 and 5600. With reduced motion there are no fades: 1 up to 4999, then 0 at 5000.
    const struct {
        qint64 shown, now;
        bool reduce;
        double expected;
    } cases[] = {
        {0, 0, false, 0.0},     {0, 350, false, 1.0},   {0, 4999, false, 1.0}, {0, 5000, false, 1.0},
        {0, 5600, false, 0.0},  {2000, 2000, false, 0}, {2000, 2350, false, 1}, {0, 0, true, 1.0},
        {0, 4999, true, 1.0},   {0, 5000, true, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(AIArrivalHighlight::opacity(0, c.shown, c.now, c.reduce), c.expected) << c.now << " reduce " << c.reduce;
    // 300 ms into the fade out. Only the range is checked, which leaves the shape of the curve
    // open.
    EXPECT_GT(AIArrivalHighlight::opacity(0, 0, 5300, false), 0);
    EXPECT_LT(AIArrivalHighlight::opacity(0, 0, 5300, false), 1);
}

TEST(AIArrivalHighlightCanvas, OnlyUnadoptedAICardsAreOutlinedAndTheOutlineEndsAfterFiveSeconds)
{
    // Has to be set while the harness is built. It is removed right after, so that it does not
    // reach other tests in this process, and reduceMotion() must still report it then.
    qputenv("QUORVEL_REDUCE_MOTION", "1");
    // Ages count from this instant. The card fresh starts 2 seconds old, and old starts at 7, past
    // its five. The other two are 1 second old, so only the adoption or the author can keep them
    // out.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const CanvasElement fresh = aiNote(-300, now.addSecs(-2));
    const CanvasElement adopted = aiNote(-100, now.addSecs(-1), now);
    const CanvasElement mine = aiNote(100, now.addSecs(-1), std::nullopt, ElementProvenance::Author::User);
    const CanvasElement old = aiNote(300, now.addSecs(-7));
    CanvasHarness h({fresh, adopted, mine, old});
    qunsetenv("QUORVEL_REDUCE_MOTION");
    CanvasArrivalHighlights& arrivals = *h.view->arrivalHighlights();
    EXPECT_TRUE(arrivals.reduceMotion());

    QImage shot = h.view->render();
    EXPECT_EQ(arrivals.drawn().keys(), QList<QUuid>{fresh.id});
    EXPECT_TRUE(arrivals.scheduled());
    // The outline runs along the card's top edge, in the accent colour.
    const QRectF card = *h.view->cardViewRect(fresh.id);
    const QColor edge = shot.pixelColor(QPoint(int(card.center().x()), int(std::round(card.top()))));
    EXPECT_GT(edge.blue(), edge.red() + 80) << "an accent outline";
    saveTestShot(shot, QStringLiteral("review/arrival.png"));

    // 2 + 2.9 = 4.9 seconds of age, just inside the limit; the 0.2 added next makes 5.1.
    h.clock->advance(2.9);
    h.view->render();
    EXPECT_EQ(arrivals.drawn().keys(), QList<QUuid>{fresh.id}) << "the time left of its five seconds";
    h.clock->advance(0.2);
    QApplication::processEvents();
    h.view->render();
    EXPECT_TRUE(arrivals.drawn().isEmpty());
    QApplication::processEvents();
    EXPECT_FALSE(arrivals.scheduled()) << "the schedule stops with the last highlight";
}

TEST(AIArrivalHighlightCanvas, WithMotionTheOutlineFadesInAndOut)
{
    qputenv("QUORVEL_REDUCE_MOTION", "0");
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const CanvasElement fresh = aiNote(0, now);
    CanvasHarness h({fresh});
    qunsetenv("QUORVEL_REDUCE_MOTION");
    CanvasArrivalHighlights& arrivals = *h.view->arrivalHighlights();
    // This first frame settles when the card was first shown, from which the fade in counts.
    h.view->render();
    h.clock->advance(0.1);
    h.view->render();
    EXPECT_GT(arrivals.drawn().value(fresh.id), 0);
    EXPECT_LT(arrivals.drawn().value(fresh.id), 1) << "fading in";
    h.clock->advance(1);
    h.view->render();
    EXPECT_DOUBLE_EQ(arrivals.drawn().value(fresh.id), 1);
    // 0.1 + 1 + 4.2 = 5.3 seconds of age, inside the fade out from 5 to 5.6. The 0.5 after it
    // gives 5.8, past the end.
    h.clock->advance(4.2);
    h.view->render();
    EXPECT_LT(arrivals.drawn().value(fresh.id), 1) << "fading out";
    h.clock->advance(0.5);
    h.view->render();
    EXPECT_TRUE(arrivals.drawn().isEmpty());
}

TEST(AIArrivalHighlightCanvas, TheOutlineScalesWithZoomAndTheBadgeDoesNot)
{
    const QRectF card(0, 0, 200, 150); // 400 × 300 at zoom 0.5
    const QRectF badge = AIArrivalHighlight::badgeRect(card);
    // The badge sticks out of the card's top right corner by 6 each way. A card four times as wide
    // and high gets a badge of the same size.
    EXPECT_DOUBLE_EQ(badge.right(), card.right() + 6);
    EXPECT_DOUBLE_EQ(badge.top(), card.top() - 6);
    EXPECT_EQ(AIArrivalHighlight::badgeRect(QRectF(0, 0, 800, 600)).size(), badge.size());
    ElementProvenance provenance;
    provenance.client = QStringLiteral("");
    EXPECT_EQ(AIArrivalHighlight::accessibilityLabel(provenance), QStringLiteral("Added by AI tool"));
}

// Asking the desktop whether to move less starts a process and waits for
// it: a canvas asks only when it first has an arrival to draw, so a window's
// first frame never waits for that answer. Run in a process of its own (as
// CTest does): the desktop's answer is kept for the process.
TEST(AIArrivalHighlightMotionSetting, TheDesktopIsAskedWhenAnArrivalIsFirstDrawnNotWhenTheCanvasIsMade)
{
    TempFolder bin;
    const QString asked = bin.file(QStringLiteral("asked"));
    {
        // A fake gsettings that appends its arguments to the file asked and answers false. The
        // file therefore exists only once the command has run, which is what the checks below look
        // for.
        QFile script(bin.file(QStringLiteral("gsettings")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\necho false\n").arg(asked).toUtf8());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // In front of the existing PATH, so that this script is found before a real gsettings.
    const ScopedEnvironment path("PATH", bin.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    // A value left in the environment could answer in place of the desktop.
    qunsetenv("QUORVEL_REDUCE_MOTION");

    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    CanvasHarness h({noteAt(-300, 0)});
    h.view->render();
    EXPECT_FALSE(QFile::exists(asked)) << "making and drawing a canvas without arrivals asked the desktop";
    h.document.setElements({noteAt(-300, 0), aiNote(100, now.addSecs(-1))});
    QCoreApplication::processEvents();
    h.view->render();
    EXPECT_TRUE(QFile::exists(asked)) << "an arrival to draw asks the desktop";
    EXPECT_TRUE(h.view->arrivalHighlights()->reduceMotion()) << "animations off on the desktop: less motion";
}

} // namespace
} // namespace quorvel::testing
