/*
 * Reads a job's stored output from JSON bytes in one pass over the parsed tree, with a helper for
 * each nested record. Each helper returns false on the first thing it does not handle, and that
 * refusal travels up until readLight returns nothing and read() runs MetadataOutput::decode
 * instead. A refusal may leave half-filled records behind, which is harmless because they live in
 * locals of readLight that are dropped. Helpers therefore never need to undo their work, but they
 * must refuse whenever they might differ from the full decoding.
 */
#include "metadata/metadata_output_reader.h"

#include "metadata/padded_json_parser.h"
#include "platform/dates.h"

#include <simdjson.h>

#include <QVarLengthArray>

#include <array>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace quorvel {

namespace {

using simdjson::SUCCESS;
namespace dom = simdjson::dom;

// Member names seen in one object, so a repeated one is noticed.
class SeenMembers {
public:
    // Marks a member and tells whether this was its first appearance: first(2) sets the bit 4 and
    // returns true, and a second first(2) returns false. The number is a shift count, so it must
    // stay below the width of unsigned; the largest in use is 11.
    bool first(int member)
    {
        const unsigned bit = 1u << member;
        if (seen_ & bit)
            return false;
        seen_ |= bit;
        return true;
    }
    bool has(int member) const { return seen_ & (1u << member); }

private:
    unsigned seen_ = 0;
};

QString outputText(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Leaves `into` as it was when the value is not a string; null counts as not a string, so callers
// that allow null test for it beforehand.
bool readText(dom::element value, QString& into)
{
    std::string_view text;
    if (value.get_string().get(text) != SUCCESS)
        return false;
    into = outputText(text);
    return true;
}

// A number as Qt's reader gives it: integer literals within 64 bits and
// decimal ones; anything beyond is left to the full decoding.
bool readNumber(dom::element value, double& into)
{
    // simdjson reports an integer above the signed range, such as 9223372036854775808, as UINT64,
    // which falls to the default and is refused.
    switch (value.type()) {
    case dom::element_type::INT64:
        into = double(int64_t(value));
        return true;
    case dom::element_type::DOUBLE:
        into = double(value);
        return true;
    default:
        return false;
    }
}

bool readInteger(dom::element value, qint64& into)
{
    // Goes by the type of the literal, not its value: 3 is accepted, while 3.0 is a DOUBLE and is
    // refused.
    if (value.type() != dom::element_type::INT64)
        return false;
    into = int64_t(value);
    return true;
}

template <typename List>
bool readNumbers(dom::element value, List& into)
{
    dom::array array;
    if (value.get_array().get(array) != SUCCESS)
        return false;
    // The list is emptied first, so it ends up holding just this array's numbers. An empty array
    // is accepted, and one item that is not a number refuses the whole array.
    into.clear();
    into.reserve(array.size());
    for (const dom::element item : array) {
        double number = 0;
        if (!readNumber(item, number))
            return false;
        into.push_back(number);
    }
    return true;
}

// The numbers of an array into a row of fixed length, as far as they go; an
// array of another length sets `malformed`, as the full decoding does.
template <size_t N>
bool readRow(dom::element value, std::array<double, N>& into, bool& malformed)
{
    dom::array array;
    if (value.get_array().get(array) != SUCCESS)
        return false;
    // With N of 3, [1, 2] gives 1, 2, 0 and [1, 2, 3, 4] gives 1, 2, 3, both with `malformed` set.
    // The flag is only ever raised here, never lowered, so one bad row marks the whole descriptor
    // however many good rows follow. Items past the end must still be numbers.
    into.fill(0);
    size_t count = 0;
    for (const dom::element item : array) {
        double number = 0;
        if (!readNumber(item, number))
            return false;
        if (count < N)
            into[count] = number;
        ++count;
    }
    if (count != N)
        malformed = true;
    return true;
}

bool readField(dom::object object, MetadataField& field)
{
    // These enumerators are bit positions for SeenMembers, local to this function; each reader
    // below has its own set.
    enum { Key, Label, Value, Number, Sensitive };
    SeenMembers seen;
    for (const dom::key_value_pair member : object) {
        const std::string_view key = member.key;
        if (key == "key") {
            if (!seen.first(Key) || !readText(member.value, field.key))
                return false;
        } else if (key == "label") {
            if (!seen.first(Label) || !readText(member.value, field.label))
                return false;
        } else if (key == "value") {
            if (!seen.first(Value) || !readText(member.value, field.value))
                return false;
        } else if (key == "number") {
            if (!seen.first(Number))
                return false;
            // A null is marked as seen but leaves the field's number at its default, the same
            // result as leaving the member out.
            if (!member.value.is_null()) {
                double number = 0;
                if (!readNumber(member.value, number))
                    return false;
                field.number = number;
            }
        } else if (key == "sensitive") {
            if (!seen.first(Sensitive) || member.value.get_bool().get(field.sensitive) != SUCCESS)
                return false;
        } else {
            return false;
        }
    }
    // Number is missing from this test because it is optional.
    return seen.has(Key) && seen.has(Label) && seen.has(Value) && seen.has(Sensitive);
}

bool readSegment(dom::object object, MetadataText& segment)
{
    enum { Ordinal, Text, Box, Confidence, Time };
    SeenMembers seen;
    for (const dom::key_value_pair member : object) {
        const std::string_view key = member.key;
        if (key == "ordinal") {
            qint64 ordinal = 0;
            // The order matters: the range is tested only once the integer has been read, and the
            // narrowing to int below happens only for a value that fits.
            if (!seen.first(Ordinal) || !readInteger(member.value, ordinal) || ordinal < std::numeric_limits<int>::min()
                || ordinal > std::numeric_limits<int>::max())
                return false;
            segment.ordinal = int(ordinal);
        } else if (key == "text") {
            if (!seen.first(Text) || !readText(member.value, segment.text))
                return false;
        } else if (key == "box") {
            if (!seen.first(Box))
                return false;
            if (!member.value.is_null()) {
                std::vector<double> box;
                if (!readNumbers(member.value, box))
                    return false;
                segment.box = std::move(box);
            }
        } else if (key == "confidence" || key == "time") {
            // Both members are optional numbers and share this branch, but each has its own bit,
            // so one of each is accepted and two of the same are not.
            const bool confidence = key == "confidence";
            if (!seen.first(confidence ? Confidence : Time))
                return false;
            if (!member.value.is_null()) {
                double number = 0;
                if (!readNumber(member.value, number))
                    return false;
                (confidence ? segment.confidence : segment.time) = number;
            }
        } else {
            return false;
        }
    }
    return seen.has(Ordinal) && seen.has(Text);
}

bool readColour(dom::object object, MetadataColor& colour)
{
    enum { Hex, Coverage, Lab };
    SeenMembers seen;
    for (const dom::key_value_pair member : object) {
        const std::string_view key = member.key;
        if (key == "hex") {
            if (!seen.first(Hex) || !readText(member.value, colour.hex))
                return false;
        } else if (key == "coverage") {
            if (!seen.first(Coverage) || !readNumber(member.value, colour.coverage))
                return false;
        } else if (key == "lab") {
            // Three numbers fit in the array's own storage, so the usual colour needs no heap
            // allocation.
            QVarLengthArray<double, 3> numbers;
            if (!seen.first(Lab) || !readNumbers(member.value, numbers))
                return false;
            colour.lab = LabValues(numbers);
        } else {
            return false;
        }
    }
    return seen.has(Hex) && seen.has(Coverage) && seen.has(Lab);
}

bool readArtifact(dom::object object, MetadataArtifact& artifact)
{
    enum { Hash, Role, Mime, Bytes };
    SeenMembers seen;
    for (const dom::key_value_pair member : object) {
        const std::string_view key = member.key;
        if (key == "hash") {
            if (!seen.first(Hash) || !readText(member.value, artifact.hash))
                return false;
        } else if (key == "role") {
            if (!seen.first(Role) || !readText(member.value, artifact.role))
                return false;
        } else if (key == "mime") {
            if (!seen.first(Mime) || !readText(member.value, artifact.mime))
                return false;
        } else if (key == "bytes") {
            // Kept as a 64-bit integer throughout, so sizes beyond the range of int survive.
            qint64 bytes = 0;
            if (!seen.first(Bytes) || !readInteger(member.value, bytes))
                return false;
            artifact.bytes = bytes;
        } else {
            return false;
        }
    }
    return seen.has(Hash) && seen.has(Role) && seen.has(Mime) && seen.has(Bytes);
}

// `malformed` belongs to the enclosing descriptor: a `z` of the wrong length raises it and the
// point is still accepted, while a member of the wrong type refuses the payload.
bool readPoint(dom::object object, ReferenceColorDescriptor::Point& point, bool& malformed)
{
    enum { Hex, Z, Weight };
    SeenMembers seen;
    for (const dom::key_value_pair member : object) {
        const std::string_view key = member.key;
        if (key == "hex") {
            QString text;
            if (!seen.first(Hex) || !readText(member.value, text))
                return false;
            point.hex = text;
        } else if (key == "z") {
            if (!seen.first(Z) || !readRow(member.value, point.z, malformed))
                return false;
        } else if (key == "weight") {
            if (!seen.first(Weight) || !readNumber(member.value, point.weight))
                return false;
        } else {
            return false;
        }
    }
    return seen.has(Hex) && seen.has(Z) && seen.has(Weight);
}

// Every item of the array `value` read by `read` into `into`.
template <typename List, typename Read>
bool readRecords(dom::element value, List& into, Read read)
{
    dom::array array;
    if (value.get_array().get(array) != SUCCESS)
        return false;
    // The list is not cleared, so it must arrive empty. That holds because callers pass lists of
    // freshly made objects and refuse a repeated member before getting here.
    into.reserve(array.size());
    for (const dom::element item : array) {
        dom::object object;
        if (item.get_object().get(object) != SUCCESS)
            return false;
        // A new record for each item, so an optional member set in one item cannot carry over to
        // the next.
        typename List::value_type record;
        if (!read(object, record))
            return false;
        into.push_back(std::move(record));
    }
    return true;
}

bool readDescriptor(dom::element value, ReferenceColorDescriptor& descriptor)
{
    dom::object object;
    if (value.get_object().get(object) != SUCCESS)
        return false;
    enum { Version, Families, Regions, Histogram, Signature, Provenance, ExactColors };
    SeenMembers seen;
    for (const dom::key_value_pair member : object) {
        const std::string_view key = member.key;
        bool read = true;
        if (key == "version") {
            qint64 version = 0;
            read = seen.first(Version) && readInteger(member.value, version) && version >= std::numeric_limits<int>::min()
                && version <= std::numeric_limits<int>::max();
            // Runs even when the check above failed; the narrowed value is then of no use, as the
            // function returns false a few lines on.
            descriptor.version = int(version);
        } else if (key == "families") {
            read = seen.first(Families) && readNumbers(member.value, descriptor.families);
        } else if (key == "histogram") {
            read = seen.first(Histogram) && readNumbers(member.value, descriptor.histogram);
        } else if (key == "regions") {
            dom::array rows;
            read = seen.first(Regions) && member.value.get_array().get(rows) == SUCCESS;
            if (read) {
                descriptor.regions.reserve(rows.size());
                for (const dom::element row : rows) {
                    // Each row goes through readRow, so a row of the wrong length is kept and
                    // flagged, while one holding something other than numbers stops the reading.
                    ReferenceColorDescriptor::RegionRow values;
                    if (!readRow(row, values, descriptor.malformed)) {
                        read = false;
                        break;
                    }
                    descriptor.regions.push_back(values);
                }
            }
        } else if (key == "signature") {
            // Fits readPoint to the two arguments readRecords passes, and carries the descriptor's
            // flag along by reference.
            const auto point = [&descriptor](dom::object object, ReferenceColorDescriptor::Point& into) {
                return readPoint(object, into, descriptor.malformed);
            };
            read = seen.first(Signature) && readRecords(member.value, descriptor.signature, point);
        } else if (key == "provenance") {
            read = seen.first(Provenance) && readText(member.value, descriptor.provenance);
        } else if (key == "exactColors") {
            read = seen.first(ExactColors);
            // Null leaves exactColors at its default, whereas an empty array stores an empty list.
            if (read && !member.value.is_null()) {
                QList<MetadataColor> colours;
                read = readRecords(member.value, colours, readColour);
                descriptor.exactColors = std::move(colours);
            }
        } else {
            read = false;
        }
        if (!read)
            return false;
    }
    // ExactColors is left out because older or newer data may lack it without being refused; each
    // of the others has to appear, in whatever order.
    for (const int required : {Version, Families, Regions, Histogram, Signature, Provenance}) {
        if (!seen.has(required))
            return false;
    }
    return true;
}

} // namespace

struct MetadataOutputReader::Parser : PaddedJsonParser {};

MetadataOutputReader::MetadataOutputReader()
    : parser_(std::make_unique<Parser>())
{
}

// Defined where Parser is complete, which the unique_ptr needs in order to delete it.
MetadataOutputReader::~MetadataOutputReader() = default;

MetadataOutput MetadataOutputReader::read(QByteArrayView payload)
{
    // The explicit move is needed because *output is not itself a local variable, so a plain
    // return would copy the whole output. The payload is copied into a QByteArray only on the
    // fallback below.
    if (std::optional<MetadataOutput> output = readLight(payload))
        return std::move(*output);
    return MetadataOutput::decode(payload.toByteArray());
}

std::optional<MetadataOutput> MetadataOutputReader::readLight(QByteArrayView payload)
{
    const std::string_view bytes(payload.data() ? payload.data() : "", size_t(payload.size()));
    // A NUL byte, and an escaped character code (which may be half of a
    // surrogate pair), are judged by the full decoding.
    if (bytes.empty() || bytes.find('\0') != std::string_view::npos || bytes.find("\\u") != std::string_view::npos)
        return std::nullopt;
    dom::element root;
    if (parser_->parse(payload, root) != SUCCESS)
        return std::nullopt;
    dom::object object;
    if (root.get_object().get(object) != SUCCESS)
        return std::nullopt;

    // Other is the first of three spare positions: Other for typography, Other + 1 for font and
    // Other + 2 for colorDescriptor, that is 9, 10 and 11. A new enumerator placed before Other
    // moves them up together.
    enum { Version, Fields, Text, Colors, Artifacts, Provenance, Coverage, Unavailable, ExtractedAt, Other };
    SeenMembers seen;
    MetadataOutput output;
    double extractedAt = 0;
    for (const dom::key_value_pair member : object) {
        const std::string_view key = member.key;
        bool read = true;
        if (key == "schemaVersion") {
            qint64 version = 0;
            read = seen.first(Version) && readInteger(member.value, version) && version >= std::numeric_limits<int>::min()
                && version <= std::numeric_limits<int>::max();
            output.schemaVersion = int(version);
        } else if (key == "fields") {
            read = seen.first(Fields) && readRecords(member.value, output.fields, readField);
        } else if (key == "text") {
            read = seen.first(Text) && readRecords(member.value, output.text, readSegment);
        } else if (key == "colors") {
            read = seen.first(Colors) && readRecords(member.value, output.colors, readColour);
        } else if (key == "artifacts") {
            read = seen.first(Artifacts) && readRecords(member.value, output.artifacts, readArtifact);
        } else if (key == "provenance") {
            read = seen.first(Provenance) && readText(member.value, output.provenance);
        } else if (key == "coverage" || key == "unavailable") {
            // The two share a branch because both are optional texts. Null leaves the text unset,
            // but its bit is still marked, so a null followed by a string is refused as a repeat.
            const bool coverage = key == "coverage";
            read = seen.first(coverage ? Coverage : Unavailable);
            if (read && !member.value.is_null()) {
                QString text;
                read = readText(member.value, text);
                (coverage ? output.coverage : output.unavailable) = std::move(text);
            }
        } else if (key == "extractedAt") {
            read = seen.first(ExtractedAt) && readNumber(member.value, extractedAt);
        } else if (key == "colorDescriptor") {
            read = seen.first(Other + 2);
            if (read && !member.value.is_null()) {
                // A descriptor with rows of the wrong length is still accepted here, with its
                // malformed flag set; only a failed read sends the payload to the full decoding.
                ReferenceColorDescriptor descriptor;
                read = readDescriptor(member.value, descriptor);
                output.colorDescriptor = std::move(descriptor);
            }
        } else if (key == "typography" || key == "font") {
            // Absent when null; otherwise read by the full decoding.
            read = member.value.is_null() && seen.first(key == "typography" ? Other : Other + 1);
        } else {
            read = false;
        }
        if (!read)
            return std::nullopt;
    }
    // Coverage, unavailable, colorDescriptor, typography and font may be absent. Without this
    // check a missing extractedAt would pass as 0 seconds and a missing list as an empty one.
    for (const int required : {Version, Fields, Text, Colors, Artifacts, Provenance, ExtractedAt}) {
        if (!seen.has(required))
            return std::nullopt;
    }
    // Converted only now, when the member is known to have been present and numeric.
    output.extractedAt = dateFromReferenceSeconds(extractedAt);
    return output;
}

} // namespace quorvel
