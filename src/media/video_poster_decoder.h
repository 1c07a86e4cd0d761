#pragma once

#include "media/cancel_flag.h"

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvel {

class OrderedGate;

// What a tile asks the poster decoder for; a change of either field asks
// again.
struct VideoPosterRequest {
    QUuid id;
    bool visible = false;
    friend bool operator==(const VideoPosterRequest&, const VideoPosterRequest&) = default;
};

// Turns a video's stored poster (bytes or a file) into a small upright
// image, at most 640 pixels on its longer side, cached per asset and
// poster content, with one decode shared by every caller that asks for the
// same poster while it runs.
//
// The cache key is the asset id plus a fingerprint of the poster: a hash of
// the bytes, or the file's path, size and change time. So a replaced
// poster is decoded afresh instead of the old picture staying on screen.
//
// Poster files are read as regular files only, opened without blocking
// (a FIFO or device never holds a decode slot), never through a symbolic
// link that leads out of the poster's own folder, and with the byte cap
// checked on the opened file. A decode whose callers have all been
// cancelled gives its gate slot back (or leaves the queue) at once.
class VideoPosterDecoder {
public:
    static constexpr qint64 kMaxPosterBytes = 8388608;
    static constexpr int kPosterPixels = 640;
    static constexpr qint64 kCacheCostLimit = 33554432;
    static constexpr int kCacheCountLimit = 128;

    using Completion = std::function<void(QImage)>;

    // The process-wide decoder, on the shared poster gate (2 slots).
    static VideoPosterDecoder& shared();
    // A decoder of its own (tests and benchmarks), on `gate`.
    explicit VideoPosterDecoder(OrderedGate& gate);
    VideoPosterDecoder(const VideoPosterDecoder&) = delete;
    VideoPosterDecoder& operator=(const VideoPosterDecoder&) = delete;

    // The poster of asset `id`, from `data` when present, else from the
    // file at `url`. `completion` runs exactly once on `context`'s thread
    // (skipped when `context` is gone), with a null image when there is no
    // poster, decoding fails or `cancel` fires first. Callable from any
    // thread; a cached poster completes without a decode, still queued.
    void image(const QUuid& id, const std::optional<QByteArray>& data, const std::optional<QUrl>& url, QObject* context,
               Completion completion, std::shared_ptr<CancelFlag> cancel = {});

    // The cache key: asset id and poster fingerprint; empty when there is
    // nothing to decode (no bytes, no readable file facts).
    static QString cacheKey(const QUuid& id, const std::optional<QByteArray>& data, const std::optional<QUrl>& url);

    // The decode itself, blocking, without cache or gate: refuses bytes over
    // the cap (the file is then not tried) and files that are not safe to
    // open as stated above.
    static QImage decode(const std::optional<QByteArray>& data, const std::optional<QUrl>& url,
                         const std::shared_ptr<CancelFlag>& cancel = {});

    // State, for tests.
    int decodeCount() const;
    int inFlightCount() const;
    int cachedCount() const;

private:
    struct Waiter {
        QPointer<QObject> context;
        Completion completion;
        std::shared_ptr<CancelFlag> cancel;
        CancelFlag::HandlerId handler = 0;
    };
    struct Flight {
        std::vector<Waiter> waiters;
        std::shared_ptr<CancelFlag> cancel = CancelFlag::make();
    };

    void start(const QString& key, const std::optional<QByteArray>& data, const std::optional<QUrl>& url);
    void finish(const QString& key, const Flight* flight, const QImage& image);
    void waiterCancelled(const QString& key, CancelFlag* flag);

    OrderedGate& gate_;
    mutable std::mutex mutex_;
    QCache<QString, QImage> cache_;
    std::deque<QString> cacheOrder_; // insertion order, for the count limit
    QHash<QString, std::shared_ptr<Flight>> inFlight_;
    int decodes_ = 0;
};

} // namespace quorvel
