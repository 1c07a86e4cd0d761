#pragma once

#include "colour/output/metadata_output.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

// Reads one stored result's payload, by source id and processor, when it is
// first needed: none when the result (or its database) is gone. May be
// called from any thread.
using MetadataResultLoad = std::function<std::optional<QByteArray>(const QString& sourceID, const QString& processor)>;

// A record's stored output, when it has one. A board's list holds thousands
// of records and shows a few, so the list keeps only where each stored
// output is; the output is loaded and decoded on first use, once, from
// whichever thread asks first, and every copy of the record shares that
// reading. Reads like std::optional<MetadataOutput>.
class MetadataRecordOutput {
public:
    MetadataRecordOutput() = default;
    MetadataRecordOutput(std::nullopt_t) { }
    MetadataRecordOutput(MetadataOutput output);
    MetadataRecordOutput(std::optional<MetadataOutput> output);

    // The stored result of (sourceID, processor), loaded through `load` on
    // first use. A result gone by then reads as an empty output; one that
    // does not decode reads as an output with nothing extracted whose
    // `unavailable` note tells why.
    static MetadataRecordOutput stored(std::shared_ptr<const MetadataResultLoad> load, QString sourceID, QString processor);

    bool has_value() const { return shared_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    // Throws std::bad_optional_access when there is no output.
    const MetadataOutput& value() const;
    const MetadataOutput& operator*() const { return value(); }
    const MetadataOutput* operator->() const { return &value(); }
    std::optional<MetadataOutput> toOptional() const;
    void reset() { shared_.reset(); }
    // The output to change in place: this record's own copy, loaded first
    // when needed; the record's other copies keep theirs. Throws
    // std::bad_optional_access when there is no output.
    MetadataOutput& edit();
    // Whether the output has been loaded (or was given loaded).
    bool isRead() const;

    // Equal when both are absent, both are the same unread stored result,
    // or both hold equal outputs (reading them when needed).
    friend bool operator==(const MetadataRecordOutput& a, const MetadataRecordOutput& b);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace quorvel
