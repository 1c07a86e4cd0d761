/*
 * Queues render requests, runs them on a thread pool and hands one result to every caller waiting
 * for an equal request. `load` joins or creates a job, `startNext` moves jobs from the queue to
 * the pool, and `finished` resumes the waiters and starts the next job. `jobs_` finds a job by its
 * request, `tokens_` finds the request of a call, and `running_` holds a cancel flag per job in
 * the pool; `mutex_` guards all three and the queue. A caller's cancellation comes in through the
 * watcher thread and ends in `cancel`.
 */
#include "elements/font_render_service.h"

#include "platform/process_pools.h"

#include "elements/font_raster_gate.h"
#include "elements/font_renderer.h"

#include <QFutureWatcher>
#include <QPromise>

namespace quorvel {

// Our own overloads would hide Qt's for plain numbers and texts.
using ::qHash;

struct FontRenderService::Waiter {
    QPromise<Result> promise;
};

struct FontRenderService::Job {
    // Tells apart two jobs for an equal request, when one was cancelled while drawing and the
    // other was asked for afterwards.
    QUuid id = QUuid::createUuid();
    FontElementData data;
    int priority = 0;
    QHash<QUuid, std::shared_ptr<Waiter>> waiters;
};

namespace {

void renderServiceResume(QPromise<FontRenderService::Result>& promise, const FontRenderService::Result& result)
{
    promise.addResult(result);
    promise.finish();
}

} // namespace

size_t qHash(const FontRenderService::Request& request, size_t seed)
{
    return qHash(request.includeFallbacks, qHash(request.source, qHash(request.key, seed)));
}

FontRenderService& FontRenderService::shared()
{
    // Never destroyed, and its renders stop with the process's other pools:
    // a render still drawing while the application's fonts go would crash.
    static FontRenderService* const service = [] {
        auto* made = new FontRenderService(2, [](const FontElementData& data, const FontRenderKey& key, bool fallbacks,
                                                 const FontCancelCheck& cancelled) {
            return FontRenderer::render(data, key, fallbacks, cancelled);
        });
        ProcessPools::onStop([made] { made->stopRenders(); });
        return made;
    }();
    return *service;
}

FontRenderService::FontRenderService(int maximumWorkers, Worker worker)
    : maximumWorkers_(maximumWorkers)
    , worker_(std::move(worker))
{
    pool_.setMaxThreadCount(maximumWorkers);
    watcherThread_.setObjectName(QStringLiteral("FontRenderService"));
    // Lives on the watcher thread, so calls invoked on it run there; it is deleted as that thread
    // finishes.
    watcherHome_ = new QObject;
    watcherHome_->moveToThread(&watcherThread_);
    QObject::connect(&watcherThread_, &QThread::finished, watcherHome_, &QObject::deleteLater);
    watcherThread_.start();
}

FontRenderService::~FontRenderService()
{
    stopRenders();
    // A QThread must have ended before its object is destroyed, hence the wait after `quit`.
    watcherThread_.quit();
    watcherThread_.wait();
}

QFuture<FontRenderService::Result> FontRenderService::load(const FontElementData& data, int width, int height,
                                                           double scale, std::optional<double> size,
                                                           bool includeFallbacks, int priority)
{
    auto waiter = std::make_shared<Waiter>();
    waiter->promise.start();
    QFuture<Result> future = waiter->promise.future();
    if (!data.valid()) {
        renderServiceResume(waiter->promise, std::nullopt);
        return future;
    }
    const std::optional<FontRenderKey> key = FontRenderKey::make(data, width, height, scale, size);
    if (!key) {
        renderServiceResume(waiter->promise, std::nullopt);
        return future;
    }
    const Request request{*key, FontRenderSource::of(data), includeFallbacks};
    const QUuid callID = QUuid::createUuid();
    {
        std::unique_lock lock(mutex_);
        std::shared_ptr<Job>& job = jobs_[request];
        // A new job keeps the data and priority of its first caller; later callers with an equal
        // request only add a waiter, whether the job is queued or already drawing.
        if (!job) {
            job = std::make_shared<Job>();
            job->data = data;
            job->priority = priority;
            queue_.append(request);
        }
        job->waiters.insert(callID, waiter);
        tokens_.insert(callID, request);
        startNext(lock);
    }
    // The caller's cancellation reaches `cancel` through a watcher on the
    // service's own thread.
    QMetaObject::invokeMethod(watcherHome_, [this, callID, future] {
        auto* watcher = new QFutureWatcher<Result>(watcherHome_);
        QObject::connect(watcher, &QFutureWatcherBase::canceled, watcherHome_, [this, callID] { cancel(callID); });
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
        // Set after the signals are connected, so a future cancelled before this point is still
        // reported.
        watcher->setFuture(future);
    });
    return future;
}

void FontRenderService::stopRenders()
{
    {
        std::lock_guard lock(mutex_);
        // Queued requests end with nothing to show, so no caller waits on.
        for (const Request& request : std::as_const(queue_)) {
            // Taking the job out of `jobs_` and its calls out of `tokens_` makes a later `cancel`
            // for them find nothing, so no promise is finished twice.
            const std::shared_ptr<Job> job = jobs_.take(request);
            if (!job)
                continue;
            for (auto it = job->waiters.cbegin(); it != job->waiters.cend(); ++it) {
                tokens_.remove(it.key());
                renderServiceResume(it.value()->promise, std::nullopt);
            }
        }
        queue_.clear();
        // Running jobs keep their waiters; `finished` resumes those with no result once the worker
        // returns.
        for (const auto& cancelled : std::as_const(running_))
            cancelled->store(true);
    }
    FontRasterGate::shared().wakeWaiters();
    // Waits with the mutex released, because each ending render needs it in `finished`.
    pool_.waitForDone();
}

FontRenderService::Result FontRenderService::resultOf(const QFuture<Result>& future)
{
    // `result()` needs a stored result, which a cancelled future may not have.
    if (future.isCanceled() || future.resultCount() == 0)
        return std::nullopt;
    return future.result();
}

void FontRenderService::cancel(const QUuid& callID)
{
    std::unique_lock lock(mutex_);
    // The token is gone if the job finished first, and the cancellation then has nothing to do.
    const auto token = tokens_.constFind(callID);
    if (token == tokens_.constEnd())
        return;
    const Request request = *token;
    tokens_.erase(token);
    const std::shared_ptr<Job> job = jobs_.value(request);
    if (!job)
        return;
    const std::shared_ptr<Waiter> waiter = job->waiters.take(callID);
    if (!waiter)
        return;
    // The promise is finished although its future is cancelled, so that anyone waiting on the
    // future is let go.
    renderServiceResume(waiter->promise, std::nullopt);
    if (job->waiters.isEmpty()) {
        // Nobody waits any more: the job leaves the table at once, so an equal request made now
        // starts afresh. Its entry in `running_` stays until the worker returns and still counts
        // towards the limit.
        jobs_.remove(request);
        queue_.removeAll(request);
        if (const auto cancelled = running_.value(job->id)) {
            cancelled->store(true);
            FontRasterGate::shared().wakeWaiters();
        }
    }
    startNext(lock);
}

void FontRenderService::startNext(std::unique_lock<std::mutex>& lock)
{
    Q_UNUSED(lock);
    while (running_.size() < maximumWorkers_ && !queue_.isEmpty()) {
        qsizetype chosen = 0;
        int best = INT_MIN;
        for (qsizetype i = 0; i < queue_.size(); ++i) {
            const std::shared_ptr<Job> job = jobs_.value(queue_[i]);
            const int value = job ? job->priority : INT_MIN;
            // `>=` lets the later of equal priorities win: with 1, 5, 5 the last entry is chosen.
            // An entry without a job ranks at INT_MIN and is skipped once taken.
            if (value >= best) {
                best = value;
                chosen = i;
            }
        }
        const Request request = queue_.takeAt(chosen);
        const std::shared_ptr<Job> job = jobs_.value(request);
        if (!job)
            continue;
        auto cancelled = std::make_shared<std::atomic_bool>(false);
        running_.insert(job->id, cancelled);
        const QUuid jobID = job->id;
        // Copied while the lock is held, so the worker never touches the shared job.
        const FontElementData data = job->data;
        pool_.start([this, request, jobID, data, cancelled] {
            const FontCancelCheck check = [cancelled] { return cancelled->load(); };
            Result result = worker_(data, request.key, request.includeFallbacks, check);
            // A render that completes despite its cancellation still gives no result.
            if (cancelled->load())
                result.reset();
            finished(request, jobID, std::move(result));
        });
    }
}

void FontRenderService::finished(const Request& request, const QUuid& jobID, Result result)
{
    std::unique_lock lock(mutex_);
    running_.remove(jobID);
    const std::shared_ptr<Job> job = jobs_.value(request);
    // After a cancellation the table may hold a newer job for the same request; the id check keeps
    // this result away from its waiters.
    if (job && job->id == jobID) {
        jobs_.remove(request);
        for (auto it = job->waiters.cbegin(); it != job->waiters.cend(); ++it) {
            tokens_.remove(it.key());
            renderServiceResume(it.value()->promise, result);
        }
    }
    startNext(lock);
}

int FontRenderService::queuedCount() const
{
    std::lock_guard lock(mutex_);
    return int(queue_.size());
}

int FontRenderService::runningCount() const
{
    std::lock_guard lock(mutex_);
    return int(running_.size());
}

} // namespace quorvel
