/*
 * Runs the find panel's searches and holds what the panel shows: hits, focus, counts, errors and
 * history. configure binds a workspace and its index, opened through ReferenceIndexOwner; refresh
 * then reconciles that index and, while the panel is visible, leads to run. A run waits out a
 * debounce, startSearch asks for a first answer, publish stores it, and secondPass may replace its
 * hits with a semantic one. generation_ ties these steps together: an answer carrying an older
 * number is dropped. State changes on the model's thread, while long work goes to pools and
 * returns through watchers or callbacks.
 */
#include "search_panel/reference_search_model.h"

#include "inbox/inbox_model.h"
#include "search_panel/reference_index_owner.h"
#include "platform/process_pools.h"

#include "platform/logging.h"
#include "search/types/parsed_reference_query.h"
#include "platform/sha256.h"
#include "platform/user_defaults.h"
#include "store/board_session_registry.h"
#include "workspace/workspace_errors.h"
#include "workspace/workspace_store.h"

#include <QFutureWatcher>
#include <QJsonArray>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace quorvel {

namespace {

// Usable only inside a catch block, where std::current_exception holds the exception being
// handled.
QString currentErrorMessage()
{
    return errorMessage(std::current_exception());
}

// Hands the settled future to `done` on the model's thread, while the model
// lives (the watcher is its child).
template <typename T, typename F>
void searchModelWatch(QObject* owner, QFuture<T> future, F done)
{
    auto* watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        done(watcher->future());
    });
    // Set after the connection is made, so a future that has already finished still reports. The
    // callback also runs for a future that failed; reading its result rethrows there, which is why
    // the callers do so inside a try.
    watcher->setFuture(future);
}

} // namespace

ReferenceSearchServices ReferenceSearchServices::application()
{
    ReferenceSearchServices services;
    services.openStores = [] { return BoardSessionRegistry::shared().referenceStores(); };
    services.workspaceIndex = [](const QString& path) { return ReferenceIndexPool::workspaceIndex(path); };
    services.defaults = &UserDefaults::standard();
    return services;
}

ReferenceSearchModel::ReferenceSearchModel(std::shared_ptr<ReferenceIndex> index, ReferenceSearchServices services,
                                           QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , index_(std::move(index))
{
    clock_ = services_.clock ? services_.clock : Clock::system();
}

ReferenceSearchModel::~ReferenceSearchModel()
{
    if (debounce_)
        clock_->cancel(*debounce_);
    // A running enrichment stops at its next reference.
    if (enrichmentCancel_)
        enrichmentCancel_->store(true);
}

QString ReferenceSearchModel::historyKey(const QString& workspacePath)
{
    // Hashing gives a key of fixed length without path characters. The exact text of the path
    // decides it, so the same folder spelt differently has a history of its own.
    return QStringLiteral("quorvel.search.history.") + sha256Hex(workspacePath.toUtf8());
}

// MARK: published state

void ReferenceSearchModel::setVisible(bool visible)
{
    if (visible == visible_)
        return;
    visible_ = visible;
    Q_EMIT visibleChanged(visible_);
    Q_EMIT changed();
}

void ReferenceSearchModel::setQueryText(const QString& text)
{
    ReferenceQuery query = query_;
    query.text = text;
    setQuery(std::move(query));
}

// An unset inferColors is read as true. With inference off, going from "red chair" to "red chairs"
// therefore turns it on again. A call that brings a new text and switches inference off together
// keeps it off, because the current query did not have it off yet. An unchanged query starts no
// search.
void ReferenceSearchModel::setQuery(ReferenceQuery query)
{
    // Editing the text asks for its colour words to be read again.
    if (query.text != query_.text && query.inferColors == std::optional<bool>(false)
        && query_.inferColors == std::optional<bool>(false))
        query.inferColors.reset();
    if (query == query_)
        return;
    query_ = std::move(query);
    searchChanged();
    Q_EMIT changed();
    run();
}

void ReferenceSearchModel::setMode(RelationshipMode mode)
{
    if (mode == mode_)
        return;
    mode_ = mode;
    searchChanged();
    Q_EMIT changed();
    run();
}

void ReferenceSearchModel::setGrid(bool grid)
{
    if (grid == grid_)
        return;
    grid_ = grid;
    Q_EMIT changed();
}

void ReferenceSearchModel::setPreviewLarge(bool large)
{
    if (large == previewLarge_)
        return;
    previewLarge_ = large;
    Q_EMIT changed();
}

void ReferenceSearchModel::setScope(ReferenceScope scope)
{
    if (scope == scope_)
        return;
    scope_ = scope;
    searchChanged();
    Q_EMIT changed();
    run();
}

// Goes back from a related search to the text search. mode_ keeps its value, which reaches the
// index only together with a seed.
void ReferenceSearchModel::clearSeed()
{
    seed_.reset();
    searchChanged();
    Q_EMIT changed();
    run();
}

void ReferenceSearchModel::setError(const std::optional<QString>& error)
{
    error_ = error;
    reportShown_ = false;
    Q_EMIT changed();
}

void ReferenceSearchModel::reportUnavailable()
{
    error_ = kItemUnavailable;
    // The message has to outlive the refresh started below, whose success would otherwise clear
    // error_. The flag holds off that clearing, in refresh and in publish, until searchChanged
    // drops the message.
    reportShown_ = true;
    Q_EMIT changed();
    refresh();
}

void ReferenceSearchModel::searchChanged()
{
    if (!reportShown_)
        return;
    reportShown_ = false;
    error_.reset();
}

// A call already handed to the index is not stopped here; its answer is ignored when it comes. The
// hits and the error on show stay as they are.
void ReferenceSearchModel::cancelTask()
{
    // A newer run number makes whatever is in flight stale.
    ++generation_;
    if (debounce_)
        clock_->cancel(*debounce_);
    debounce_.reset();
    taskRunning_ = false;
    searching_ = false;
    Q_EMIT changed();
}

// Falls back to the first hit when nothing is focused or the focused one is not on the page, so
// this is empty only when there are no hits.
std::optional<ReferenceHit> ReferenceSearchModel::selected() const
{
    if (hits_.isEmpty())
        return std::nullopt;
    if (focusedID_) {
        for (const ReferenceHit& hit : hits_) {
            if (hit.id() == *focusedID_)
                return hit;
        }
    }
    return hits_.first();
}

std::optional<QSet<QUuid>> ReferenceSearchModel::boardIDs(ReferenceScope scope) const
{
    return boardIDsForScope(scope, boards_, active_);
}

// MARK: configuring and opening

void ReferenceSearchModel::configure(WorkspaceStore& store, const std::optional<BoardInfo>& active)
{
    active_ = active;
    store_ = &store;
    boards_ = store.referenceContainers();
    projects_.clear();
    for (const ProjectInfo& project : store.projects())
        projects_.insert(project.id, project.name);
    // The narrower scopes are relative to the active board and mean nothing without one.
    if (!active_)
        scope_ = ReferenceScope::Workspace;
    watchHeld(store);
    const QString path = store.workspaceURL();
    if (!services_.workspaceIndex && !index_)
        return;
    // Binds anew for another path, on the first call, or when the last opening left no index,
    // which is how retry gets a new attempt. A workspace that is already open, or still opening,
    // skips this and goes on to refresh, which in the second case only notes the request.
    if (services_.workspaceIndex && (path != workspacePath_ || (!index_ && !preparing_) || !configured_)) {
        cancelTask();
        if (enrichmentCancel_)
            enrichmentCancel_->store(true);
        const bool otherWorkspace = path != workspacePath_ || !configured_;
        workspacePath_ = path;
        configured_ = true;
        if (otherWorkspace) {
            // Nothing of another workspace may show or be searched while
            // this one's index opens, nor if it cannot.
            index_.reset();
            clearResults();
        }
        history_.clear();
        if (services_.defaults) {
            if (const std::optional<QJsonArray> stored = services_.defaults->array(historyKey())) {
                for (const QJsonValue& entry : *stored) {
                    if (entry.isString())
                        history_.append(entry.toString());
                }
            }
        }
        ReferenceIndexOwner& owner = ReferenceIndexOwner::of(store, services_);
        // Numbers this opening, even when the index turns out to be ready, because an earlier one
        // may still be pending. If workspace A is still opening when B is configured, A's index
        // arrives with the older number and adoptIndex leaves B's binding alone.
        const int opening = ++opening_;
        if (std::shared_ptr<ReferenceIndex> open = owner.ready()) {
            preparing_ = false;
            index_ = std::move(open);
        } else {
            // The window goes on while a large index loads; the panel says
            // search is getting ready and the first refresh follows it.
            preparing_ = true;
            auto* watcher = new QFutureWatcher<std::shared_ptr<ReferenceIndex>>(this);
            connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, opening] {
                watcher->deleteLater();
                adoptIndex(opening, watcher->future());
            });
            watcher->setFuture(owner.index());
            Q_EMIT changed();
            return;
        }
    }
    Q_EMIT changed();
    refresh();
}

void ReferenceSearchModel::watchHeld(WorkspaceStore& store)
{
    // The former connection goes first; configuring the same workspace twice would otherwise
    // refresh twice for one change. The signal does not say what changed, so the held set is kept
    // and compared to avoid refreshing for anything else.
    QObject::disconnect(heldWatch_);
    InboxModel* waiting = InboxModel::find(store);
    if (!waiting)
        return;
    heldSeen_ = waiting->held();
    heldWatch_ = connect(waiting, &InboxModel::changed, this, [this, waiting] {
        if (waiting->held() == heldSeen_)
            return;
        heldSeen_ = waiting->held();
        // A recovery began or ended: the index learns where the items are
        // now, then the visible search runs again.
        refresh();
    });
}

void ReferenceSearchModel::leaveOutHeld(ReferencePage& page) const
{
    const InboxModel* waiting = store_ ? InboxModel::find(*store_) : nullptr;
    if (!waiting || waiting->held().isEmpty())
        return;
    // Only hits on this page can be taken out, so the total and the kind counts fall by one for
    // each: 40 matches with 2 held ones on the page become 38. A kind that reaches zero is erased
    // instead of staying at 0. The predicate changes the page's counts, so it must run once per
    // hit.
    page.hits.removeIf([&](const ReferenceHit& hit) {
        if (!waiting->holds(hit.record.boardID, hit.record.elementID))
            return false;
        page.total = std::max(0, page.total - 1);
        if (const auto count = page.kindCounts.find(hit.record.kind); count != page.kindCounts.end() && --*count <= 0)
            page.kindCounts.erase(count);
        return true;
    });
}

void ReferenceSearchModel::clearResults()
{
    hits_.clear();
    focusedID_.reset();
    total_ = 0;
    pending_ = 0;
    kindCounts_.clear();
    correction_.reset();
    semanticAvailable_ = false;
    // Forgetting the displayed search matters as much as dropping the hits: the next publish finds
    // nothing equal to its own search and so does not try to restore an old focus.
    displayedQuery_.reset();
    displayedSeed_.reset();
    displayedMode_.reset();
}

void ReferenceSearchModel::dropIndex(const QString& message)
{
    index_.reset();
    clearResults();
    history_.clear();
    searching_ = false;
    error_ = message;
    reportShown_ = false;
}

void ReferenceSearchModel::adoptIndex(int opening, QFuture<std::shared_ptr<ReferenceIndex>> opened)
{
    if (opening != opening_)
        return;
    preparing_ = false;
    try {
        opened.waitForFinished();
        // An opening that was cancelled has no result, and a finished one may hold a null pointer;
        // both end as a failure to open. An opening that threw rethrows from waitForFinished and
        // keeps its own message.
        if (opened.resultCount() > 0 && opened.result())
            index_ = opened.result();
        else
            dropIndex(QStringLiteral("The search index could not be opened."));
    } catch (...) {
        dropIndex(currentErrorMessage());
    }
    Q_EMIT changed();
    // The refresh below serves whatever was requested during the opening, so the noted request is
    // dropped to avoid a second pass. After a failed opening that refresh returns at once.
    refreshAgain_ = false;
    refresh();
}

// With a related element and an active board, the seed takes the place of the text. The text is
// cleared directly and not through setQuery, so no search starts before the scope is settled.
void ReferenceSearchModel::open(bool project, const std::optional<QUuid>& related)
{
    if (related && active_) {
        seed_ = ReferenceRecord::composeID(active_->id, *related);
        query_.text.clear();
        mode_ = RelationshipMode::All;
        seedTitle_ = QStringLiteral("Selected element");
    } else {
        seed_.reset();
    }
    searchChanged();
    // Reads active_ without a check, so it may be called only where an active board is known. A
    // board outside a project widens the scope to the whole workspace.
    const auto projectOrWorkspace = [this] {
        return active_->projectID ? ReferenceScope::Project : ReferenceScope::Workspace;
    };
    if (!active_)
        scope_ = ReferenceScope::Workspace;
    else if (project)
        scope_ = projectOrWorkspace();
    else
        scope_ = active_->isInbox ? ReferenceScope::Inbox : ReferenceScope::Board;
    previewLarge_ = false;
    Q_EMIT changed();
    // Must come before the refresh: a finished refresh starts the search only while the panel is
    // visible.
    setVisible(true);
    refresh();
}

// MARK: refreshing and running

void ReferenceSearchModel::refresh()
{
    if (!index_) {
        if (preparing_)
            refreshAgain_ = true;
        return;
    }
    if (refreshRunning_) {
        // Requests made during a refresh fold into one follow-up. Three calls cause a single
        // further pass, which starts after the running one and so picks up what prompted them.
        refreshAgain_ = true;
        return;
    }
    refreshRunning_ = true;
    indexing_ = true;
    indexedBoards_ = 0;
    listedBoards_ = 0;
    Q_EMIT changed();

    // The index reconciles with its owner's listing, never with this
    // window's: the boards this model knows only scope its searches.
    auto* watcher = new QFutureWatcher<ReconcileReport>(this);
    connect(watcher, &QFutureWatcherBase::progressValueChanged, this, [this, watcher](int visited) {
        // A 0 that arrives once the future has finished would wipe the board count already shown.
        if (watcher->future().isFinished() && visited == 0)
            return;
        indexedBoards_ = visited;
        listedBoards_ = watcher->progressMaximum();
        Q_EMIT changed();
    });
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        std::optional<QString> failure;
        // A refresh ends in one of three ways: with a report, with an error, or cancelled.
        // Cancellation leaves both variables unset, so it neither searches nor shows a message. A
        // board that could not be read is logged, and the refresh still counts as successful.
        bool succeeded = false;
        try {
            QFuture<ReconcileReport> done = watcher->future();
            done.waitForFinished();
            if (done.resultCount() > 0) {
                const ReconcileReport report = done.result();
                for (auto it = report.failures.cbegin(); it != report.failures.cend(); ++it)
                    qCWarning(lcWorkspace) << "The search index could not read board" << it.key() << ":" << it.value();
                succeeded = true;
            }
        } catch (const ReconcileCancelled&) {
        } catch (...) {
            failure = currentErrorMessage();
        }
        if (succeeded) {
            if (!reportShown_)
                error_.reset();
            if (visible_)
                run();
        } else if (failure) {
            error_ = failure;
        }
        indexing_ = false;
        // Cleared before the signals and the follow-up, because refresh only notes a request while
        // this flag is set.
        refreshRunning_ = false;
        Q_EMIT changed();
        Q_EMIT refreshed();
        if (refreshAgain_) {
            refreshAgain_ = false;
            refresh();
        }
    });
    watcher->setFuture(index_->refreshAsync());
}

void ReferenceSearchModel::retry()
{
    // An index that failed to open is opened again by configuring the same
    // workspace; its owner tries the opening anew.
    if (!index_ && !preparing_ && configured_ && store_ && store_->workspaceURL() == workspacePath_) {
        configure(*store_, active_);
        return;
    }
    refresh();
}

void ReferenceSearchModel::run()
{
    if (!visible_ || !index_)
        return;
    const int generation = ++generation_;
    // Each call restarts the wait: three letters typed within the debounce cancel the first two
    // timers and send one search.
    if (debounce_)
        clock_->cancel(*debounce_);
    ReferenceQuery query = query_;
    // The copy's board set comes from the current scope, whatever query_ carries. Query, seed and
    // mode are captured now, so later edits cannot mix into this search; they start their own.
    query.boardIDs = boardIDs(scope_);
    searching_ = true;
    taskRunning_ = true;
    Q_EMIT changed();
    debounce_ = clock_->schedule(services_.debounceMilliseconds / 1000.0, this,
        [this, generation, query, seed = seed_, mode = mode_] {
            debounce_.reset();
            startSearch(generation, query, seed, mode);
        });
}

void ReferenceSearchModel::startSearch(int generation, ReferenceQuery query, std::optional<QString> seed,
                                       RelationshipMode mode)
{
    // Time has passed since run checked the index, and it may have been let go or a newer run
    // begun.
    if (generation != generation_ || !index_)
        return;
    Q_EMIT searchStarted();
    const std::shared_ptr<ReferenceIndex> index = index_;
    if (seed) {
        // A related search is answered whole in one step on the background pool, with a reference
        // of its own to the index. Its total is the number of hits returned, so matches cut off by
        // the limit are not counted.
        QFuture<ReferencePage> page = QtConcurrent::run(ProcessPools::background(), [index, query, seed, mode] {
            ReferencePage related;
            related.hits = index->related(*seed, mode, query.boardIDs, query.clampedLimit(), query);
            related.total = static_cast<int>(related.hits.size());
            related.semanticAvailable = true;
            return related;
        });
        searchModelWatch(this, page, [this, generation, query, seed, mode](const QFuture<ReferencePage>& done) {
            try {
                publish(generation, query, seed, mode, done.result());
            } catch (...) {
                fail(generation, currentErrorMessage());
            }
        });
        return;
    }
    // The first answer is lexical, so results come quickly. While the index
    // is idle this thread asks it itself: a hand-off to the index's thread
    // and back waits twice for a free core, which on a busy machine costs
    // more than the search. A busy index answers with one queued call once
    // its work is done, so typing never waits for that work.
    ReferenceQuery lexical = query;
    // Only the copy loses the semantic flag. publish receives the original query, from which it
    // decides whether a second pass follows.
    lexical.semantic = false;
    std::optional<ReferencePage> page;
    try {
        page = index->searchIfIdle(lexical);
    } catch (...) {
        fail(generation, currentErrorMessage());
        return;
    }
    if (page) {
        publish(generation, query, seed, mode, std::move(*page));
        return;
    }
    index->searchAsync(std::move(lexical), this,
        [this, generation, query = std::move(query), seed, mode](ReferencePage page, std::exception_ptr failure) {
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (...) {
                    fail(generation, currentErrorMessage());
                }
                return;
            }
            publish(generation, query, seed, mode, page);
        });
}

void ReferenceSearchModel::publish(int generation, const ReferenceQuery& query, const std::optional<QString>& seed,
                                   RelationshipMode mode, ReferencePage page)
{
    if (generation != generation_)
        return;
    // The Waiting Room's items are shown where the Waiting Room shows them.
    leaveOutHeld(page);
    // The same search again keeps the focused result; any other moves the
    // focus to the first.
    std::optional<QString> restore;
    // The query compared here carries the board set that run filled in, so a scope covering other
    // boards also counts as a different search.
    if (displayedQuery_ == query && displayedSeed_ == seed && displayedMode_ == mode)
        restore = focusedID_;
    displayedQuery_ = query;
    displayedSeed_ = seed;
    displayedMode_ = mode;

    hits_ = page.hits;
    total_ = page.total;
    pending_ = page.pending;
    kindCounts_ = page.kindCounts;
    correction_ = page.correction;
    semanticAvailable_ = page.semanticAvailable;
    searching_ = false;
    if (!reportShown_)
        error_.reset();

    focusedID_.reset();
    if (restore) {
        for (const ReferenceHit& hit : std::as_const(hits_)) {
            if (hit.id() == *restore)
                focusedID_ = restore;
        }
    }
    // From here on, a page with hits has a focused one and an empty page has none.
    if (!focusedID_ && !hits_.isEmpty())
        focusedID_ = hits_.constFirst().id();

    // The semantic pass follows only where meaning can add to the words.
    bool second = false;
    if (!seed && query.semantic && page.semanticAvailable) {
        const ParsedReferenceQuery parsed(query.text, query.inferColors.value_or(true));
        // The pass needs free words and is left out when a phrase is quoted: a plain chair gets
        // it, "lounge chair" in quotes does not. taskRunning_ stays true until that pass answers.
        second = !parsed.terms.isEmpty() && parsed.phrases.isEmpty();
    }
    if (!second)
        taskRunning_ = false;
    Q_EMIT changed();
    Q_EMIT searched();
    considerEnrichment();
    if (second)
        secondPass(generation, query);
}

void ReferenceSearchModel::secondPass(int generation, const ReferenceQuery& query)
{
    // Sends the query with its semantic flag still on, under the first answer's number, so a newer
    // run overtakes both. The pending count and the correction keep the first answer's values.
    index_->searchAsync(query, this, [this, generation](ReferencePage page, std::exception_ptr failure) {
        if (generation != generation_)
            return;
        taskRunning_ = false;
        try {
            if (failure)
                std::rethrow_exception(failure);
            leaveOutHeld(page);
            hits_ = page.hits;
            total_ = page.total;
            kindCounts_ = page.kindCounts;
            // Read when the answer arrives, so a move made between the two passes is respected. If
            // the focused hit goes from second place to fourth, the focus follows it; if it is
            // gone, the focus falls to the first hit.
            const std::optional<QString> focus = focusedID_;
            focusedID_.reset();
            for (const ReferenceHit& hit : std::as_const(hits_)) {
                if (focus && hit.id() == *focus)
                    focusedID_ = focus;
            }
            if (!focusedID_ && !hits_.isEmpty())
                focusedID_ = hits_.first().id();
        } catch (...) {
            // The words' results stay.
            error_ = currentErrorMessage();
        }
        Q_EMIT changed();
        Q_EMIT searched();
    });
}

// The earlier hits stay beside the message. searched is emitted here as well, so a listener also
// learns when a search ended in failure.
void ReferenceSearchModel::fail(int generation, const QString& message)
{
    if (generation != generation_)
        return;
    searching_ = false;
    taskRunning_ = false;
    error_ = message;
    Q_EMIT changed();
    Q_EMIT searched();
}

// MARK: enrichment

void ReferenceSearchModel::considerEnrichment()
{
    if (enriching_ || askingUnenriched_ || !index_)
        return;
    // Set before the call is queued, so several pages published in quick succession ask the
    // question once.
    askingUnenriched_ = true;
    // Asked once the page just published has been drawn: the question
    // queues behind the views' redraw rather than racing it for a core.
    QMetaObject::invokeMethod(this, [this] { askUnenriched(); }, Qt::QueuedConnection);
}

void ReferenceSearchModel::askUnenriched()
{
    // The index may have been let go since the question was queued. The asking flag has to be
    // lowered on this way out too, or considerEnrichment would not ask again.
    const std::shared_ptr<ReferenceIndex> index = index_;
    if (!index) {
        askingUnenriched_ = false;
        Q_EMIT changed();
        return;
    }
    searchModelWatch(this, QtConcurrent::run(ProcessPools::background(), [index] { return index->unenrichedIDs(); }),
        [this, index](const QFuture<QStringList>& done) {
            askingUnenriched_ = false;
            QStringList ids;
            try {
                ids = done.result();
            } catch (...) {
                error_ = currentErrorMessage();
                Q_EMIT changed();
                return;
            }
            // Asked of an index the model has since let go: not its work.
            if (!enriching_ && !ids.isEmpty() && index == index_)
                startEnrichment(ids);
        });
}

QThreadPool& ReferenceSearchModel::enrichmentPool()
{
    // Analysing decodes pictures: at low priority, on threads of its own,
    // so neither typing nor the index's searches wait for it.
    static QThreadPool* pool = ProcessPools::createPool(
        {.name = QStringLiteral("Quorvel reference enrichment"), .maxThreads = 1, .priority = QThread::LowPriority});
    return *pool;
}

void ReferenceSearchModel::startEnrichment(const QStringList& ids)
{
    enriching_ = true;
    // Each enrichment has its own flag, shared with the worker and the callback, so raising it
    // stops this one alone and it stays valid if the model goes first.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    enrichmentCancel_ = cancel;
    Q_EMIT changed();
    const std::shared_ptr<ReferenceIndex> index = index_;
    QFuture<int> work = QtConcurrent::run(&enrichmentPool(), [index, ids, cancel] {
        return index->enrich(ids, [cancel] { return cancel->load(); });
    });
    searchModelWatch(this, work, [this, cancel](const QFuture<int>& done) {
        int stored = 0;
        try {
            stored = done.result();
            // New data calls for a new search, and its publish asks for unenriched references
            // again, so the work goes on in rounds. A round that stores nothing starts no search
            // and so does not repeat itself.
            if (stored > 0 && visible_ && !cancel->load())
                run();
        } catch (const ReconcileCancelled&) {
        } catch (...) {
            if (!cancel->load())
                error_ = currentErrorMessage();
        }
        // Comparing the pointers makes sure that only the enrichment whose flag the model still
        // holds lowers enriching_.
        if (enrichmentCancel_ == cancel) {
            enrichmentCancel_.reset();
            enriching_ = false;
        }
        Q_EMIT changed();
        Q_EMIT enriched(stored);
    });
}

// MARK: related searches

void ReferenceSearchModel::dismiss(const ReferenceHit& hit)
{
    if (!seed_ || !index_)
        return;
    const std::shared_ptr<ReferenceIndex> index = index_;
    // The seed is copied because another related search may replace it before the worker runs.
    // Without a seed there is no pair to dismiss, hence the early return above.
    const QString seed = *seed_;
    const QString candidate = hit.id();
    ++dismissals_;
    searchModelWatch(this, QtConcurrent::run(ProcessPools::background(), [index, seed, candidate] { index->dismiss(seed, candidate); }),
        [this](const QFuture<void>& done) {
            --dismissals_;
            try {
                // The future has already finished, so this does not block; it rethrows what the
                // worker threw. The search runs again only if the dismissal succeeded.
                QFuture<void>(done).waitForFinished();
                run();
            } catch (...) {
                error_ = currentErrorMessage();
                Q_EMIT changed();
            }
        });
}

void ReferenceSearchModel::findRelated(const ReferenceHit& hit)
{
    // The fields are set directly, so the single run at the end covers them together. Other
    // filters in the query stay and go to the index along with the seed.
    seed_ = hit.id();
    seedTitle_ = hit.record.title;
    query_.text.clear();
    mode_ = RelationshipMode::All;
    searchChanged();
    Q_EMIT changed();
    run();
}

// MARK: history, focus and closing

void ReferenceSearchModel::remember()
{
    // Without an index the model is bound to no workspace's history.
    if (!index_ || query_.text.trimmed().isEmpty())
        return;
    history_ = rememberedSearches(history_, query_.text);
    if (services_.defaults)
        services_.defaults->setValue(historyKey(), QJsonArray::fromStringList(history_));
    Q_EMIT changed();
}

void ReferenceSearchModel::move(int delta)
{
    if (hits_.isEmpty())
        return;
    qsizetype position = 0;
    if (focusedID_) {
        for (qsizetype i = 0; i < hits_.size(); ++i) {
            if (std::as_const(hits_)[i].id() == *focusedID_)
                position = i;
        }
    }
    // Stops at the ends and does not wrap. With 5 hits and the focus at index 3, a delta of 4
    // gives 7 and is held at 4; a delta of -10 lands on 0. Without a focused hit, counting starts
    // from the first.
    const qsizetype target = std::clamp<qsizetype>(position + delta, 0, hits_.size() - 1);
    focusedID_ = std::as_const(hits_)[target].id();
    Q_EMIT changed();
}

void ReferenceSearchModel::close()
{
    // Hiding comes before cancelling, so that a refresh or enrichment ending later finds the panel
    // hidden and starts no search, and cancelTask then makes the answers still under way stale.
    // The hits are kept.
    remember();
    setVisible(false);
    cancelTask();
}

} // namespace quorvel
