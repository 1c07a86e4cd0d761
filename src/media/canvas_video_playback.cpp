/*
 * Gives a stored video a playable file name, keeps one time value per video element and maps key
 * events to tile commands. These three parts share no state: the source holds its folder through a
 * lease, the clocks belong to the CanvasVideoCommands object that creates them, and the key
 * mapping depends on its arguments alone.
 */
#include "media/canvas_video_playback.h"

#include "media/media_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace quorvel {

CanvasVideoPlaybackSource::CanvasVideoPlaybackSource(const CanvasVideoAsset& asset)
{
    const std::optional<QString> folder = MediaFiles::makePrivateTemporaryFolder(QStringLiteral("quorvel-playback-"));
    // Error code 0 would read as success, so EIO stands in when errno is unset.
    if (!folder)
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot create the playback folder");
    // The lease takes the folder before the link is made, so a throw below releases the folder
    // with this member.
    lease_ = std::make_shared<CanvasVideoFileLease>(*folder);
    const QString suffix = QFileInfo(asset.filename).suffix().toLower();
    // "clip.MP4" gives mp4; "clip.webm" or a name without a suffix gives mov.
    const QString extension = (suffix == u"mov" || suffix == u"mp4" || suffix == u"m4v") ? suffix : QStringLiteral("mov");
    const QString link = QDir(*folder).filePath(QStringLiteral("video.") + extension);
    if (::symlink(QFile::encodeName(asset.fileURL.toLocalFile()).constData(), QFile::encodeName(link).constData()) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot link the video for playback");
    url_ = QUrl::fromLocalFile(link);
}

void VideoAnnotationClock::setTime(double seconds)
{
    if (seconds == time_)
        return;
    time_ = seconds;
    Q_EMIT timeChanged(seconds);
}

VideoAnnotationClock* CanvasVideoCommands::annotationClock(const QUuid& elementID)
{
    // An unseen id gets a null slot, which the reference then fills; the clock is a child of this
    // object and dies with it.
    VideoAnnotationClock*& clock = clocks_[elementID];
    if (!clock)
        clock = new VideoAnnotationClock(this);
    return clock;
}

namespace CanvasVideoKeyboard {

std::optional<CanvasVideoCommand> command(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, bool autoRepeat)
{
    using Kind = CanvasVideoCommand::Kind;
    const Qt::KeyboardModifiers counted = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (type == QEvent::KeyRelease) {
        if (key == Qt::Key_Space && counted == Qt::NoModifier)
            return CanvasVideoCommand::of(Kind::Ignore);
        return std::nullopt;
    }
    if (type != QEvent::KeyPress)
        return std::nullopt;
    // Tested before the check below, which turns away every key with a counted modifier.
    if (key == Qt::Key_C && counted == (Qt::AltModifier | Qt::ControlModifier))
        return CanvasVideoCommand::of(autoRepeat ? Kind::Ignore : Kind::CaptureFrame);
    if (counted != Qt::NoModifier)
        return std::nullopt;
    // Holding a key repeats seeks and volume steps, but a repeated toggle would flip back and
    // forth, so it becomes Ignore.
    switch (key) {
    case Qt::Key_Space: return CanvasVideoCommand::of(autoRepeat ? Kind::Ignore : Kind::TogglePlayback);
    case Qt::Key_K: return CanvasVideoCommand::of(Kind::Pause);
    case Qt::Key_J: return CanvasVideoCommand::seekBy(-10);
    case Qt::Key_L: return CanvasVideoCommand::seekBy(10);
    case Qt::Key_Left: return CanvasVideoCommand::seekBy(-5);
    case Qt::Key_Right: return CanvasVideoCommand::seekBy(5);
    case Qt::Key_Up: return CanvasVideoCommand::changeVolume(0.1);
    case Qt::Key_Down: return CanvasVideoCommand::changeVolume(-0.1);
    case Qt::Key_Home: return CanvasVideoCommand::seekToEnd(false);
    case Qt::Key_End: return CanvasVideoCommand::seekToEnd(true);
    case Qt::Key_M: return CanvasVideoCommand::of(autoRepeat ? Kind::Ignore : Kind::ToggleMute);
    default: return std::nullopt;
    }
}

std::optional<CanvasVideoCommand> command(const QKeyEvent& event)
{
    return command(event.type(), event.key(), event.modifiers(), event.isAutoRepeat());
}

} // namespace CanvasVideoKeyboard

} // namespace quorvel
