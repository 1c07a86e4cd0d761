#pragma once

#include "ai/collect/staged_candidate.h"
#include "media/link_preview_parser.h"

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <utility>

namespace quorvel {

class RemoteFetcher;

// Turns one web address into candidates for an AI application: an image
// address gives one image candidate; a page gives its link candidate and
// the pictures it shows, fetched 6 at a time, filtered by size, identified
// by SHA-256 and a difference hash and cleared of near-duplicates. Every
// network access goes through the given fetcher. No state; the blocking
// operations run off the main thread.
class CandidateExtractor {
public:
    struct Page {
        LinkPreviewMetadata metadata;
        QList<QUrl> imageURLs; // in page order, no repeats, at most the limit
        std::optional<QString> attribution;
        QHash<QString, QString> alts; // alternative text by the image address's absolute text
        bool metaOnly = false;        // pictures and img elements added no address
    };

    static constexpr int kPageImageLimit = 48;
    static constexpr int kParallelFetches = 6;
    static constexpr int kThumbnailEdge = 384;
    static constexpr qint64 kPageBytes = 5 * 1024 * 1024;
    static constexpr qint64 kFaviconBytes = 512 * 1024;
    static constexpr qint64 kImageBytes = 20 * 1024 * 1024;
    static constexpr qsizetype kJsonLdBytes = 499'999;
    static inline const QString kPageAccept = QStringLiteral("text/html,application/xhtml+xml;q=0.9,image/*;q=0.8,*/*;q=0.5");
    static inline const QString kImageAccept = QStringLiteral("image/avif,image/webp,image/png,image/jpeg,image/gif,image/*;q=0.8");

    // The candidates of one address: the link candidate first, then at most
    // `maxCandidates` images. `deadline` is on the fetcher's clock
    // (monotonic seconds). Throws RemoteFetchError or HtmlError.
    static QList<StagedCandidate> collect(const QUrl& url, const RemoteFetcher& fetcher, int maxCandidates, double minEdge,
                                          double deadline);
    static Page parse(const QByteArray& bytes, const QUrl& baseURL, int limit, const QString& declaredCharset = QString());
    static QStringList jsonImages(const QJsonValue& value);
    static std::optional<QString> largest(const QString& srcset);
    // One image address fetched and checked: its bytes and pixel size.
    static std::pair<QByteArray, QSizeF> image(const QUrl& url, const RemoteFetcher& fetcher, double minEdge, double timeout);
    static std::optional<QByteArray> thumbnail(const QByteArray& bytes, int maxEdge);
    static std::optional<std::uint64_t> dhash(const QByteArray& bytes);
    static QString sha256(const QByteArray& bytes);
    static QList<StagedCandidate> dedupe(const QList<StagedCandidate>& candidates);

    static inline const QString kMetaOnlyNote = QStringLiteral(
        "Only this page's share image was found; the page probably loads its content with JavaScript or needs a sign-in. "
        "Its images are not available here.");
};

} // namespace quorvel
