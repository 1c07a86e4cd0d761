#pragma once

#include "values/canvas_video_asset.h"

#include <QEvent>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <memory>
#include <optional>

class QKeyEvent;

namespace quorvel {

// A file name with a proper movie extension for the player: a symbolic
// link to the stored video (whose own name is a content hash) inside a
// private temporary folder that goes away with the source.
class CanvasVideoPlaybackSource {
public:
    // Throws std::system_error with the file system's error when the folder
    // or the link cannot be made (the partial folder is removed).
    explicit CanvasVideoPlaybackSource(const CanvasVideoAsset& asset);

    const QUrl& url() const { return url_; }
    const std::shared_ptr<CanvasVideoFileLease>& lease() const { return lease_; }

private:
    std::shared_ptr<CanvasVideoFileLease> lease_;
    QUrl url_;
};

// A command for one video tile.
struct CanvasVideoCommand {
    enum class Kind { SeekBy, SeekToEnd, ChangeVolume, SeekAbsolute, TogglePlayback, Pause, ToggleMute, CaptureFrame, AnnotationSnapshot, Ignore };
    Kind kind = Kind::Ignore;
    double value = 0; // seconds, volume change, or 1 for the end / 0 for the start

    static CanvasVideoCommand seekBy(double seconds) { return {Kind::SeekBy, seconds}; }
    static CanvasVideoCommand seekToEnd(bool end) { return {Kind::SeekToEnd, end ? 1.0 : 0.0}; }
    static CanvasVideoCommand changeVolume(double change) { return {Kind::ChangeVolume, change}; }
    static CanvasVideoCommand seekAbsolute(double seconds) { return {Kind::SeekAbsolute, seconds}; }
    static CanvasVideoCommand of(Kind kind) { return {kind, 0}; }

    friend bool operator==(const CanvasVideoCommand& a, const CanvasVideoCommand& b) = default;
};

// The current playback time of one video element, for annotations.
class VideoAnnotationClock : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    double time() const { return time_; }
    void setTime(double seconds);

Q_SIGNALS:
    void timeChanged(double seconds);

private:
    double time_ = 0;
};

// The per-canvas channel between the canvas, the annotation overlay and the
// video tiles (main thread).
class CanvasVideoCommands : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The same clock for the same element while this object lives.
    VideoAnnotationClock* annotationClock(const QUuid& elementID);
    void send(const QUuid& elementID, const CanvasVideoCommand& command) { Q_EMIT events(elementID, command); }
    void report(const QUuid& elementID, double seconds) { Q_EMIT snapshots(elementID, std::max(0.0, seconds)); }

Q_SIGNALS:
    void events(const QUuid& elementID, const CanvasVideoCommand& command);
    void snapshots(const QUuid& elementID, double seconds);

private:
    QHash<QUuid, VideoAnnotationClock*> clocks_;
};

// The video keys of the canvas, by Qt key and modifiers (Shift, Ctrl, Alt
// and Super count; keypad flags do not).
namespace CanvasVideoKeyboard {
std::optional<CanvasVideoCommand> command(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, bool autoRepeat);
std::optional<CanvasVideoCommand> command(const QKeyEvent& event);
} // namespace CanvasVideoKeyboard

} // namespace quorvel
