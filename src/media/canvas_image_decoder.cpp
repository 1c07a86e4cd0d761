/*
 * Decodes still posters in the background and keeps recent ones in a cache ordered by use. A load
 * is answered from the cache, joins the worker already running for its key, or starts one that
 * passes the gate and then a pool thread. Each caller is a waiter with its own promise, settled
 * either by release when it cancels or by workerFinished when the decode ends. mutex_ guards the
 * tables and counters.
 */
#include "media/canvas_image_decoder.h"

#include "media/canvas_image_decode_gate.h"
#include "media/image_crop_renderer.h"
#include "media/image_source.h"
#include "platform/process_pools.h"
#include "platform/uuid_text.h"

#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace quorvel {

CanvasImageDecodeKey::CanvasImageDecodeKey(const CanvasImageAsset& asset, int maximumPixel)
    : resourceID(uuidText(asset.id))
    , maximumPixelSize(maximumPixel)
{
    // A missing or whole-image crop shares the plain id. Otherwise the crop joins the key, as in
    // "#0.250000,0.000000,0.500000,1.000000", and crops equal to six decimals share an entry.
    if (asset.crop && !asset.crop->isWholeImage()) {
        const ImageCrop& crop = *asset.crop;
        resourceID += QStringLiteral("#") + QString::asprintf("%.6f,%.6f,%.6f,%.6f", crop.x, crop.y, crop.width, crop.height);
    }
}

int CanvasImageDecodeKey::tierAtLeast(double requestedPixels)
{
    static const std::array<int, 25> tiers = [] {
        std::array<int, 25> values {};
        // Four steps double the size, so the last tier is 64 times the first. The small
        // subtraction stops rounding noise from lifting an exact power to the next integer.
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = int(std::ceil(kSmallestTier * std::exp2(double(i) / 4) - 1e-9));
        return values;
    }();
    if (std::isnan(requestedPixels))
        return kLargestTier;
    const auto found = std::lower_bound(tiers.begin(), tiers.end(), requestedPixels,
                                        [](int tier, double requested) { return tier < requested; });
    return found == tiers.end() ? kLargestTier : *found;
}

// Grows as soon as more pixels are wanted but shrinks late, so small zoom changes do not cause new
// decodes. At 1024, a request for 800 keeps the limit (1,048,576 ≤ 1,280,000), while 700 (980,000)
// drops to the tier for 700.
int CanvasImageDecodeKey::nextPixelLimit(int current, double requestedPixels)
{
    const double r = requestedPixels;
    if (std::isnan(r) || r > current)
        return std::max(current, tierAtLeast(r));
    // Kept while it holds at most twice the pixels shown.
    if (double(current) * current <= 2 * r * r)
        return current;
    return std::min(current, tierAtLeast(r));
}

int CanvasImageDecodeKey::initialPixelLimit(double requestedPixels)
{
    return tierAtLeast(requestedPixels);
}

size_t qHash(const CanvasImageDecodeKey& key, size_t seed)
{
    return qHashMulti(seed, key.resourceID, key.maximumPixelSize);
}

using PosterPromise = QPromise<std::optional<CanvasImagePoster>>;

// One load call waiting for a poster. Its cancel flag is the caller's, not the worker's, and
// handler stays 0 until registration is recorded.
struct CanvasImageDecoder::Waiter {
    quint64 id = 0;
    std::shared_ptr<PosterPromise> promise;
    std::shared_ptr<CancelFlag> cancel;
    CancelFlag::HandlerId handler = 0;
};

// One decode shared by the callers of a key. It has its own flag so that one caller's cancellation
// does not stop it for the others.
struct CanvasImageDecoder::Worker {
    std::shared_ptr<CancelFlag> cancel = CancelFlag::make();
    std::vector<Waiter> waiters;
};

namespace {

QFuture<std::optional<CanvasImagePoster>> readyPoster(std::optional<CanvasImagePoster> poster)
{
    PosterPromise promise;
    QFuture<std::optional<CanvasImagePoster>> future = promise.future();
    promise.start();
    promise.addResult(std::move(poster));
    promise.finish();
    return future;
}

// A promise must be settled only once: release and workerFinished each take the waiter off its
// worker under mutex_ first, so only one of them gets it.
void settle(const std::shared_ptr<PosterPromise>& promise, std::optional<CanvasImagePoster> poster)
{
    promise->addResult(std::move(poster));
    promise->finish();
}

} // namespace

CanvasImageDecoder::CanvasImageDecoder(OrderedGate& gate)
    : gate_(gate)
{
}

CanvasImageDecoder::~CanvasImageDecoder()
{
    std::vector<std::shared_ptr<Worker>> running;
    {
        std::lock_guard lock(mutex_);
        for (const auto& worker : workers_)
            running.push_back(worker);
    }
    // Done without mutex_, which workerFinished needs if a cancellation leads to it on this
    // thread.
    for (const auto& worker : running)
        worker->cancel->cancel();
    std::unique_lock lock(mutex_);
    // Gate and pool callbacks hold a bare pointer to this decoder, so it must outlive them.
    // Abandoned workers are no longer in workers_ but still count in inFlight_.
    idle_.wait(lock, [this] { return inFlight_ == 0; });
}

CanvasImageDecoder& CanvasImageDecoder::shared()
{
    static CanvasImageDecoder* decoder = new CanvasImageDecoder(CanvasImageDecodeGate::shared());
    return *decoder;
}

QFuture<std::optional<CanvasImagePoster>> CanvasImageDecoder::load(const CanvasImageAsset& asset, const CanvasImageDecodeKey& key,
                                                                   const std::shared_ptr<CancelFlag>& cancel)
{
    if (isCancelled(cancel))
        return readyPoster(std::nullopt);
    auto promise = std::make_shared<PosterPromise>();
    QFuture<std::optional<CanvasImagePoster>> future = promise->future();
    promise->start();
    std::shared_ptr<Worker> started;
    quint64 waiterID = 0;
    {
        std::lock_guard lock(mutex_);
        if (const auto hit = cache_.constFind(key); hit != cache_.constEnd()) {
            // Splicing marks the entry as most recent and leaves its stored list iterator valid.
            order_.splice(order_.end(), order_, positions_.value(key));
            settle(promise, *hit);
            return future;
        }
        waiterID = nextWaiter_++;
        // The lookup inserts a null pointer for a new key, which is how a first caller is told
        // from one that joins.
        std::shared_ptr<Worker>& worker = workers_[key];
        if (!worker) {
            worker = std::make_shared<Worker>();
            started = worker;
            ++decodesStarted_;
            ++inFlight_;
        }
        worker->waiters.push_back(Waiter{waiterID, promise, cancel, 0});
    }
    if (cancel) {
        // Registered after the waiter is listed, because a flag cancelled meanwhile runs the
        // handler at once and release must find the waiter. mutex_ must be free here, since
        // release locks it.
        const CancelFlag::HandlerId handler = cancel->onCancel([this, waiterID] { release(waiterID); });
        std::lock_guard lock(mutex_);
        // Searched again by id, as the waiter may have been released or settled in the meantime.
        for (auto& worker : workers_) {
            for (Waiter& waiter : worker->waiters) {
                if (waiter.id == waiterID)
                    waiter.handler = handler;
            }
        }
    }
    if (started) {
        gate_.acquire(
            [this, key, asset, started](bool granted) {
                if (!granted) {
                    // A refusal takes the normal ending too; otherwise inFlight_ would never drop
                    // and the destructor would wait forever.
                    workerFinished(key, started, std::nullopt);
                    return;
                }
                ProcessPools::background()->start([this, key, asset, started] {
                    std::optional<CanvasImagePoster> poster = decode(asset, key.maximumPixelSize, started->cancel);
                    // The slot is returned before waiters are settled, so their continuations do
                    // not hold up the next decode.
                    gate_.release();
                    workerFinished(key, started, std::move(poster));
                });
            },
            started->cancel);
    }
    return future;
}

// Settles one cancelled caller with nothing. If it was the last waiter, the key is freed under the
// lock, so a later load starts a new worker instead of joining a cancelled one.
void CanvasImageDecoder::release(quint64 waiterID)
{
    std::shared_ptr<PosterPromise> promise;
    std::shared_ptr<Worker> abandoned;
    {
        std::lock_guard lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end(); ++it) {
            std::vector<Waiter>& waiters = it.value()->waiters;
            const auto found = std::find_if(waiters.begin(), waiters.end(), [&](const Waiter& w) { return w.id == waiterID; });
            if (found == waiters.end())
                continue;
            promise = found->promise;
            waiters.erase(found);
            if (waiters.empty()) {
                abandoned = it.value();
                workers_.erase(it);
            }
            break;
        }
    }
    if (promise)
        settle(promise, std::nullopt);
    // Nobody waits for this key any more: the worker leaves the gate's queue
    // or stops at its next cancellation test.
    if (abandoned)
        abandoned->cancel->cancel();
}

void CanvasImageDecoder::workerFinished(const CanvasImageDecodeKey& key, const std::shared_ptr<Worker>& worker,
                                        std::optional<CanvasImagePoster> result)
{
    std::vector<Waiter> waiters;
    {
        std::lock_guard lock(mutex_);
        // After an abandonment the key may belong to a newer worker, which must stay listed.
        if (workers_.value(key) == worker)
            workers_.remove(key);
        waiters.swap(worker->waiters);
        bool anyone = false;
        for (const Waiter& waiter : waiters)
            anyone = anyone || !isCancelled(waiter.cancel);
        // Failures are not cached; a result nobody waits for any more is
        // neither returned nor cached.
        if (result && anyone && !cache_.contains(key))
            store(key, *result);
    }
    for (Waiter& waiter : waiters) {
        if (waiter.cancel && waiter.handler != 0)
            waiter.cancel->removeHandler(waiter.handler);
        // A caller that cancelled during the decode gets nothing even though the poster exists.
        settle(waiter.promise, isCancelled(waiter.cancel) ? std::nullopt : result);
    }
    std::lock_guard lock(mutex_);
    --inFlight_;
    // Notified under the lock: the waiting destructor cannot go on, and destroy these members,
    // until this thread has let go.
    idle_.notify_all();
}

// Needs mutex_ held and a key not yet cached. Evicts the least recently used posters until both
// the byte and entry limits allow the new one; a poster larger than the whole byte limit is not
// stored.
void CanvasImageDecoder::store(const CanvasImageDecodeKey& key, const CanvasImagePoster& poster)
{
    const qint64 size = poster.byteSize();
    if (size > kByteLimit)
        return;
    while (cachedBytes_ + size > kByteLimit || cache_.size() >= kEntryLimit) {
        if (order_.empty())
            break;
        const CanvasImageDecodeKey oldest = order_.front();
        order_.pop_front();
        positions_.remove(oldest);
        if (const auto entry = cache_.constFind(oldest); entry != cache_.constEnd()) {
            cachedBytes_ -= entry->byteSize();
            cache_.erase(entry);
        }
    }
    cache_.insert(key, poster);
    cachedBytes_ += size;
    order_.push_back(key);
    positions_.insert(key, std::prev(order_.end()));
}

std::optional<CanvasImagePoster> CanvasImageDecoder::decode(const CanvasImageAsset& asset, int maximumPixelSize,
                                                            const std::shared_ptr<CancelFlag>& cancel)
{
    if (isCancelled(cancel))
        return std::nullopt;
    const std::optional<QByteArray> bytes = ImageCropRenderer::assetBytes(asset);
    if (!bytes || isCancelled(cancel))
        return std::nullopt;
    const std::optional<ImageSource> source = ImageSource::open(*bytes);
    if (!source)
        return std::nullopt;
    const ImageHeader& header = source->header();
    std::optional<ImageCrop> crop;
    // An invalid crop is ignored and the whole image is decoded.
    if (asset.crop && !asset.crop->isWholeImage() && asset.crop->valid())
        crop = asset.crop;
    // A cropped GIF counts as a still, so it is never reported as animated.
    const bool gif = !crop && header.isGIF();
    const double encoded = double(bytes->size());
    if (isCancelled(cancel))
        return std::nullopt;
    QImage image = ImageCropRenderer::image(*source, crop, std::max(1, maximumPixelSize), kDecodeEdgeCap);
    if (image.isNull() || isCancelled(cancel))
        return std::nullopt;
    // Four bytes per pixel for all frames plus the encoded data: 500×400 with 10 frames costs
    // 8,000,000 plus the file size. Computed in double so that large headers cannot overflow an
    // integer.
    const double cost = double(header.storedSize.width()) * header.storedSize.height() * header.frameCount * 4 + encoded;
    CanvasImagePoster poster;
    poster.image = std::move(image);
    poster.isAnimatedGIF = gif && header.frameCount >= 2;
    // The bound lies just under the qint64 maximum, beyond which the cast would be undefined.
    poster.animationCost = (std::isfinite(cost) && cost < 9.2e18) ? std::max<qint64>(1, qint64(cost)) : std::numeric_limits<qint64>::max();
    poster.fullPixelSize = std::max(poster.image.width(), poster.image.height());
    if (const std::optional<QSizeF> whole = ImageCropRenderer::orientedSize(*source)) {
        const QRectF region = crop ? crop->pixelRect(*whole) : QRectF(QPointF(0, 0), *whole);
        // The longer edge of the region at full resolution, never below the edge actually decoded.
        // The small subtraction keeps rounding noise from adding a pixel.
        poster.fullPixelSize = std::max(poster.fullPixelSize,
                                        int(std::ceil(std::max(region.width(), region.height()) - 1e-6)));
    }
    return poster;
}

int CanvasImageDecoder::cachedEntries() const
{
    std::lock_guard lock(mutex_);
    return int(cache_.size());
}

qint64 CanvasImageDecoder::cachedBytes() const
{
    std::lock_guard lock(mutex_);
    return cachedBytes_;
}

// Includes workers still queued at the gate, but not abandoned ones that are winding down.
int CanvasImageDecoder::runningDecodes() const
{
    std::lock_guard lock(mutex_);
    return int(workers_.size());
}

// Without an exact match, returns the same resource at the smallest size that covers the request,
// else the largest below it. For 500, sizes 400, 1024 and 2048 give 1024; 256 and 400 give 400.
std::optional<CanvasImagePoster> CanvasImageDecoder::cachedPoster(const CanvasImageDecodeKey& key)
{
    std::lock_guard lock(mutex_);
    auto best = cache_.constFind(key);
    if (best == cache_.constEnd()) {
        // At most a few hundred posters: a walk costs less than a decode.
        for (auto it = cache_.constBegin(); it != cache_.constEnd(); ++it) {
            if (it.key().resourceID != key.resourceID)
                continue;
            if (best == cache_.constEnd()) {
                best = it;
                continue;
            }
            const int size = it.key().maximumPixelSize, held = best.key().maximumPixelSize;
            const bool larger = size >= key.maximumPixelSize, heldLarger = held >= key.maximumPixelSize;
            if ((larger && (!heldLarger || size < held)) || (!larger && !heldLarger && size > held))
                best = it;
        }
    }
    if (best == cache_.constEnd())
        return std::nullopt;
    // Showing a substitute counts as a use and delays its eviction.
    order_.splice(order_.end(), order_, positions_.value(best.key()));
    return *best;
}

// Leaves the order of use alone, unlike cachedPoster.
bool CanvasImageDecoder::isCached(const CanvasImageDecodeKey& key) const
{
    std::lock_guard lock(mutex_);
    return cache_.contains(key);
}

// A running total that also counts workers cancelled before they decoded anything.
qint64 CanvasImageDecoder::decodesStarted() const
{
    std::lock_guard lock(mutex_);
    return decodesStarted_;
}

} // namespace quorvel
