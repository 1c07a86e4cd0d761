#pragma once

#include "canvas/view/canvas_key_table.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>

namespace quorvel {

// The time a video shows, as the annotation pins read it: its tile writes it
// while playing and seeking; 0 until then.
class VideoAnnotationClock final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    double time() const { return time_; }
    void setTime(double time);

Q_SIGNALS:
    void timeChanged();

private:
    double time_ = 0;
};

// The per-canvas channels of its videos: commands to the tiles, the times
// the tiles report back, and one annotation clock per video. Sending
// delivers at once to whoever listens, and does nothing without a listener.
class CanvasVideoCommands final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    void send(const QUuid& id, const CanvasVideoCommand& command) { Q_EMIT event(id, command); }
    void sendSnapshot(const QUuid& id, double time) { Q_EMIT snapshot(id, time); }

    // The same clock for an id every time, made at time 0 on first request.
    VideoAnnotationClock* annotationClock(const QUuid& id);

Q_SIGNALS:
    void event(const QUuid& id, const quorvel::CanvasVideoCommand& command);
    void snapshot(const QUuid& id, double time);

private:
    QHash<QUuid, VideoAnnotationClock*> clocks_;
};

} // namespace quorvel
