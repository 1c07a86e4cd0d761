#pragma once

#include "colour/output/typography_observation.h"
#include "values/font_element_data.h"

#include <QUrl>
#include <QUuid>

#include <optional>

namespace quorvel {

// What the inspector's "add this font" action builds from one typeface found
// in a page's CSS: the font element to insert (`declared` holds the family
// and a note of its origin) and, when the CSS links a font file, that URL.
struct MetadataFontPromotion {
    FontElementData declared;
    // Set only for http(s) URLs with a host. The URL comes from untrusted
    // CSS, so file: and other schemes are dropped here.
    std::optional<QUrl> loadableSource;

    // "<board>:<element>" as UUID texts; the board half is empty for an
    // element outside any board.
    static QString sourceReference(const std::optional<QUuid>& boardID, const QUuid& elementID);
    // Callers pass the link card's URL as `pageAddress` for link cards and
    // the stylesheet URL otherwise.
    static MetadataFontPromotion plan(const TypographyObservation& observation, const QString& pageAddress,
                                      const QString& sourceReference);
};

// OCR language menu entries, in menu order.
struct MetadataLanguageChoice {
    QString label;
    QString value; // empty: automatic
};
const QList<MetadataLanguageChoice>& metadataLanguageChoices();
// Configuration string handed to the OCR job when it is re-run with a
// language: the value itself, "default" for the automatic entry.
QString metadataLanguageConfiguration(const QString& value);

// Filter test for OCR lines: case-insensitive, accent-sensitive, and
// Unicode-normalised so NFC and NFD spellings compare equal.
bool metadataTextMatches(const QString& text, const QString& query);

} // namespace quorvel
