#pragma once

#include "metadata/extraction_token.h"
#include "metadata/metadata_input.h"
#include "metadata/metadata_processor.h"
#include "platform/fifo_gate.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvel {

// One extraction handed to the budget: its outcome once the processor has
// ended and its permit is back at the gate.
class MetadataExtraction {
public:
    bool isFinished() const;
    // Blocks until the outcome is in.
    void waitForFinished() const;
    // The output, or the extraction's failure rethrown. Only once finished.
    MetadataOutput result() const;
    // The output with the stored form it was read from (see
    // MetadataProcessor::extractEncoded), moved out; or the failure
    // rethrown. Once, by the one who hears of the outcome.
    MetadataProcessor::Extracted takeResult();

private:
    friend class MetadataWorkerBudget;
    void settle(std::optional<MetadataOutput> output, QByteArray encoded, std::exception_ptr error);

    mutable std::mutex mutex_;
    mutable std::condition_variable finished_;
    bool done_ = false;
    std::optional<MetadataOutput> output_;
    QByteArray encoded_;
    std::exception_ptr error_;
};

// The single entry point of every extraction in the process: three
// process-wide first-in-first-out gates (local work 2, text recognition 1,
// network 3) shared by the workers of all open boards.
class MetadataWorkerBudget {
public:
    using Finished = std::function<void(const std::shared_ptr<MetadataExtraction>&)>;

    static FifoGate& gate(MetadataResource resource);
    // How many extractions of the resource run at once.
    static int permits(MetadataResource resource);

    // How long an extraction may hold its permit before it is cancelled and
    // its job retried later.
    static double deadlineSeconds(MetadataResource resource);

    // Background analysis yields the processor to the user's own work: the
    // calling thread runs at a lowered priority from now on.
    static void lowerThreadPriority();

    // Waits for a permit of the processor's gate (a cancelled waiter keeps its
    // place and hands the permit straight on), then runs the extraction at
    // low priority on the extraction pool and returns the permit on every
    // path. An extraction stopped by its deadline fails with
    // ExtractionTimedOut, one cancelled otherwise with ExtractionCancelled.
    //
    // `finished` is called exactly once, on the thread that ends the
    // extraction, after the outcome is in. It is given here rather than
    // attached to a future afterwards: Qt 6.4 runs a continuation attached
    // to a future that another thread is settling at that moment twice, the
    // second time with its state moved away.
    static std::shared_ptr<MetadataExtraction> extract(std::shared_ptr<MetadataProcessor> processor, MetadataInput input,
                                                       std::shared_ptr<ExtractionToken> token, Finished finished = {});
};

} // namespace quorvel
