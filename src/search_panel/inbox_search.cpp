#include "search_panel/inbox_search.h"

#include "platform/clock.h"
#include "workspace/workspace_errors.h"
#include "search_panel/reference_index_owner.h"
#include "workspace/workspace_store.h"

#include <QFutureWatcher>

namespace quorvel {

InboxSearch::InboxSearch(WorkspaceStore& store, ReferenceSearchServices services, QObject* parent)
    : QObject(parent)
    , store_(store)
    , services_(std::move(services))
{
    clock_ = services_.clock ? services_.clock : Clock::system();
}

InboxSearch::~InboxSearch()
{
    cancelRunning();
}

ReferenceQuery InboxSearch::query(const QString& text, const QUuid& inboxID)
{
    ReferenceQuery query;
    query.text = text;
    query.boardIDs = QSet<QUuid> {inboxID};
    query.sort = ReferenceSort::Relevance;
    query.limit = kHitLimit;
    query.semantic = false;
    return query;
}

void InboxSearch::cancelRunning()
{
    ++generation_;
    if (timer_) {
        clock_->cancel(*timer_);
        timer_.reset();
    }
    if (cancelled_)
        cancelled_->store(true);
    cancelled_.reset();
}

void InboxSearch::stop()
{
    cancelRunning();
    started_ = false;
    if (searching_) {
        searching_ = false;
        Q_EMIT changed();
    }
}

void InboxSearch::update(const QString& text, int revision, qsizetype itemCount)
{
    const QString identity = text + u'|' + QString::number(revision) + u'|' + QString::number(itemCount);
    if (started_ && identity == identity_)
        return;
    started_ = true;
    identity_ = identity;
    cancelRunning();
    const std::optional<BoardInfo> inbox = store_.inbox();
    if (text.isEmpty() || !inbox || store_.workspaceURL().isEmpty()) {
        // No search applies: with a text set the list stays empty.
        const bool changing = searchIDs_.has_value() || searching_;
        searchIDs_.reset();
        searching_ = false;
        if (changing)
            Q_EMIT changed();
        return;
    }
    // A restart while already waiting changes nothing anyone shows.
    if (!searching_) {
        searching_ = true;
        Q_EMIT changed();
    }
    const int generation = generation_;
    timer_ = clock_->schedule(kDelaySeconds, this, [this, generation, text, id = inbox->id] {
        timer_.reset();
        start(generation, text, id);
    });
}

namespace {

// Hands the settled future to `done` on the search's thread while the search
// lives (the watcher is its child): no continuation is attached to a future
// another thread may be finishing.
template <typename T, typename F>
void inboxSearchWatch(QObject* owner, QFuture<T> future, F done)
{
    auto* watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        done(watcher->future());
    });
    watcher->setFuture(future);
}

// The failure a settled future carries, or an empty text.
template <typename T>
QString inboxSearchFailure(QFuture<T> settled, bool& cancelled)
{
    cancelled = false;
    try {
        settled.waitForFinished();
        if (settled.isCanceled() || settled.resultCount() < 1) {
            cancelled = true;
            return {};
        }
    } catch (const ReconcileCancelled&) {
        cancelled = true;
    } catch (...) {
        return errorMessage(std::current_exception());
    }
    return {};
}

} // namespace

void InboxSearch::start(int generation, const QString& text, const QUuid& inboxID)
{
    if (generation != generation_)
        return;
    ++runs_;
    cancelled_ = std::make_shared<std::atomic_bool>(false);
    const ReferenceQuery request = query(text, inboxID);
    ReferenceIndexOwner& owner = ReferenceIndexOwner::of(store_, services_);
    // The index is opened once by its owner; only the first search waits.
    if (std::shared_ptr<ReferenceIndex> index = owner.ready()) {
        runQuery(generation, index, request);
        return;
    }
    inboxSearchWatch(this, owner.index(),
        [this, generation, request](const QFuture<std::shared_ptr<ReferenceIndex>>& opened) {
            if (generation != generation_)
                return;
            bool cancelled = false;
            const QString failure = inboxSearchFailure(opened, cancelled);
            std::shared_ptr<ReferenceIndex> index = failure.isEmpty() && !cancelled ? opened.result() : nullptr;
            if (!index) {
                finish(generation, {std::nullopt, failure.isEmpty() ? QStringLiteral("The search index could not be opened.") : failure});
                return;
            }
            runQuery(generation, index, request);
        });
}

void InboxSearch::runQuery(int generation, const std::shared_ptr<ReferenceIndex>& index, const ReferenceQuery& request)
{
    // The refresh through the owner's listing and the query go to the
    // index as one task when nothing changed, and the answer comes back
    // once; a newer text stops the query where it stands. A one-word text
    // with hits is answered here at once when the index is idle: that
    // takes less than the hand-offs to the index's thread and back. One
    // that matches many rows goes to the index's thread after all, so this
    // thread never reads long.
    auto outcome = std::make_shared<Outcome>();
    const auto quick = [raw = index.get(), request, outcome] {
        try {
            std::optional<QSet<QUuid>> ids = raw->textHitElementIDs(request, kHitLimit, kQuickRows);
            if (!ids)
                return false;
            outcome->ids = std::move(*ids);
        } catch (...) {
            outcome->failure = errorMessage(std::current_exception());
        }
        return true;
    };
    QFuture<ReconcileReport> run = index->refreshThen([raw = index.get(), request, cancelled = cancelled_, outcome] {
        if (cancelled->load())
            return;
        try {
            QSet<QUuid> ids = raw->hitElementIDs(request, kHitLimit, [cancelled] { return cancelled->load(); });
            if (!cancelled->load())
                outcome->ids = std::move(ids);
        } catch (...) {
            outcome->failure = errorMessage(std::current_exception());
        }
    }, quick);
    const auto settle = [this, generation, outcome](const QFuture<ReconcileReport>& refreshed) {
        if (generation != generation_)
            return;
        bool cancelled = false;
        const QString failure = inboxSearchFailure(refreshed, cancelled);
        if (!failure.isEmpty() || cancelled)
            finish(generation, {std::nullopt, failure});
        else
            finish(generation, *outcome);
    };
    // Answered here at once: nothing to wait for.
    if (run.isFinished())
        settle(run);
    else
        inboxSearchWatch(this, run, settle);
}

void InboxSearch::finish(int generation, const Outcome& outcome)
{
    // Overtaken by a newer text: the newer run publishes.
    if (generation != generation_)
        return;
    cancelled_.reset();
    if (outcome.ids)
        searchIDs_ = outcome.ids;
    searching_ = false;
    Q_EMIT changed();
    if (!outcome.failure.isEmpty())
        Q_EMIT failed(outcome.failure);
}

} // namespace quorvel
