/*
 * Takes one inbox screen through its main looks and grabs a picture of each: empty, filled with
 * two cards selected, labelled, filtered, without a match, with a banner and with the composer.
 * The steps share one screen and build on each other, so their order matters: captures fill the
 * board, labels are committed beside the model, and the filters are cleared before the filing that
 * raises the banner. A picture must not be null, but its pixels are compared with nothing.
 */
#include "inbox_view_fixture.h"
#include "ui/inbox/inbox_composer_sheet.h"
#include "ui/inbox/inbox_grid.h"

#include <QPlainTextEdit>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// Screens as the user sees them, written where QUORVEL_SHOTS_DIR points (for
// looking at them); without it the screens are still built and drawn.
class InboxScreenShots : public InboxViewFixture {
protected:
    // Pending events run first, so the grab shows the state that was just set. The folder must
    // already exist, because saving a pixmap creates none.
    void shoot(QWidget& widget, const QString& name)
    {
        QCoreApplication::processEvents();
        const QPixmap picture = widget.grab();
        EXPECT_FALSE(picture.isNull());
        const QString folder = qEnvironmentVariable("QUORVEL_SHOTS_DIR");
        if (!folder.isEmpty())
            picture.save(folder + QStringLiteral("/") + name + QStringLiteral(".png"));
    }
};

TEST_F(InboxScreenShots, EmptyFilledFilteredBannerAndComposer)
{
    InboxView& screen = makeView(QSize(1000, 760));
    shoot(screen, QStringLiteral("inbox-empty"));

    captureImage(QStringLiteral("dusk.png"), QSize(1200, 800), QColor(230, 120, 80));
    captureText(QStringLiteral("Warm dusk tones for the lobby, with grain"));
    captureText(QStringLiteral("#E07A5F, #3D405B, #81B29A, #F2CC8F"));
    captureImage(QStringLiteral("tall.png"), QSize(300, 900), QColor(60, 90, 140));
    captureText(QStringLiteral("Soft shadows under every card"));
    QCoreApplication::processEvents();
    screen.select(idOf(QStringLiteral("dusk.png")), Qt::NoModifier);
    // Control adds to the plain selection before it, so the picture shows two selected cards.
    screen.select(idOf(QStringLiteral("Soft shadows under every card")), Qt::ControlModifier);
    shoot(screen, QStringLiteral("inbox-filled"));

    // Labels show as chips under their cards, cut off where the column ends.
    QList<CanvasElement> labelled = elementsOf(inbox);
    for (CanvasElement& element : labelled) {
        if (element.id == idOf(QStringLiteral("tall.png")))
            element.labels = {QStringLiteral("blue"), QStringLiteral("portrait")};
        // Of the five captures, the four hex colours are the palette, so the long row of labels
        // lands on that card.
        if (element.kind.paletteData())
            element.labels = {QStringLiteral("warm"), QStringLiteral("lobby"), QStringLiteral("dusk"), QStringLiteral("earth tones"),
                              QStringLiteral("muted"), QStringLiteral("sunset"), QStringLiteral("hidden seventh")};
    }
    commitAsAnotherWriter(inbox, labelled);
    // The commit did not go through the model, so the screen needs this wait to take up the
    // labels.
    settle();
    screen.select(idOf(QStringLiteral("tall.png")), Qt::NoModifier);
    shoot(screen, QStringLiteral("inbox-labels"));

    screen.setKind(QStringLiteral("palette"));
    shoot(screen, QStringLiteral("inbox-kind-palette"));
    // The kind is dropped first, so the empty list below is due to the search word alone.
    screen.setKind(QString());
    screen.setSearch(QStringLiteral("zebra"));
    finishSearch();
    shoot(screen, QStringLiteral("inbox-no-match"));
    screen.clearFilters();

    // "tall.png" is still selected from the labels picture, so it is what moves to the board.
    screen.chooseDestination(moodboard, false);
    settle();
    shoot(screen, QStringLiteral("inbox-banner"));

    screen.openComposer();
    screen.composerSheet()->editor()->setPlainText(QStringLiteral("#abc, 112233\n445566"));
    // The sheet is grabbed by itself, not as part of the screen.
    shoot(*screen.composerSheet(), QStringLiteral("inbox-composer"));
    screen.cancelComposer();
}

} // namespace
} // namespace quorvel::testing
