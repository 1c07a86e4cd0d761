#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

namespace quorvel {

// Where a link card's preview stands. Not stored: a restored card is ready.
enum class LinkPreviewState { Loading, Ready, Failed };

struct LinkCardData {
    QUrl url;
    QString title;
    std::optional<QString> subtitle;
    QString siteName;
    std::optional<QByteArray> faviconData;
    std::optional<QByteArray> imageData;
    std::optional<QUrl> faviconFileURL;
    std::optional<QUrl> imageFileURL;
    std::optional<QString> imageAlt;
    LinkPreviewState state = LinkPreviewState::Loading;

    // Before any preview: title and site name are the host (or the whole
    // address when it has none), state loading, everything else absent.
    static LinkCardData forURL(const QUrl& url);

    // Member by member, preview bytes, files and state included.
    friend bool operator==(const LinkCardData& a, const LinkCardData& b);
};

} // namespace quorvel
