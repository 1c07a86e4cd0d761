#pragma once

#include "colour/output/typography_observation.h"
#include "values/font_element_data.h"

#include <QUrl>
#include <QUuid>

#include <optional>

namespace quorvel {

// A typeface that a web page's style sheets name, turned into a font element
// for the board (`declared`: the family name and where it was seen), plus
// the font file that could be downloaded for it, if the page gave one.
struct MetadataFontPromotion {
    FontElementData declared;
    // Only http or https with a host: the page chooses this address, so a
    // local file or any other scheme is never read because of it.
    std::optional<QUrl> loadableSource;

    // Board id, a colon, element id; nothing before the colon when the
    // element belongs to no board.
    static QString sourceReference(const std::optional<QUuid>& boardID, const QUuid& elementID);
    // `pageAddress`: the linked page's address when the element is a link
    // card, otherwise the style sheet's own.
    static MetadataFontPromotion plan(const TypographyObservation& observation, const QString& pageAddress,
                                      const QString& sourceReference);
};

// The languages offered for text recognition, in the order the menu shows.
struct MetadataLanguageChoice {
    QString label;
    QString value; // empty: automatic
};
const QList<MetadataLanguageChoice>& metadataLanguageChoices();
// The setting the text-recognition job resumes with for a choice: its value,
// or "default" when the value is empty.
QString metadataLanguageConfiguration(const QString& value);

// Whether a stretch of recognised text matches what the user typed: case is
// ignored, accents are not, composed and decomposed forms are equal.
bool metadataTextMatches(const QString& text, const QString& query);

} // namespace quorvel
