#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace quorvel {

// A link to one video of the video-sharing site, with its start time.
struct YouTubeVideo {
    QString id;             // 11 characters: letters, digits, '-' or '_'
    qint64 startSeconds = 0; // 0 ... 604800

    static constexpr qint64 kMaxStartSeconds = 604800;

    static std::optional<YouTubeVideo> fromURL(const QUrl& url);
    static std::optional<qint64> parseTime(const QString& text);

    QUrl canonicalURL() const;
    QUrl embedURL() const;
    static QUrl clientOrigin();

    friend bool operator==(const YouTubeVideo& a, const YouTubeVideo& b) = default;
};

} // namespace quorvel
