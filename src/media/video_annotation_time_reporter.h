#pragma once

#include <QObject>
#include <QPointer>

namespace quorvel {

class VideoAnnotationClock;

// Carries a playing tile's position into its element's annotation clock,
// passing on only moves of 0.1 s or more, so annotation views observing the
// clock redraw at most about ten times a second however often the position
// changes. Connect the controller's elapsed-changed signal to
// elapsedChanged(); the clock is not written until the first change.
class VideoAnnotationTimeReporter : public QObject {
    Q_OBJECT

public:
    static constexpr double kThreshold = 0.1; // seconds

    explicit VideoAnnotationTimeReporter(VideoAnnotationClock* clock, QObject* parent = nullptr);

    VideoAnnotationClock* clock() const { return clock_; }

    // True when a clock at `clockTime` moves to `elapsed`.
    static bool moves(double clockTime, double elapsed);

public Q_SLOTS:
    void elapsedChanged(double elapsed);

private:
    QPointer<VideoAnnotationClock> clock_;
};

} // namespace quorvel
