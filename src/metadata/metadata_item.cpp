/*
 * Works out from an item's records whether a job failed, and from an element's kind which text
 * serves as its title.
 */
#include "metadata/metadata_item.h"

#include "values/canonical_text.h"
#include "document/stored_element.h"

#include <algorithm>

namespace quorvel {

namespace {

constexpr qsizetype kNoteTitleCharacters = 80;

// std::visit needs an overload for each payload type, so a new kind without one does not compile.
// The element is held by reference, for the duration of the visit, because an image's name lies
// outside its payload.
struct TitleVisitor {
    const StoredElement& element;

    QString operator()(const FontElementData& font) const { return font.family; }
    QString operator()(const StoredElement::StoredKind::Note& note) const
    {
        return graphemePrefix(note.text, kNoteTitleCharacters);
    }
    QString operator()(const StoredElement::StoredKind::Palette& palette) const { return palette.name; }
    QString operator()(const StoredElement::StoredKind::Image&) const
    {
        // The fallback covers only an unset name; one that is set but empty is returned empty.
        return element.originalFilename.value_or(QStringLiteral("Image"));
    }
    QString operator()(const StoredElement::StoredKind::Video& video) const { return video.filename; }
    QString operator()(const StoredElement::StoredKind::Link& link) const { return link.title; }
};

} // namespace

bool MetadataItem::failed() const
{
    // False when there are no records.
    return std::any_of(records.cbegin(), records.cend(),
                       [](const MetadataRecord& record) { return record.state == MetadataJobState::Failed; });
}

QString MetadataItem::titleOf(const StoredElement& element)
{
    return std::visit(TitleVisitor{element}, element.kind.payload);
}

} // namespace quorvel
