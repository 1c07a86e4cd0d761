/*
 * Gives records a handle to an output that is decoded on first use and shared between copies. A
 * handle is either empty, made from a finished output, or made by stored() with just the place to
 * load from. value() performs the one load under a once flag, and edit() separates a handle from
 * its copies before a change. Failures while loading or decoding become an empty or annotated
 * output and are not thrown to the reader.
 */
#include "metadata/metadata_record_output.h"

#include "metadata/metadata_output_reader.h"

#include <atomic>
#include <exception>
#include <mutex>

namespace quorvel {

// The pointer to `output` is written once, before `read` becomes true; after that, readers use it
// without a lock.
struct MetadataRecordOutput::Shared {
    // Where the output is stored (kept after the reading: copies compare by it).
    std::shared_ptr<const MetadataResultLoad> load;
    QString sourceID;
    QString processor;
    std::once_flag once;
    std::atomic<bool> read = false;
    // Held apart: an output is far larger than where it is stored, and most
    // records of a long list are never read.
    std::unique_ptr<MetadataOutput> output;
};

namespace {

MetadataOutput metadataStoredOutput(const MetadataResultLoad& load, const QString& sourceID, const QString& processor)
{
    std::optional<QByteArray> payload;
    try {
        payload = load(sourceID, processor);
    } catch (const std::exception&) {
        // A database closed or failing by now: the board is going away and
        // its list with it.
    }
    if (!payload)
        return {};
    try {
        // One reader per thread: its parser keeps its buffers between reads.
        thread_local MetadataOutputReader reader;
        return reader.read(*payload);
    } catch (const std::exception& error) {
        MetadataOutput unreadable;
        unreadable.unavailable = QStringLiteral("The stored result cannot be read: %1").arg(QString::fromUtf8(error.what()));
        return unreadable;
    }
}

} // namespace

MetadataRecordOutput::MetadataRecordOutput(MetadataOutput output)
    : shared_(std::make_shared<Shared>())
{
    shared_->output = std::make_unique<MetadataOutput>(std::move(output));
    // The once flag is used up here as well, so no later call can run a load over the given
    // output.
    std::call_once(shared_->once, [] { });
    shared_->read.store(true, std::memory_order_release);
}

MetadataRecordOutput::MetadataRecordOutput(std::optional<MetadataOutput> output)
{
    if (output)
        *this = MetadataRecordOutput(std::move(*output));
}

MetadataRecordOutput MetadataRecordOutput::stored(std::shared_ptr<const MetadataResultLoad> load, QString sourceID, QString processor)
{
    MetadataRecordOutput output;
    output.shared_ = std::make_shared<Shared>();
    output.shared_->load = std::move(load);
    output.shared_->sourceID = std::move(sourceID);
    output.shared_->processor = std::move(processor);
    return output;
}

const MetadataOutput& MetadataRecordOutput::value() const
{
    if (!shared_)
        throw std::bad_optional_access();
    Shared& shared = *shared_;
    if (!shared.read.load(std::memory_order_acquire)) {
        std::call_once(shared.once, [&shared] {
            shared.output = std::make_unique<MetadataOutput>(
                shared.load ? metadataStoredOutput(*shared.load, shared.sourceID, shared.processor) : MetadataOutput());
            // This release store pairs with the acquire load above: a thread that sees true also
            // sees the finished output.
            shared.read.store(true, std::memory_order_release);
        });
    }
    return *shared.output;
}

MetadataOutput& MetadataRecordOutput::edit()
{
    const MetadataOutput& output = value();
    // Other handles still share the output, so a copy is made and this handle moves to it. The
    // copy is complete before the old share is let go, which matters because `output` refers into
    // it.
    if (shared_.use_count() > 1)
        *this = MetadataRecordOutput(MetadataOutput(output));
    return *shared_->output;
}

std::optional<MetadataOutput> MetadataRecordOutput::toOptional() const
{
    if (!shared_)
        return std::nullopt;
    return value();
}

bool MetadataRecordOutput::isRead() const
{
    return shared_ && shared_->read.load(std::memory_order_acquire);
}

bool operator==(const MetadataRecordOutput& a, const MetadataRecordOutput& b)
{
    if (a.shared_ == b.shared_)
        return true;
    if (!a.shared_ || !b.shared_)
        return false;
    // Two unread handles to the same place are equal without loading anything. If either has been
    // read, the values are compared, which loads the other.
    if (!a.isRead() && !b.isRead() && a.shared_->load == b.shared_->load && a.shared_->sourceID == b.shared_->sourceID
        && a.shared_->processor == b.shared_->processor)
        return true;
    return a.value() == b.value();
}

} // namespace quorvel
