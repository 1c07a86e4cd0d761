/*
 * Carries out what a person does in the application with AI changes: undoing, keeping, approving,
 * declining and filing suggestions, along with recovering change sets and refreshing the read
 * service. An action that writes asks userWriter() for the write service and a context, starts
 * work that answers with a future, and puts failures or a summary in the change center's message.
 * The sets busyChangesets_ and approving_ and the flag undoingLast_ record running work, so a
 * repeated request returns a ready future at once. Undo, keep and filing run through installed
 * function objects, which must be set before those actions can do their work.
 */
#include "ai/quorvel_mcp_app_coordinator.h"

#include "ai/access/ai_visible_boards.h"
#include "ai/access/ai_workspace_identity.h"
#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_store.h"
#include "ai/changes/ai_support.h"
#include "ai/write/write_continuation.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "inbox/inbox_model.h"
#include "platform/clock.h"
#include "platform/main_thread.h"
#include "platform/uuid_text.h"
#include "store/board_session_registry.h"
#include "workspace/workspace_store.h"

#include <QPromise>
#include <QScopeGuard>

#include <utility>

namespace quorvel {

namespace {

// Thrown where an installed operation is empty. Callers throw it inside the try that turns
// exceptions into a failed future, so it reaches the user the same way as a failure of the
// operation itself.
[[noreturn]] void userActionUnavailable()
{
    throw QuorvelMCPFailure(QStringLiteral("TOOL_UNAVAILABLE"), QStringLiteral("This tool is not available in this version of Quorvel yet."));
}

// The fallback covers a summary that is absent or is not a string. An empty string counts as a
// summary and is returned as it is.
QString userActionSummary(const QuorvelMCPResponse& reply, const QString& fallback)
{
    const auto it = reply.payload.find(QStringLiteral("summary"));
    return it != reply.payload.end() && it->second.isString() ? it->second.toString() : fallback;
}

// Marks one running user action in `running` for as long as it lives, and
// tells the views when it starts and ends.
template <typename Set, typename Key>
class RunningAction {
public:
    // The key goes in before the signal, so a view that reads the set while handling changed()
    // already finds the action running. Callers check that the key is absent first: a set holds it
    // once, so with two marks on one key the first to end would clear it for both.
    RunningAction(QuorvelMCPAppCoordinator& coordinator, Set& running, Key key)
        : coordinator_(&coordinator)
        , running_(running)
        , key_(std::move(key))
    {
        running_.insert(key_);
        Q_EMIT coordinator.changed();
    }
    // An action may outlive its coordinator (the application closing while
    // it waits): the set is then gone with it.
    ~RunningAction()
    {
        if (!coordinator_)
            return; // the set went with it
        // Removal comes before the signal for the same reason as in the constructor: views must
        // read the new state.
        running_.remove(key_);
        Q_EMIT coordinator_->changed();
    }
    // A copy would remove the key when it died, while the action was still running. Callers share
    // one instance through a shared_ptr instead.
    RunningAction(const RunningAction&) = delete;
    RunningAction& operator=(const RunningAction&) = delete;

private:
    QPointer<QuorvelMCPAppCoordinator> coordinator_;
    // A reference into the coordinator, valid only as long as the coordinator lives, so
    // coordinator_ has to be tested before it is touched.
    Set& running_;
    Key key_;
};

} // namespace

void QuorvelMCPAppCoordinator::setChangeOperations(RevertOperation revert, KeepOperation keep, FilingOperation filing)
{
    // An operation left empty keeps the one installed, so each subsystem
    // installs its own without undoing the others'.
    if (revert)
        revert_ = std::move(revert);
    if (keep)
        keep_ = std::move(keep);
    if (filing)
        filing_ = std::move(filing);
}

// Installs the write service's own undo and keep, and leaves filing_ as it is.
void QuorvelMCPAppCoordinator::installUndoAndKeep()
{
    revert_ = [](QuorvelWriteService& writer, const QUuid& changeset, const std::optional<QSet<QUuid>>& ops, const Context& context) {
        // Translates the service's result into the coordinator's RevertResult. The skipped reasons
        // are carried over because the undo messages quote the first of them.
        return continuedOnMainThread(writer.revertThen(changeset, ops, context), [](const QuorvelWriteService::Reverted& reverted) {
            return RevertResult{int(reverted.restored), reverted.skipped};
        });
    };
    keep_ = [](QuorvelWriteService& writer, const QUuid& changeset, const Context& context) { return writer.keepThen(changeset, context); };
}

void QuorvelMCPAppCoordinator::setFilingOperation(FilingOperation filing)
{
    // Unlike setChangeOperations(), an empty function is stored too: it removes the filing
    // operation, and fileSuggestions() then reports the tool as unavailable.
    filing_ = std::move(filing);
}

// Rethrows the stored exception to find its type, so the pointer must not be null. A
// QuorvelMCPFailure gives its own message, another standard exception its what() text read as
// UTF-8.
std::optional<QString> QuorvelMCPAppCoordinator::failureMessage(const std::exception_ptr& failure) const
{
    try {
        std::rethrow_exception(failure);
    } catch (const QuorvelMCPFailure& error) {
        return error.message;
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

void QuorvelMCPAppCoordinator::setMessage(const std::optional<QString>& message)
{
    center_->setMessage(message);
}

// Callers that arrive during a pass get the future of that same pass. Standard exceptions from the
// recovery are reported through aiIgnoreFailure() and not passed on, so the future tells when the
// pass ended, not whether it succeeded.
QFuture<void> QuorvelMCPAppCoordinator::recoverChangeSets()
{
    if (!workspace_ || workspace_->workspaceURL().isEmpty())
        return QtFuture::makeReadyFuture();
    // One pass at a time: two would lease the same boards.
    if (changeSetRecovery_.isValid() && !changeSetRecovery_.isFinished())
        return changeSetRecovery_;
    QPointer<QuorvelMCPAppCoordinator> self(this);
    const QString path = workspace_->workspaceURL();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Stored before any waiting begins, so that a call made while the Waiting Room is still
    // starting already finds the pass under way.
    changeSetRecovery_ = promise->future();
    // The Waiting Room's own recovery first, where its model runs (the
    // window starts it): the change sets then read the moves' final states
    // from its journal. The pass runs once, even should its continuation be
    // called again while it waits on the boards.
    auto started = std::make_shared<bool>(false);
    InboxModel* waitingRoom = InboxModel::find(*workspace_);
    // The continuation takes the future itself rather than its value, which lets it run even if
    // the Waiting Room failed to start.
    settledOnMainThread(waitingRoom ? waitingRoom->start() : QtFuture::makeReadyFuture()).then(this, [self, path, promise, started](QFuture<void>) {
        if (std::exchange(*started, true))
            return;
        // Ends the promise on every early return and on a throw, so that nobody waits forever and
        // a later pass is not held up. Once the recovery's future is in hand, its settled handler
        // takes over this duty.
        auto finish = qScopeGuard([&] { promise->finish(); });
        // The user may have closed the workspace or opened another during the wait. Comparing with
        // the path noted at the start keeps the pass from running on a workspace it was not asked
        // for.
        if (!self || !self->workspace_ || self->workspace_->workspaceURL() != path)
            return;
        try {
            const auto [writer, context] = self->userWriter();
            // userWriter() hands out a plain pointer, so a copy of writer_ travels with the
            // handler to keep the service alive until the recovery has settled.
            const auto keepAlive = self->writer_;
            QFuture<void> recovered = writer->recoverChangeSetsThen(context);
            // Dismissed only after recoverChangeSetsThen() has returned. Had it thrown, the guard
            // would still finish the promise.
            finish.dismiss();
            whenSettledOnMainThread(recovered, [promise, keepAlive](const QFuture<void>& done) {
                try {
                    settledResult(done);
                } catch (const AIAwaitCancelled&) {
                } catch (const std::exception& error) {
                    aiIgnoreFailure("finishing the AI change sets an earlier run left", error);
                }
                promise->finish();
            });
        } catch (const AIAwaitCancelled&) {
        } catch (const std::exception& error) {
            aiIgnoreFailure("finishing the AI change sets an earlier run left", error);
        }
    });
    return changeSetRecovery_;
}

// Prepares a write made by the user in person, or throws APP_UNAVAILABLE when no workspace is
// open. The pointer does not own the service, so a caller that waits must also hold a copy of
// writer_.
std::pair<QuorvelWriteService*, QuorvelMCPAppCoordinator::Context> QuorvelMCPAppCoordinator::userWriter()
{
    if (!workspace_ || workspace_->workspaceURL().isEmpty())
        throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), QStringLiteral("Open a workspace first."));
    // Refreshing comes first because the index, the boards and the projects below are all taken
    // from the workspace's state.
    workspace_->refresh();
    const auto index = ensureIndex();
    QuorvelWriteService& writer = ensureWriter(index);
    Context context;
    context.level = AIAccessLevel::EditWithUndo;
    context.readable = workspace_->referenceContainers();
    context.projects = workspace_->projects();
    // Derived from readable, which must be filled by now: the user may write to each board in that
    // list, without regard to what the AI grant covers.
    context.writable = aiBoardIDs(context.readable);
    context.workspaceTitle = aiWorkspaceTitle(workspace_->workspaceURL());
    // The context never lapses while the action waits, since this check answers true every time.
    context.isCurrent = [] { return true; };
    context.userInitiated = true;
    return {&writer, context};
}

// The context for applying an AI proposal, or nothing when no workspace is open. It differs from
// userWriter(), whose context lists all the workspace's reference containers.
std::optional<QuorvelMCPAppCoordinator::Context> QuorvelMCPAppCoordinator::aiContext()
{
    if (!workspace_ || workspace_->workspaceURL().isEmpty())
        return std::nullopt;
    // The same boards an AI request would see: a proposal approved in the
    // application must not reach a board the grant keeps from AI tools.
    Context context = grantContext(grantedWorkspace(workspace_->workspaceURL()));
    context.isCurrent = [] { return true; };
    return context;
}

// Works in two waits: first the granted boards' stores, then the configuration of the read
// service. A standard exception in either is reported through aiIgnoreFailure() and goes no
// further, so approving and accepting carry on after a failed refresh.
QFuture<void> QuorvelMCPAppCoordinator::refreshIndex()
{
    // Taken once, so that both waits deal with the service that was current at the start even if
    // service_ changes meanwhile.
    const auto service = service_;
    if (!workspace_ || !service)
        return QtFuture::makeReadyFuture();
    const GrantedWorkspace granted = grantedWorkspace(workspace_->workspaceURL());
    QFuture<QHash<QUuid, std::shared_ptr<BoardStore>>> stores;
    try {
        stores = grantedStores(granted);
    } catch (...) {
        // An exception thrown right away becomes a failed future, so the continuation below is the
        // one place that handles both kinds of failure.
        stores = QtFuture::makeExceptionalFuture<QHash<QUuid, std::shared_ptr<BoardStore>>>(std::current_exception());
    }
    QPointer<QuorvelMCPAppCoordinator> self(this);
    return continuedWhenSettled(std::move(stores), [self, service, granted](const QFuture<QHash<QUuid, std::shared_ptr<BoardStore>>>& settled) {
        // Stays empty if the stores could not be collected. The service is then still configured,
        // with no open boards, rather than left on its earlier configuration.
        QHash<QUuid, std::shared_ptr<BoardStore>> open;
        try {
            open = settledResult(settled);
        } catch (const std::exception& error) {
            aiIgnoreFailure("collecting the open boards for the read service", error);
        }
        QFuture<void> configured;
        try {
            if (!self)
                return QtFuture::makeReadyFuture();
            configured = service->configure(self->readConfiguration(granted, open, {}));
        } catch (...) {
            configured = QtFuture::makeExceptionalFuture(std::current_exception());
        }
        return continuedWhenSettled(std::move(configured), [](const QFuture<void>& done) {
            try {
                settledResult(done);
            } catch (const std::exception& error) {
                aiIgnoreFailure("refreshing the read service", error);
            }
        });
    });
}

// Passes no list of operations, so the undo is not narrowed to some of them. If anything was
// skipped, the message gives the first reason and leaves out the count. Otherwise one restored
// change reads "Undid 1 AI change." and three read "Undid 3 AI changes."
QFuture<void> QuorvelMCPAppCoordinator::undoChangeset(const QUuid& changeset)
{
    return undoUserChange(changeset, std::nullopt, [](const RevertResult& result) {
        if (!result.skipped.isEmpty())
            return QStringLiteral("Undid what could be undone. ") + result.skipped.first();
        return QStringLiteral("Undid ") + QString::number(result.restored) + QStringLiteral(" AI change")
            + (result.restored == 1 ? QString() : QStringLiteral("s")) + u'.';
    });
}

// Undoes only the operations given. They become a set, so repeats and their order in the list have
// no effect.
QFuture<void> QuorvelMCPAppCoordinator::undoOps(const QUuid& changeset, const QList<QUuid>& ops)
{
    return undoUserChange(changeset, QSet<QUuid>(ops.begin(), ops.end()), [](const RevertResult& result) {
        return result.skipped.isEmpty() ? QStringLiteral("Undid the last AI change.") : result.skipped.first();
    });
}

// Common ending of undo and keep. Once the work settles, done receives the coordinator and the
// settled future, and whatever it throws becomes the message. That is why the callbacks call
// settledResult() even when they need no value: it raises the failure of the work. The returned
// future carries no failure.
template <typename T, typename F>
QFuture<void> QuorvelMCPAppCoordinator::userActionEnded(QFuture<T> work, F done)
{
    // The write service lives until the action ends.
    const auto keepAlive = writer_;
    QPointer<QuorvelMCPAppCoordinator> self(this);
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> ended = promise->future();
    promise->start();
    // Held in an optional so the callback can be destroyed at a chosen moment. Its captured
    // RunningAction is let go before the promise finishes, so that code waiting on the future does
    // not still find the change set marked busy.
    auto held = std::make_shared<std::optional<F>>(std::move(done));
    whenSettledOnMainThread(std::move(work), [self, keepAlive, promise, held](const QFuture<T>& settled) {
        // With the coordinator gone there is nobody to show a message to, but the promise is still
        // finished below.
        if (self) {
            try {
                (**held)(*self, settled);
            } catch (...) {
                self->setMessage(self->failureMessage(std::current_exception()));
            }
        }
        held->reset(); // what the action holds goes before it is said to have ended
        promise->finish();
    });
    return ended;
}

// Shared by undoChangeset() and undoOps(), which differ in the operations they name and in how
// they word the result.
QFuture<void> QuorvelMCPAppCoordinator::undoUserChange(const QUuid& changeset, const std::optional<QSet<QUuid>>& ops,
                                                       std::function<QString(const RevertResult&)> message)
{
    // keepChangeset() uses the same set, so one change set cannot be undone and kept at the same
    // time. The refused request sets no message.
    if (busyChangesets_.contains(changeset))
        return QtFuture::makeReadyFuture();
    // Created before the work starts and captured by the callback below, which keeps the change
    // set marked until the undo has settled.
    auto running = std::make_shared<RunningAction<QSet<QUuid>, QUuid>>(*this, busyChangesets_, changeset);
    QFuture<RevertResult> reverted;
    try {
        // Comes before the test of revert_, so with no workspace open the user is told to open
        // one, whatever is installed.
        auto [writer, context] = userWriter();
        if (!revert_)
            userActionUnavailable();
        reverted = revert_(*writer, changeset, ops, context);
    } catch (...) {
        reverted = QtFuture::makeExceptionalFuture<RevertResult>(std::current_exception());
    }
    return userActionEnded(reverted, [running, message = std::move(message)](QuorvelMCPAppCoordinator& self, const QFuture<RevertResult>& done) {
        self.setMessage(message(settledResult(done)));
    });
}

// The order of changesets() decides which set is the last: the first one found Open or Reverting
// is taken, and the loop ends there. If that set is already busy, undoChangeset() returns at once
// and no other set is tried.
QFuture<void> QuorvelMCPAppCoordinator::undoLastChangeset()
{
    if (undoingLast_)
        return QtFuture::makeReadyFuture();
    // A kept set is the user's own now: only open sets are undone from here.
    for (const AIChangeSet& set : center_->changesets()) {
        if (set.status == AIChangeSet::Status::Open || set.status == AIChangeSet::Status::Reverting) {
            // Raised before the undo starts and lowered when it settles, with changed() sent each
            // time so views can follow it. A second call in between does nothing.
            undoingLast_ = true;
            Q_EMIT changed();
            const QUuid id = set.id; // the reload during the undo replaces the list
            QPointer<QuorvelMCPAppCoordinator> self(this);
            auto promise = std::make_shared<QPromise<void>>();
            QFuture<void> ended = promise->future();
            promise->start();
            whenSettledOnMainThread(undoChangeset(id), [self, promise](const QFuture<void>&) {
                if (self) {
                    self->undoingLast_ = false;
                    Q_EMIT self->changed();
                }
                promise->finish();
            });
            return ended;
        }
    }
    return QtFuture::makeReadyFuture();
}

// Success sets no message, while a failure does. The running mark is handled as in
// undoUserChange().
QFuture<void> QuorvelMCPAppCoordinator::keepChangeset(const QUuid& changeset)
{
    if (busyChangesets_.contains(changeset))
        return QtFuture::makeReadyFuture();
    auto running = std::make_shared<RunningAction<QSet<QUuid>, QUuid>>(*this, busyChangesets_, changeset);
    QFuture<void> kept;
    try {
        auto [writer, context] = userWriter();
        if (!keep_)
            userActionUnavailable();
        kept = keep_(*writer, changeset, context);
    } catch (...) {
        kept = QtFuture::makeExceptionalFuture<void>(std::current_exception());
    }
    return userActionEnded(kept, [running](QuorvelMCPAppCoordinator&, const QFuture<void>& done) { settledResult(done); });
}

// Applies a proposal in a fixed order: refresh the read service, make sure of the writer, check
// that AI access is on, build the grant's context, then approve. The proposal stays in approving_
// from the call until the reply, so a second click is ignored.
QFuture<void> QuorvelMCPAppCoordinator::approveProposal(const QString& proposalID)
{
    if (approving_.contains(proposalID))
        return QtFuture::makeReadyFuture();
    auto running = std::make_shared<RunningAction<QSet<QString>, QString>>(*this, approving_, proposalID);
    QPointer<QuorvelMCPAppCoordinator> self(this);
    return continuedOnMainThread(refreshIndex(), [self, running, proposalID]() -> QFuture<void> {
        if (!self)
            return QtFuture::makeReadyFuture();
        try {
            // Called for its effect alone. The context it returns is the user's own and is
            // dropped, because the approval must run under aiContext().
            self->userWriter(); // the writer the approval runs on
        } catch (...) {
            self->setMessage(self->failureMessage(std::current_exception()));
            return QtFuture::makeReadyFuture();
        }
        // The approved call runs under the grant, which lets nothing through
        // while AI access is off.
        if (!self->enabled()) {
            self->setMessage(QStringLiteral("Turn AI access on to apply this change."));
            return QtFuture::makeReadyFuture();
        }
        const auto context = self->aiContext();
        if (!context)
            return QtFuture::makeReadyFuture();
        // The running mark is captured again here, since the outer continuation ends as soon as it
        // has returned this future.
        return continuedOnMainThread(
            QuorvelWriteService::approveThen(self->writer_, proposalID, QuorvelWriteService::ApprovalChannel::App, *context, std::nullopt),
            [self, running](const QuorvelMCPResponse& reply) {
                if (!self)
                    return;
                // A refused or failed approval arrives as an ordinary reply with isError set, so
                // it is told apart here and not in a catch. The text then comes from "message"
                // instead of "summary".
                if (reply.isError) {
                    const auto it = reply.payload.find(QStringLiteral("message"));
                    self->setMessage(it != reply.payload.end() && it->second.isString() ? it->second.toString()
                                                                                       : QStringLiteral("Could not apply the change."));
                } else {
                    self->setMessage(userActionSummary(reply, QStringLiteral("Approved.")));
                }
            });
    });
}

// Finishes within the call, so it needs no running mark. Only a failure sets a message.
void QuorvelMCPAppCoordinator::declineProposal(const QString& proposalID)
{
    try {
        userWriter().first->decline(proposalID);
    } catch (...) {
        setMessage(failureMessage(std::current_exception()));
    }
}

// Refreshes the read service before filing. The list and the board are copied into the
// continuation because the caller's references may be gone by then.
QFuture<void> QuorvelMCPAppCoordinator::acceptSuggestions(const QList<QUuid>& elements, const std::optional<BoardInfo>& overrideBoard)
{
    QPointer<QuorvelMCPAppCoordinator> self(this);
    return continuedOnMainThread(refreshIndex(), [self, elements, overrideBoard]() -> QFuture<void> {
        if (!self)
            return QtFuture::makeReadyFuture();
        return self->fileSuggestions(elements, overrideBoard);
    });
}

// Turns the elements into filing assignments, saves a new change set for them, and hands both to
// the filing operation. Without an inbox or any remaining suggestion it returns before anything is
// saved.
QFuture<void> QuorvelMCPAppCoordinator::fileSuggestions(const QList<QUuid>& elements, const std::optional<BoardInfo>& overrideBoard)
{
    QuorvelWriteService* writer = nullptr;
    Context context;
    try {
        std::tie(writer, context) = userWriter();
    } catch (...) {
        setMessage(failureMessage(std::current_exception()));
        return QtFuture::makeReadyFuture();
    }
    if (!workspace_ || !workspace_->inbox())
        return QtFuture::makeReadyFuture();
    const BoardInfo inbox = *workspace_->inbox();
    QList<AISuggestion> open;
    for (const QUuid& element : elements) {
        // An element whose suggestion has gone since the view was drawn is passed over, and the
        // others are still filed.
        if (const auto suggestion = center_->suggestion(element))
            open.append(*suggestion);
    }
    if (open.isEmpty())
        return QtFuture::makeReadyFuture();

    QList<FilingAssignment> assignments;
    for (const AISuggestion& suggestion : open) {
        FilingAssignment assignment;
        assignment.element = suggestion.elementID;
        // The reference has the form inbox id, colon, element id, naming the item by the place it
        // is filed from.
        assignment.ref = uuidText(inbox.id) + u':' + uuidText(suggestion.elementID);
        // A board picked by the user replaces the suggested board, new board title and section
        // together. The suggested labels are kept either way.
        if (overrideBoard) {
            assignment.board = overrideBoard;
        } else {
            // The suggested board is looked up among the readable ones. If it is not there, the
            // assignment goes on without a board.
            for (const BoardInfo& board : context.readable) {
                if (suggestion.boardID && board.id == *suggestion.boardID)
                    assignment.board = board;
            }
            assignment.newBoard = suggestion.newBoardTitle;
            assignment.section = suggestion.section;
        }
        assignment.labels = suggestion.labels;
        assignments.append(assignment);
    }

    const QuorvelMCPRequest request{QStringLiteral("quorvel_file_waiting_room"), {}, QStringLiteral("ui"), QStringLiteral("You"), std::nullopt};
    // Counts the suggestions found, not the elements passed in: five elements with three
    // suggestions left give "Accepted 3 suggestions".
    const QString title = open.size() == 1 ? QStringLiteral("Accepted a suggestion")
                                           : QStringLiteral("Accepted ") + QString::number(open.size()) + QStringLiteral(" suggestions");
    AIChangeSet set;
    set.id = makeUuid();
    set.client = QStringLiteral("You");
    set.owner = QStringLiteral("ui");
    set.title = title;
    set.createdAt = set.updatedAt = clock_->now();
    const std::shared_ptr<QuorvelWriteService> keepAlive = writer_;
    QPointer<QuorvelMCPAppCoordinator> self(this);
    try {
        AIChangeStore* store = center_->store();
        if (!store)
            throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), QuorvelWriteService::journalUnavailableMessage());
        // Saved before the filing starts, so the set is already in the store while the operation
        // works with it. The failure path below therefore has to deal with a set that may have
        // stayed empty.
        store->save(set);
        // The call lives until the filing has answered.
        auto call = std::make_shared<QuorvelWriteService::Call>(QuorvelWriteService::Call{
            request, QuorvelMCPArguments(JsonObject{}, QStringLiteral("quorvel_get_changes")), context, std::nullopt, set});
        QFuture<QuorvelMCPResponse> filed;
        // This inner try turns an immediate throw into a failed future, so that it too passes
        // through the discard below. The outer catch would only show the message and leave the
        // saved set behind.
        try {
            if (!filing_)
                userActionUnavailable();
            filed = filing_(*writer, *call, inbox, assignments);
        } catch (...) {
            filed = QtFuture::makeExceptionalFuture<QuorvelMCPResponse>(std::current_exception());
        }
        return continuedWhenSettled(std::move(filed), [self, keepAlive, call](const QFuture<QuorvelMCPResponse>& settled) {
            if (!self)
                return;
            try {
                const QuorvelMCPResponse reply = settledResult(settled);
                // The filing may have changed the store, so the center reads it again before the
                // message is shown.
                self->center_->reload();
                const QString summary = userActionSummary(reply, QString());
                // An empty summary becomes no message at all, instead of a blank one.
                self->setMessage(summary.isEmpty() ? std::nullopt : std::optional<QString>(summary));
            } catch (...) {
                // Uses the kept writer, not writer_, which may have changed during the wait.
                keepAlive->discardIfEmpty(call->changeset);
                self->center_->reload();
                self->setMessage(self->failureMessage(std::current_exception()));
            }
        });
    } catch (...) {
        setMessage(failureMessage(std::current_exception()));
    }
    return QtFuture::makeReadyFuture();
}

} // namespace quorvel
