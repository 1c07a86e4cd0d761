/*
 * Reports what AI tools changed: one proposal, one change set, or the caller's recent change sets
 * with the proposals still pending. getChanges picks the form from the arguments, reads the change
 * store and passes the set of readable boards to each describing helper, which drops operations on
 * other boards and replaces titles and summaries that might name them. Expiry is settled on
 * reading: a pending proposal found past its time is saved as expired, so a request that only asks
 * can still write to the store.
 */
#include "ai/tools/quorvel_change_history.h"

#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_owner.h"
#include "ai/changes/ai_change_store.h"
#include "ai/changes/ai_support.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "ai/tools/quorvel_board_reader.h"
#include "platform/clock.h"
#include "platform/dates.h"
#include "platform/uuid_text.h"

#include <algorithm>

namespace quorvel {

namespace {

// One board outside the readable set is enough to hide the text, even if the others are readable.
// An empty list touches nothing hidden.
bool historyTouchesHidden(const QList<QUuid>& boards, const QSet<QUuid>& readable)
{
    for (const QUuid& board : boards) {
        if (!readable.contains(board))
            return true;
    }
    return false;
}

JsonObject historyDescribe(AIChangeStore& store, const AIChangeSet& set, const QSet<QUuid>& readable)
{
    AIChangeStore::JournalOps journal;
    // A journal that cannot be read must not sink the whole reply: the set is still described by
    // its title, status and counts, with no operations.
    try {
        journal = store.journalOps(set.id);
    } catch (const std::exception& error) {
        aiIgnoreFailure("reading the operations of a change set", error);
    }
    const QList<AIChangeOp>& ops = journal.ops;
    // Only the operations on boards the call may read, then the last 50.
    QList<AIChangeOp> shown;
    for (const AIChangeOp& op : std::as_const(ops)) {
        if (readable.contains(op.boardID))
            shown.append(op);
    }
    // The cut comes after the filter, otherwise many recent operations on hidden boards could push
    // out the readable ones. Of 120 operations with 70 readable, the first 20 readable ones are
    // dropped and the newest 50 stay in order.
    if (shown.size() > QuorvelChangeHistory::kOpsShown)
        shown = shown.mid(shown.size() - QuorvelChangeHistory::kOpsShown);
    JsonArray opObjects;
    for (const AIChangeOp& op : std::as_const(shown))
        opObjects.emplace_back(JsonObject{{QStringLiteral("op_id"), uuidText(op.id)},
                                          {QStringLiteral("tool"), op.tool},
                                          {QStringLiteral("board_id"), uuidText(op.boardID)},
                                          {QStringLiteral("summary"), op.summary},
                                          {QStringLiteral("reverted"), op.reverted}});
    // A step that no longer reads names no board, so it is shown to every
    // caller, always: an undo would report it as left in place.
    for (const QString& row : std::as_const(journal.unreadable))
        opObjects.emplace_back(JsonObject{{QStringLiteral("op_id"), row},
                                          {QStringLiteral("summary"), QuorvelChangeHistory::kUnreadableSummary},
                                          {QStringLiteral("reverted"), false},
                                          {QStringLiteral("unreadable"), true}});
    // These are the set's own totals, so they need not match the operations listed above, which
    // are filtered and cut.
    JsonObject counts;
    for (auto it = set.counts.cbegin(); it != set.counts.cend(); ++it)
        counts.insert_or_assign(it.key(), int64_t(it.value()));
    JsonArray boards;
    for (const QUuid& board : set.boardIDs) {
        if (readable.contains(board))
            boards.emplace_back(uuidText(board));
    }
    // A title may name a hidden board ("Board: …"): it goes with the board.
    const QString title = historyTouchesHidden(set.boardIDs, readable) ? QuorvelChangeHistory::kHiddenSummary : set.title;
    return JsonObject{{QStringLiteral("changeset_id"), uuidText(set.id)},
                      {QStringLiteral("title"), title},
                      {QStringLiteral("client"), set.client},
                      {QStringLiteral("status"), AIChangeSet::toString(set.status)},
                      {QStringLiteral("counts"), std::move(counts)},
                      {QStringLiteral("board_ids"), std::move(boards)},
                      {QStringLiteral("updated_at"), isoDateText(set.updatedAt)},
                      {QStringLiteral("ops"), std::move(opObjects)}};
}

// Stores a pending proposal found past its expiry as expired; true when it
// did.
bool historyExpire(AIChangeStore& store, AIProposal& proposal, const QDateTime& now)
{
    // The moment of expiry itself already counts as expired. The state is changed in the caller's
    // object as well as in the store, so the caller can go on with it.
    if (proposal.state != AIProposal::State::Pending || now < proposal.expiresAt)
        return false;
    proposal.state = AIProposal::State::Expired;
    store.save(proposal);
    return true;
}

QuorvelMCPResponse historyProposalReply(AIChangeStore& store, const QString& id, const QSet<QUuid>& readable, const QDateTime& now)
{
    std::optional<AIProposal> proposal = store.proposal(id);
    if (!proposal)
        throw QuorvelMCPFailure(QStringLiteral("PROPOSAL_NOT_FOUND"), QStringLiteral("Unknown proposal_id."));
    // This has to run before the state is turned into text, or a proposal past its time would be
    // reported as still waiting for approval.
    historyExpire(store, *proposal, now);
    const QString state = AIProposal::toString(proposal->state);
    const bool hidden = historyTouchesHidden(proposal->boardIDs, readable);
    JsonObject payload{{QStringLiteral("status"), QStringLiteral("ok")},
                       {QStringLiteral("proposal_id"), proposal->id},
                       {QStringLiteral("state"), state},
                       {QStringLiteral("summary"), hidden ? QuorvelChangeHistory::kHiddenSummary : proposal->summary},
                       {QStringLiteral("message"), proposal->state == AIProposal::State::Pending
                                                       ? QStringLiteral("Still waiting for the user to approve in Quorvel.")
                                                       : QStringLiteral("The proposal is ") + state + u'.'}};
    // The result and reason of a change to a hidden board may name it.
    if (!hidden && proposal->result) {
        // The result is kept as text and parsed here, so that it nests in the reply as JSON and
        // not as one quoted string.
        try {
            payload.insert_or_assign(QStringLiteral("result"), JsonValue::parse(*proposal->result));
        } catch (const JsonValueError&) {
            // A result that is not JSON is left out; the rest stands.
        }
    }
    if (!hidden && proposal->reason)
        payload.insert_or_assign(QStringLiteral("reason"), *proposal->reason);
    return QuorvelMCPResponse{std::move(payload), {}, false};
}

} // namespace

QuorvelMCPResponse QuorvelChangeHistory::getChanges(QuorvelWriteService& service, QuorvelWriteService::Call& call)
{
    AIChangeStore* store = service.center().store();
    if (!store)
        throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), QuorvelWriteService::journalUnavailableMessage());
    // The readable set and the time are taken once, so every set and proposal in one reply is
    // judged by the same access and the same moment.
    const QSet<QUuid> readable = QuorvelBoardReader::readableIDs(call);
    const QDateTime now = service.clock().now();

    // A proposal_id wins over a changeset_id when both are given; the list is built only when
    // neither is.
    if (const auto proposalID = call.args.string(QStringLiteral("proposal_id")))
        return historyProposalReply(*store, *proposalID, readable, now);

    if (const auto changesetID = call.args.string(QStringLiteral("changeset_id"))) {
        // Text that is not a valid id gives the same failure as an id the store does not know.
        const auto id = parseUuid(*changesetID);
        const auto set = id ? store->changeset(*id) : std::nullopt;
        if (!set)
            throw QuorvelMCPFailure(QStringLiteral("CHANGESET_NOT_FOUND"), QStringLiteral("Unknown changeset_id."));
        return QuorvelMCPResponse{JsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                             {QStringLiteral("changeset"), historyDescribe(*store, *set, readable)}},
                                  {},
                                  false};
    }

    const QString& owner = call.request.connectionID;
    QList<AIChangeSet> recent = store->recentChangesets(owner, kRecentChangeSets);
    // A client that started again sees the sets it may still undo: those
    // its earlier, ended connections made for the same user.
    if (AIChangeOwner::parse(owner)) {
        const QString client = call.clientName();
        // The wider limit matters because many of the client's sets may be filtered out below.
        // Sets of the current owner are skipped, as recentChangesets has already supplied them and
        // they would appear twice.
        for (const AIChangeSet& set : store->recentChangesetsOfClient(client, AIChangeStore::kChangeSetsKept)) {
            if (set.owner != owner && AIChangeOwner::mayUndo(set, owner, client))
                recent.append(set);
        }
        // The sets added above sit at the end whatever their age, so the list is sorted newest
        // first before it is cut; cutting first would drop them even when they are the latest.
        std::stable_sort(recent.begin(), recent.end(),
                         [](const AIChangeSet& a, const AIChangeSet& b) { return a.updatedAt > b.updatedAt; });
        if (recent.size() > kRecentChangeSets)
            recent.resize(kRecentChangeSets);
    }
    JsonArray changesets;
    for (const AIChangeSet& set : std::as_const(recent))
        changesets.emplace_back(historyDescribe(*store, set, readable));
    JsonArray pending;
    // Each proposal is taken by value because historyExpire changes it. One that has just expired
    // is left out, while one on a hidden board stays listed with its summary replaced, so its id
    // can still be asked about.
    for (AIProposal proposal : store->pendingProposals(owner)) {
        if (historyExpire(*store, proposal, now))
            continue;
        const bool hidden = historyTouchesHidden(proposal.boardIDs, readable);
        pending.emplace_back(JsonObject{{QStringLiteral("proposal_id"), proposal.id},
                                        {QStringLiteral("summary"), hidden ? kHiddenSummary : proposal.summary}});
    }
    return QuorvelMCPResponse{JsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                         {QStringLiteral("changesets"), std::move(changesets)},
                                         {QStringLiteral("pending_proposals"), std::move(pending)}},
                              {},
                              false};
}

} // namespace quorvel
