/*
 * Builds a font element from a typeface observed in a page's CSS, and holds the helpers behind the
 * OCR language menu and line filter. plan() stores the page address and reference text as given;
 * only the font file's URL is checked.
 */
#include "inspector/metadata_font_promotion.h"

#include "platform/uuid_text.h"
#include "values/web_address.h"

namespace quorvel {

QString MetadataFontPromotion::sourceReference(const std::optional<QUuid>& boardID, const QUuid& elementID)
{
    // Without a board the text still starts with the colon, so both forms split the same way.
    return (boardID ? uuidText(*boardID) : QString()) + u':' + uuidText(elementID);
}

MetadataFontPromotion MetadataFontPromotion::plan(const TypographyObservation& observation, const QString& pageAddress,
                                                  const QString& sourceReference)
{
    MetadataFontPromotion promotion;
    promotion.declared.family = observation.family;
    promotion.declared.sourceURL = pageAddress;
    promotion.declared.evidenceLevel = observation.evidenceLevel;
    promotion.declared.sourceReferenceID = sourceReference;
    // Only the first source is tried. If validWebURL() rejects it, loadableSource stays unset and
    // the declared family is still returned.
    if (!observation.sources.isEmpty()) {
        const std::optional<QUrl> web = validWebURL(observation.sources.first());
        if (web)
            promotion.loadableSource = web;
    }
    return promotion;
}

const QList<MetadataLanguageChoice>& metadataLanguageChoices()
{
    // Built on the first call and shared afterwards, so the returned reference stays valid.
    static const QList<MetadataLanguageChoice> choices {
        { QStringLiteral("Automatic"), QString() },
        { QStringLiteral("English"), QStringLiteral("en-US") },
        { QStringLiteral("English and French"), QStringLiteral("en-US,fr-FR") },
        { QStringLiteral("Chinese and English"), QStringLiteral("zh-Hans,en-US") },
        { QStringLiteral("Japanese and English"), QStringLiteral("ja-JP,en-US") },
        { QStringLiteral("German and English"), QStringLiteral("de-DE,en-US") },
    };
    return choices;
}

QString metadataLanguageConfiguration(const QString& value)
{
    return value.isEmpty() ? QStringLiteral("default") : value;
}

bool metadataTextMatches(const QString& text, const QString& query)
{
    // An empty query matches every text, so a cleared filter hides nothing.
    if (query.isEmpty())
        return true;
    const QString haystack = text.normalized(QString::NormalizationForm_C);
    const QString needle = query.normalized(QString::NormalizationForm_C);
    return haystack.contains(needle, Qt::CaseInsensitive);
}

} // namespace quorvel
