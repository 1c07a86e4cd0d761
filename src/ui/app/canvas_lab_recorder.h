#pragma once

#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <variant>

class QWidget;

namespace quorvel {

// Records the layout lab's window into an H.264 .mp4: each frame is a grab
// of the window with the pointer painted in, at most 60 frames a second and
// one pixel per point.
class CanvasLabRecorder {
public:
    static constexpr int framesPerSecond = 60;

    // Starts recording the first visible top-level window into
    // directory/filename (replacing an earlier file) and writes
    // "window.json". The closure stops and finishes the movie; the text says
    // why recording could not start.
    static std::variant<std::function<void()>, QString> start(const QString& directory, const QString& filename);

    // The frame size for a window of `points`: whole points, each side
    // reduced to the even number at or below.
    static QSize frameSize(QSizeF points);

    static QString windowUnavailableMessage() { return QStringLiteral("QA window unavailable for recording"); }
};

} // namespace quorvel
