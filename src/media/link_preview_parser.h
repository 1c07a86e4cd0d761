#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace quorvel {

class HtmlDocument;

// The preview fields of one page, addresses resolved and limited to
// fetchable web addresses.
struct LinkPreviewMetadata {
    QString title; // never empty
    std::optional<QString> subtitle;
    QString siteName;
    std::optional<QUrl> imageURL;
    std::optional<QUrl> faviconURL;
    std::optional<QString> imageAlt;

    friend bool operator==(const LinkPreviewMetadata&, const LinkPreviewMetadata&) = default;
};

// Reads a page's Open Graph and Twitter card tags, description, title and
// icon links. Pure; throws HtmlError only when the page cannot be parsed.
class LinkPreviewParser {
public:
    static LinkPreviewMetadata parse(const QByteArray& html, const QUrl& baseURL, const QString& declaredCharset = QString());
    static LinkPreviewMetadata parse(const HtmlDocument& document, const QUrl& baseURL);
    // A reference resolved against the base: an absolute http(s) address with
    // a host and no user name or password, or nothing.
    static std::optional<QUrl> resolve(const QString& reference, const QUrl& base);
};

} // namespace quorvel
