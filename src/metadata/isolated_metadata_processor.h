#pragma once

#include "metadata/metadata_processor.h"

#include <QString>
#include <QList>
#include <QStringList>

#include <memory>

#include <sys/types.h>

namespace quorvel {

class Clock;

// A processor whose extraction runs in a processor helper process: the
// extractors that parse files from outside (image properties with exiv2,
// text recognition with Tesseract, image and video decoding) can hang or
// crash inside a library on crafted content, and only a process can be
// stopped whatever it is doing. The helper's answer is the output or the
// failure the extractor gave; a cancellation or a deadline kills the
// helper, and the extraction ends at once as cancelled (retried later when
// the deadline fired). Helpers are kept warm between jobs, one pool per
// gate, so text recognition keeps its loaded engine. A helper that has had
// no work for kIdleExitSeconds ends (the recognition helper holds about a
// hundred megabytes); the next job starts a new one.
class IsolatedMetadataProcessor : public MetadataProcessor {
public:
    explicit IsolatedMetadataProcessor(MetadataProcessorDescriptor descriptor)
        : descriptor_(std::move(descriptor))
    {
    }

    MetadataProcessorDescriptor descriptor() const override { return descriptor_; }
    MetadataOutput extract(const MetadataInput& input, const CancellationCheck& isCancelled) override;
    // The usual answer hands on the output's stored form as the helper
    // wrote it.
    Extracted extractEncoded(const MetadataInput& input, const CancellationCheck& isCancelled) override;

    static constexpr double kIdleExitSeconds = 20;

    // Turns isolation on: helpers are `program` started with `arguments`
    // (the application's processor mode). Idle helpers of an earlier
    // command are ended. Ignores SIGPIPE for the process: a helper that dies
    // shows as a failed write rather than ending the application. `clock`
    // (the system clock when null) times the helpers' idle ends, on the
    // application's main thread.
    static void configure(const QString& program, const QStringList& arguments,
        std::shared_ptr<Clock> clock = nullptr);
    // Turns isolation off and ends every idle helper.
    static void shutdown();
    static bool configured();
    // The built-in processors that run in a helper once isolation is on.
    static bool isolates(const QString& processorID);
    // The process ids of the running helpers, busy and idle.
    static QList<pid_t> helpers();

private:
    MetadataProcessorDescriptor descriptor_;
};

} // namespace quorvel
