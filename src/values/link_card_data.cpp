/*
 * Builds the placeholder card shown before a preview arrives, and compares cards, with text going
 * through sameText.
 */
#include "values/link_card_data.h"

#include "values/canonical_text.h"

namespace quorvel {

LinkCardData LinkCardData::forURL(const QUrl& url)
{
    LinkCardData data;
    data.url = url;
    const QString host = url.host();
    data.title = host.isEmpty() ? url.toString(QUrl::FullyEncoded) : host;
    data.siteName = data.title;
    data.state = LinkPreviewState::Loading;
    return data;
}

bool operator==(const LinkCardData& a, const LinkCardData& b)
{
    return a.url == b.url && sameText(a.title, b.title) && sameText(a.subtitle, b.subtitle)
        && sameText(a.siteName, b.siteName) && a.faviconData == b.faviconData && a.imageData == b.imageData
        && a.faviconFileURL == b.faviconFileURL && a.imageFileURL == b.imageFileURL
        && sameText(a.imageAlt, b.imageAlt) && a.state == b.state;
}

} // namespace quorvel
