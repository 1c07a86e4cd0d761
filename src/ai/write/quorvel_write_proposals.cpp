/*
 * Holds back writes that need the user's consent, keeps them as pending proposals and runs them
 * once approved. A proposal is saved with fingerprints of the elements it touches; approval claims
 * it, takes the fingerprints again and repeats the stored call only if both sets match. Boards are
 * leased just while fingerprints are read. The stored state goes from pending to approved and then
 * to executed, failed or conflict, or back to pending when the boards can't be checked; a decline
 * or expiry ends it earlier. Journal changes are followed by a reload of the change center.
 */
#include "ai/write/quorvel_write_service.h"

#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_store.h"
#include "ai/changes/ai_support.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "platform/clock.h"
#include "platform/dates.h"
#include "platform/sha256.h"
#include "platform/uuid_text.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"
#include "store/inbox_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QPromise>

#include <cmath>
#include <utility>

namespace quorvel {

namespace {

// One handler for the whole process, shared by all write services. As a function-local static it
// is built on first use, so setting it doesn't depend on start-up order.
std::function<void()>& proposalAttentionHandler()
{
    static std::function<void()> handler;
    return handler;
}

// Rounds numbers at any depth to three decimals, so that tiny differences needn't change a
// fingerprint: 12.3456 and 12.3459 both become 12.346. Values on either side of a rounding step
// still differ, as 1.0004 gives 1 and 1.0006 gives 1.001.
QJsonValue proposalRounded(const QJsonValue& value)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = proposalRounded(it.value());
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            array[i] = proposalRounded(array[i]);
        return array;
    }
    if (value.isDouble())
        return std::round(value.toDouble() * 1000.0) / 1000.0;
    return value;
}

// Rethrows the failure to sort it by type, so it must not be null. The handlers for specific types
// have to stand before the general one, or their own codes could be lost. An exception of some
// other kind isn't caught here and goes on to the caller.
QuorvelMCPResponse proposalFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const QuorvelMCPFailure& error) {
        return QuorvelMCPResponse::failure(error.code, error.message);
    } catch (const InboxError& error) {
        // A board another writer holds is the same busy answer a tool call
        // gets, so the AI application knows to retry.
        if (error.which() == InboxError::Case::Busy)
            return QuorvelMCPResponse::failure(
                QStringLiteral("BUSY"), QStringLiteral("Another change to this board is in progress. Retry with the same request_key."));
        return QuorvelMCPResponse::failure(QStringLiteral("WRITE_FAILED"), error.message());
    } catch (const std::exception& error) {
        return QuorvelMCPResponse::failure(QStringLiteral("WRITE_FAILED"), QString::fromUtf8(error.what()));
    }
}

QList<BoardLocation> proposalLocations(const QList<BoardInfo>& boards)
{
    QList<BoardLocation> locations;
    for (const BoardInfo& board : boards)
        locations.append(BoardLocation{board.id, board.url, board.isInbox, board.title});
    return locations;
}

} // namespace

// Hashes an element's stored form, so that a second hash can tell whether it changed. A link's
// title, site name, subtitle and image details are blanked first; they can be filled in later
// without upsetting a waiting proposal, while the rest of the link still counts.
QString QuorvelWriteService::fingerprint(const StoredElement& element)
{
    StoredElement normalised = element;
    if (auto* link = std::get_if<StoredElement::StoredKind::Link>(&normalised.kind.payload)) {
        link->title.clear();
        link->siteName.clear();
        link->subtitle.reset();
        link->faviconHash.reset();
        link->imageHash.reset();
        link->imageAlt.reset();
    }
    QByteArray bytes;
    try {
        bytes = normalised.encoded();
    } catch (const std::exception&) {
        // An element that can't be encoded gives an empty fingerprint rather than an exception. It
        // is still recorded under its key and matches only another empty one.
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return {};
    // QJsonObject keeps its keys sorted, so the text that is hashed doesn't depend on the order in
    // which encoded() wrote them.
    const QByteArray rounded = QJsonDocument(proposalRounded(document.object()).toObject()).toJson(QJsonDocument::Compact);
    return sha256Hex(rounded.isEmpty() ? bytes : rounded);
}

namespace {

// The boards a proposal's check leased, released once: when the check
// settles, or when the chain is dropped unfinished (the application
// closing).
struct ProposalLease {
    // Weak, because the registry may be destroyed while a check still waits; there is then nothing
    // left to release.
    QPointer<BoardSessionRegistry> registry;
    QSet<QUuid> boards;
    // Becomes true only after the registry has granted the lease. Until then release() does
    // nothing, so a refused lease is never ended.
    bool held = false;

    void release()
    {
        // The flag is cleared before the registry is called, so the destructor that follows an
        // explicit release finds nothing to do.
        if (std::exchange(held, false) && registry)
            registry->endReferenceMutation(boards);
    }
    ~ProposalLease() { release(); }
};

// The fingerprints of the touched elements, read one board after another
// under the lease.
struct ProposalPrints {
    // The steps of the chain share this state, so when the last of them is dropped the lease is
    // destroyed too, and its destructor releases the boards.
    std::shared_ptr<ProposalLease> lease;
    BoardSessionRegistry::StoreMap stores;
    QList<std::pair<QUuid, QSet<QUuid>>> pending;
    QHash<QString, QString> prints;
};

// Starts one board's read and returns; the continuation calls this function again for the rest.
// With boards A, B and C where B has no store, the call after A skips B and starts C, and the call
// after C finds nothing pending and returns all the prints.
QFuture<QHash<QString, QString>> readProposalPrints(const std::shared_ptr<ProposalPrints>& state)
{
    while (!state->pending.isEmpty()) {
        const auto [board, wanted] = state->pending.takeFirst();
        const auto store = state->stores.value(board);
        // A board without a store adds no prints. If the proposal had recorded some for it, the
        // later comparison finds them missing and ends in a conflict.
        if (!store)
            continue;
        // The job takes a copy of wanted and no part of state, which the main-thread continuations
        // change. Ids are narrowed to those on the board first, so a deleted element is left out
        // of the result.
        QFuture<QList<StoredElement>> read = store->run([wanted](BoardStore& s) {
            QList<QUuid> present;
            for (const CanvasElement& element : s.loadElements()) {
                if (wanted.contains(element.id))
                    present.append(element.id);
            }
            return s.storedReferences(present);
        });
        return continuedOnMainThread(std::move(read), [state, board](const QList<StoredElement>& stored) {
            // The key joins board and element with a colon, and approveThen splits it again with
            // parseReference.
            for (const StoredElement& element : stored)
                state->prints.insert(uuidText(board) + u':' + uuidText(element.id), QuorvelWriteService::fingerprint(element));
            return readProposalPrints(state);
        });
    }
    return readyFuture(state->prints);
}

} // namespace

// The boards decide what is leased, and touched decides what is read. A touched board outside the
// first list isn't leased, and without a store it adds no prints.
QFuture<QHash<QString, QString>> QuorvelWriteService::currentFingerprintsThen(const QList<BoardInfo>& boards,
                                                                              const QHash<QUuid, QSet<QUuid>>& touched)
{
    auto state = std::make_shared<ProposalPrints>();
    state->lease = std::make_shared<ProposalLease>();
    state->lease->registry = registry_;
    for (const BoardInfo& board : boards)
        state->lease->boards.insert(board.id);
    for (auto it = touched.begin(); it != touched.end(); ++it)
        state->pending.append({it.key(), it.value()});
    QFuture<QHash<QString, QString>> read;
    try {
        read = continuedOnMainThread(registry_->beginReferenceMutation(proposalLocations(boards)),
                                     [state](BoardSessionRegistry::StoreMap stores) {
                                         // Set before the stores are used, so that a failure or a
                                         // dropped chain from here on still ends the lease.
                                         state->lease->held = true;
                                         state->stores = std::move(stores);
                                         return readProposalPrints(state);
                                     });
    } catch (...) {
        // beginReferenceMutation may throw before it returns a future. Passing that on as a failed
        // future gives callers a single way to receive errors.
        return QtFuture::makeExceptionalFuture<QHash<QString, QString>>(std::current_exception());
    }
    // The boards are let go before the answer is used, whatever it is.
    return continuedWhenSettled(std::move(read), [lease = state->lease](const QFuture<QHash<QString, QString>>& settled) {
        // Has to come before settledResult, which throws when the read failed. The approved call
        // also starts from this answer and may need the same boards, so the lease can't wait for
        // the destructor.
        lease->release();
        return settledResult(settled);
    });
}

// Replaces the handler for the whole process. An empty function turns the notice off, since
// proposal() tests it before calling.
void QuorvelWriteService::setAttentionHandler(std::function<void()> handler)
{
    proposalAttentionHandler() = std::move(handler);
}

std::optional<QFuture<QuorvelMCPResponse>> QuorvelWriteService::proposal(const Call& call, const QString& summary,
                                                                         const QStringList& detail, bool destructive, bool inAppOnly,
                                                                         const QList<BoardInfo>& boards,
                                                                         const QHash<QUuid, QSet<QUuid>>& touched)
{
    // No value tells the caller to go on with the write; in the other cases the returned reply
    // takes the write's place.
    if (call.approved)
        return std::nullopt;
    // A dry run only describes the outcome: it leases no boards, saves no proposal and tells the
    // user nothing.
    if (call.dryRun())
        return readyFuture(QuorvelMCPResponse{
            JsonObject{{QStringLiteral("status"), QStringLiteral("APPROVAL_REQUIRED")},
                       {QStringLiteral("dry_run"), true},
                       {QStringLiteral("summary"), summary},
                       {QStringLiteral("message"), QStringLiteral("A real call would need the user's approval in Quorvel.")}},
            {},
            false});

    AIProposal made;
    // Everything needed from the call is copied now, because the continuation runs later, when the
    // reference to the call may no longer be valid.
    made.id = AIProposal::makeID();
    if (call.changeset)
        made.changesetID = call.changeset->id;
    made.owner = call.request.connectionID;
    made.client = call.clientName();
    made.tool = call.request.name;
    const JsonObject arguments = call.request.arguments;
    return continuedOnMainThread(
        currentFingerprintsThen(boards, touched),
        [this, made, arguments, summary, detail, destructive, inAppOnly, boards](const QHash<QString, QString>& prints) mutable {
            for (auto it = prints.begin(); it != prints.end(); ++it)
                made.fingerprints.insert(it.key(), it.value());
            // The text and the hash come from the same arguments. The text is what runApproved
            // parses and repeats, and the hash is what an approval through the AI tool has to send
            // back.
            made.arguments = JsonValue(arguments).serialize();
            made.payloadHash = payloadHash(arguments);
            made.summary = summary;
            // Only the first 12 lines are stored, so a list of 15 loses its last three.
            made.detail = detail.mid(0, 12);
            made.destructive = destructive;
            made.inAppOnly = inAppOnly;
            for (const BoardInfo& board : boards)
                made.boardIDs.append(board.id);
            made.createdAt = wholeSeconds(clock_->now());
            // Counted from createdAt and not from a second reading of the clock, so the two are
            // exactly the lifetime apart.
            made.expiresAt = made.createdAt.addSecs(AIProposal::kLifetimeSeconds);
            made.state = AIProposal::State::Pending;

            AIChangeStore* store = center_->store();
            // Without the journal the proposal couldn't be found again for approval, so the
            // request fails instead of handing out an id that leads nowhere.
            if (!store)
                throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), journalUnavailableMessage());
            // Saved before the reload, the handler and the reply, so the proposal is already in
            // the store when any of them leads to a lookup.
            store->save(made);
            center_->reload();
            if (proposalAttentionHandler())
                proposalAttentionHandler()();

            const QString id = made.id;
            // The approval fields only inform the client. approveThen goes by the flag stored in
            // the proposal, whatever the client makes of this reply.
            return QuorvelMCPResponse{
                JsonObject{{QStringLiteral("status"), QStringLiteral("APPROVAL_REQUIRED")},
                           {QStringLiteral("proposal_id"), id},
                           {QStringLiteral("summary"), summary},
                           {QStringLiteral("payload_hash"), made.payloadHash},
                           {QStringLiteral("approval"), inAppOnly ? QStringLiteral("in_app") : QStringLiteral("in_app_or_ai_tool")},
                           {QStringLiteral("elicitable"), !inAppOnly},
                           {QStringLiteral("destructive"), destructive},
                           {QStringLiteral("expires_at"), isoDateText(made.expiresAt)},
                           {QStringLiteral("message"), QStringLiteral("Nothing was changed yet. The user must approve this in Quorvel")
                                                           + (inAppOnly ? QStringLiteral(".")
                                                                        : QStringLiteral(" (or in this AI tool, if it asks)."))},
                           {QStringLiteral("next_steps"),
                            JsonArray{QStringLiteral("Tell the user what to approve in Quorvel: ") + summary,
                                      QStringLiteral("Then call quorvel_get_changes with proposal_id ") + id
                                          + QStringLiteral(" to get the result.")}}},
                {},
                false};
        });
}

QFuture<QuorvelMCPResponse> QuorvelWriteService::approvalRequestThen(const std::shared_ptr<QuorvelWriteService>& service,
                                                                     const QuorvelMCPRequest& request, const Context& context)
{
    const auto id = request.arguments.find(QStringLiteral("proposal_id"));
    if (id == request.arguments.end() || !id->second.isString())
        return readyFuture(QuorvelMCPResponse::failure(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("proposal_id is required.")));
    // A missing hash, or one that isn't text, isn't refused here. It goes on as no value, and
    // approveThen rejects it after its checks on owner, state and expiry.
    const auto hash = request.arguments.find(QStringLiteral("payload_hash"));
    const std::optional<QString> expected
        = hash != request.arguments.end() && hash->second.isString() ? std::optional<QString>(hash->second.toString()) : std::nullopt;
    // The connection's id goes along as the requester, to be compared with the owner stored in the
    // proposal.
    return approveThen(service, id->second.toString(), ApprovalChannel::AITool, context, expected, request.connectionID);
}

// Validates and claims the proposal, checks its elements again and hands it to runApproved. The
// requester and the expected hash matter only for the AI tool's channel. Steps inside report
// trouble by throwing, and the last continuation turns that into a reply, so callers needn't
// handle those failures themselves.
QFuture<QuorvelMCPResponse> QuorvelWriteService::approveThen(const std::shared_ptr<QuorvelWriteService>& service, const QString& id,
                                                             ApprovalChannel channel, const Context& context,
                                                             const std::optional<QString>& expectedHash, const QString& requester)
{
    // The captured shared pointer keeps the service alive while the chain waits on the boards.
    QFuture<QuorvelMCPResponse> answer = startedOnMainThread([service, id, channel, context, expectedHash, requester]() {
        AIChangeCenter* center = service->center_;
        AIChangeStore* store = center->store();
        if (!store)
            throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), journalUnavailableMessage());
        std::optional<AIProposal> found = store->proposal(id);
        // Over the AI tool's channel, only the connection that asked may
        // answer for the user: another client must not approve a proposal
        // it merely learned the id of.
        if (!found || (channel == ApprovalChannel::AITool && found->owner != requester))
            throw QuorvelMCPFailure(QStringLiteral("PROPOSAL_NOT_FOUND"), QStringLiteral("Unknown proposal."));
        AIProposal proposal = *found;
        // Any state but pending stops here, approved included, so a running or finished call isn't
        // started twice. Only a decline has its own code.
        if (proposal.state != AIProposal::State::Pending)
            throw QuorvelMCPFailure(proposal.state == AIProposal::State::Declined ? QStringLiteral("PROPOSAL_DECLINED")
                                                                                   : QStringLiteral("PROPOSAL_SETTLED"),
                                    QStringLiteral("This proposal is ") + AIProposal::toString(proposal.state) + u'.');
        // A proposal whose expiry equals the present moment already counts as expired.
        if (!(proposal.expiresAt > service->clock_->now())) {
            proposal.state = AIProposal::State::Expired;
            store->save(proposal);
            center->reload();
            return readyFuture(QuorvelMCPResponse::failure(QStringLiteral("PROPOSAL_EXPIRED"),
                                                           QStringLiteral("The approval window passed. Make the request again.")));
        }
        if (channel == ApprovalChannel::AITool) {
            // This refusal and the one below leave the stored proposal pending, so the user can
            // still approve it in the application.
            if (proposal.inAppOnly)
                throw QuorvelMCPFailure(QStringLiteral("APPROVAL_REQUIRED"),
                                        QStringLiteral("Deleting the user's content can only be approved in Quorvel."));
            // The hash ties the approval to the arguments that were proposed; knowing the id alone
            // isn't enough on this channel.
            if (!expectedHash || *expectedHash != proposal.payloadHash)
                throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Approval does not match the proposal."));
        }

        // Claim the proposal before anything runs: checking the boards below
        // waits on them, and a second approval (a double click, the AI
        // tool's own channel) or a decline may arrive meanwhile. Only the
        // caller that moves it from pending goes on.
        proposal.state = AIProposal::State::Approved;
        if (!store->transition(proposal, AIProposal::State::Pending)) {
            // The local copy already says approved, so the stored state is read again to report
            // what really won. If the proposal is gone by then, the message falls back to
            // approved.
            const std::optional<AIProposal> now = store->proposal(id);
            const AIProposal::State state = now ? now->state : AIProposal::State::Approved;
            throw QuorvelMCPFailure(state == AIProposal::State::Declined ? QStringLiteral("PROPOSAL_DECLINED")
                                                                        : QStringLiteral("PROPOSAL_SETTLED"),
                                    QStringLiteral("This proposal is ") + AIProposal::toString(state) + u'.');
        }

        QList<BoardInfo> boards;
        // Only boards readable in this context are leased. Prints recorded for one that has since
        // dropped out find no match, and the proposal ends in a conflict.
        for (const BoardInfo& board : context.readable) {
            if (proposal.boardIDs.contains(board.id))
                boards.append(board);
        }
        QHash<QUuid, QSet<QUuid>> touched;
        // The ids to read are rebuilt from the recorded keys, so the second reading covers the
        // same elements as the first. Keys B:E1 and B:E2 become board B with E1 and E2.
        for (auto it = proposal.fingerprints.begin(); it != proposal.fingerprints.end(); ++it) {
            if (const auto reference = parseReference(it.key()))
                touched[reference->first].insert(reference->second);
        }
        // Continues on failure as well as success, since a failed check has to undo the claim made
        // above.
        return continuedWhenSettled(service->currentFingerprintsThen(boards, touched),
                                    [service, context, proposal](const QFuture<QHash<QString, QString>>& settled) {
                                        QHash<QString, QString> current;
                                        try {
                                            current = settledResult(settled);
                                        } catch (...) {
                                            // The boards could not be checked (busy, or gone):
                                            // nothing ran, so the proposal waits again for the user.
                                            AIProposal waiting = proposal;
                                            waiting.state = AIProposal::State::Pending;
                                            // The claim is undone only if the stored state is
                                            // still approved, so a state written by someone else
                                            // meanwhile isn't overwritten.
                                            if (AIChangeStore* store = service->center_->store())
                                                store->transition(waiting, AIProposal::State::Approved);
                                            // Thrown on so that the last continuation can turn it
                                            // into the reply, such as BUSY for a board held by
                                            // another writer.
                                            throw;
                                        }
                                        return service->runApproved(service, proposal, context, current);
                                    });
    });
    // Every failure becomes the reply, with the journal shown as it now is.
    return continuedWhenSettled(std::move(answer), [service](const QFuture<QuorvelMCPResponse>& settled) {
        try {
            return settledResult(settled);
        } catch (...) {
            service->center_->reload();
            return proposalFailure(std::current_exception());
        }
    });
}

// Expects a proposal that approveThen has already claimed. It is taken by value because its state,
// reason and result are filled in along the way.
QFuture<QuorvelMCPResponse> QuorvelWriteService::runApproved(const std::shared_ptr<QuorvelWriteService>& service, AIProposal proposal,
                                                             const Context& context, const QHash<QString, QString>& current)
{
    QMap<QString, QString> currentMap;
    for (auto it = current.begin(); it != current.end(); ++it)
        currentMap.insert(it.key(), it.value());
    AIChangeStore* store = center_->store();
    // Keys and values both count, so a deleted element is a change just as an edited one is:
    // recorded E1 and E2 against a current E1 alone is a conflict. Elements the proposal never
    // recorded play no part.
    if (currentMap != proposal.fingerprints) {
        // Storing the conflict settles the proposal: a further approval is refused because it is
        // no longer pending.
        proposal.state = AIProposal::State::Conflict;
        proposal.reason = QStringLiteral("The board changed after the request.");
        if (!store)
            throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), journalUnavailableMessage());
        store->save(proposal);
        center_->reload();
        return readyFuture(QuorvelMCPResponse::failure(
            QStringLiteral("REVISION_CONFLICT"),
            QStringLiteral("The references changed after this was proposed. Read the board again and make a new request.")));
    }

    JsonObject arguments;
    try {
        const JsonValue decoded = JsonValue::parse(proposal.arguments);
        // Text that parses to something other than an object leaves the arguments empty, as
        // unreadable text does.
        if (decoded.isObject())
            arguments = decoded.toObject();
    } catch (const JsonValueError&) {
        arguments.clear(); // the re-run then fails its own argument check
    }
    // The repeated call carries the owner and client that made the request, whichever channel
    // approved it.
    const QuorvelMCPRequest rerun{proposal.tool, arguments, proposal.owner, proposal.client, std::nullopt};
    // executeThen answers through a callback, so a promise turns that answer into a future. It is
    // held by a shared pointer because QPromise can't be copied, while the callback that captures
    // it may have to be.
    auto promise = std::make_shared<QPromise<QuorvelMCPResponse>>();
    QFuture<QuorvelMCPResponse> recorded = promise->future();
    promise->start();
    executeThen(service, rerun, context, proposal, [service, proposal, promise](QuorvelMCPResponse reply) mutable {
        detail::settlePromise(*promise, [&] {
            proposal.state = reply.isError ? AIProposal::State::Failed : AIProposal::State::Executed;
            try {
                proposal.result = JsonValue(reply.payload).serialize();
            } catch (const JsonValueError&) {
                // Only the stored copy of the reply is lost here. The call has already run, so its
                // state is still saved and the reply still returned.
                proposal.result.reset();
            }
            // Fetched again rather than kept from before the call, since the journal may have
            // become unavailable while it ran.
            AIChangeStore* after = service->center_->store();
            if (!after)
                throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), journalUnavailableMessage());
            // The outcome is saved before the reply is returned, so by the time the caller gets
            // its answer the journal holds it too.
            after->save(proposal);
            service->center_->reload();
            return reply;
        });
    });
    return recorded;
}

void QuorvelWriteService::decline(const QString& id)
{
    AIChangeStore* store = center_->store();
    if (!store)
        return;
    try {
        auto proposal = store->proposal(id);
        // An approved proposal may already be running, so only a pending one can be declined. In
        // other cases this returns without a word, since there is nothing to save or reload.
        if (!proposal || proposal->state != AIProposal::State::Pending)
            return;
        proposal->state = AIProposal::State::Declined;
        store->save(*proposal);
    } catch (const std::exception& error) {
        // A failure of the store doesn't reach the caller. The reload below still runs, so the
        // change center shows what was really stored.
        aiIgnoreFailure("declining a proposal", error);
    }
    center_->reload();
}

} // namespace quorvel
