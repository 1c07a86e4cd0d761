#pragma once

#include "values/link_preview_result.h"

#include <QFuture>
#include <QHash>
#include <QStringList>

#include <functional>
#include <mutex>

class QThreadPool;

namespace quorvel {

// Finished link previews in memory (at most 24 entries and 32 MiB, oldest
// stored first out), and one shared fetch per key while it runs.
class LinkPreviewCache {
public:
    static constexpr qint64 kByteLimit = 33554432;
    static constexpr int kEntryLimit = 24;

    explicit LinkPreviewCache(QThreadPool* pool);

    // A stored preview at once; else joins the running fetch of the key;
    // else runs `operation` on the pool. Errors are passed on, not stored.
    // A new fetch first asks `admission` (at once, in arrival order) for a
    // turn and waits for it on the pool; `done` runs after the operation.
    QFuture<LinkPreviewResult> load(const QString& key, std::function<LinkPreviewResult()> operation,
        std::function<QFuture<void>()> admission = {}, std::function<void()> done = {});
    void insert(const LinkPreviewResult& result, const QString& key);

    static qint64 cost(const LinkPreviewResult& result);
    std::optional<LinkPreviewResult> value(const QString& key) const;
    QStringList keys() const; // oldest first
    qint64 cachedBytes() const;

private:
    void insertLocked(const LinkPreviewResult& result, const QString& key);

    QThreadPool* pool_;
    mutable std::mutex mutex_;
    QHash<QString, LinkPreviewResult> values_;
    QStringList insertionOrder_;
    qint64 cachedBytes_ = 0;
    QHash<QString, QFuture<LinkPreviewResult>> pending_;
};

} // namespace quorvel
