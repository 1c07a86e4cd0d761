#pragma once

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace quorvel {

// A developer's trace of how long opening an annotation takes, from the
// click (or keyboard request) to the first draw of its floating note. Off
// unless the flag file exists; each measurement appends one JSON line.
// Main thread only.
namespace AnnotationOpenLatencyTrace {

struct Environment {
    QString flagPath = QStringLiteral("/tmp/quorvel-annotation-latency-enabled");
    QString labelPath = QStringLiteral("/tmp/quorvel-annotation-latency-label");
    QString tracePath = QStringLiteral("/tmp/quorvel-annotation-latency.jsonl");
    // Seconds since the machine started.
    std::function<double()> uptime;
};

// Replaces the paths and the clock (tests); the default is the fixed /tmp
// paths and the monotonic clock.
void setEnvironment(Environment environment);
void resetEnvironment();

// The trace's clock: seconds since the machine started.
double uptime();

// True while the flag file exists as a regular file of this user.
bool enabled();

// A left mouse press or release in the window `window`, seen at `timestamp`
// (seconds on the uptime clock). A release stays the current event until
// the event loop turns (tests set it with setCurrentRelease).
void pointerEvent(bool press, double timestamp, quintptr window);
void setCurrentRelease(std::optional<quintptr> window);

void begin(const QUuid& id);
void updated(const QUuid& id);
void drawn(const QUuid& id);

} // namespace AnnotationOpenLatencyTrace

} // namespace quorvel
