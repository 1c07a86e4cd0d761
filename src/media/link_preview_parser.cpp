/*
 * Turns a page's HTML into the text fields and the image and icon addresses of a preview. The
 * selectors of all fields lie in one flat list that is built once, and each field remembers where
 * its run begins; a single selection fills a result list in the same order, from which each field
 * is then read by preference. Title and site name fall back to the host, while the other fields
 * stay empty when the page offers nothing usable. Image and icon references are resolved against
 * the base address before they are handed out.
 */
#include "media/link_preview_parser.h"

#include "platform/html/html_document.h"

#include <QStringList>

namespace quorvel {

namespace {

// The selectors of each field in order of preference, read in one walk of
// the page together with the title element and the link elements.
struct PreviewSelectors {
    QList<HtmlSelector> all;
    // Runs parallel to all: the limit at an index belongs to the selector at that index, so both
    // lists must grow together.
    QList<qsizetype> limits;
    // Start of each field's run in all. With the lists below, title starts at 0, description at 3,
    // site at 7, image at 8, imageAlt at 11, titleElement at 14 and links at 15.
    qsizetype title, description, site, image, imageAlt, titleElement, links;

    qsizetype add(const QStringList& texts)
    {
        const qsizetype first = all.size();
        for (const QString& text : texts) {
            all.append(HtmlSelector(text));
            limits.append(1); // only the first match of a selector counts
        }
        return first;
    }
};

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

const PreviewSelectors& previewSelectors()
{
    // Built on the first call and only read afterwards; the language makes the initialisation of a
    // local static safe across threads.
    static const PreviewSelectors selectors = [] {
        PreviewSelectors made;
        made.title = made.add(kPreviewTitleSelectors);
        made.description = made.add(kPreviewDescriptionSelectors);
        made.site = made.add(kPreviewSiteSelectors);
        made.image = made.add(kPreviewImageSelectors);
        made.imageAlt = made.add(kPreviewImageAltSelectors);
        made.titleElement = made.add({ QStringLiteral("title") });
        made.links = made.all.size();
        made.all.append(HtmlSelector(QStringLiteral("link[rel]")));
        // Links are not held to one match, because iconReference has to pass over stylesheets and
        // other links before it meets an icon.
        made.limits.append(-1);
        return made;
    }();
    return selectors;
}

std::optional<QString> cleanPreviewText(const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// The first usable "content" of the selectors from `first` on: each selector's
// first match only.
std::optional<QString> firstMeta(const QList<QList<HtmlElement>>& found, qsizetype first, qsizetype count)
{
    // The count must be the size of the list added at first; a larger one would read into the next
    // field's run.
    for (qsizetype i = first; i < first + count; ++i) {
        if (found[i].isEmpty())
            continue;
        // Blank content counts as missing: an og:title of spaces lets twitter:title supply the
        // value.
        if (auto value = cleanPreviewText(found[i].constFirst().attribute(QStringLiteral("content"))))
            return value;
    }
    return std::nullopt;
}

std::optional<QString> iconReference(const QList<HtmlElement>& links)
{
    for (const HtmlElement& link : links) {
        const QStringList tokens = link.attribute(QStringLiteral("rel")).toLower().split(
            QChar(u' '), Qt::SkipEmptyParts);
        QStringList words;
        // The first split knows only the space character. A rel of "shortcut", a tab and "icon"
        // arrives as one token, which simplified() turns into "shortcut icon" and the second split
        // into two words. Whole words are compared, so "mask-icon" does not match.
        for (const QString& token : tokens)
            words += token.simplified().split(u' ', Qt::SkipEmptyParts);
        if (!words.contains(QStringLiteral("icon")) && !words.contains(QStringLiteral("apple-touch-icon")))
            continue;
        // An icon link with a blank href is passed over, and the search goes on in list order.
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
    // The scheme is tested after resolving, since a relative reference has none of its own:
    // "/a.png" takes the base's scheme and host, while a "data:" reference keeps its own scheme
    // and is refused.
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
    const PreviewSelectors& selectors = previewSelectors();
    const QList<QList<HtmlElement>> found = document.selectEach(selectors.all, selectors.limits);
    // A base without a host lends its whole encoded address as the fallback text.
    const QString host = baseURL.host().isEmpty() ? baseURL.toString(QUrl::FullyEncoded) : baseURL.host();
    LinkPreviewMetadata metadata;
    if (auto title = firstMeta(found, selectors.title, kPreviewTitleSelectors.size()))
        metadata.title = *title;
    else if (const QList<HtmlElement>& titles = found[selectors.titleElement]; !titles.isEmpty())
        metadata.title = cleanPreviewText(titles.constFirst().text()).value_or(host);
    else
        metadata.title = host;
    metadata.subtitle = firstMeta(found, selectors.description, kPreviewDescriptionSelectors.size());
    metadata.siteName = firstMeta(found, selectors.site, kPreviewSiteSelectors.size()).value_or(host);
    // The reference is chosen before it is resolved, so one that resolve refuses leaves the field
    // empty and no later selector is tried.
    if (const auto image = firstMeta(found, selectors.image, kPreviewImageSelectors.size()))
        metadata.imageURL = resolve(*image, baseURL);
    metadata.imageAlt = firstMeta(found, selectors.imageAlt, kPreviewImageAltSelectors.size());
    if (const auto icon = iconReference(found[selectors.links]))
        metadata.faviconURL = resolve(*icon, baseURL);
    return metadata;
}

} // namespace quorvel
