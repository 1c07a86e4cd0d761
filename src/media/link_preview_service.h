#pragma once

#include "values/link_preview_result.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <stdexcept>

namespace quorvel {

class FifoGate;
class LinkPreviewCache;

class LinkPreviewError : public std::runtime_error {
public:
    enum class Kind { InvalidResponse, ResponseTooLarge, UnsupportedContent };
    explicit LinkPreviewError(Kind kind);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Where previews are fetched from; tests point it at their own server.
struct LinkPreviewNetwork {
    QUrl oEmbedEndpoint { QStringLiteral("https://www.youtube.com/oembed") };
    QString caBundle;           // test-only: trust this authority
    QStringList resolveOverrides; // test-only: "host:port:address"
};

// A link card's preview: the page (or the video site's oEmbed answer), its
// preview fields, its image and icon, through the guarded web layer, under a
// process-wide cache and a limit of three fetches at a time.
class LinkPreviewService {
public:
    struct YouTubeMetadata {
        QString title;
        std::optional<QString> authorName;
        std::optional<QString> thumbnailURL;
    };

    static constexpr qint64 kPageLimit = 2097152;
    static constexpr qint64 kOEmbedLimit = 65536;
    static constexpr qint64 kMediaLimit = 8388608;

    // Resolves with the preview, or with the failure (any error: the card fails).
    static QFuture<LinkPreviewResult> fetch(const QUrl& url);
    static QString cacheKey(const QUrl& url);
    // One whole fetch, blocking, under a permit of the limiter.
    static LinkPreviewResult fetchUncached(const QUrl& url);
    // The same, by a caller that already holds a permit.
    static LinkPreviewResult fetchWithPermit(const QUrl& url);
    static YouTubeMetadata decodeYouTubeMetadata(const QByteArray& body);
    // The downloaded bytes when they are an image within the pixel limits.
    static std::optional<QByteArray> validatedImage(const QByteArray& bytes);

    static LinkPreviewCache& cache();
    static FifoGate& semaphore();
    static void setNetworkForTesting(const LinkPreviewNetwork& network);
    static LinkPreviewNetwork network();
};

} // namespace quorvel
