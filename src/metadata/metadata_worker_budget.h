#pragma once

#include "metadata/extraction_token.h"
#include "metadata/metadata_input.h"
#include "metadata/metadata_processor.h"
#include "platform/fifo_gate.h"

#include <QFuture>
#include <memory>

namespace quorvel {

// The single entry point of every extraction in the process: three
// process-wide first-in-first-out gates (local work 2, text recognition 1,
// network 3) shared by the workers of all open boards.
class MetadataWorkerBudget {
public:
    static FifoGate& gate(MetadataResource resource);

    // How long an extraction may hold its permit before it is cancelled and
    // its job retried later.
    static double deadlineSeconds(MetadataResource resource);

    // Waits for a permit of the processor's gate (a cancelled waiter keeps its
    // place and hands the permit straight on), then runs the extraction at
    // low priority on the extraction pool and returns the permit on every
    // path. An extraction stopped by its deadline fails with
    // ExtractionTimedOut, one cancelled otherwise with ExtractionCancelled.
    static QFuture<MetadataOutput> extract(std::shared_ptr<MetadataProcessor> processor, MetadataInput input,
                                           std::shared_ptr<ExtractionToken> token);
};

} // namespace quorvel
