/*
 * Fills the header fields of a MetadataItem from an element's stored JSON by one of two routes.
 * read() first tries readLight, which picks the few needed members out of the parsed tree, and
 * turns to readFully, which decodes the whole StoredElement, when the light route returns false.
 * readLight writes to the item only after its last check, so a refused payload leaves the item
 * untouched for the second route. Both routes must give the same fields for the same payload, so a
 * change to titles or kinds in one has to be matched in the other.
 */
#include "metadata/metadata_item_header.h"

#include "metadata/padded_json_parser.h"
#include "document/stored_element.h"
#include "platform/uuid_text.h"
#include "values/canonical_text.h"

#include <simdjson.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace quorvel {

namespace {

constexpr qsizetype kNoteTitleGraphemes = 80;

// std::visit needs an overload for each alternative of the stored kind, so adding a kind means
// adding a line here.
struct HeaderSourceKind {
    MetadataKind operator()(const StoredElement::StoredKind::Image&) const { return MetadataKind::Image; }
    MetadataKind operator()(const StoredElement::StoredKind::Video&) const { return MetadataKind::Video; }
    MetadataKind operator()(const StoredElement::StoredKind::Link&) const { return MetadataKind::Link; }
    MetadataKind operator()(const StoredElement::StoredKind::Note&) const { return MetadataKind::Note; }
    MetadataKind operator()(const StoredElement::StoredKind::Palette&) const { return MetadataKind::Palette; }
    MetadataKind operator()(const FontElementData&) const { return MetadataKind::Font; }
};

// The kinds read lightly, by their stored case name, with the position of
// the member that names them ("" for an image: its title is the imported
// file name beside the kind).
struct HeaderKindCase {
    std::string_view name;
    MetadataKind kind;
    std::string_view titleMember;
};

// With the video row, {"video": {"_5": "clip.mp4"}} yields the title clip.mp4. Fonts have no row
// because readLight hands them to the full decoding.
constexpr HeaderKindCase kHeaderKinds[] = {
    {"note", MetadataKind::Note, "_0"},
    {"palette", MetadataKind::Palette, "_0"},
    {"image", MetadataKind::Image, ""},
    {"video", MetadataKind::Video, "_5"},
    {"link", MetadataKind::Link, "_1"},
};

QString headerText(std::string_view text)
{
    return nfcText(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

// An escaped UTF-16 surrogate, paired or not, is left to the full decoding,
// which decides about lone halves.
bool headerHoldsSurrogateEscape(QByteArrayView payload)
{
    const char* data = payload.data();
    const qsizetype size = payload.size();
    // Most payloads hold no escape at all: find the first backslash fast.
    const void* first = size > 0 ? std::memchr(data, '\\', size_t(size)) : nullptr;
    if (!first)
        return false;
    for (qsizetype i = static_cast<const char*>(first) - data; i + 2 < size; ++i) {
        if (data[i] == '\\' && data[i + 1] == 'u' && (data[i + 2] == 'd' || data[i + 2] == 'D'))
            return true;
        if (data[i] == '\\')
            ++i; // an escaped backslash does not start another escape
    }
    return false;
}

// The id as parseUuid reads it, straight from the JSON bytes: a list of
// thousands of items should not make a text of every id on the way.
std::optional<QUuid> headerUuid(std::string_view text)
{
    // 32 digits and 4 hyphens. The fixed length also keeps the loop in bounds: the groups between
    // hyphens hold 8, 4, 4, 4 and 12 digits, all even, so a pair read with ++i never straddles a
    // hyphen or the end, and exactly 16 bytes are written.
    if (text.size() != 36)
        return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    uchar bytes[16];
    int count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            continue;
        }
        const int high = digit(text[i]);
        const int low = digit(text[++i]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // The digits "3f" give 3 << 4 | 15, which is 63.
        bytes[count++] = uchar(high << 4 | low);
    }
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(bytes), 16));
}

} // namespace

struct MetadataItemHeader::Parser : PaddedJsonParser {};

MetadataItemHeader::MetadataItemHeader()
    : parser_(std::make_unique<Parser>())
{
}

// Defaulted here and not in the header, because unique_ptr can delete a Parser only where that
// type is complete.
MetadataItemHeader::~MetadataItemHeader() = default;

void MetadataItemHeader::read(QByteArrayView payload, MetadataItem& item)
{
    if (!readLight(payload, item))
        readFully(payload, item);
}

void MetadataItemHeader::readFully(QByteArrayView payload, MetadataItem& item)
{
    // fromRawData does not copy, so the payload's bytes must stay in place while they are decoded.
    // Null data is replaced by an empty literal.
    const StoredElement element = StoredElement::decode(QByteArray::fromRawData(payload.data() ? payload.data() : "", payload.size()));
    item.id = element.id;
    item.title = MetadataItem::titleOf(element);
    item.kind = std::visit(HeaderSourceKind{}, element.kind.payload);
    item.pasteOrigin = element.pasteOrigin;
    item.annotations = element.annotations.value_or(QList<ElementAnnotation>{});
}

bool MetadataItemHeader::readLight(QByteArrayView payload, MetadataItem& item)
{
    using namespace simdjson;
    if (payload.isEmpty() || headerHoldsSurrogateEscape(payload))
        return false;
    dom::element root;
    if (parser_->parse(payload, root) != SUCCESS)
        return false;
    dom::object object;
    if (root.get_object().get(object) != SUCCESS)
        return false;

    // Each optional also records that its member was seen. A null originalFilename still fills its
    // slot, so a second one is refused like any other repeat.
    std::optional<std::string_view> id;
    std::optional<dom::object> kindObject;
    std::optional<dom::element> filename;
    for (const dom::key_value_pair field : object) {
        const std::string_view key = field.key;
        const auto once = [&](auto& slot, auto value) {
            if (slot)
                return false;
            slot = value;
            return true;
        };
        if (key == "id") {
            std::string_view text;
            if (field.value.get_string().get(text) != SUCCESS || !once(id, text))
                return false;
        } else if (key == "kind") {
            dom::object kind;
            if (field.value.get_object().get(kind) != SUCCESS || !once(kindObject, kind))
                return false;
        } else if (key == "originalFilename") {
            if (!once(filename, field.value))
                return false;
        } else if ((key == "pasteOrigin" || key == "annotations") && !field.value.is_null()) {
            // A null here means the same as an absent member, and both are cleared at the end;
            // other unlisted members are skipped.
            return false;
        }
    }
    if (!id || !kindObject)
        return false;
    const std::optional<QUuid> uuid = headerUuid(*id);
    if (!uuid)
        return false;

    // Exactly one member names the kind; fonts and unknown layouts go the
    // full way.
    const HeaderKindCase* found = nullptr;
    dom::object casePayload;
    // Counts the members with a known name. {"font": {}} ends with one case but no found row, an
    // unknown name with none, and two known names with two; all three leave the light route.
    int cases = 0;
    for (const dom::key_value_pair field : *kindObject) {
        const std::string_view key = field.key;
        if (key == "font") {
            ++cases;
            found = nullptr;
            continue;
        }
        for (const HeaderKindCase& candidate : kHeaderKinds) {
            if (key != candidate.name)
                continue;
            ++cases;
            found = &candidate;
            if (field.value.get_object().get(casePayload) != SUCCESS)
                return false;
        }
    }
    if (cases != 1 || !found)
        return false;

    QString title;
    if (found->titleMember.empty()) {
        // A missing and a null file name both give the fixed title, while a value of another type
        // is left to the full decoding.
        if (!filename || filename->is_null()) {
            title = QStringLiteral("Image");
        } else {
            std::string_view text;
            if (filename->get_string().get(text) != SUCCESS)
                return false;
            title = headerText(text);
        }
    } else {
        std::string_view text;
        int members = 0;
        for (const dom::key_value_pair field : casePayload) {
            if (std::string_view(field.key) != found->titleMember)
                continue;
            if (++members > 1 || field.value.get_string().get(text) != SUCCESS)
                return false;
        }
        if (members != 1)
            return false;
        title = headerText(text);
        // Cut after headerText, so the limit counts graphemes of the normalised title.
        if (found->kind == MetadataKind::Note)
            title = graphemePrefix(title, kNoteTitleGraphemes);
    }
    // Nothing can fail from here on. The reset and the clear matter when the caller reuses an item
    // that still holds values from an earlier record.
    item.id = *uuid;
    item.title = std::move(title);
    item.kind = found->kind;
    item.pasteOrigin.reset();
    item.annotations.clear();
    return true;
}

} // namespace quorvel
