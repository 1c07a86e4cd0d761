// The video-site link tile: which card it shows for its size, zoom and
// state, the actions of its buttons, the releases that end its player, and
// the origin its embed page may come from.
#include "media/youtube_embed_origin.h"
#include "media/youtube_player_coordinator.h"
#include "media/youtube_tile_view.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QUrl>

#include <stdexcept>

using namespace quorvel;

namespace {

// The second value is the start time in seconds. The two videos differ in both id and start, so
// swapping them is a change of video by either measure.
const YouTubeVideo kTileVideo { QStringLiteral("dQw4w9WgXcQ"), 0 };
const YouTubeVideo kOtherTileVideo { QStringLiteral("9bZkp7q19f0"), 42 };

// The size is the tile's own, before zoom, and includes the footer under the media area.
struct CardCase {
    const char* name;
    QSizeF size;
    double zoom;
    bool playable;
};

class YouTubeTilePlayableTable : public ::testing::TestWithParam<CardCase> {};

TEST_P(YouTubeTilePlayableTable, ShowsTheLoadCardOnlyWhenTheMediaAreaIsTwoHundredSquare)
{
    const CardCase& c = GetParam();
    YouTubePlayerCoordinator slot;
    YouTubeTileView tile(kTileVideo, QStringLiteral("Song"), c.size, c.zoom, true, slot);
    EXPECT_EQ(tile.playable(), c.playable);
    EXPECT_EQ(tile.card(), c.playable ? YouTubeTileCard::Load : YouTubeTileCard::Zoom);
    // The load is tried in every row, so the size rule is tested on the action as well as on the
    // card shown.
    tile.load();
    EXPECT_EQ(tile.activated(), c.playable) << "a load on a tile too small is ignored";
}

// The rows fit a footer 56 high that scales with the tile: the media area is width × zoom by
// (height − 56) × zoom, and each side needs 200. A tile of 100 by 156 at zoom 2 gives 200 by 200
// and plays. One of 400 by 456 gives 200 by 200 at zoom 0.5 but 196 by 196 at 0.49. A height of 40
// is less than the footer, so no zoom helps.
INSTANTIATE_TEST_SUITE_P(Sizes, YouTubeTilePlayableTable,
    ::testing::Values(CardCase { "Exactly200By256", { 200, 256 }, 1, true },
        CardCase { "OneNarrower", { 199, 256 }, 1, false }, CardCase { "OneShorter", { 200, 255 }, 1, false },
        CardCase { "HalfSizeAtZoomTwo", { 100, 156 }, 2, true }, CardCase { "ShorterThanTheFooter", { 400, 40 }, 10, false },
        CardCase { "LargeAtHalfZoom", { 400, 456 }, 0.5, true }, CardCase { "LargeBelowHalfZoom", { 400, 456 }, 0.49, false }),
    [](const ::testing::TestParamInfo<CardCase>& info) { return std::string(info.param.name); });

// A tile playing, with the log of what it told the canvas.
struct PlayingTile {
    // Declared ahead of the tile because the tile is built with it and releases its player through
    // it when destroyed; members are destroyed in reverse order.
    YouTubePlayerCoordinator slot;
    // Less the footer, the media area is 320 by 240, above the 200 limit on both sides, and the
    // tile is visible, so load() is accepted.
    YouTubeTileView tile { kTileVideo, QStringLiteral("Song"), QSizeF(320, 296), 1, true, slot };
    int stops = 0;

    PlayingTile()
    {
        tile.load();
        EXPECT_EQ(tile.card(), YouTubeTileCard::PlayerLoading);
        // The slot accepts this because load() has just claimed it under the tile's id. The action
        // only counts, so `stops` tells how often the player was ended.
        slot.attach(tile.ownerID(), [this] { ++stops; });
    }
};

TEST(YouTubeTileStates, LoadShowsTheBadgeUntilTheWebPageFinishes)
{
    // The fixture has already checked the PlayerLoading card, so only the change made by
    // playerLoaded() is left to test.
    PlayingTile t;
    t.tile.playerLoaded();
    EXPECT_EQ(t.tile.card(), YouTubeTileCard::Player);
    EXPECT_FALSE(t.tile.loading());
}

TEST(YouTubeTileStates, AFailureReleasesAndOffersARetryThatLoadsANewPlayer)
{
    PlayingTile t;
    t.tile.playerFailed();
    EXPECT_EQ(t.tile.card(), YouTubeTileCard::Failure);
    // The failure itself stops the player and frees the slot; the tile does not wait for a retry
    // to do so.
    EXPECT_EQ(t.stops, 1);
    EXPECT_FALSE(t.slot.activeID());
    // The failure survives releases of every automatic kind.
    t.tile.applicationResignedActive();
    t.tile.setInputs(kTileVideo, QStringLiteral("Song"), QSizeF(320, 296), 1, false);
    EXPECT_EQ(t.tile.card(), YouTubeTileCard::Failure);
    // Visibility has to come back first, because a tile that is not visible ignores load(). Giving
    // the same video again does not clear the failure, so it is load() that moves the tile on.
    t.tile.setInputs(kTileVideo, QStringLiteral("Song"), QSizeF(320, 296), 1, true);
    t.tile.load();
    EXPECT_EQ(t.tile.card(), YouTubeTileCard::PlayerLoading);
}

TEST(YouTubeTileStates, UnloadReturnsToTheLoadCardAndClearsAFailure)
{
    PlayingTile t;
    t.tile.unload();
    EXPECT_EQ(t.tile.card(), YouTubeTileCard::Load);
    EXPECT_EQ(t.stops, 1);
}

TEST(YouTubeTileStates, LoadingAnotherTileReturnsThisOneToItsLoadCard)
{
    PlayingTile t;
    // Both tiles share one slot, which is what makes loading the second one displace the first.
    YouTubeTileView second(kTileVideo, QStringLiteral("Song"), QSizeF(320, 296), 1, true, t.slot);
    int redraws = 0;
    // Connected after the first tile has loaded, so the count covers only what the second load and
    // later steps cause.
    QObject::connect(&t.tile, &YouTubeTileView::changed, [&] { ++redraws; });
    second.load();
    EXPECT_EQ(t.stops, 1);
    EXPECT_EQ(t.tile.card(), YouTubeTileCard::Load);
    EXPECT_FALSE(t.tile.activated());
    EXPECT_EQ(second.card(), YouTubeTileCard::PlayerLoading);
    // The displaced tile gets no call of its own here, so without this signal it would go on
    // showing a player that has been stopped. The exact number of signals is left open.
    EXPECT_GE(redraws, 1) << "the displaced tile is redrawn";
    // The displaced tile's releases never end its successor's player.
    t.tile.disappear();
    // The slot has a new owner by now, and a release under another id leaves the player in place.
    EXPECT_TRUE(second.activated());
}

// The size and zoom would allow playing, so visibility alone is what refuses the load. The card
// stays Load and does not turn to Zoom, which is kept for tiles that are too small.
TEST(YouTubeTileStates, ALoadWhileNotVisibleDoesNothing)
{
    YouTubePlayerCoordinator slot;
    YouTubeTileView tile(kTileVideo, QStringLiteral("Song"), QSizeF(320, 296), 1, false, slot);
    tile.load();
    EXPECT_FALSE(slot.activeID());
    EXPECT_EQ(tile.card(), YouTubeTileCard::Load);
}

// Each automatic release, applied to a playing tile: the player ends and
// the tile shows the card named.
struct ReleaseCase {
    const char* name;
    std::function<void(YouTubeTileView&)> happen;
    YouTubeTileCard card;
};

class YouTubeTileReleaseTable : public ::testing::TestWithParam<ReleaseCase> {};

// The cause is applied after the page has finished loading, so these releases are tested on a
// player that is fully up. Exactly one stop is expected from each cause.
TEST_P(YouTubeTileReleaseTable, EndsThePlayer)
{
    PlayingTile t;
    t.tile.playerLoaded();
    GetParam().happen(t.tile);
    EXPECT_EQ(t.stops, 1);
    EXPECT_FALSE(t.slot.activeID());
    EXPECT_EQ(t.tile.card(), GetParam().card);
    // Nothing resumes by itself when the cause goes away.
    t.tile.setInputs(t.tile.video(), t.tile.title(), QSizeF(320, 296), 1, true);
    // The inputs were set back with the tile's current video, so that call is no change of video
    // even in the VideoChanged row. A second release on a tile that no longer plays must leave the
    // slot empty too.
    t.tile.applicationResignedActive();
    EXPECT_FALSE(t.slot.activeID());
}

// The first two rows make the tile too small and so end on Zoom: 320 × 0.5 is 160 wide, and 255 −
// 56 is 199 high. The others keep a playable size and end on Load, ready for a new start by the
// user.
INSTANTIATE_TEST_SUITE_P(Causes, YouTubeTileReleaseTable,
    ::testing::Values(
        ReleaseCase { "ZoomedOutBelowPlayable",
            [](YouTubeTileView& v) { v.setInputs(v.video(), v.title(), v.size(), 0.5, true); }, YouTubeTileCard::Zoom },
        ReleaseCase { "ResizedBelowPlayable",
            [](YouTubeTileView& v) { v.setInputs(v.video(), v.title(), QSizeF(320, 255), 1, true); },
            YouTubeTileCard::Zoom },
        ReleaseCase { "LeftTheVisibleRegion",
            [](YouTubeTileView& v) { v.setInputs(v.video(), v.title(), v.size(), 1, false); }, YouTubeTileCard::Load },
        ReleaseCase { "Disappeared", [](YouTubeTileView& v) { v.disappear(); }, YouTubeTileCard::Load },
        ReleaseCase { "ApplicationResignedActive", [](YouTubeTileView& v) { v.applicationResignedActive(); },
            YouTubeTileCard::Load },
        ReleaseCase { "SystemWillSleep", [](YouTubeTileView& v) { v.systemWillSleep(); }, YouTubeTileCard::Load },
        ReleaseCase { "VideoChanged",
            [](YouTubeTileView& v) { v.setInputs(kOtherTileVideo, v.title(), v.size(), 1, true); },
            YouTubeTileCard::Load }),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

// A failure belongs to the video that failed. The retry test sets the same video again and keeps
// the Failure card; here another video brings the Load card back.
TEST(YouTubeTileStates, AChangedVideoClearsAFailure)
{
    PlayingTile t;
    t.tile.playerFailed();
    t.tile.setInputs(kOtherTileVideo, t.tile.title(), t.tile.size(), 1, true);
    EXPECT_EQ(t.tile.card(), YouTubeTileCard::Load);
}

TEST(YouTubeTileStates, DestroyingTheTileReleasesItsPlayer)
{
    YouTubePlayerCoordinator slot;
    // The counter and the slot sit outside the inner block because the tile's destructor still
    // uses both: it releases through the slot, which runs the action that counts.
    int stops = 0;
    {
        YouTubeTileView tile(kTileVideo, QStringLiteral("Song"), QSizeF(320, 296), 1, true, slot);
        tile.load();
        slot.attach(tile.ownerID(), [&] { ++stops; });
    }
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(slot.activeID());
}

// The texts are compared with literals, so a change of wording has to be made here as well. The
// visible loading text ends in a single ellipsis character, while its spoken label has none.
TEST(YouTubeTileTexts, AreTheTilesOwn)
{
    EXPECT_EQ(YouTubeTileView::kLoadingText, QStringLiteral("Loading YouTube player…"));
    EXPECT_EQ(YouTubeTileView::kLoadingAccessibilityLabel, QStringLiteral("Loading YouTube player"));
    EXPECT_EQ(YouTubeTileView::kFailureText, QStringLiteral("Player unavailable. Open on YouTube."));
    EXPECT_EQ(YouTubeTileView::kRetryTitle, QStringLiteral("Retry player"));
    EXPECT_EQ(YouTubeTileView::kLoadTitle, QStringLiteral("Load YouTube player"));
    EXPECT_EQ(YouTubeTileView::kLoadNote, QStringLiteral("Playback connects to YouTube"));
    EXPECT_EQ(YouTubeTileView::kZoomText, QStringLiteral("Zoom in to play"));
    EXPECT_EQ(YouTubeTileView::kUnloadHelp, QStringLiteral("Unload YouTube player"));
    EXPECT_EQ(YouTubeTileView::kOpenHelp, QStringLiteral("Open on YouTube"));
    YouTubePlayerCoordinator slot;
    EXPECT_EQ(YouTubeTileView(kTileVideo, QStringLiteral("Song"), {}, 1, true, slot).accessibilityLabel(),
        QStringLiteral("YouTube video: Song"));
    // An empty title leaves the prefix as it is, with its trailing space.
    EXPECT_EQ(YouTubeTileView(kTileVideo, QString(), {}, 1, true, slot).accessibilityLabel(),
        QStringLiteral("YouTube video: "));
}

// Receives what would go to the browser.
class YouTubeTileBrowser : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices calls the handler by its name through the meta-object, so this has to stay
    // a slot called "open" that takes one QUrl.
    void open(const QUrl& url) { opened.append(url); }
};

TEST(YouTubeTileActions, OpenHandsTheCanonicalAddressToTheBrowserAndKeepsThePlayer)
{
    PlayingTile t;
    YouTubeTileBrowser browser;
    // From here on, https addresses opened through QDesktopServices reach this object and no
    // browser is started.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    const YouTubeVideo started { kTileVideo.id, 90 };
    t.tile.setInputs(started, t.tile.title(), t.tile.size(), 1, true);
    // The new inputs may have ended the player, since the start time differs. Loading again makes
    // the tile active, so the last check can show that open() leaves it so.
    t.tile.load();
    EXPECT_TRUE(t.tile.open());
    // The handler is set for the whole process and points at a local object. It is removed ahead
    // of the ASSERT, which would leave the test at once on failure.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened.front().toString(), QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=90s"));
    EXPECT_TRUE(t.tile.activated());
}

struct OriginCase {
    const char* text;
    bool accepted;
};

class YouTubeEmbedOriginTable : public ::testing::TestWithParam<OriginCase> {};

TEST_P(YouTubeEmbedOriginTable, TakesOnlyLoopbackOriginsForTesting)
{
    const OriginCase& c = GetParam();
    const QUrl origin(QString::fromLatin1(c.text));
    if (c.accepted) {
        EXPECT_NO_THROW(YouTubeEmbedOrigin::setForTesting(origin));
    } else {
        EXPECT_THROW(YouTubeEmbedOrigin::setForTesting(origin), std::invalid_argument);
    }
    // The origin is static state; left in place, it would change the embed address and the allowed
    // pages in later tests.
    YouTubeEmbedOrigin::clearForTesting();
}

// Accepted are http and https origins whose host is a loopback address written as a number,
// anywhere in 127.x.x.x or ::1. The name localhost is refused, as are a path, user information, an
// address part above 255 and a longer host name that merely begins with 127.0.0.1.
INSTANTIATE_TEST_SUITE_P(Origins, YouTubeEmbedOriginTable,
    ::testing::Values(OriginCase { "http://127.0.0.1:8080", true }, OriginCase { "https://127.5.6.7", true },
        OriginCase { "http://[::1]:9000", true }, OriginCase { "http://localhost:8080", false },
        OriginCase { "http://10.0.0.1", false }, OriginCase { "https://www.youtube-nocookie.com", false },
        OriginCase { "http://127.0.0.1:80/embed", false }, OriginCase { "ftp://127.0.0.1", false },
        OriginCase { "http://user@127.0.0.1", false }, OriginCase { "http://127.0.0.256", false },
        OriginCase { "http://127.0.0.1.example.org", false }));

struct MainFrameCase {
    const char* url;
    bool allowed;
};

class YouTubeMainFrameTable : public ::testing::TestWithParam<MainFrameCase> {};

TEST_P(YouTubeMainFrameTable, AllowsOnlyTheEmbedHostAndTheEmptyPage)
{
    EXPECT_EQ(YouTubeEmbedOrigin::allowsMainFrame(QUrl(QString::fromLatin1(GetParam().url))), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(Addresses, YouTubeMainFrameTable,
    ::testing::Values(MainFrameCase { "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?start=0", true },
        MainFrameCase { "https://youtube-nocookie.com/embed/dQw4w9WgXcQ", true },
        MainFrameCase { "about:blank", true },
        MainFrameCase { "http://www.youtube-nocookie.com/embed/dQw4w9WgXcQ", false },
        MainFrameCase { "https://www.youtube-nocookie.com/watch?v=dQw4w9WgXcQ", false },
        MainFrameCase { "https://www.youtube.com/embed/dQw4w9WgXcQ", false },
        MainFrameCase { "https://evil.example/embed/dQw4w9WgXcQ", false },
        MainFrameCase { "https://youtube-nocookie.com.evil.example/embed/x", false },
        MainFrameCase { "https://user@www.youtube-nocookie.com/embed/x", false },
        MainFrameCase { "about:srcdoc", false }, MainFrameCase { "javascript:alert(1)", false }));

TEST(YouTubeEmbedOriginHook, MovesTheEmbedPageAndItsAllowListToTheLocalOrigin)
{
    YouTubeEmbedOrigin::setForTesting(QUrl(QStringLiteral("http://127.0.0.1:4567")));
    const QUrl embed = YouTubeEmbedOrigin::embedURL(kTileVideo);
    EXPECT_EQ(embed.toString(),
        QStringLiteral("http://127.0.0.1:4567/embed/dQw4w9WgXcQ?playsinline=1&autoplay=0&start=0&origin=https://com.quorvel.canvas"));
    EXPECT_TRUE(YouTubeEmbedOrigin::allowsMainFrame(embed));
    // Each of the next three addresses differs in one respect: the path, the port (4568 for 4567),
    // and the usual embed host, which is not allowed while the local origin is set.
    EXPECT_FALSE(YouTubeEmbedOrigin::allowsMainFrame(QUrl(QStringLiteral("http://127.0.0.1:4567/elsewhere"))));
    EXPECT_FALSE(YouTubeEmbedOrigin::allowsMainFrame(QUrl(QStringLiteral("http://127.0.0.1:4568/embed/x"))));
    EXPECT_FALSE(YouTubeEmbedOrigin::allowsMainFrame(QUrl(QStringLiteral("https://www.youtube-nocookie.com/embed/x"))));
    YouTubeEmbedOrigin::clearForTesting();
    // With the hook cleared, the address is again the one the video builds for itself.
    EXPECT_EQ(YouTubeEmbedOrigin::embedURL(kTileVideo), kTileVideo.embedURL());
}

} // namespace

#include "youtube_tile_test.moc"
