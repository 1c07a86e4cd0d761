#pragma once

#include "colour/output/typography_observation.h"
#include "values/font_element_data.h"

#include <QUrl>
#include <QUuid>

#include <optional>

namespace quorvel {

// What a typeface named by a web page's style sheets becomes on the board:
// a font element holding the family and where it was seen, and the font
// file worth downloading for it, if any.
struct MetadataFontPromotion {
    FontElementData declared;
    // Only a web address (http or https with a host): a page names whatever
    // it likes, and a local file or another scheme must never be read on its
    // behalf. The load itself goes through the guarded web fetch.
    std::optional<QUrl> loadableSource;

    // "BOARD:ELEMENT", with nothing before the colon without a board.
    static QString sourceReference(const std::optional<QUuid>& boardID, const QUuid& elementID);
    // `pageAddress`: the link element's address, else the style sheet's.
    static MetadataFontPromotion plan(const TypographyObservation& observation, const QString& pageAddress,
                                      const QString& sourceReference);
};

// The text-recognition languages a user can choose from, in menu order.
struct MetadataLanguageChoice {
    QString label;
    QString value; // empty: automatic
};
const QList<MetadataLanguageChoice>& metadataLanguageChoices();
// The configuration a choice sends: the value, or "default" when empty.
QString metadataLanguageConfiguration(const QString& value);

// Whether a stretch of recognised text matches what the user typed: case is
// ignored, accents are not, composed and decomposed forms are equal.
bool metadataTextMatches(const QString& text, const QString& query);

} // namespace quorvel
