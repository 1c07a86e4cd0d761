#include "inspector/metadata_latency_trace.h"

#include "platform/clock.h"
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

// The clock the input monitor stamps events with.
double latencySteadySeconds()
{
    return Clock::system()->monotonicSeconds();
}

// The flag counts only when it is this user's own file: anyone can create
// a name in the shared temporary folder.
bool latencyFlagIsOurs(const QString& path)
{
    struct stat info {};
    const QByteArray native = path.toLocal8Bit();
    if (::lstat(native.constData(), &info) != 0)
        return false;
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

bool latencySurfaceMatches(const LatencySample& sample, const QString& surface)
{
    return sample.surface == surface
        || (sample.surface == QLatin1String("selection") && (surface == QLatin1String("panel") || surface == QLatin1String("summary")));
}

// Appends without following a planted link and only to a regular file this
// user owns; failures are silent by design.
void latencyAppend(const QString& path, const QByteArray& line)
{
    const QByteArray native = path.toLocal8Bit();
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        qsizetype written = 0;
        while (written < line.size()) {
            const ssize_t n = ::write(fd, line.constData() + written, size_t(line.size() - written));
            if (n <= 0)
                break;
            written += n;
        }
    }
    ::close(fd);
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
    if (!latencyFlagIsOurs(state.flagPath))
        return;
    const std::optional<InputEvent> source = event ? event : state.lastEvent;
    if (!source)
        return;
    if (source->kind == InputEvent::Kind::Other)
        return;
    state.pending = LatencySample { action, surface, revision, source->time, now(), std::nullopt };
}

bool MetadataLatencyTrace::hasPending()
{
    return latencyState().pending.has_value();
}

void MetadataLatencyTrace::updated(const QString& surface, const QString& revision)
{
    auto& pending = latencyState().pending;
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
    if ((state.pending->revision && *state.pending->revision != revision) || !state.pending->viewUpdateTime)
        return;
    const double drawTime = now();
    const LatencySample sample = *std::exchange(state.pending, std::nullopt);
    QJsonObject line;
    line.insert(QStringLiteral("action"), sample.action);
    line.insert(QStringLiteral("action_to_draw_ms"), (drawTime - sample.actionTime) * 1000);
    line.insert(QStringLiteral("action_to_view_update_ms"), (*sample.viewUpdateTime - sample.actionTime) * 1000);
    line.insert(QStringLiteral("event_to_action_ms"), (sample.actionTime - sample.eventTime) * 1000);
    line.insert(QStringLiteral("event_to_draw_ms"), (drawTime - sample.eventTime) * 1000);
    line.insert(QStringLiteral("surface"), surface);
    latencyAppend(state.outputPath, QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

QString MetadataLatencyTrace::selectionRevision(const QSet<QUuid>& ids)
{
    QStringList texts;
    texts.reserve(ids.size());
    for (const QUuid& id : ids)
        texts.push_back(uuidText(id));
    std::sort(texts.begin(), texts.end());
    return texts.join(u',');
}

void MetadataLatencyTrace::configureForTesting(const QString& flagPath, const QString& outputPath, std::function<double()> clock)
{
    LatencyState& state = latencyState();
    state.flagPath = flagPath.isEmpty() ? kFlagPath : flagPath;
    state.outputPath = outputPath.isEmpty() ? kOutputPath : outputPath;
    state.clock = std::move(clock);
    state.pending.reset();
    state.lastEvent.reset();
}

} // namespace quorvel
