/*
 * Measures how long a user action takes to reach the screen and appends one JSON line per
 * completed measurement. recordInputEvent() remembers the latest input, begin() opens a sample
 * from it, updated() stamps the view update, and drawn() writes the line and closes the sample.
 * The steps must come in that order, with matching surface and revision. All of them share one
 * static state holding at most one pending sample.
 */
#include "inspector/metadata_latency_trace.h"

#include "platform/clock.h"
#include "platform/own_file.h"
#include "platform/uuid_text.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

struct LatencySample {
    QString action;
    QString surface;
    std::optional<QString> revision;
    // Both times are in seconds and must come from the same clock as now().
    double eventTime = 0;
    double actionTime = 0;
    std::optional<double> viewUpdateTime;
};

struct LatencyState {
    QString flagPath = MetadataLatencyTrace::kFlagPath;
    QString outputPath = MetadataLatencyTrace::kOutputPath;
    std::function<double()> clock;
    std::optional<LatencySample> pending;
    std::optional<MetadataLatencyTrace::InputEvent> lastEvent;
};

LatencyState& latencyState()
{
    static LatencyState state;
    return state;
}

// Same clock the input hook uses for its event timestamps; both sides must
// agree for the event-to-action deltas to make sense.
double latencySteadySeconds()
{
    return Clock::system()->monotonicSeconds();
}

// A "selection" sample may be completed by the panel or the summary; the reverse does not hold.
bool latencySurfaceMatches(const LatencySample& sample, const QString& surface)
{
    return sample.surface == surface
        || (sample.surface == QLatin1String("selection") && (surface == QLatin1String("panel") || surface == QLatin1String("summary")));
}

} // namespace

double MetadataLatencyTrace::now()
{
    const LatencyState& state = latencyState();
    return state.clock ? state.clock() : latencySteadySeconds();
}

void MetadataLatencyTrace::recordInputEvent(InputEvent::Kind kind, double time)
{
    latencyState().lastEvent = InputEvent { kind, time };
}

void MetadataLatencyTrace::begin(const QString& action, const QString& surface, const std::optional<QString>& revision,
                                 const std::optional<InputEvent>& event)
{
    LatencyState& state = latencyState();
    // The flag file is looked up on each call, so tracing can be switched on or off while the
    // program runs.
    if (!ownRegularFileExists(state.flagPath))
        return;
    // An event passed by the caller takes precedence over the last recorded one.
    const std::optional<InputEvent> source = event ? event : state.lastEvent;
    if (!source)
        return;
    if (source->kind == InputEvent::Kind::Other)
        return;
    // Replaces a sample that was never drawn, so an abandoned action writes no line.
    state.pending = LatencySample { action, surface, revision, source->time, now(), std::nullopt };
}

bool MetadataLatencyTrace::hasPending()
{
    return latencyState().pending.has_value();
}

void MetadataLatencyTrace::updated(const QString& surface, const QString& revision)
{
    auto& pending = latencyState().pending;
    // Only the first matching update counts; later ones must not move the time.
    if (!pending || pending->viewUpdateTime || !latencySurfaceMatches(*pending, surface))
        return;
    if (pending->revision && *pending->revision != revision)
        return;
    pending->viewUpdateTime = now();
}

void MetadataLatencyTrace::drawn(const QString& surface, const QString& revision)
{
    LatencyState& state = latencyState();
    if (!state.pending || !latencySurfaceMatches(*state.pending, surface))
        return;
    // A draw before the update shows old content, so the sample stays pending.
    if ((state.pending->revision && *state.pending->revision != revision) || !state.pending->viewUpdateTime)
        return;
    const double drawTime = now();
    // Taking the sample out of the state makes later draws write nothing.
    const LatencySample sample = *std::exchange(state.pending, std::nullopt);
    QJsonObject line;
    line.insert(QStringLiteral("action"), sample.action);
    // With event 10.000, action 10.004, update 10.010 and draw 10.020, the results are 16 ms here,
    // then 6, 4 and 20.
    line.insert(QStringLiteral("action_to_draw_ms"), (drawTime - sample.actionTime) * 1000);
    line.insert(QStringLiteral("action_to_view_update_ms"), (*sample.viewUpdateTime - sample.actionTime) * 1000);
    line.insert(QStringLiteral("event_to_action_ms"), (sample.actionTime - sample.eventTime) * 1000);
    line.insert(QStringLiteral("event_to_draw_ms"), (drawTime - sample.eventTime) * 1000);
    // The surface that drew is written, so a "selection" sample may appear as "panel".
    line.insert(QStringLiteral("surface"), surface);
    appendToOwnRegularFile(state.outputPath, QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

QString MetadataLatencyTrace::selectionRevision(const QSet<QUuid>& ids)
{
    QStringList texts;
    texts.reserve(ids.size());
    for (const QUuid& id : ids)
        texts.push_back(uuidText(id));
    // Set order is arbitrary; sorting gives equal selections equal revisions.
    std::sort(texts.begin(), texts.end());
    return texts.join(u',');
}

void MetadataLatencyTrace::configureForTesting(const QString& flagPath, const QString& outputPath, std::function<double()> clock)
{
    LatencyState& state = latencyState();
    // An empty path restores the default, and an empty clock makes now() use the system one.
    state.flagPath = flagPath.isEmpty() ? kFlagPath : flagPath;
    state.outputPath = outputPath.isEmpty() ? kOutputPath : outputPath;
    state.clock = std::move(clock);
    state.pending.reset();
    state.lastEvent.reset();
}

} // namespace quorvel
