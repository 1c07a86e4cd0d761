// Playback sources, video keys and annotation clocks.
#include "media/canvas_video_playback.h"
#include "media/media_files.h"
#include "media_fixtures.h"

#include <gtest/gtest.h>

#include <QFileInfo>

using namespace quorvel;
using namespace quorvel::testing;

// Runs a playback source over a stored file without extension and checks the link's name, its
// target and what remains once the source is gone.
TEST(VideoPlayback, SourceLinksWithAMovieExtensionAndCleansUp)
{
    TempFolder cache;
    // Set by hand and removed on the last line. The checks in between are EXPECTs, which go on
    // after a failure, so that line is still reached.
    qputenv("QUORVEL_CACHE_HOME", cache.path().toLocal8Bit());
    TempFolder store;
    const QString stored = store.file(QStringLiteral("0123abcd"));
    writeFileBytes(stored, "movie bytes");
    // The link has a fixed stem and a lower-cased extension: MP4 gives mp4 and m4v stays, while
    // webm and a missing extension fall back to mov.
    const struct {
        const char* filename;
        const char* link;
    } cases[] = {{"clip.MP4", "video.mp4"}, {"clip.webm", "video.mov"}, {"clip", "video.mov"}, {"a.m4v", "video.m4v"}};
    for (const auto& c : cases) {
        CanvasVideoAsset asset;
        asset.fileURL = QUrl::fromLocalFile(stored);
        asset.filename = QString::fromUtf8(c.filename);
        QString folder;
        {
            // The inner block ends the source's life before the checks that follow it.
            CanvasVideoPlaybackSource source(asset);
            EXPECT_EQ(source.url().fileName(), QString::fromUtf8(c.link));
            // The link points at the stored file itself, so no movie bytes are copied.
            EXPECT_EQ(QFileInfo(source.url().toLocalFile()).symLinkTarget(), stored);
            folder = QFileInfo(source.url().toLocalFile()).path();
            EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("quorvel-playback-")));
        }
        EXPECT_FALSE(QFileInfo::exists(folder));
        // Removing the folder must delete the link and not what it points to.
        EXPECT_TRUE(QFileInfo::exists(stored));
    }
    qunsetenv("QUORVEL_CACHE_HOME");
}

// An empty result means the key is not a video key and may go elsewhere; Ignore means it is one,
// but nothing should happen.
TEST(VideoPlayback, Keys)
{
    using Kind = CanvasVideoCommand::Kind;
    const auto press = [](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false) {
        return CanvasVideoKeyboard::command(QEvent::KeyPress, key, modifiers, repeat);
    };
    EXPECT_EQ(press(Qt::Key_Space), CanvasVideoCommand::of(Kind::TogglePlayback));
    // A held Space would otherwise flip playback with each repeat. Its release is ignored too,
    // while the release of J gives no command.
    EXPECT_EQ(press(Qt::Key_Space, Qt::NoModifier, true), CanvasVideoCommand::of(Kind::Ignore));
    EXPECT_EQ(CanvasVideoKeyboard::command(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, false), CanvasVideoCommand::of(Kind::Ignore));
    EXPECT_FALSE(CanvasVideoKeyboard::command(QEvent::KeyRelease, Qt::Key_J, Qt::NoModifier, false));
    EXPECT_FALSE(press(Qt::Key_Space, Qt::ShiftModifier));
    EXPECT_FALSE(press(Qt::Key_J, Qt::ControlModifier));
    EXPECT_EQ(press(Qt::Key_J), CanvasVideoCommand::seekBy(-10));
    EXPECT_EQ(press(Qt::Key_L), CanvasVideoCommand::seekBy(10));
    EXPECT_EQ(press(Qt::Key_Left), CanvasVideoCommand::seekBy(-5));
    // Qt can set the keypad modifier on arrow keys, so it must not count as a real modifier the
    // way Shift or Control does.
    EXPECT_EQ(press(Qt::Key_Up, Qt::KeypadModifier), CanvasVideoCommand::changeVolume(0.1));
    EXPECT_EQ(press(Qt::Key_End), CanvasVideoCommand::seekToEnd(true));
    EXPECT_EQ(press(Qt::Key_M, Qt::NoModifier, true), CanvasVideoCommand::of(Kind::Ignore));
    EXPECT_EQ(press(Qt::Key_C, Qt::AltModifier | Qt::ControlModifier), CanvasVideoCommand::of(Kind::CaptureFrame));
    // The modifiers have to match exactly; one extra key and it is no longer the shortcut.
    EXPECT_FALSE(press(Qt::Key_C, Qt::AltModifier | Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_FALSE(press(Qt::Key_C));
    EXPECT_FALSE(press(Qt::Key_Q));
}

TEST(VideoPlayback, ClocksPerElement)
{
    CanvasVideoCommands commands;
    const QUuid id = QUuid::createUuid();
    VideoAnnotationClock* clock = commands.annotationClock(id);
    // The same id gives the same clock, so its pointer can be kept.
    EXPECT_EQ(clock, commands.annotationClock(id));
    EXPECT_EQ(clock->time(), 0);
    EXPECT_NE(clock, commands.annotationClock(QUuid::createUuid()));
    // Starts at a value the signal should not deliver, so the 0 below can't be a leftover.
    double reported = -1;
    QObject::connect(&commands, &CanvasVideoCommands::snapshots, [&](const QUuid&, double seconds) { reported = seconds; });
    // A negative time is raised to 0. The lambda is connected without a context object, so it runs
    // inside this call and no event loop is needed.
    commands.report(id, -3);
    EXPECT_EQ(reported, 0);
}
