/*
 * Keeps finished previews in memory and lets callers of the same key share one running fetch. A
 * load is answered from the stored values, joins a pending future, or registers a new one and
 * hands the work to the pool, whose task stores the result and then completes the promise. One
 * mutex guards the values, their order, the byte total and the pending fetches; it is not held
 * while the caller's callbacks run. Pool tasks use the cache through a raw pointer, so it must
 * outlive them.
 */
#include "media/link_preview_cache.h"

#include <QPromise>
#include <QThreadPool>

#include <memory>

namespace quorvel {

LinkPreviewCache::LinkPreviewCache(QThreadPool* pool)
    : pool_(pool)
{
}

qint64 LinkPreviewCache::cost(const LinkPreviewResult& result)
{
    // Text is counted in UTF-8 bytes, so "é" adds two. Removal computes the cost again instead of
    // storing it, so equal values must keep giving equal costs or the byte total drifts.
    return (result.imageData ? result.imageData->size() : 0) + (result.faviconData ? result.faviconData->size() : 0)
        + result.title.toUtf8().size() + (result.subtitle ? result.subtitle->toUtf8().size() : 0)
        + result.siteName.toUtf8().size() + (result.imageAlt ? result.imageAlt->toUtf8().size() : 0);
}

QFuture<LinkPreviewResult> LinkPreviewCache::load(const QString& key, std::function<LinkPreviewResult()> operation,
    std::function<QFuture<void>()> admission, std::function<void()> done)
{
    auto promise = std::make_shared<QPromise<LinkPreviewResult>>();
    QFuture<LinkPreviewResult> future = promise->future();
    {
        const std::lock_guard lock(mutex_);
        // A hit does not move the key in the insertion order, so frequent reading does not protect
        // an entry from eviction.
        if (const auto hit = values_.constFind(key); hit != values_.constEnd()) {
            promise->start();
            promise->addResult(*hit);
            promise->finish();
            return future;
        }
        if (const auto running = pending_.constFind(key); running != pending_.constEnd())
            return *running;
        promise->start();
        // Registered under the same lock as the two lookups, so a second caller cannot slip in
        // between and start another fetch.
        pending_.insert(key, future);
    }
    // Without an admission callback the default future does not block, and the task goes straight
    // on.
    QFuture<void> turn = admission ? admission() : QFuture<void>();
    // The fetch belongs to no caller: it runs to its end and is stored even
    // when the caller that started it has gone.
    pool_->start([this, key, promise, turn, operation = std::move(operation), done = std::move(done)]() mutable {
        turn.waitForFinished();
        // The destructor runs done on a normal return and on a throw alike, before the result is
        // stored.
        struct Finished {
            std::function<void()>& done;
            ~Finished()
            {
                if (done)
                    done();
            }
        };
        try {
            const LinkPreviewResult result = [&] {
                const Finished finished { done };
                return operation();
            }();
            {
                const std::lock_guard lock(mutex_);
                // Storing and ending the pending state share one lock, so no load in between finds
                // the key in neither map and fetches again. A result too large to store still
                // reaches the waiting callers.
                insertLocked(result, key);
                pending_.remove(key);
            }
            promise->addResult(result);
        } catch (...) {
            {
                const std::lock_guard lock(mutex_);
                pending_.remove(key);
            }
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

void LinkPreviewCache::insert(const LinkPreviewResult& result, const QString& key)
{
    const std::lock_guard lock(mutex_);
    insertLocked(result, key);
}

void LinkPreviewCache::insertLocked(const LinkPreviewResult& result, const QString& key)
{
    if (const auto old = values_.find(key); old != values_.end()) {
        cachedBytes_ -= cost(*old);
        values_.erase(old);
    }
    insertionOrder_.removeAll(key);
    const qint64 bytes = cost(result);
    // An earlier value of the key is already gone here, so an oversized replacement leaves the key
    // without an entry.
    if (bytes > kByteLimit)
        return;
    values_.insert(key, result);
    insertionOrder_.append(key);
    cachedBytes_ += bytes;
    // Three entries of 12 MiB make 36 MiB, so the oldest goes and 24 MiB remain. The newest entry
    // survives, since it fits the limit alone.
    while (insertionOrder_.size() > kEntryLimit || (!insertionOrder_.isEmpty() && cachedBytes_ > kByteLimit)) {
        const QString oldest = insertionOrder_.takeFirst();
        if (const auto entry = values_.find(oldest); entry != values_.end()) {
            cachedBytes_ -= cost(*entry);
            values_.erase(entry);
        }
    }
}

std::optional<LinkPreviewResult> LinkPreviewCache::value(const QString& key) const
{
    const std::lock_guard lock(mutex_);
    const auto hit = values_.constFind(key);
    return hit == values_.constEnd() ? std::nullopt : std::optional<LinkPreviewResult>(*hit);
}

QStringList LinkPreviewCache::keys() const
{
    const std::lock_guard lock(mutex_);
    return insertionOrder_;
}

qint64 LinkPreviewCache::cachedBytes() const
{
    const std::lock_guard lock(mutex_);
    return cachedBytes_;
}

} // namespace quorvel
