/*
 * Runs AI tool calls from admission to recorded reply. A call is first admitted, where a repeated
 * request_key is answered from its stored receipt or refused while the first run is still going;
 * then a change set is opened if the tool needs one, the tool's handler runs, and the reply is
 * recorded. Handlers come in two sorts, those that return a reply at once and those that return a
 * future, and both pass through the same admission, clean-up and recording steps. Exceptions from
 * any of these handlers become failure replies. The change center's store holds the change sets,
 * receipts and proposals, while the set of keys in flight lives only in this object.
 */
#include "ai/write/quorvel_write_service.h"

#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_store.h"
#include "ai/write/ai_client_name.h"
#include "ai/changes/ai_support.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "ai/bridge/quorvel_mcp_tools.h"
#include "ai/collect/remote_fetcher.h"
#include "platform/clock.h"
#include "platform/main_thread.h"
#include "platform/sha256.h"
#include "platform/uuid_text.h"
#include "store/board_session_registry.h"
#include "store/inbox_error.h"
#include "values/canonical_text.h"

#include <QPromise>
#include <QScopeGuard>

namespace quorvel {

namespace {

const QString kWriteBusyMessage = QStringLiteral("Another change to this board is in progress. Retry with the same request_key.");

// Maps an exception to the reply the caller sees. The specific types stand before std::exception
// because the first matching catch wins, and the last clause covers anything thrown that is not a
// standard exception.
QuorvelMCPResponse writeServiceFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const QuorvelMCPFailure& error) {
        return QuorvelMCPResponse::failure(error.code, error.message);
    } catch (const InboxError& error) {
        if (error.which() == InboxError::Case::Busy)
            return QuorvelMCPResponse::failure(QStringLiteral("BUSY"), kWriteBusyMessage);
        if (error.which() == InboxError::Case::Conflict)
            return QuorvelMCPResponse::failure(QStringLiteral("REVISION_CONFLICT"),
                                               QStringLiteral("The board changed while this request ran. Read the board again and retry."));
        return QuorvelMCPResponse::failure(QStringLiteral("WRITE_FAILED"),
                                           QStringLiteral("Quorvel could not complete the change; nothing was changed. ") + error.message());
    } catch (const AIPartialWriteError& error) {
        // Some boards did change here, so the reply lists them instead of claiming nothing
        // happened. Changed and unrecorded boards are kept apart in the payload.
        JsonArray changed;
        for (const QUuid& id : error.changedBoards)
            changed.emplace_back(uuidText(id));
        JsonArray unrecorded;
        for (const QUuid& id : error.unrecordedBoards)
            unrecorded.emplace_back(uuidText(id));
        QString message = QStringLiteral("Quorvel changed some boards before it had to stop: ") + error.reason;
        // Undo is offered only when there is a change set id to undo by; otherwise the caller is
        // told to read the boards again.
        message += error.changesetID ? QStringLiteral(" Undo them with quorvel_undo_changes and this changeset_id, or read the boards again.")
                                     : QStringLiteral(" Read the boards again before retrying.");
        QuorvelMCPResponse reply = QuorvelMCPResponse::failure(QStringLiteral("PARTIALLY_APPLIED"), message);
        reply.payload.insert_or_assign(QStringLiteral("changed_boards"), changed);
        reply.payload.insert_or_assign(QStringLiteral("unrecorded_boards"), unrecorded);
        if (error.changesetID)
            reply.payload.insert_or_assign(QStringLiteral("changeset_id"), uuidText(*error.changesetID));
        return reply;
    } catch (const std::exception& error) {
        return QuorvelMCPResponse::failure(QStringLiteral("WRITE_FAILED"),
                                           QStringLiteral("Quorvel could not complete the change; nothing was changed. ")
                                               + QString::fromUtf8(error.what()));
    } catch (...) {
        return QuorvelMCPResponse::failure(QStringLiteral("WRITE_FAILED"),
                                           QStringLiteral("Quorvel could not complete the change; nothing was changed. "));
    }
}

// Gives an empty string when the status is missing or is not text, so callers can compare it
// without checking first.
QString writeServiceStatus(const QuorvelMCPResponse& reply)
{
    const JsonValue& status = reply.payload.count(QStringLiteral("status")) ? reply.payload.at(QStringLiteral("status")) : JsonValue();
    return status.isString() ? status.toString() : QString();
}

QuorvelMCPResponse writeServiceUnavailable()
{
    return QuorvelMCPResponse::failure(QStringLiteral("TOOL_UNAVAILABLE"),
                                       QStringLiteral("This tool is not available in this version of Quorvel yet."));
}

} // namespace

// ---- Call and edits ----

bool QuorvelWriteService::Call::dryRun() const
{
    // Only a JSON true counts. A missing value, or the text "true", makes this an ordinary call.
    const auto it = args.values().find(QStringLiteral("dry_run"));
    return it != args.values().end() && it->second.isBool() && it->second.toBool();
}

QString QuorvelWriteService::Call::clientName() const
{
    return aiClientDisplayName(request.client);
}

// Indexes the elements by id. If an id occurs twice the first one is kept, which is also the one
// replace overwrites.
QHash<QUuid, CanvasElement> QuorvelWriteService::BoardEdit::dictionary() const
{
    QHash<QUuid, CanvasElement> map;
    map.reserve(elements.size());
    for (const CanvasElement& element : elements) {
        if (!map.contains(element.id))
            map.insert(element.id, element);
    }
    return map;
}

// Gives a z index one above the highest in use. The first element sets the starting value, so
// negative indexes work: -5 and -3 give -2, where starting from 0 would give 1. An empty board
// gives 1.
qint64 QuorvelWriteService::BoardEdit::nextZ() const
{
    qint64 highest = 0;
    bool any = false;
    for (const CanvasElement& element : elements) {
        highest = any ? std::max(highest, element.zIndex) : element.zIndex;
        any = true;
    }
    return highest + 1;
}

// Swaps in the new version at the same position in the list. An element whose id is not there is
// ignored, not appended.
void QuorvelWriteService::BoardEdit::replace(const CanvasElement& element)
{
    for (CanvasElement& current : elements) {
        if (current.id == element.id) {
            current = element;
            return;
        }
    }
}

// ---- Service ----

QuorvelWriteService::QuorvelWriteService(WorkspaceStore* workspace, std::shared_ptr<ReferenceIndex> index, QString workspaceKey,
                                         Services services, QObject* parent)
    : QObject(parent)
    , workspace_(workspace)
    , index_(std::move(index))
    , workspaceKey_(std::move(workspaceKey))
    , registry_(services.registry ? services.registry : &BoardSessionRegistry::shared())
    , center_(services.center ? services.center : &AIChangeCenter::shared())
    , liveWrites_(services.liveWrites)
    , clock_(services.clock ? services.clock : Clock::system())
    , afterWrite_(services.afterWrite)
    , fetcher_(RemoteFetcher::shared())
    , shared_(std::make_shared<QuorvelWriteContext>())
{
    // The shared context gets the collaborators after their defaults were filled in, so work
    // holding it uses the same registry, center and clock as this service.
    shared_->workspace = workspace_;
    shared_->index = index_;
    shared_->workspaceKey = workspaceKey_;
    shared_->registry = registry_;
    shared_->center = center_;
    shared_->liveWrites = liveWrites_;
    shared_->clock = clock_;
    shared_->afterWrite = afterWrite_;
    for (const QString& tool : readTools())
        handlers_.insert(tool, [](QuorvelWriteService&, Call&) { return writeServiceUnavailable(); });
    for (const QString& tool : mutatingTools()) {
        // Approval gets no entry because executeThen routes it away before the handler tables are
        // consulted.
        if (tool != u"__approve_proposal")
            handlers_.insert(tool, [](QuorvelWriteService&, Call&) { return writeServiceUnavailable(); });
    }
    // The board tools built so far.
    setContinuedHandler(QStringLiteral("quorvel_collect_from_url"), &QuorvelWriteService::collectThen);
    // What a change set that can still be undone removed keeps its rows (and
    // their analysis) in the boards' saves until the set can no longer be.
    const auto retain = [registry = registry_, center = center_] {
        registry->retainElements(QStringLiteral("ai-change-sets"), center->undoableRemovals());
    };
    connect(center_, &AIChangeCenter::changed, this, retain);
    // The signal reports only later changes; this first run covers the change sets that can
    // already be undone when the service is built.
    retain();
}

QuorvelWriteService::~QuorvelWriteService() = default;

const QSet<QString>& QuorvelWriteService::readTools()
{
    static const QSet<QString> tools{QStringLiteral("quorvel_get_board"), QStringLiteral("quorvel_render_board"),
                                     QStringLiteral("quorvel_list_waiting_room"), QStringLiteral("quorvel_get_changes")};
    return tools;
}

const QSet<QString>& QuorvelWriteService::mutatingTools()
{
    return QuorvelMCPTools::mutatingNames();
}

// Installs a handler that answers at once. The continued entry has to go, since executeThen looks
// in that table first and would otherwise keep using the old handler.
void QuorvelWriteService::setHandler(const QString& tool, Handler handler)
{
    continued_.remove(tool);
    handlers_.insert(tool, std::move(handler));
}

QString QuorvelWriteService::journalUnavailableMessage()
{
    return QStringLiteral("Quorvel's AI change journal is unavailable. Reopen the workspace and retry.");
}

// Fingerprints the arguments so that a reused request_key can be told apart from a true retry. The
// key itself and show_in_app are left out: a retry that differs only in whether to show the board
// still matches, while a change to any other argument does not.
QString QuorvelWriteService::payloadHash(const JsonObject& arguments)
{
    JsonObject hashed = arguments;
    hashed.erase(QStringLiteral("request_key"));
    hashed.erase(QStringLiteral("show_in_app"));
    QByteArray bytes;
    try {
        bytes = JsonValue(hashed).serialize();
    } catch (const JsonValueError&) {
        bytes.clear(); // the digest of empty data, as for any argument set that has no JSON form
    }
    return sha256Hex(bytes);
}

// Names a new change set when the call gives no title. A board creation uses the board's own
// title, so title "Moods" gives "Board: Moods"; tools not in the table below fall back to "Added
// references".
QString QuorvelWriteService::defaultTitle(const Call& call)
{
    const QString& tool = call.request.name;
    if (tool == u"quorvel_create_board") {
        const auto it = call.request.arguments.find(QStringLiteral("title"));
        return QStringLiteral("Board: ")
            + (it != call.request.arguments.end() && it->second.isString() ? it->second.toString() : QStringLiteral("Untitled"));
    }
    static const QHash<QString, QString> titles{
        {QStringLiteral("quorvel_file_waiting_room"), QStringLiteral("Sorted the Waiting Room")},
        {QStringLiteral("quorvel_arrange_board"), QStringLiteral("Arranged a board")},
        {QStringLiteral("quorvel_annotate_references"), QStringLiteral("Added notes")},
        {QStringLiteral("quorvel_update_references"), QStringLiteral("Labelled references")},
        {QStringLiteral("quorvel_remove_references"), QStringLiteral("Removed references")}};
    return titles.value(tool, QStringLiteral("Added references"));
}

// Removes a change set that was opened for a call but ended up holding nothing. It must be open,
// have no counts, no journal entries and no pending proposal pointing to it. Failures are
// swallowed because this is clean-up and must not replace the call's own reply.
void QuorvelWriteService::discardIfEmpty(const std::optional<AIChangeSet>& set)
{
    AIChangeStore* store = center_->store();
    if (!set || set->status != AIChangeSet::Status::Open || !set->counts.isEmpty() || !store)
        return;
    try {
        // Entries that cannot be read count as content too, since they show that something was
        // written under this set.
        const AIChangeStore::JournalOps journal = store->journalOps(set->id);
        if (!journal.ops.isEmpty() || !journal.unreadable.isEmpty())
            return;
    } catch (const std::exception&) {
        return; // without knowing its ops the set is kept
    }
    try {
        // A pending proposal may be approved later, and changesetFor will then look for this set.
        for (const AIProposal& proposal : store->proposals()) {
            if (proposal.changesetID == set->id && proposal.state == AIProposal::State::Pending)
                return;
        }
    } catch (const std::exception& error) {
        aiIgnoreFailure("reading proposals before discarding an empty change set", error);
    }
    try {
        store->deleteChangeset(set->id);
    } catch (const std::exception& error) {
        aiIgnoreFailure("discarding an empty change set", error);
    }
}

// Runs a call to its end before returning. Tools registered only as continued are absent from the
// table used here, so those have to go through executeThen.
QuorvelMCPResponse QuorvelWriteService::executeNow(const QuorvelMCPRequest& request, const Context& context,
                                                   const std::optional<AIProposal>& approved)
{
    std::optional<Call> call;
    std::optional<QString> receiptKey;
    QString hash;
    if (auto settled = admit(request, context, approved, call, receiptKey, hash))
        return *settled;
    return executeCall(*call, receiptKey, hash);
}

// Decides whether a call may run. A returned reply is final, either a replay or a refusal; nullopt
// means the caller should go on, with call filled in and, for a mutating tool that was given a
// request_key, receiptKey and hash as well.
std::optional<QuorvelMCPResponse> QuorvelWriteService::admit(const QuorvelMCPRequest& request, const Context& context,
                                                             const std::optional<AIProposal>& approved, std::optional<Call>& call,
                                                             std::optional<QString>& receiptKey, QString& hash)
{
    try {
        // Built inside the try so that arguments which fail to parse become a failure reply. In
        // that case call stays empty.
        call.emplace(Call{request, QuorvelMCPArguments(request.arguments, request.name), context, approved, std::nullopt});
        if (mutatingTools().contains(request.name)) {
            if (const auto key = call->args.string(QStringLiteral("request_key"))) {
                // The tool name is part of the key, so the same request_key used with two tools
                // makes two separate receipts.
                receiptKey = request.name + u':' + *key;
                hash = payloadHash(request.arguments);
                // An approved run skips the lookup. Its key may already hold the APPROVAL_REQUIRED
                // reply that recordCall stored, and replaying that would keep the approved work
                // from running.
                if (!approved) {
                    AIChangeStore* store = center_->store();
                    if (!store)
                        throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), journalUnavailableMessage());
                    if (const auto receipt = store->receipt(*receiptKey)) {
                        // Same key and same fingerprint replays the stored reply, marked as
                        // replayed; same key with another fingerprint is refused, since the old
                        // reply would not describe the new request.
                        if (receipt->first != hash)
                            throw QuorvelMCPFailure(QStringLiteral("REQUEST_KEY_CONFLICT"),
                                                    QStringLiteral("This request_key was already used with different arguments. "
                                                                   "Use a new request_key for a changed request."));
                        QuorvelMCPResponse replay = receipt->second;
                        replay.payload.insert_or_assign(QStringLiteral("replayed"), true);
                        return replay;
                    }
                }
                // The first run has no receipt yet while it is going, so this set is what stops a
                // quick retry from doing the work twice. It applies to approved calls as well.
                if (inFlight_.contains(*receiptKey))
                    throw QuorvelMCPFailure(QStringLiteral("BUSY"), kWriteBusyMessage);
            }
        }
    } catch (...) {
        QuorvelMCPResponse reply = writeServiceFailure(std::current_exception());
        if (call && call->changeset)
            center_->reload();
        return reply;
    }
    return std::nullopt;
}

void QuorvelWriteService::executeThen(const std::shared_ptr<QuorvelWriteService>& service, const QuorvelMCPRequest& request,
                                      const Context& context, std::function<void(QuorvelMCPResponse)> done)
{
    executeThen(service, request, context, std::nullopt, std::move(done));
}

// Runs a call whose handler may finish later and hands the reply to done exactly once. For tools
// with an immediate handler, or calls settled at admission, done is called before this function
// returns.
void QuorvelWriteService::executeThen(const std::shared_ptr<QuorvelWriteService>& service, const QuorvelMCPRequest& request,
                                      const Context& context, const std::optional<AIProposal>& approved,
                                      std::function<void(QuorvelMCPResponse)> done)
{
    // Approval has its own flow, which yields a future. It bypasses admission and recording here,
    // and a failure in it is turned into a reply before done is called.
    if (request.name == u"__approve_proposal") {
        whenSettledOnMainThread(approvalRequestThen(service, request, context),
                                [done = std::move(done)](const QFuture<QuorvelMCPResponse>& settled) {
                                    QuorvelMCPResponse reply;
                                    try {
                                        reply = settledResult(settled);
                                    } catch (...) {
                                        reply = writeServiceFailure(std::current_exception());
                                    }
                                    done(std::move(reply));
                                });
        return;
    }
    const auto continued = service->continued_.constFind(request.name);
    if (continued == service->continued_.constEnd()) {
        done(service->executeNow(request, context, approved));
        return;
    }
    const ContinuedHandler handler = *continued; // the table may change while the call runs
    // Handlers receive the Call by reference and may still use it after this function has
    // returned, so it lives on the heap and the completion callback holds a share of it.
    struct Running {
        std::optional<Call> call;
        std::optional<QString> receiptKey;
        QString hash;
    };
    auto running = std::make_shared<Running>();
    if (auto settled = service->admit(request, context, approved, running->call, running->receiptKey, running->hash)) {
        done(std::move(*settled));
        return;
    }
    // The key is marked before the handler starts and stays marked until its future settles, which
    // can be long after this function returns.
    if (running->receiptKey)
        service->inFlight_.insert(*running->receiptKey);
    QFuture<QuorvelMCPResponse> answer;
    // Anything thrown while opening the change set or starting the handler is wrapped in a failed
    // future. Early and late failures then take one path below, where the key is released and an
    // empty set discarded.
    try {
        service->openChangeset(*running->call);
        answer = handler(*service, *running->call);
    } catch (...) {
        answer = QtFuture::makeExceptionalFuture<QuorvelMCPResponse>(std::current_exception());
    }
    // The callback holds both the service and the call state, so neither is destroyed while the
    // handler's work is pending.
    whenSettledOnMainThread(answer, [service, running, done = std::move(done)](const QFuture<QuorvelMCPResponse>& settled) {
        Call& call = *running->call;
        QuorvelMCPResponse reply;
        try {
            reply = settledResult(settled);
            service->discardIfRefused(call, reply);
        } catch (...) {
            service->discardIfEmpty(call.changeset);
            reply = writeServiceFailure(std::current_exception());
        }
        // Released after success and failure alike; a key left here would have retries without a
        // receipt answered BUSY from then on.
        if (running->receiptKey)
            service->inFlight_.remove(*running->receiptKey);
        done(service->recordCall(call, running->receiptKey, running->hash, std::move(reply)));
    });
}

// Offers executeThen as a future. The promise is held through a shared pointer because QPromise
// can only be moved, while the std::function passed on must be copyable.
QFuture<QuorvelMCPResponse> QuorvelWriteService::answer(const std::shared_ptr<QuorvelWriteService>& service,
                                                        const QuorvelMCPRequest& request, const Context& context)
{
    auto promise = std::make_shared<QPromise<QuorvelMCPResponse>>();
    QFuture<QuorvelMCPResponse> reply = promise->future();
    promise->start();
    executeThen(service, request, context, [promise](QuorvelMCPResponse answered) {
        promise->addResult(std::move(answered));
        promise->finish();
    });
    return reply;
}

// Installs a handler that answers through a future, the counterpart of setHandler. Each tool sits
// in at most one of the two tables, whichever setter ran last.
void QuorvelWriteService::setContinuedHandler(const QString& tool, ContinuedHandler handler)
{
    handlers_.remove(tool);
    continued_.insert(tool, std::move(handler));
}

// Opens a change set before the handler runs, for tools that write. Collecting from a URL and
// undoing start without one, as do dry runs and read tools, so code further on must allow for a
// call with no change set.
void QuorvelWriteService::openChangeset(Call& call)
{
    const QString& tool = call.request.name;
    if (mutatingTools().contains(tool) && tool != u"quorvel_collect_from_url" && tool != u"quorvel_undo_changes" && !call.dryRun())
        call.changeset = changesetFor(call);
}

void QuorvelWriteService::discardIfRefused(const Call& call, const QuorvelMCPResponse& reply)
{
    const QString status = writeServiceStatus(reply);
    // "nothing_added" is a success that wrote nothing, so it is cleaned up like an error. An error
    // after partial work is no risk to the record: discardIfEmpty keeps any set that has counts or
    // journal entries.
    if (reply.isError || status == u"nothing_added")
        discardIfEmpty(call.changeset);
}

// The immediate counterpart of the continued path in executeThen: mark the key, open the change
// set, run the handler, tidy up, record the reply.
QuorvelMCPResponse QuorvelWriteService::executeCall(Call& call, const std::optional<QString>& receiptKey, const QString& hash)
{
    if (receiptKey)
        inFlight_.insert(*receiptKey);
    // The guard runs when the function is left, after recordCall has produced the return value.
    // The receipt is therefore stored, if one is kept, before the key stops being in flight.
    const auto release = qScopeGuard([&] {
        if (receiptKey)
            inFlight_.remove(*receiptKey);
    });

    QuorvelMCPResponse reply;
    try {
        openChangeset(call);
        reply = dispatch(call);
        discardIfRefused(call, reply);
    } catch (...) {
        // The handler may have thrown after writing, so the set is dropped only if it proves to be
        // empty.
        discardIfEmpty(call.changeset);
        reply = writeServiceFailure(std::current_exception());
    }
    return recordCall(call, receiptKey, hash, std::move(reply));
}

QuorvelMCPResponse QuorvelWriteService::recordCall(const Call& call, const std::optional<QString>& receiptKey, const QString& hash,
                                                   QuorvelMCPResponse reply)
{
    const QString status = writeServiceStatus(reply);
    // An ordinary failure leaves no receipt, so the same key can be tried again. Waiting for
    // approval and partial success are kept although they may be errors: a retry gets the same
    // answer instead of asking twice or repeating the changes already made.
    const bool keepsReceipt = !reply.isError || status == u"APPROVAL_REQUIRED" || status == u"PARTIALLY_APPLIED";
    // Dry runs store nothing, so a preview does not use up the request_key.
    if (receiptKey && !call.dryRun() && keepsReceipt) {
        if (AIChangeStore* store = center_->store()) {
            try {
                store->saveReceipt(*receiptKey, hash, reply, clock_->now());
            } catch (const std::exception& error) {
                // The work is done by now, so a receipt that cannot be saved does not turn the
                // reply into a failure; a later retry just finds nothing to replay.
                aiIgnoreFailure("saving a request receipt", error);
            }
        }
    }
    // What the application shows follows the journal; a read that cannot
    // have written it (get_changes stores the expiry it finds) leaves it be.
    const QString& tool = call.request.name;
    if (mutatingTools().contains(tool) || call.changeset || tool == u"quorvel_get_changes")
        center_->reload();
    return reply;
}

QuorvelMCPResponse QuorvelWriteService::dispatch(Call& call)
{
    const auto it = handlers_.constFind(call.request.name);
    if (it == handlers_.constEnd())
        throw QuorvelMCPFailure(QStringLiteral("UNKNOWN_TOOL"), QStringLiteral("Use a tool from tools/list."));
    const Handler handler = *it; // the table may change while the handler waits
    return handler(*this, call);
}

// Finds the change set a call should write to, or starts one. An id given by the caller comes
// first, then the set of the approved proposal, then a recent open set from the same connection,
// and last a new set.
AIChangeSet QuorvelWriteService::changesetFor(const Call& call)
{
    AIChangeStore* store = center_->store();
    if (!store)
        throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), journalUnavailableMessage());

    if (const auto explicitID = call.args.string(QStringLiteral("changeset_id"))) {
        const auto id = parseUuid(*explicitID);
        // Text that is not an id and an id the store does not know end in the same
        // CHANGESET_NOT_FOUND reply.
        const auto set = id ? store->changeset(*id) : std::nullopt;
        if (!set)
            throw QuorvelMCPFailure(QStringLiteral("CHANGESET_NOT_FOUND"),
                                    QStringLiteral("Unknown changeset_id. Omit it to start a new change set."));
        // An explicit id is strict: a closed set is refused and not silently swapped for another,
        // since the caller expects the work under that id.
        if (set->status != AIChangeSet::Status::Open)
            throw QuorvelMCPFailure(QStringLiteral("CHANGESET_CLOSED"),
                                    QStringLiteral("That change set was kept or undone. Omit changeset_id to start a new one."));
        return *set;
    }

    if (call.approved && call.approved->changesetID) {
        // Unlike an explicit id, a set that was closed or removed while the proposal waited is no
        // error; the search goes on below.
        if (const auto set = store->changeset(*call.approved->changesetID); set && set->status == AIChangeSet::Status::Open)
            return *set;
    }

    const QDateTime now = clock_->now();
    const auto requestedTitle = call.args.string(QStringLiteral("changeset_title"));
    const QString trimmed = requestedTitle ? requestedTitle->trimmed() : QString();
    for (const AIChangeSet& set : store->recentChangesets(20)) {
        // To be joined, a set must belong to this connection, be open, and have been updated
        // within the last kChangeSetContinuation seconds, turned into milliseconds here. One
        // updated exactly at the limit is already too old.
        if (set.owner != call.request.connectionID || set.status != AIChangeSet::Status::Open
            || set.updatedAt <= now.addMSecs(qint64(-kChangeSetContinuation * 1000)))
            continue;
        // A call without a title joins whichever eligible set comes first; a call with one joins
        // only if the titles are equal.
        if (trimmed.isEmpty() || trimmed == set.title)
            return set;
        // Only the first eligible set is considered. If the store lists "Moods" before "Sketches",
        // a call titled "Sketches" starts a new set and does not go back to the older one.
        break;
    }

    AIChangeSet set;
    set.id = makeUuid();
    set.client = call.clientName();
    set.owner = call.request.connectionID;
    set.title = graphemePrefix(requestedTitle ? *requestedTitle : defaultTitle(call), 120);
    set.createdAt = set.updatedAt = now;
    set.status = AIChangeSet::Status::Open;
    // Saved before the handler has done anything, so the set is on record while the work runs.
    // That is why calls that add nothing must pass through discardIfEmpty afterwards.
    store->save(set);
    return set;
}

} // namespace quorvel
