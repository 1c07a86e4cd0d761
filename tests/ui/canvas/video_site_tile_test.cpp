// Video-site link tiles on the canvas: their cards, their buttons acting on
// the press, the one player placed over the tile that owns it, and the
// releases the canvas drives. A plain widget stands in for the web view;
// the web engine itself is tested with its module.
#include "canvas_view_fixture.h"

#include "ui/canvas/canvas_youtube_tiles.h"
#include "ui/canvas/youtube_tile_painter.h"
#include "ui/video/embedded_web_view.h"
#include "ui/video/embedded_web_view_loader.h"
#include "ui/video/youtube_web_player.h"
#include "media/youtube_player_coordinator.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QPainter>
#include <QTransform>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// The views write here and the tests read it after a view is gone, so it lives in the factory and
// not in the view. alive goes up in the view's constructor and down in its destructor.
struct VideoSiteViewLog {
    QList<QUrl> loads;
    QList<QByteArray> referers;
    int tearDowns = 0;
    int alive = 0;
};

class VideoSiteFakeView final : public EmbeddedWebView {
public:
    VideoSiteFakeView(QWidget* parent, VideoSiteViewLog& log)
        : log_(log)
        , widget_(new QWidget(parent))
    {
        // A plain child widget paints no background of its own, so without this the red that marks
        // the player's area would be missing from the shots.
        widget_->setAutoFillBackground(true);
        QPalette palette = widget_->palette();
        palette.setColor(QPalette::Window, QColor(200, 30, 40));
        widget_->setPalette(palette);
        ++log_.alive;
    }
    ~VideoSiteFakeView() override
    {
        --log_.alive;
        // The parent may have deleted the widget first. The QPointer is null then, and deleting
        // null does nothing.
        delete widget_.data();
    }
    QWidget* widget() override { return widget_; }
    void setHandlers(Handlers handlers) override { handlers_ = std::move(handlers); }
    void load(const QUrl& url, const QByteArray& referer) override
    {
        log_.loads.append(url);
        log_.referers.append(referer);
    }
    void stopLoading() override {}
    // The slot's stop and the removal both tear down; count each view once.
    void tearDown() override
    {
        // With the handlers dropped, a finish() that comes after the tear-down reaches nobody.
        handlers_ = {};
        if (!tornDown_)
            ++log_.tearDowns;
        tornDown_ = true;
    }
    // Plays the part of the page reporting that it has loaded. A test calls it by hand, so the
    // loading state lasts as long as the test needs.
    void finish()
    {
        if (handlers_.finished)
            handlers_.finished();
    }

private:
    VideoSiteViewLog& log_;
    bool tornDown_ = false;
    QPointer<QWidget> widget_;
    Handlers handlers_;
};

class VideoSiteFakeFactory final : public EmbeddedWebViewFactory {
public:
    VideoSiteViewLog log;
    // Points at the newest view without owning it; the caller of create() does. Use it only while
    // that view is alive.
    VideoSiteFakeView* last = nullptr;
    std::unique_ptr<EmbeddedWebView> create(QWidget* parent, EmbeddedWebView::Configuration) override
    {
        auto view = std::make_unique<VideoSiteFakeView>(parent, log);
        last = view.get();
        return view;
    }
};

// QDesktopServices calls the slot by its name, so this must be a QObject with a slot named open
// that takes a QUrl.
class VideoSiteBrowser : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

// The title takes the first three characters of the id: dQw4w9WgXcQ gives "Clip dQw", which the
// accessibility label test expects. The rectangle is in canvas coordinates and not rotated.
CanvasElement videoSiteAt(double x, double y, const QString& id, double w = 320, double h = 296)
{
    LinkCardData link = LinkCardData::forURL(QUrl(QStringLiteral("https://www.youtube.com/watch?v=") + id));
    link.title = QStringLiteral("Clip ") + id.left(3);
    return CanvasElement(QPointF(x, y), QSizeF(w, h), 0, CanvasElementKind::link(link));
}

// A test calls make() first, which builds the canvas and records the element ids; tile(),
// viewRect() and layout() then take an element's index in that list. press() sends a click and
// repaints, so the next check sees the new card.
class VideoSiteCanvas : public ::testing::Test {
protected:
    void SetUp() override { CanvasYouTubeTiles::setFactoryForTesting(&factory_); }
    void TearDown() override
    {
        // The canvas goes first, while the factory and the log its views write to still exist. The
        // factory pointer is static, so it must be cleared before this fixture and its factory_
        // are destroyed.
        harness_.reset();
        CanvasYouTubeTiles::setFactoryForTesting(nullptr);
    }

    void make(QList<CanvasElement> elements, CanvasCamera camera = {})
    {
        // The ids are copied before the list is moved into the harness, since a moved-from list
        // can't be relied on.
        ids_.clear();
        for (const CanvasElement& e : elements)
            ids_.append(e.id);
        harness_ = std::make_unique<CanvasHarness>(std::move(elements), camera);
        paint();
    }
    void paint()
    {
        // The second repaint draws whatever the events handled in between have changed.
        harness_->view->repaint();
        QApplication::processEvents();
        harness_->view->repaint();
    }
    YouTubeTileView* tile(int i) const { return harness_->view->videoSiteTiles()->tileFor(ids_[i]); }
    QRectF viewRect(int i) const { return *harness_->view->cardViewRect(ids_[i]); }
    // Worked out afresh from the tile's present zoom, card and activation. Call it again after a
    // press or a camera move, because an older result describes the earlier state. The tile must
    // exist, as it is used without a check.
    YouTubeTileLayout layout(int i) const
    {
        const YouTubeTileView* t = tile(i);
        return YouTubeTileLayout::make(viewRect(i), t->zoom(), t->card(), t->activated());
    }
    void press(QRectF button)
    {
        // A null rectangle means the present card does not offer this button. The assertion leaves
        // only this helper; the calling test goes on with its failure recorded.
        ASSERT_FALSE(button.isNull());
        harness_->press(button.center().toPoint());
        harness_->release(button.center().toPoint());
        paint();
    }
    void shoot(const QString& name)
    {
        saveTestShot(harness_->view->grab().toImage(), QStringLiteral("video-site/") + name + QStringLiteral(".png"));
    }

    VideoSiteFakeFactory factory_;
    std::unique_ptr<CanvasHarness> harness_;
    QList<QUuid> ids_;
};

TEST_F(VideoSiteCanvas, LoadPlacesThePlayerOverTheMediaAreaOnceThePageHasFinished)
{
    make({ videoSiteAt(-340, -150, QStringLiteral("dQw4w9WgXcQ")), videoSiteAt(20, -150, QStringLiteral("9bZkp7q19f0")) });
    ASSERT_NE(tile(0), nullptr);
    EXPECT_EQ(tile(0)->card(), YouTubeTileCard::Load);
    shoot(QStringLiteral("video-site-load-card"));

    // layout(0) is read while the Load card shows, which is when the action button starts the
    // player. Later presses need the rectangle of their own state.
    press(layout(0).actionButton);
    EXPECT_EQ(tile(0)->card(), YouTubeTileCard::PlayerLoading);
    ASSERT_EQ(factory_.log.loads.size(), 1);
    EXPECT_TRUE(factory_.log.loads.front().path().endsWith(QStringLiteral("/embed/dQw4w9WgXcQ")));
    EXPECT_EQ(factory_.log.referers.front(), QByteArray("https://com.quorvel.canvas"));
    QWidget* player = harness_->view->videoSiteTiles()->playerWidget();
    ASSERT_NE(player, nullptr);
    EXPECT_FALSE(player->isVisible()) << "the canvas shows the loading badge meanwhile";
    shoot(QStringLiteral("video-site-loading"));

    factory_.last->finish();
    paint();
    EXPECT_EQ(tile(0)->card(), YouTubeTileCard::Player);
    EXPECT_TRUE(player->isVisible());
    // Widgets have whole-number geometry while the media area is fractional, so the expected value
    // is the smallest whole rectangle that encloses it.
    EXPECT_EQ(player->geometry(), layout(0).media.toAlignedRect());
    shoot(QStringLiteral("video-site-playing"));

    // The player follows its tile when the camera moves.
    CanvasCamera moved = harness_->document.camera();
    moved.position += QPointF(40, 30);
    harness_->document.setCamera(moved);
    paint();
    // layout(0) is computed again here, so the player is compared with the tile's new place and
    // not with the one before the move.
    EXPECT_EQ(player->geometry(), layout(0).media.toAlignedRect());
}

TEST_F(VideoSiteCanvas, LoadingASecondTileReturnsTheFirstToItsLoadCard)
{
    make({ videoSiteAt(-340, -150, QStringLiteral("dQw4w9WgXcQ")), videoSiteAt(20, -150, QStringLiteral("9bZkp7q19f0")) });
    press(layout(0).actionButton);
    factory_.last->finish();
    paint();
    press(layout(1).actionButton);
    // The press on tile 1 alone must have ended tile 0's player, as nothing else in the test stops
    // it.
    EXPECT_EQ(factory_.log.tearDowns, 1);
    EXPECT_EQ(tile(0)->card(), YouTubeTileCard::Load);
    EXPECT_TRUE(layout(0).stopButton.isNull()) << "the stop button went with the player";
    EXPECT_EQ(tile(1)->card(), YouTubeTileCard::PlayerLoading);
    ASSERT_EQ(factory_.log.loads.size(), 2);
    EXPECT_TRUE(factory_.log.loads.back().path().endsWith(QStringLiteral("/embed/9bZkp7q19f0")));
    // An object handed to deleteLater() waits for an event loop, and the test runs none. The
    // pending deletions are carried out by hand, so that alive counts just the views still in use.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(factory_.log.alive, 1) << "the first web view is gone";
}

// Each cause, with tile 0 playing: the canvas ends the player.
struct VideoSiteReleaseCase {
    const char* name;
    std::function<void(VideoSiteCanvas&, CanvasHarness&)> happen;
};

// The cases are declared before this class, so their functions take the base fixture and the stop
// case casts down to reach pressStop(). The cast holds because the suite runs these cases on this
// class alone. pressStop() is public because press() and layout() are protected.
class VideoSiteCanvasRelease : public VideoSiteCanvas, public ::testing::WithParamInterface<VideoSiteReleaseCase> {
public:
    void pressStop() { press(layout(0).stopButton); }
};

TEST_P(VideoSiteCanvasRelease, EndsThePlayer)
{
    make({ videoSiteAt(-340, -150, QStringLiteral("dQw4w9WgXcQ")) });
    press(layout(0).actionButton);
    factory_.last->finish();
    paint();
    // Makes sure a player is really active first; otherwise the checks below could pass without
    // the cause having done anything.
    ASSERT_TRUE(tile(0)->activated());
    GetParam().happen(*this, *harness_);
    paint();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The coordinator is shared by the whole process, so an id left here would also reach the
    // tests that follow.
    EXPECT_FALSE(YouTubePlayerCoordinator::shared().activeID());
    EXPECT_EQ(factory_.log.tearDowns, 1);
    EXPECT_EQ(factory_.log.alive, 0);
}

INSTANTIATE_TEST_SUITE_P(Causes, VideoSiteCanvasRelease,
    ::testing::Values(
        VideoSiteReleaseCase { "StopButton",
            [](VideoSiteCanvas& t, CanvasHarness&) { static_cast<VideoSiteCanvasRelease&>(t).pressStop(); } },
        VideoSiteReleaseCase { "ScrolledOutOfView",
            [](VideoSiteCanvas&, CanvasHarness& h) {
                CanvasCamera far = h.document.camera();
                far.position = QPointF(5000, 5000);
                h.document.setCamera(far);
            } },
        VideoSiteReleaseCase { "ZoomedOutBelowPlayable",
            [](VideoSiteCanvas&, CanvasHarness& h) {
                CanvasCamera small = h.document.camera();
                // At half zoom the 320 by 296 tile is drawn 160 by 148, smaller than the 199 by
                // 256 tile that gets the Zoom card in a later test.
                small.zoom = 0.5;
                h.document.setCamera(small);
            } },
        VideoSiteReleaseCase { "ElementDeleted",
            [](VideoSiteCanvas&, CanvasHarness& h) {
                // Deletion works on the selection, so the one element is selected first.
                h.document.select(h.document.elements().front().id, false);
                h.document.deleteSelection();
            } },
        VideoSiteReleaseCase { "CanvasHidden", [](VideoSiteCanvas&, CanvasHarness& h) { h.view->hide(); } }),
    [](const ::testing::TestParamInfo<VideoSiteReleaseCase>& info) { return std::string(info.param.name); });

TEST_F(VideoSiteCanvas, OpenHandsTheWatchPageToTheBrowserInEveryState)
{
    make({ videoSiteAt(-160, -150, QStringLiteral("dQw4w9WgXcQ")) });
    VideoSiteBrowser browser;
    // From here until the handler is unset, https links reach the local object instead of the
    // desktop's browser. It is unset before the assertions, since a failed ASSERT would return
    // early and leave a handler pointing at a destroyed object.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    press(layout(0).openButton);
    press(layout(0).actionButton);
    // The page has not finished, so this second press on Open meets the loading state, while the
    // first met the Load card. The action button between them must open nothing, which is why two
    // addresses are expected.
    press(layout(0).openButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(browser.opened.size(), 2);
    EXPECT_EQ(browser.opened.front().toString(), QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
    EXPECT_TRUE(tile(0)->activated()) << "opening keeps the player";
}

TEST_F(VideoSiteCanvas, ARotatedTileTakesPressesWhereItsButtonsAreDrawnAndShowsItsPlayerUnrotated)
{
    CanvasElement rotated = videoSiteAt(-160, -150, QStringLiteral("dQw4w9WgXcQ"));
    rotated.rotation = 90;
    make({ rotated });
    const QRectF card = viewRect(0);
    // The calls apply to a point in reverse order: the card's centre goes to the origin, the point
    // turns by 90 degrees, and the centre goes back. A point 100 to the right of the centre ends
    // up 100 below it, as y grows downwards.
    QTransform drawn;
    drawn.translate(card.center().x(), card.center().y());
    drawn.rotate(90);
    drawn.translate(-card.center().x(), -card.center().y());
    const QPointF button = drawn.map(layout(0).actionButton.center());
    harness_->press(button.toPoint());
    harness_->release(button.toPoint());
    paint();
    ASSERT_TRUE(tile(0)->activated());
    factory_.last->finish();
    paint();
    // The layout is built from the unrotated rectangle, so equality here means that the rotation
    // did not move the player.
    EXPECT_EQ(harness_->view->videoSiteTiles()->playerWidget()->geometry(), layout(0).media.toAlignedRect());
}

TEST_F(VideoSiteCanvas, WithoutTheModuleThePlayerFailsToItsFailureCard)
{
    // Takes away the fake set in SetUp(), so that the tile has to go through the real loader,
    // which is pointed at a folder without the module.
    CanvasYouTubeTiles::setFactoryForTesting(nullptr);
    EmbeddedWebViewLoader::setDirectory(QDir::tempPath() + QStringLiteral("/no-such-quorvel-module"));
    make({ videoSiteAt(-160, -150, QStringLiteral("dQw4w9WgXcQ")) });
    press(layout(0).actionButton);
    // No time passes on the clock, so the failure card has to appear without a delay.
    harness_->clock->advance(0);
    paint();
    EXPECT_EQ(tile(0)->card(), YouTubeTileCard::Failure);
    EXPECT_FALSE(EmbeddedWebViewLoader::loaded());
    shoot(QStringLiteral("video-site-unavailable"));
}

TEST_F(VideoSiteCanvas, SmallTilesShowTheZoomCardAndTheirHelpTexts)
{
    make({ videoSiteAt(-160, -150, QStringLiteral("dQw4w9WgXcQ"), 199, 256) });
    EXPECT_EQ(tile(0)->card(), YouTubeTileCard::Zoom);
    // The Zoom card offers no way to start the player, but Open stays available, as the help text
    // below shows.
    EXPECT_TRUE(layout(0).actionButton.isNull());
    EXPECT_EQ(harness_->view->videoSiteTiles()->helpAt(ids_[0], viewRect(0), layout(0).openButton.center()),
        QStringLiteral("Open on YouTube"));
    EXPECT_EQ(harness_->view->cardAccessibilityLabel(ids_[0]), QStringLiteral("YouTube video: Clip dQw"));
    shoot(QStringLiteral("video-site-zoom-card"));
}

// An element shorter than the footer keeps its whole picture inside its own
// rectangle: the footer is scaled into it.
TEST(VideoSiteTilePainter, AShortElementDrawsNothingOutsideItself)
{
    // Each element lies in a larger transparent image with at least 50 pixels free on each side,
    // so a stroke that spills over in any direction leaves a pixel with alpha above 0.
    for (const double height : { 20.0, 40.0, 55.0 }) {
        QImage image(400, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        const QRectF rect(50, 50, 300, height);
        {
            // The painter has its own scope so that it has finished with the image before the
            // pixels are read.
            QPainter painter(&image);
            YouTubeTilePainter::paintResting(painter, rect, QStringLiteral("Short"), rect.size(), 1);
        }
        const QRect inside = rect.toAlignedRect();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (!inside.contains(x, y)) {
                    ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << "height " << height << " at " << x << "," << y;
                }
        // Passing true for activation makes the layout include a stop button. QRectF::contains()
        // is false for a null rectangle, so these checks also fail if a button is missing.
        const YouTubeTileLayout layout = YouTubeTileLayout::make(rect, 1, YouTubeTileCard::Zoom, true);
        EXPECT_TRUE(rect.contains(layout.footer)) << height;
        EXPECT_TRUE(rect.contains(layout.openButton)) << height;
        EXPECT_TRUE(rect.contains(layout.stopButton)) << height;
        // The footer uses up the whole height, so nothing is left for the picture.
        EXPECT_EQ(layout.media.height(), 0);
    }
}

} // namespace

#include "video_site_tile_test.moc"
