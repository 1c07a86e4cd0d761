#pragma once

#include "values/canvas_image_asset.h"
#include "media/cancel_flag.h"
#include "media/ordered_gate.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QString>
#include <QUuid>

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace quorvel {

// What is decoded and at which size.
struct CanvasImageDecodeKey {
    QString resourceID;   // asset UUID, then "#x,y,w,h" for a crop short of the whole image
    int maximumPixelSize = 0;

    CanvasImageDecodeKey() = default;
    CanvasImageDecodeKey(QString resource, int maximumPixel) : resourceID(std::move(resource)), maximumPixelSize(maximumPixel) {}
    CanvasImageDecodeKey(const CanvasImageAsset& asset, int maximumPixel);

    // Posters are decoded at pixel tiers, each a fourth root of two (about
    // 19 %) longer than the one below: 64, 77, 91, 108, 128, ... 3445, 4096.
    // The smallest tier is at least the requested size, so it holds at most
    // about 1.41 times the pixels the screen shows.
    static constexpr int kSmallestTier = 64;
    static constexpr int kLargestTier = 4096;
    // The smallest tier at least `requestedPixels` long (the largest tier
    // for anything longer, or not a number).
    static int tierAtLeast(double requestedPixels);
    // The tier for a requested longest side once `current` is decoded: up at
    // once when the screen needs more than `current`; kept while it holds at
    // most twice the pixels shown (its side at most √2 times the requested
    // side), so a small zoom change decodes nothing; otherwise the smallest
    // tier that covers the request.
    static int nextPixelLimit(int current, double requestedPixels);
    // The tier a view starts with.
    static int initialPixelLimit(double requestedPixels);

    friend bool operator==(const CanvasImageDecodeKey& a, const CanvasImageDecodeKey& b) = default;
};
size_t qHash(const CanvasImageDecodeKey& key, size_t seed = 0);

struct CanvasImagePoster {
    QImage image;
    bool isAnimatedGIF = false;
    qint64 animationCost = 1; // pixels x frames x 4 + encoded bytes
    // The longest side of the picture (its crop, when cropped) at its own
    // resolution: no larger limit gives more pixels than this.
    int fullPixelSize = 0;

    qint64 byteSize() const { return qint64(image.bytesPerLine()) * image.height(); }
};

// The process-wide poster service: decodes each distinct key once however
// many views ask at the same time, behind the shared decode gate, and keeps
// at most 64 MiB and 256 posters, least recently used out first.
class CanvasImageDecoder {
public:
    static constexpr qint64 kByteLimit = 67108864;
    static constexpr int kEntryLimit = 256;
    static constexpr int kDecodeEdgeCap = 6144;

    explicit CanvasImageDecoder(OrderedGate& gate);
    // Cancels the decodes in flight and waits for their workers to end.
    ~CanvasImageDecoder();
    CanvasImageDecoder(const CanvasImageDecoder&) = delete;
    CanvasImageDecoder& operator=(const CanvasImageDecoder&) = delete;
    static CanvasImageDecoder& shared();

    // The poster for `key`, or nothing when `cancel` fires (even for a
    // cached key) or the image cannot be decoded. Resolves on a worker thread
    // or at once for a hit; continue on the main thread with .then(context).
    QFuture<std::optional<CanvasImagePoster>> load(const CanvasImageAsset& asset, const CanvasImageDecodeKey& key,
                                                   const std::shared_ptr<CancelFlag>& cancel = nullptr);

    // Blocking decode of one asset at one size (used by the workers).
    static std::optional<CanvasImagePoster> decode(const CanvasImageAsset& asset, int maximumPixelSize,
                                                   const std::shared_ptr<CancelFlag>& cancel = nullptr);

    // Observation for tests and benchmarks.
    int cachedEntries() const;
    qint64 cachedBytes() const;
    int runningDecodes() const;
    bool isCached(const CanvasImageDecodeKey& key) const;
    // A poster of the key's picture that is decoded already, at once: the
    // key's own, else the smallest larger one, else the largest smaller one
    // (a view shows it while its own size decodes). Counts as a use.
    std::optional<CanvasImagePoster> cachedPoster(const CanvasImageDecodeKey& key);
    qint64 decodesStarted() const;

private:
    struct Waiter;
    struct Worker;
    void release(quint64 waiterID);
    void workerFinished(const CanvasImageDecodeKey& key, const std::shared_ptr<Worker>& worker,
                        std::optional<CanvasImagePoster> result);
    void store(const CanvasImageDecodeKey& key, const CanvasImagePoster& poster);

    OrderedGate& gate_;
    mutable std::mutex mutex_;
    QHash<CanvasImageDecodeKey, CanvasImagePoster> cache_;
    std::list<CanvasImageDecodeKey> order_; // least recently used first
    QHash<CanvasImageDecodeKey, std::list<CanvasImageDecodeKey>::iterator> positions_;
    qint64 cachedBytes_ = 0;
    QHash<CanvasImageDecodeKey, std::shared_ptr<Worker>> workers_;
    quint64 nextWaiter_ = 1;
    qint64 decodesStarted_ = 0;
    int inFlight_ = 0; // workers started and not yet finished
    std::condition_variable idle_;
};

} // namespace quorvel
