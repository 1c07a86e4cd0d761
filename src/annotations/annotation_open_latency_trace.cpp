/*
 * Times one annotation opening at a time and appends the result as a JSON line. Pointer events
 * first record the press and release, begin() starts a sample and attaches that click when it
 * belongs to it, updated() stamps the view update, and drawn() writes the line and clears the
 * sample. All of them share the single State, so a new begin() replaces a sample that was never
 * drawn. The flag file is checked in pointerEvent() and begin(); the later steps only ask whether
 * a matching sample is pending.
 */
#include "annotations/annotation_open_latency_trace.h"

#include "platform/own_file.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace quorvel {

namespace AnnotationOpenLatencyTrace {

namespace {

constexpr double kClickWindowSeconds = 5;
// Reading stops before the chunk that would pass this size, so a longer file contributes only its
// leading chunks to the label.
constexpr qint64 kMaxLabelBytes = 4096;

struct Pointer {
    double down = 0;
    std::optional<double> up;
    // The clock reading when pointerEvent() ran, whereas `up` is the event's own timestamp; their
    // difference is the delivery delay.
    std::optional<double> receivedUp;
    quintptr window = 0;
};

struct Sample {
    QUuid id;
    double action = 0;
    std::optional<double> updated;
    std::optional<Pointer> pointer;
    QString label;
};

double systemUptime()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct State {
    Environment environment;
    std::optional<Pointer> pointer;
    std::optional<Sample> pending;
    std::optional<quintptr> currentRelease;
};

State& state()
{
    // A default Environment has an empty uptime function, and calling an empty std::function
    // throws, so the clock is filled in before first use.
    static State instance = [] {
        State s;
        s.environment.uptime = systemUptime;
        return s;
    }();
    return instance;
}

// The flag and label live in a folder every local user can write to: only a
// regular file of our own, not followed through a link, counts.
QString readLabel(const QString& path)
{
    const QString unlabelled = QStringLiteral("unlabelled");
    // O_NONBLOCK keeps the open from hanging when the path is a pipe that has no writer.
    const int fd = openOwnRegularFile(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return unlabelled;
    QByteArray bytes;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0 || bytes.size() + n > kMaxLabelBytes)
            break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return unlabelled;
    return text.trimmed();
}

} // namespace

void setEnvironment(Environment environment)
{
    if (!environment.uptime)
        environment.uptime = systemUptime;
    State& s = state();
    // Replacing the whole state also drops any click, release or pending sample, whose times came
    // from the previous clock.
    s = State {};
    s.environment = std::move(environment);
}

void resetEnvironment()
{
    setEnvironment(Environment {});
}

double uptime()
{
    return state().environment.uptime();
}

bool enabled()
{
    return ownRegularFileExists(state().environment.flagPath);
}

void setCurrentRelease(std::optional<quintptr> window)
{
    state().currentRelease = window;
}

void pointerEvent(bool press, double timestamp, quintptr window)
{
    if (!enabled())
        return;
    State& s = state();
    if (press) {
        s.pointer = Pointer { timestamp, std::nullopt, std::nullopt, window };
        s.currentRelease.reset();
        return;
    }
    // A release in another window than the press leaves `up` unset, so two unrelated halves never
    // form one click.
    if (s.pointer && s.pointer->window == window) {
        s.pointer->up = timestamp;
        s.pointer->receivedUp = s.environment.uptime();
    }
    s.currentRelease = window;
    // The release is the current event only while it is being delivered.
    if (QCoreApplication::instance())
        QTimer::singleShot(0, QCoreApplication::instance(), [] { state().currentRelease.reset(); });
}

void begin(const QUuid& id)
{
    if (!enabled())
        return;
    State& s = state();
    Sample sample;
    sample.id = id;
    sample.action = s.environment.uptime();
    // The click counts only while its release is current, in the same window, and less than five
    // seconds old: released at 100.0, an action at 104.9 keeps it and one at 105.0 does not.
    if (s.currentRelease && s.pointer && s.pointer->window == *s.currentRelease
        && sample.action - s.pointer->up.value_or(0) < kClickWindowSeconds)
        sample.pointer = s.pointer;
    sample.label = readLabel(s.environment.labelPath);
    s.pending = std::move(sample);
}

void updated(const QUuid& id)
{
    State& s = state();
    // Only the first update after begin() counts; later ones would stretch the measured time.
    if (s.pending && s.pending->id == id && !s.pending->updated)
        s.pending->updated = s.environment.uptime();
}

void drawn(const QUuid& id)
{
    State& s = state();
    // A draw before the update still shows the earlier view, so the sample stays pending for a
    // later draw.
    if (!s.pending || s.pending->id != id || !s.pending->updated)
        return;
    const double drawTime = s.environment.uptime();
    const Sample sample = *s.pending;
    s.pending.reset();

    QJsonObject line;
    line.insert(QStringLiteral("label"), sample.label);
    line.insert(QStringLiteral("input"),
        sample.pointer ? QStringLiteral("pointer") : QStringLiteral("accessibility_or_keyboard"));
    // Clock values are seconds, hence the factor: action at 10.000, update at 10.004 and draw at
    // 10.020 give about 4 and 20 ms.
    line.insert(QStringLiteral("action_to_view_update_ms"), (*sample.updated - sample.action) * 1000);
    line.insert(QStringLiteral("action_to_draw_ms"), (drawTime - sample.action) * 1000);
    if (sample.pointer && sample.pointer->up && sample.pointer->receivedUp) {
        const Pointer& p = *sample.pointer;
        line.insert(QStringLiteral("mouse_down_to_up_ms"), (*p.up - p.down) * 1000);
        line.insert(QStringLiteral("mouse_up_to_receipt_ms"), (*p.receivedUp - *p.up) * 1000);
        line.insert(QStringLiteral("mouse_up_to_action_ms"), (sample.action - *p.up) * 1000);
        line.insert(QStringLiteral("receipt_to_action_ms"), (sample.action - *p.receivedUp) * 1000);
        line.insert(QStringLiteral("mouse_up_to_draw_ms"), (drawTime - *p.up) * 1000);
    }
    appendToOwnRegularFile(s.environment.tracePath, QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

} // namespace AnnotationOpenLatencyTrace

} // namespace quorvel
