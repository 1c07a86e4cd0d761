#pragma once

#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace quorvel {

// A developer measurement of how fast the inspector reacts: while a flag
// file exists, one user action at a time is timed from its input event to
// the first frame that shows its result, and one JSON line per completed
// measurement is appended to the output file. Main thread only.
class MetadataLatencyTrace {
public:
    MetadataLatencyTrace() = delete;

    static inline const QString kFlagPath = QStringLiteral("/tmp/quorvel-metadata-latency-enabled");
    static inline const QString kOutputPath = QStringLiteral("/tmp/quorvel-metadata-latency.jsonl");

    // The input event a measurement starts from, stamped on the monotonic
    // clock when the application's event filter saw it.
    struct InputEvent {
        enum class Kind { LeftMouseDown, LeftMouseUp, KeyDown, Other };
        Kind kind = Kind::Other;
        double time = 0;
    };

    // Starts a measurement when tracing is enabled; without an event, the
    // latest input event the application saw stands in.
    static void begin(const QString& action, const QString& surface, const std::optional<QString>& revision,
                      const std::optional<InputEvent>& event = std::nullopt);
    // Probes report their updates and their draws.
    static void updated(const QString& surface, const QString& revision);
    static void drawn(const QString& surface, const QString& revision);
    static bool hasPending();

    // The application's input monitor records each input event here, with
    // the time it received it on the trace's clock.
    static void recordInputEvent(InputEvent::Kind kind, double time);
    // Seconds on the clock the trace uses.
    static double now();

    // Upper-case id texts, sorted, joined by ",".
    static QString selectionRevision(const QSet<QUuid>& ids);

    // Tests: other files and another clock (empty restores the defaults);
    // drops the pending sample and the remembered event.
    static void configureForTesting(const QString& flagPath, const QString& outputPath, std::function<double()> clock);
};

} // namespace quorvel
