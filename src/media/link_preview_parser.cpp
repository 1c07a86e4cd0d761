#include "media/link_preview_parser.h"

#include "platform/html/html_document.h"

#include <QStringList>

namespace quorvel {

namespace {

const QStringList kPreviewTitleSelectors = { QStringLiteral("meta[property=og:title]"),
    QStringLiteral("meta[name=twitter:title]"), QStringLiteral("meta[property=twitter:title]") };
const QStringList kPreviewDescriptionSelectors = { QStringLiteral("meta[property=og:description]"),
    QStringLiteral("meta[name=twitter:description]"), QStringLiteral("meta[property=twitter:description]"),
    QStringLiteral("meta[name=description]") };
const QStringList kPreviewSiteSelectors = { QStringLiteral("meta[property=og:site_name]") };
const QStringList kPreviewImageSelectors = { QStringLiteral("meta[property=og:image]"),
    QStringLiteral("meta[name=twitter:image]"), QStringLiteral("meta[property=twitter:image]") };
const QStringList kPreviewImageAltSelectors = { QStringLiteral("meta[property=og:image:alt]"),
    QStringLiteral("meta[name=twitter:image:alt]"), QStringLiteral("meta[property=twitter:image:alt]") };

std::optional<QString> cleanPreviewText(const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

std::optional<QString> firstMeta(const HtmlDocument& document, const QStringList& selectors)
{
    for (const QString& selector : selectors) {
        try {
            const auto first = document.first(selector);
            if (!first)
                continue;
            if (auto value = cleanPreviewText(first->attribute(QStringLiteral("content"))))
                return value;
        } catch (const HtmlError&) {
            continue; // this selector cannot be evaluated; the next may
        }
    }
    return std::nullopt;
}

std::optional<QString> iconReference(const HtmlDocument& document)
{
    for (const HtmlElement& link : document.select(QStringLiteral("link[rel]"))) {
        const QStringList tokens = link.attribute(QStringLiteral("rel")).toLower().split(
            QChar(u' '), Qt::SkipEmptyParts);
        QStringList words;
        for (const QString& token : tokens)
            words += token.simplified().split(u' ', Qt::SkipEmptyParts);
        if (!words.contains(QStringLiteral("icon")) && !words.contains(QStringLiteral("apple-touch-icon")))
            continue;
        if (auto href = cleanPreviewText(link.attribute(QStringLiteral("href"))))
            return href;
    }
    return std::nullopt;
}

} // namespace

std::optional<QUrl> LinkPreviewParser::resolve(const QString& reference, const QUrl& base)
{
    const QUrl relative(reference.trimmed());
    if (!relative.isValid())
        return std::nullopt;
    const QUrl absolute = base.resolved(relative);
    const QString scheme = absolute.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || absolute.host().isEmpty())
        return std::nullopt;
    if (!absolute.userName().isEmpty() || !absolute.password().isEmpty())
        return std::nullopt;
    return absolute;
}

LinkPreviewMetadata LinkPreviewParser::parse(const QByteArray& html, const QUrl& baseURL, const QString& declaredCharset)
{
    return parse(HtmlDocument::parse(html, baseURL, declaredCharset), baseURL);
}

LinkPreviewMetadata LinkPreviewParser::parse(const HtmlDocument& document, const QUrl& baseURL)
{
    const QString host = baseURL.host().isEmpty() ? baseURL.toString(QUrl::FullyEncoded) : baseURL.host();
    LinkPreviewMetadata metadata;
    if (auto title = firstMeta(document, kPreviewTitleSelectors))
        metadata.title = *title;
    else
        metadata.title = cleanPreviewText(document.title()).value_or(host);
    metadata.subtitle = firstMeta(document, kPreviewDescriptionSelectors);
    metadata.siteName = firstMeta(document, kPreviewSiteSelectors).value_or(host);
    if (const auto image = firstMeta(document, kPreviewImageSelectors))
        metadata.imageURL = resolve(*image, baseURL);
    metadata.imageAlt = firstMeta(document, kPreviewImageAltSelectors);
    if (const auto icon = iconReference(document))
        metadata.faviconURL = resolve(*icon, baseURL);
    return metadata;
}

} // namespace quorvel
