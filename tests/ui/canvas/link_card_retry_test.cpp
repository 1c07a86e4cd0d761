/*
 * Clicks link cards on a canvas and samples their pixels: Retry must reach the board's committer,
 * a failed preview must be legible, and Open must raise an alert only when launching fails. A test
 * renders the view once, reads the card's rectangle from it and passes that size and the zoom to
 * LinkCardLayout::make. The layout's rectangles are relative to the card, so the card's top left
 * corner is added before clicking or sampling. Launcher answers arrive through the event loop, so
 * the Open test polls for them.
 */
#include "canvas_view_fixture.h"

#include "document/board_collaborators.h"
#include "values/link_preview_result.h"
#include "platform/app_paths.h"
#include "platform/user_defaults.h"
#include "platform/desktop_opener.h"
#include "support/desktop_launchers.h"
#include "ui/canvas/canvas_import_alert.h"
#include "ui/canvas/link_card_painter.h"

#include <QAbstractButton>
#include <QDir>
#include <QMessageBox>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Stands in for the board session registry: remembers the Retry requests.
class RetryRecorder final : public DocumentCommitter {
public:
    void commit(CanvasDocument&) override { }
    void retryLinkPreview(const QUuid& boardID, const QUuid& elementID) override { retries.append({ boardID, elementID }); }
    QList<std::pair<QUuid, QUuid>> retries;
};

} // namespace

TEST(CanvasLinks, RetryOnABoardRunsTheBoardsPageFetchAgain)
{
    // Declared first so that it is in force when the settings path is worked out, and is destroyed
    // after the defaults that use that path.
    ScopedDataHome home;
    UserDefaults defaults(applicationDataPath(QStringLiteral("Settings.conf")));
    auto clock = std::make_shared<ManualClock>();
    RetryRecorder registry;
    const QUrl url(QStringLiteral("https://example.com/story"));
    CanvasElement card(QPointF(0, 0), QSizeF(240, 160), 0, CanvasElementKind::link(LinkCardData::forURL(url)));
    const QUuid id = card.id;
    CanvasDocument document({ card }, BoardCollaborators { &registry, nullptr, &defaults, clock });
    const QUuid boardID = QUuid::createUuid();
    document.attach(boardID);
    // No preview result is passed, and the card must end up in a state whose layout has a Retry
    // button; the click below depends on it.
    document.updateLink(id, url, std::nullopt, true);

    InfiniteCanvasView::Options options;
    options.clock = clock;
    InfiniteCanvasView view(&document, options);
    view.resize(800, 600);
    view.show();
    QApplication::processEvents();
    view.grab();
    const auto rect = view.cardViewRect(id);
    ASSERT_TRUE(rect);
    // Taken from the document, not from `card`: the document holds its own copy, and updateLink
    // changed only that one.
    const LinkCardLayout layout = LinkCardLayout::make(*document.elements().front().kind.linkData(), rect->size(), document.camera().zoom);
    ASSERT_TRUE(layout.retryButton);
    QTest::mouseClick(&view, Qt::LeftButton, {}, (rect->topLeft() + layout.retryButton->center()).toPoint());
    QApplication::processEvents();

    ASSERT_EQ(registry.retries.size(), 1);
    EXPECT_EQ(registry.retries.front(), std::make_pair(boardID, id));
    // The recorder fetches nothing, so Loading shows that the document changes the state itself
    // when it asks for the retry.
    EXPECT_EQ(document.elements().front().kind.linkData()->state, LinkPreviewState::Loading);
}

// A link that cannot be fetched says so in words read at a glance at zoom 1:
// dark letters of a button's size, not a faint footnote.
TEST(CanvasLinks, AFailedPreviewIsSaidInReadableText)
{
    const QUrl url(QStringLiteral("https://offline.example/story"));
    LinkCardData data = LinkCardData::forURL(url);
    data.state = LinkPreviewState::Failed;
    CanvasElement card(QPointF(-160, -112), QSizeF(320, 224), 0, CanvasElementKind::link(data));
    CanvasHarness h({card});
    const QImage shot = h.view->grab().toImage();
    const auto rect = h.view->cardViewRect(card.id);
    ASSERT_TRUE(rect);
    // The layout below is made for zoom 1, and the pixel counts at the end assume it too.
    ASSERT_EQ(h.document.camera().zoom, 1);
    const LinkCardLayout layout = LinkCardLayout::make(data, rect->size(), 1);
    ASSERT_TRUE(layout.failureText);
    // Rounded outwards to whole pixels, then clipped to the image so that pixel() is never asked
    // for a point outside it.
    const QRect text = layout.failureText->translated(rect->topLeft()).toAlignedRect() & shot.rect();
    // Starts inside out so that the first dark pixel sets both ends. With none, rows 100 to 119
    // would leave top 119 and bottom 100, a height of -18, which fails the check below.
    int top = text.bottom();
    int bottom = text.top();
    int dark = 0;
    for (int y = text.top(); y <= text.bottom(); ++y) {
        for (int x = text.left(); x <= text.right(); ++x) {
            if (qGray(shot.pixel(x, y)) < 110) {
                ++dark;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (const QString shots = qEnvironmentVariable("QUORVEL_SHOTS_DIR"); !shots.isEmpty())
        shot.copy(rect->toAlignedRect()).save(QDir(shots).filePath(QStringLiteral("link-card-failed.png")));
    EXPECT_GT(dark, 60) << "the words are drawn dark enough to read";
    EXPECT_GE(bottom - top + 1, 9) << "capitals and descenders of a 12-pixel line";
}

// "Open" on a desktop where no browser answers is told in the window.
TEST(CanvasLinks, OpenWhereNoBrowserAnswersShowsAnAlert)
{
    const QUrl url(QStringLiteral("https://example.org/story"));
    // A launcher without a code is not installed, as the second case has it; a nonzero code is a
    // launcher that fails.
    struct Case { const char* name; DesktopLaunchers::Codes codes; bool alert; };
    const Case cases[] = {
        {"xdg-open and gio fail", {3, 2, std::nullopt}, true},
        {"no launcher at all", {std::nullopt, std::nullopt, std::nullopt}, true},
        {"xdg-open opens it", {0, 0, std::nullopt}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopLaunchers launchers(c.codes);
        LinkCardData data = LinkCardData::forURL(url);
        data.state = LinkPreviewState::Ready;
        CanvasElement card(QPointF(-160, -112), QSizeF(320, 224), 0, CanvasElementKind::link(data));
        CanvasHarness h({card});
        h.view->grab();
        const auto rect = h.view->cardViewRect(card.id);
        ASSERT_TRUE(rect);
        const LinkCardLayout layout = LinkCardLayout::make(data, rect->size(), 1);
        QTest::mousePress(h.view.get(), Qt::LeftButton, {}, (rect->topLeft() + layout.openButton.center()).toPoint());
        QTest::mouseRelease(h.view.get(), Qt::LeftButton, {}, (rect->topLeft() + layout.openButton.center()).toPoint());
        auto* alert = h.view->findChild<CanvasImportAlert*>();
        ASSERT_TRUE(alert);
        if (c.alert) {
            ASSERT_TRUE(processEventsUntil([&] { return alert->openBox() && alert->openBox()->isVisible(); }));
            EXPECT_EQ(alert->openBox()->windowTitle(), CanvasImportAlert::openTitle);
            EXPECT_EQ(alert->openBox()->text(), webLinkFailureMessage(url));
            EXPECT_TRUE(alert->openBox()->text().contains(url.toDisplayString()));
            alert->openBox()->button(QMessageBox::Ok)->click();
            ASSERT_TRUE(processEventsUntil([&] { return !h.view->openError(); }));
        } else {
            ASSERT_TRUE(processEventsUntil([&] { return !launchers.calls(QStringLiteral("xdg-open")).isEmpty(); }));
            // The launcher's answer arrives after its record: wait it out.
            QObject probe;
            bool told = false;
            // A missing alert proves nothing until the launch has been answered, so the same
            // address is opened once more and its callback awaited before looking.
            DesktopOpener::open(url, &probe, [&](bool) { told = true; });
            ASSERT_TRUE(processEventsUntil([&] { return told; }));
            EXPECT_FALSE(alert->openBox());
            EXPECT_FALSE(h.view->openError());
        }
        // Only the first line is compared, because the successful case launches twice. Without
        // xdg-open there is no record, so the expected text is empty.
        EXPECT_EQ(launchers.calls(QStringLiteral("xdg-open")).section(u'\n', 0, 0), c.codes.xdgOpen ? url.toString(QUrl::FullyEncoded) : QString());
    }
}
