/*
 * Tests the video tile from the outside: its states and texts, what it remembers when a player is
 * released, and which commands it obeys. A rig replaces the tile's services with fakes that record
 * each request, and flags on the rig make single services fail. Tests drive the tile directly or
 * through the command hub, move a manual clock for the timed behaviour, and process events before
 * reading results that come back through futures. Much of it compares the same action with and
 * without a live player.
 */
#include "fake_video_player.h"
#include "playback/video_tile.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent>
#include <gtest/gtest.h>

#include <memory>

using namespace quorvel;
using quorvel::testing::FakeVideoPlayer;

namespace {

// The service lambdas and signal handlers capture this, so a rig must stay where it was built and
// must not be copied or moved.
struct TileRig {
    explicit TileRig(double duration = 60)
    {
        const QString path = folder.file(QStringLiteral("clip.mp4"));
        quorvel::testing::writeFileBytes(path, QByteArray("not decoded by the fakes"));
        asset.id = QUuid::createUuid();
        asset.fileURL = QUrl::fromLocalFile(path);
        asset.pixelSize = QSizeF(1280, 720);
        asset.duration = duration;
        asset.filename = QStringLiteral("clip.mp4");

        VideoTileServices services = VideoTileServices::standard();
        services.clock = clock;
        // Ownership goes to the tile, while the rig keeps a plain pointer for inspection. One
        // entry is added per player made, so the list also shows whether a new player was created.
        services.makePlayer = [this] {
            auto player = std::make_unique<FakeVideoPlayer>();
            players.push_back(player.get());
            return player;
        };
        services.makeSource = [this](const CanvasVideoAsset& a) -> VideoTileServices::Source {
            // Counted before the flag is checked, so refused requests count as well.
            ++sourcesMade;
            if (!linksWork)
                return nullptr;
            return std::make_shared<CanvasVideoPlaybackSource>(a);
        };
        // Readability is answered by the flag alone, so a test can make the file fail and recover
        // without touching the disk.
        services.readable = [this](const QString&) { return readable; };
        services.decodeStill = [this](VideoTileServices::Source source, double seconds, int pixels, bool exact) {
            // Records the request first, including whether a source came with it, then returns a
            // finished 16:9 picture: 640 pixels wide gives 640 by 360.
            stills.push_back({seconds, pixels, exact, source != nullptr});
            QImage image(pixels, pixels * 9 / 16, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            return QtFuture::makeReadyFuture(std::optional<QImage>(image));
        };
        services.captureFrame = [this](VideoTileServices::Source, double seconds) {
            // The time is noted even when the capture is set to fail, which lets a test tell a
            // failed capture from one that was never tried.
            captures.push_back(seconds);
            std::optional<VideoTileCapture> frame;
            if (capturesWork)
                frame = VideoTileCapture{QByteArray("png"), QSize(1280, 720)};
            return QtFuture::makeReadyFuture(frame);
        };
        tile = std::make_unique<VideoTile>(asset, services);
        // The defaults let commands through: media visible, tile selected and an element id that
        // matches the asset. Tests of the gates switch these off one at a time.
        tile->setMediaVisible(true);
        tile->setSelected(true);
        tile->setElementID(asset.id);
        tile->setCommands(&commands);
        QObject::connect(tile.get(), &VideoTile::errorRaised, [this](const QString& m) { errors << m; });
        QObject::connect(tile.get(), &VideoTile::frameCaptured, [this](const QByteArray&, const QSize& s) { frames.push_back(s); });
    }
    // The cast holds because makePlayer above creates nothing but fakes.
    FakeVideoPlayer* player() const { return static_cast<FakeVideoPlayer*>(tile->player()); }
    void send(CanvasVideoCommand command, std::optional<QUuid> id = std::nullopt) { commands.send(id.value_or(asset.id), command); }

    struct Still {
        double seconds;
        int pixels;
        bool exact;
        bool hadSource;
    };
    quorvel::testing::TempFolder folder;
    CanvasVideoAsset asset;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    CanvasVideoCommands commands;
    // Borrowed pointers: the tile owns the players, so an entry may be used only while the tile
    // still holds that player.
    std::vector<FakeVideoPlayer*> players;
    std::vector<Still> stills;
    std::vector<double> captures;
    std::vector<QSize> frames;
    QStringList errors;
    int sourcesMade = 0;
    bool linksWork = true;
    bool readable = true;
    bool capturesWork = true;
    // Declared last so that it's destroyed first, while the clock, commands and lists its lambdas
    // use still exist.
    std::unique_ptr<VideoTile> tile;
};

using Kind = CanvasVideoCommand::Kind;

} // namespace

// The centre button goes from Play to Resume once a position is remembered, and to Retry after a
// failure. Readability is checked again on each play, so the same call that failed succeeds when
// the file is back.
TEST(VideoTileCard, StatesAndTheirTexts)
{
    TileRig rig;
    EXPECT_EQ(rig.tile->centreButtonText(), QStringLiteral("Play video"));
    EXPECT_EQ(rig.tile->accessibilityLabel(), QStringLiteral("Video: clip.mp4"));
    rig.tile->seek(4);
    EXPECT_EQ(rig.tile->centreButtonText(), QStringLiteral("Resume video"));
    rig.readable = false;
    rig.tile->play();
    EXPECT_TRUE(rig.tile->failed());
    EXPECT_FALSE(rig.tile->isLive());
    EXPECT_EQ(rig.tile->centreButtonText(), QStringLiteral("Retry video"));
    EXPECT_EQ(VideoTile::unavailableText(), QStringLiteral("Video unavailable"));
    rig.readable = true;
    rig.tile->play();
    EXPECT_FALSE(rig.tile->failed()) << "the retry clears the failure once the file reads";
    EXPECT_TRUE(rig.tile->isLive());
}

// Unlike an ordinary release, a failure resets the position: 9 becomes 0, and the button offers
// Retry instead of Resume.
TEST(VideoTileCard, PlaybackFailureForgetsThePositionAndOffersRetry)
{
    TileRig rig;
    rig.tile->play();
    rig.player()->now = 9;
    rig.player()->fail();
    EXPECT_FALSE(rig.tile->isLive());
    EXPECT_FALSE(rig.tile->hasPlaybackSource());
    EXPECT_TRUE(rig.tile->failed());
    EXPECT_EQ(rig.tile->resumePosition(), 0);
    EXPECT_EQ(rig.tile->centreButtonText(), QStringLiteral("Retry video"));
}

// Without a source the tile fails and no player is made.
TEST(VideoTileCard, PlaybackLinkThatCannotBeMadeFails)
{
    TileRig rig;
    rig.linksWork = false;
    rig.tile->play();
    EXPECT_TRUE(rig.tile->failed());
    EXPECT_TRUE(rig.players.empty());
}

// A seek normally works without a player by moving the remembered position, so the position
// staying at 0 shows that hidden media drops the command altogether.
TEST(VideoTileCard, HiddenMediaMakesNoPlayerAndIgnoresCommands)
{
    TileRig rig;
    rig.tile->setMediaVisible(false);
    rig.tile->play();
    rig.send(CanvasVideoCommand::of(Kind::TogglePlayback));
    rig.send(CanvasVideoCommand::seekAbsolute(5));
    EXPECT_TRUE(rig.players.empty());
    EXPECT_EQ(rig.tile->resumePosition(), 0);
}

// Each of these releases drops both the player and its source without counting as a failure. They
// differ in the position: the first three keep 7, while a new asset starts at 0.
TEST(VideoTileCard, LifecycleReleasesKeepOrForgetThePosition)
{
    struct Case {
        const char* name;
        std::function<void(TileRig&)> release;
        double position;
        bool failed;
    };
    const Case cases[] = {
        {"leaves the screen", [](TileRig& r) { r.tile->disappear(); }, 7, false},
        {"media hidden", [](TileRig& r) { r.tile->setMediaVisible(false); }, 7, false},
        {"resigned active, sleep or minimised", [](TileRig& r) { r.tile->releasePlayback(); }, 7, false},
        {"asset changed", [](TileRig& r) {
             CanvasVideoAsset other = r.asset;
             // Only the id differs. The same file under another id still counts as a different
             // asset.
             other.id = QUuid::createUuid();
             r.tile->setAsset(other);
         }, 0, false},
    };
    for (const Case& c : cases) {
        TileRig rig;
        rig.tile->play();
        // Set on the fake directly, so the tile has to read the position from the player when it
        // lets go of it.
        rig.player()->now = 7;
        c.release(rig);
        EXPECT_FALSE(rig.tile->isLive()) << c.name;
        EXPECT_FALSE(rig.tile->hasPlaybackSource()) << c.name;
        EXPECT_EQ(rig.tile->resumePosition(), c.position) << c.name;
        EXPECT_EQ(rig.tile->failed(), c.failed) << c.name;
    }
}

// Position, mute and volume must pass from the first player to the second. The volume starts at 1,
// so a change of -0.3 leaves 0.7.
TEST(VideoTileActions, ResumeRestoresPositionMuteAndVolume)
{
    TileRig rig;
    rig.tile->play();
    ASSERT_EQ(rig.players.size(), 1u);
    EXPECT_TRUE(rig.players[0]->playing);
    rig.send(CanvasVideoCommand::of(Kind::ToggleMute));
    rig.send(CanvasVideoCommand::changeVolume(-0.3));
    rig.players[0]->now = 12.5;
    // The argument true keeps the state for the next player; false forgets it.
    rig.tile->stop(true);
    EXPECT_EQ(rig.tile->resumePosition(), 12.5);
    rig.tile->play();
    ASSERT_EQ(rig.players.size(), 2u);
    FakeVideoPlayer* second = rig.players[1];
    EXPECT_TRUE(second->muted);
    EXPECT_NEAR(second->level, 0.7, 1e-6);
    // Resuming seeks first and plays afterwards, so the viewer doesn't see the start of the video
    // before the jump.
    ASSERT_EQ(second->seeks.size(), 1u);
    EXPECT_DOUBLE_EQ(second->seeks[0].target, 12.5);
    EXPECT_TRUE(second->seeks[0].exact);
    EXPECT_FALSE(second->playing) << "starts only once the seek completes";
    second->completeSeek(true);
    EXPECT_TRUE(second->playing);
}

// Playback waits for a completed seek. If the seek reports that it didn't finish, the new player
// stays paused.
TEST(VideoTileActions, ResumeSeekThatDoesNotFinishStaysPaused)
{
    TileRig rig;
    rig.tile->seek(20);
    rig.tile->play();
    rig.player()->completeSeek(false);
    EXPECT_FALSE(rig.player()->playing);
}

// In a 60-second video, 59.96 is 0.04 s short of the end and is treated like the end itself.
// Playing from there starts over at 0 with no seek, so play begins at once.
TEST(VideoTileActions, RememberedPositionAtTheEdgesStartsFromTheBeginning)
{
    for (double at : {0.0, 59.96, 60.0}) {
        TileRig rig;
        rig.tile->seek(at);
        rig.tile->play();
        EXPECT_TRUE(rig.player()->seeks.empty()) << at;
        EXPECT_TRUE(rig.player()->playing) << at;
        EXPECT_EQ(rig.tile->resumePosition(), 0) << at;
    }
}

// Each command must give the same result whether a player is live or only remembered values exist.
// Results are clamped: 3 - 10 gives 0, 55 + 10 gives 60, and a volume of 0.95 + 0.1 gives 1.
TEST(VideoTileActions, CommandsWithoutAndWithPlayer)
{
    struct Case {
        const char* name;
        double start;
        float volume;
        CanvasVideoCommand command;
        double position;
        float expectedVolume;
    };
    const Case cases[] = {
        {"seekBy -10 at 3", 3, 1, CanvasVideoCommand::seekBy(-10), 0, 1},
        {"seekBy 10 near the end", 55, 1, CanvasVideoCommand::seekBy(10), 60, 1},
        {"seekToEnd false", 30, 1, CanvasVideoCommand::seekToEnd(false), 0, 1},
        {"seekToEnd true", 30, 1, CanvasVideoCommand::seekToEnd(true), 60, 1},
        {"volume up past one", 3, 0.95f, CanvasVideoCommand::changeVolume(0.1), 3, 1.0f},
        {"volume down past zero", 3, 0.05f, CanvasVideoCommand::changeVolume(-0.1), 3, 0.0f},
        {"seekAbsolute", 3, 1, CanvasVideoCommand::seekAbsolute(42), 42, 1},
    };
    for (bool live : {false, true}) {
        for (const Case& c : cases) {
            TileRig rig;
            rig.tile->seek(c.start);
            // Volume can only be changed by a difference here, and a new tile starts at 1. For a
            // starting volume of 0.95 the change is -0.05.
            rig.tile->handle(CanvasVideoCommand::changeVolume(c.volume - 1.0));
            if (live) {
                rig.tile->play();
                // None of the starting positions lies at an edge, so play begins with a seek that
                // has to be completed first.
                rig.player()->completeSeek(true);
                rig.clock->advance(0.3);
            }
            rig.send(c.command);
            if (live) {
                EXPECT_DOUBLE_EQ(rig.tile->controller()->elapsed(), c.position) << c.name;
                EXPECT_NEAR(rig.player()->level, c.expectedVolume, 1e-6) << c.name;
            } else {
                EXPECT_DOUBLE_EQ(rig.tile->resumePosition(), c.position) << c.name;
            }
            // The remembered volume is checked in the live case too, since it has to keep up with
            // the player. The tolerance covers float rounding of values such as 0.95.
            EXPECT_NEAR(rig.tile->resumeVolume(), c.expectedVolume, 1e-6) << c.name;
            // The annotation clock must follow the position in both cases.
            EXPECT_DOUBLE_EQ(rig.commands.annotationClock(rig.asset.id)->time(), c.position) << c.name;
        }
    }
}

// Mute pressed before any player exists is remembered and applied to the first one made.
TEST(VideoTileActions, MuteWithoutPlayerCarriesToTheNextPlayer)
{
    TileRig rig;
    rig.send(CanvasVideoCommand::of(Kind::ToggleMute));
    EXPECT_TRUE(rig.tile->resumeMuted());
    rig.tile->play();
    EXPECT_TRUE(rig.player()->muted);
    rig.tile->stop(false);
    EXPECT_FALSE(rig.tile->resumeMuted()) << "a forgetting stop clears mute";
}

// Each seek restarts the wait for a still, so a quick series costs one decode and one source.
TEST(VideoTileActions, StillDebounceDecodesOnlyTheLastSeek)
{
    TileRig rig;
    for (double t : {5.0, 9.0, 13.0}) {
        rig.tile->seek(t);
        rig.clock->advance(0.1);
    }
    EXPECT_TRUE(rig.stills.empty());
    // The last seek is 0.1 s old after the loop and 0.16 s old after this step, so the delay has
    // to end between the two.
    rig.clock->advance(0.06);
    QCoreApplication::processEvents();
    ASSERT_EQ(rig.stills.size(), 1u);
    EXPECT_DOUBLE_EQ(rig.stills[0].seconds, 13);
    EXPECT_EQ(rig.stills[0].pixels, 640);
    // A preview still needs no exact decode.
    EXPECT_FALSE(rig.stills[0].exact);
    EXPECT_EQ(rig.sourcesMade, 1) << "one playback link for the one decode";
    ASSERT_TRUE(rig.tile->poster().has_value());

    rig.tile->seek(60);
    rig.clock->advance(0.2);
    ASSERT_EQ(rig.stills.size(), 2u);
    // A still at the very end is taken 0.05 s earlier: 60 becomes 59.95.
    EXPECT_DOUBLE_EQ(rig.stills[1].seconds, 59.95);
}

// A pause that lasts two seconds replaces the player with a still picture at the same position.
TEST(VideoTileActions, TwoSecondsOfPauseHibernateIntoAStill)
{
    TileRig rig;
    rig.tile->play();
    rig.clock->advance(1);
    rig.player()->now = 8.25;
    rig.send(CanvasVideoCommand::of(Kind::TogglePlayback));
    // Still under two seconds, so the toggle below must cancel the pending release. The three
    // seconds after it would otherwise run past the limit.
    rig.clock->advance(1.5);
    rig.send(CanvasVideoCommand::of(Kind::TogglePlayback)); // resumed in time: nothing released
    rig.clock->advance(3);
    EXPECT_TRUE(rig.tile->isLive());
    rig.send(CanvasVideoCommand::of(Kind::Pause));
    // Just over the limit, counted from the second pause and not from the first.
    rig.clock->advance(2.1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(rig.tile->isLive());
    EXPECT_FALSE(rig.tile->hasPlaybackSource());
    EXPECT_DOUBLE_EQ(rig.tile->resumePosition(), 8.25);
    ASSERT_EQ(rig.stills.size(), 1u);
    EXPECT_DOUBLE_EQ(rig.stills[0].seconds, 8.25);
    // The still was requested with a source, although the tile no longer holds one afterwards.
    EXPECT_TRUE(rig.stills[0].hadSource);
    EXPECT_TRUE(rig.tile->poster().has_value());
    EXPECT_EQ(rig.tile->centreButtonText(), QStringLiteral("Resume video"));
}

// A capture at the end is moved back by a millisecond, from 60 to 59.999, while one at 12 stays at
// 12. A missing source and a failed decode give different messages.
TEST(VideoTileActions, CaptureTimesAndMessages)
{
    struct Case {
        const char* name;
        double position;
        bool links;
        bool works;
        // Empty means that the capture service must not be called at all.
        std::optional<double> captured;
        QString error;
    };
    const Case cases[] = {
        {"at the end", 60, true, true, 59.999, {}},
        {"in the middle", 12, true, true, 12, {}},
        {"no link", 12, false, true, std::nullopt, QStringLiteral("The video file is unavailable. No frame was captured.")},
        {"nothing decoded", 12, true, false, 12, QStringLiteral("This video frame could not be captured. Try another position.")},
    };
    for (const Case& c : cases) {
        TileRig rig;
        // The clock stands still in this test, so the delayed still for this seek doesn't come
        // due.
        rig.tile->seek(c.position);
        rig.linksWork = c.links;
        rig.capturesWork = c.works;
        rig.send(CanvasVideoCommand::of(Kind::CaptureFrame));
        QCoreApplication::processEvents();
        if (c.captured) {
            ASSERT_EQ(rig.captures.size(), 1u) << c.name;
            EXPECT_NEAR(rig.captures[0], *c.captured, 1e-9) << c.name;
        } else {
            EXPECT_TRUE(rig.captures.empty()) << c.name;
        }
        if (c.error.isEmpty()) {
            ASSERT_EQ(rig.frames.size(), 1u) << c.name;
            EXPECT_EQ(rig.frames[0], QSize(1280, 720));
            EXPECT_TRUE(rig.errors.isEmpty()) << c.name;
        } else {
            EXPECT_EQ(rig.errors, QStringList{c.error}) << c.name;
            EXPECT_TRUE(rig.frames.empty()) << c.name;
        }
        // The busy state has to end on every path, failures included.
        EXPECT_FALSE(rig.tile->capturing()) << c.name;
    }
}

// With a live player the captured time comes from the player's own position, and playback is
// paused.
TEST(VideoTileActions, CaptureWithPlayerPausesAtTheCurrentFrame)
{
    TileRig rig;
    rig.tile->play();
    rig.player()->now = 21.5;
    rig.tile->captureFrame();
    QCoreApplication::processEvents();
    EXPECT_FALSE(rig.player()->playing);
    ASSERT_EQ(rig.captures.size(), 1u);
    EXPECT_DOUBLE_EQ(rig.captures[0], 21.5);
}

// A command for another element is ignored. A toggle also needs the tile to be selected, while an
// absolute seek and a snapshot act on an unselected tile.
TEST(VideoTileCommands, GateByElementSelectionAndKind)
{
    struct Case {
        const char* name;
        bool sameElement;
        bool selected;
        CanvasVideoCommand command;
        bool acts;
    };
    const Case cases[] = {
        {"other element", false, true, CanvasVideoCommand::seekAbsolute(5), false},
        {"toggle unselected", true, false, CanvasVideoCommand::of(Kind::TogglePlayback), false},
        {"seekAbsolute unselected", true, false, CanvasVideoCommand::seekAbsolute(5), true},
        {"snapshot unselected", true, false, CanvasVideoCommand::of(Kind::AnnotationSnapshot), true},
        {"toggle selected", true, true, CanvasVideoCommand::of(Kind::TogglePlayback), true},
    };
    for (const Case& c : cases) {
        TileRig rig;
        rig.tile->seek(2);
        rig.tile->setSelected(c.selected);
        std::vector<double> snapshots;
        QObject::connect(&rig.commands, &CanvasVideoCommands::snapshots, [&](const QUuid&, double s) { snapshots.push_back(s); });
        rig.send(c.command, c.sameElement ? rig.asset.id : QUuid::createUuid());
        // The commands leave different traces: a toggle makes a player, a seek moves the position
        // from 2 to 5, and a snapshot emits a signal. Any one of them counts as acting.
        const bool acted = !rig.players.empty() || rig.tile->resumePosition() == 5 || !snapshots.empty();
        EXPECT_EQ(acted, c.acts) << c.name;
        if (!snapshots.empty()) {
            EXPECT_DOUBLE_EQ(snapshots[0], 2) << "the remembered position without a player";
        }
    }
}

// Commands and annotation clocks are keyed by element id. Without one the tile can still be played
// and seeked directly, but the clock for the asset's id stays at 0.
TEST(VideoTileCommands, WithoutElementIdNoCommandsButPlaybackWorks)
{
    TileRig rig;
    rig.tile->setElementID(std::nullopt);
    rig.send(CanvasVideoCommand::seekAbsolute(5));
    EXPECT_EQ(rig.tile->resumePosition(), 0);
    rig.tile->play();
    EXPECT_TRUE(rig.tile->isLive());
    rig.tile->seek(3);
    EXPECT_EQ(rig.commands.annotationClock(rig.asset.id)->time(), 0) << "no clock is driven";
}
