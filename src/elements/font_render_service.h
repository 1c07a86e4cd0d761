#pragma once

#include "elements/font_render_key.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QThread>
#include <QThreadPool>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvel {

// Specimen images off the main thread for the overview, search thumbnails
// and AI previews: at most `maximumWorkers` renders at once, the most urgent
// request first (the latest among equals), one render shared by every
// caller of the same request. A caller cancels its wait by cancelling the
// future it got; the job stops when nobody waits for it any more.
class FontRenderService {
public:
    using Result = std::optional<FontRenderResult>;
    using Worker = std::function<Result(const FontElementData&, const FontRenderKey&, bool, const FontCancelCheck&)>;

    static FontRenderService& shared();

    FontRenderService(int maximumWorkers, Worker worker);
    ~FontRenderService();
    FontRenderService(const FontRenderService&) = delete;
    FontRenderService& operator=(const FontRenderService&) = delete;

    // Finishes with a result, or with none when there is nothing to show;
    // cancelling the future releases the caller's place at once.
    QFuture<Result> load(const FontElementData& data, int width, int height, double scale,
                         std::optional<double> size, bool includeFallbacks, int priority);

    // What a finished or cancelled future holds.
    static Result resultOf(const QFuture<Result>& future);

    // Ends every queued request with no result, cancels the running renders
    // and waits for them. Later requests are served as before.
    void stopRenders();

    // For tests: requests queued and jobs running.
    int queuedCount() const;
    int runningCount() const;

    struct Request {
        FontRenderKey key;
        FontRenderSource source;
        bool includeFallbacks = false;
        friend bool operator==(const Request& a, const Request& b)
        {
            return a.key == b.key && a.source == b.source && a.includeFallbacks == b.includeFallbacks;
        }
    };

private:
    struct Job;
    struct Waiter;
    void cancel(const QUuid& callID);
    void startNext(std::unique_lock<std::mutex>& lock);
    void finished(const Request& request, const QUuid& jobID, Result result);

    const int maximumWorkers_;
    const Worker worker_;
    mutable std::mutex mutex_;
    QHash<Request, std::shared_ptr<Job>> jobs_;
    QList<Request> queue_;
    QHash<QUuid, std::shared_ptr<std::atomic_bool>> running_; // job id -> its cancellation
    QHash<QUuid, Request> tokens_;
    QThreadPool pool_;
    // Watches the callers' futures for cancellation; lives on its own
    // thread so it needs no event loop of the caller's.
    QThread watcherThread_;
    QObject* watcherHome_ = nullptr;
};

size_t qHash(const FontRenderService::Request& request, size_t seed = 0);

} // namespace quorvel
