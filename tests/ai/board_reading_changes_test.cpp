/*
 * Seeds a change store with change sets, operations and proposals, then calls the
 * quorvel_get_changes tool and compares its JSON replies. The helpers save straight into the
 * change center's store, with times counted from the fixture's clock, so ages and expiries are
 * exact. A call can name a proposal, name a change set, or name nothing and get the connection's
 * recent work. Some tests read the store again afterwards, because answering may also change a
 * proposal's stored state.
 */
#include "board_reading_fixture.h"

#include "ai/changes/ai_change_store.h"
#include "ai/tools/quorvel_change_history.h"
#include "platform/dates.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace quorvel::testing;

// Matches the default connection in the fixture's call(), so a call that names no connection runs
// as this owner.
const QString kOwner = QStringLiteral("1000:42:conn-a");
const QString kOther = QStringLiteral("1000:43:conn-b");

class GetChangesTest : public BoardReadingFixture {
protected:
    AIChangeStore& store() { return *center->store(); }

    // Saves the set and returns the same values, so a test can compare the reply with them. An
    // empty board list is allowed.
    AIChangeSet changeset(const QString& owner, const QString& title, double ageSeconds, const QList<QUuid>& boards = {})
    {
        AIChangeSet set;
        set.id = QUuid::createUuid();
        set.client = QStringLiteral("Claude");
        set.owner = owner;
        set.title = title;
        // The factor of 1000 is applied before the cast, so fractions of a second survive down to
        // the millisecond. An age of 5 puts both times 5000 ms before the clock's now; a larger
        // age means an older set.
        set.createdAt = set.updatedAt = clock->now().addMSecs(qint64(-ageSeconds * 1000));
        set.boardIDs = boards;
        store().save(set);
        return set;
    }

    AIChangeOp op(const AIChangeSet& set, const QUuid& board, const QString& summary, int order)
    {
        AIChangeOp made;
        made.id = QUuid::createUuid();
        made.changesetID = set.id;
        made.tool = QStringLiteral("quorvel_add_references");
        made.boardID = board;
        made.summary = summary;
        // Offsets the time by whole seconds from the set's own creation, so operations made with
        // rising order values get distinct, rising times.
        made.createdAt = set.createdAt.addSecs(order);
        store().save(made);
        return made;
    }

    // Returns a copy of what was saved. To give a proposal a state, reason or result, a test edits
    // that copy and saves it again under the same id.
    AIProposal proposal(const QString& owner, const QString& summary, double expiresIn, const QList<QUuid>& boards = {})
    {
        AIProposal made;
        made.id = AIProposal::makeID();
        made.owner = owner;
        made.summary = summary;
        made.boardIDs = boards;
        made.createdAt = clock->now();
        // A negative value makes a proposal that is already past its expiry when saved: -1 sets
        // the expiry 1000 ms before now, without touching the state field.
        made.expiresAt = clock->now().addMSecs(qint64(expiresIn * 1000));
        store().save(made);
        return made;
    }

    // With no arguments this asks for the recent list; the connection decides whose work that list
    // holds.
    QuorvelMCPResponse changes(JsonObject arguments = {}, const QString& connection = kOwner)
    {
        return call(QStringLiteral("quorvel_get_changes"), std::move(arguments), aiContext(), connection);
    }
};

// One declined proposal and one change set with a single operation are enough to reach each kind
// of reply, including the replies for ids that match nothing.
TEST_F(GetChangesTest, AnswersInThreeShapes)
{
    const AIChangeSet set = changeset(kOwner, QStringLiteral("Added references"), 5, {boardA.id});
    op(set, boardA.id, QStringLiteral("Added 2"), 1);
    AIProposal declined = proposal(kOwner, QStringLiteral("Move items"), 600, {boardA.id});
    declined.state = AIProposal::State::Declined;
    declined.reason = QStringLiteral("Not now");
    declined.result = QByteArray("{\"status\":\"ok\",\"n\":1}");
    store().save(declined);

    // Both ids are sent on purpose: proposal_id takes precedence, and the malformed changeset_id
    // beside it must not turn the reply into an error.
    const QuorvelMCPResponse byProposal = changes({{QStringLiteral("proposal_id"), declined.id}, {QStringLiteral("changeset_id"), QStringLiteral("junk")}});
    // Compares the whole payload, so a surplus key fails as surely as a missing one. The result
    // was stored as JSON bytes and must come back as a nested object, with n as an integer, not as
    // a quoted string.
    EXPECT_EQ(byProposal.payload,
              (JsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("proposal_id"), declined.id},
                          {QStringLiteral("state"), QStringLiteral("declined")}, {QStringLiteral("summary"), QStringLiteral("Move items")},
                          {QStringLiteral("reason"), QStringLiteral("Not now")},
                          {QStringLiteral("result"), JsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("n"), int64_t(1)}}},
                          {QStringLiteral("message"), QStringLiteral("The proposal is declined.")}}));

    // The id is matched whatever its letter case, while the reply gives it in the uuidText form.
    for (const QString& id : {uuidText(set.id), uuidText(set.id).toLower()}) {
        const QuorvelMCPResponse byID = changes({{QStringLiteral("changeset_id"), id}});
        ASSERT_EQ(replyStatus(byID), QStringLiteral("ok"));
        const JsonValue& described = at(byID, QStringLiteral("changeset"));
        EXPECT_EQ(described[QStringLiteral("changeset_id")].toString(), uuidText(set.id));
        EXPECT_EQ(described[QStringLiteral("status")].toString(), QStringLiteral("open"));
        // No counts were set on the change set, so the key is present with an empty object.
        EXPECT_EQ(described[QStringLiteral("counts")], JsonValue(JsonObject{}));
        EXPECT_EQ(described[QStringLiteral("updated_at")].toString(), isoDateText(set.updatedAt));
        EXPECT_EQ(described[QStringLiteral("board_ids")], JsonValue(JsonArray{uuidText(boardA.id)}));
        EXPECT_EQ(described[QStringLiteral("ops")].toArray().size(), 1u);
    }
    // A malformed id and a well-formed id that matches nothing get the same message, so callers
    // need not tell the two apart.
    for (const QString& id : {QStringLiteral("not-a-uuid"), uuidText(QUuid::createUuid())})
        EXPECT_EQ(replyText(changes({{QStringLiteral("changeset_id"), id}}), QStringLiteral("message")), QStringLiteral("Unknown changeset_id."));
    EXPECT_EQ(replyStatus(changes({{QStringLiteral("proposal_id"), QStringLiteral("prp_nope")}})), QStringLiteral("PROPOSAL_NOT_FOUND"));

    const QuorvelMCPResponse recent = changes();
    EXPECT_EQ(at(recent, QStringLiteral("changesets")).toArray().size(), 1u);
    // The declined proposal belongs to this connection but is no longer waiting, so it is not
    // listed as pending.
    EXPECT_TRUE(at(recent, QStringLiteral("pending_proposals")).toArray().empty());
    // A connection without any work gets both lists as empty arrays, not as absent keys or an
    // error.
    const QuorvelMCPResponse stranger = changes({}, QStringLiteral("1000:44:fresh"));
    EXPECT_EQ(stranger.payload.at(QStringLiteral("changesets")), JsonValue(JsonArray{}));
    EXPECT_EQ(stranger.payload.at(QStringLiteral("pending_proposals")), JsonValue(JsonArray{}));
}

// With 70 operations and room for 50, the oldest 20 are dropped: the reply starts at op 21 and
// ends at op 70, still oldest first.
TEST_F(GetChangesTest, ShowsTheLastFiftyOperationsInStoredOrder)
{
    const AIChangeSet set = changeset(kOwner, QStringLiteral("Big"), 5, {boardA.id});
    for (int i = 1; i <= 70; ++i)
        op(set, boardA.id, QStringLiteral("op %1").arg(i), i);
    const QuorvelMCPResponse reply = changes({{QStringLiteral("changeset_id"), uuidText(set.id)}});
    const JsonArray& ops = at(reply, QStringLiteral("changeset"))[QStringLiteral("ops")].toArray();
    ASSERT_EQ(ops.size(), 50u);
    EXPECT_EQ(ops.front()[QStringLiteral("summary")].toString(), QStringLiteral("op 21"));
    EXPECT_EQ(ops.back()[QStringLiteral("summary")].toString(), QStringLiteral("op 70"));
}

// Looking at a proposal past its expiry has a side effect: the expired state is written to the
// store as well as reported.
TEST_F(GetChangesTest, StoresAnExpiredProposalBeforeAnswering)
{
    const AIProposal late = proposal(kOwner, QStringLiteral("Late"), -1);
    const AIProposal waiting = proposal(kOwner, QStringLiteral("Waiting"), 600);
    const QuorvelMCPResponse reply = changes({{QStringLiteral("proposal_id"), late.id}});
    EXPECT_EQ(replyText(reply, QStringLiteral("state")), QStringLiteral("expired"));
    EXPECT_EQ(replyText(reply, QStringLiteral("message")), QStringLiteral("The proposal is expired."));
    // Neither field was set on this proposal, so the keys are left out instead of being sent
    // empty.
    EXPECT_FALSE(reply.payload.count(QStringLiteral("result")));
    EXPECT_FALSE(reply.payload.count(QStringLiteral("reason")));
    // Read afresh from the store, since the local copy still holds the state it was created with.
    EXPECT_EQ(store().proposal(late.id)->state, AIProposal::State::Expired);
    // The proposal with 600 seconds left shows that the expiry check does not touch one that is
    // still waiting.
    const QuorvelMCPResponse pending = changes({{QStringLiteral("proposal_id"), waiting.id}});
    EXPECT_EQ(replyText(pending, QStringLiteral("message")), QStringLiteral("Still waiting for the user to approve in Quorvel."));
}

// The recent list filters by owner before its limit and leaves out
// proposals past their expiry.
TEST_F(GetChangesTest, RecentListKeepsTheConnectionsOwnWorkAndDropsExpiredProposals)
{
    // These sets are 1000 to 1011 seconds old, and all 60 of the other owner's are newer. If the
    // limit came before the owner filter, the newer ones would fill the list and none of these
    // would show.
    for (int i = 0; i < 12; ++i)
        changeset(kOwner, QStringLiteral("mine %1").arg(i), 1000 + i);
    for (int i = 0; i < 60; ++i)
        changeset(kOther, QStringLiteral("theirs %1").arg(i), i);
    proposal(kOwner, QStringLiteral("fresh"), 600);
    const AIProposal stale = proposal(kOwner, QStringLiteral("stale"), -5);
    proposal(kOther, QStringLiteral("not mine"), 600);

    const QuorvelMCPResponse reply = changes();
    QStringList titles;
    for (const JsonValue& set : at(reply, QStringLiteral("changesets")).toArray())
        titles.append(set[QStringLiteral("title")].toString());
    // Ten of the twelve come back, newest first. "mine 0" has the smallest age and leads; "mine
    // 10" and "mine 11" fall past the limit.
    QStringList expected;
    for (int i = 0; i < 10; ++i)
        expected.append(QStringLiteral("mine %1").arg(i));
    EXPECT_EQ(titles, expected);
    const JsonArray& pending = at(reply, QStringLiteral("pending_proposals")).toArray();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0][QStringLiteral("summary")].toString(), QStringLiteral("fresh"));
    // Building the list also stores the expiry, just as a lookup by id does.
    EXPECT_EQ(store().proposal(stale.id)->state, AIProposal::State::Expired);
}

// Looked up by id, a change set or proposal shows nothing of the boards
// the call may not read.
TEST_F(GetChangesTest, LookupsByIDLeaveOutHiddenBoards)
{
    // The set belongs to the other connection while the calls below use the default one, so an id
    // lookup is limited by readable boards and not by owner. The hidden board's name is planted in
    // the title, an operation, and the proposal's summary, result and reason.
    const AIChangeSet set = changeset(kOther, QStringLiteral("Board: Quillsecret"), 5, {boardA.id, boardB.id});
    op(set, boardA.id, QStringLiteral("Added 1"), 1);
    op(set, boardB.id, QStringLiteral("Added 1 to Quillsecret"), 2);
    AIProposal secret = proposal(kOther, QStringLiteral("Move Quillsecret items"), 600, {boardB.id});
    secret.result = QByteArray("{\"board_title\":\"Quillsecret\"}");
    secret.reason = QStringLiteral("Quillsecret reason");
    store().save(secret);

    const QuorvelWriteService::Context hidden = contextWithout({boardB.id});
    const QuorvelMCPResponse bySet = call(QStringLiteral("quorvel_get_changes"), {{QStringLiteral("changeset_id"), uuidText(set.id)}}, hidden);
    const JsonValue& described = at(bySet, QStringLiteral("changeset"));
    // The set touches both boards, so it is still found, but only the readable board and its one
    // operation remain.
    EXPECT_EQ(described[QStringLiteral("board_ids")], JsonValue(JsonArray{uuidText(boardA.id)}));
    EXPECT_EQ(described[QStringLiteral("ops")].toArray().size(), 1u);
    const QuorvelMCPResponse byProposal = call(QStringLiteral("quorvel_get_changes"), {{QStringLiteral("proposal_id"), secret.id}}, hidden);
    EXPECT_EQ(replyText(byProposal, QStringLiteral("summary")), QuorvelChangeHistory::kHiddenSummary);
    // Searches the entire encoded reply for the name and the board's id, so a leak through any
    // field fails, not just through the ones checked above.
    for (const QuorvelMCPResponse& reply : {bySet, byProposal}) {
        EXPECT_FALSE(reply.encoded().contains("Quillsecret")) << reply.encoded().toStdString();
        EXPECT_FALSE(reply.encoded().contains(uuidText(boardB.id).toUtf8()));
    }
    // The control: with the board readable, all of it shows.
    const QuorvelMCPResponse open = changes({{QStringLiteral("changeset_id"), uuidText(set.id)}});
    EXPECT_TRUE(open.encoded().contains("Quillsecret"));
    EXPECT_TRUE(changes({{QStringLiteral("proposal_id"), secret.id}}).encoded().contains("Quillsecret"));
}

// Builds a second service on the fixture's workspace, index and key, but with a change center
// given only a clock and defaults. The tool must then answer with an error status rather than an
// empty list.
TEST_F(GetChangesTest, WithoutAJournalTheToolIsUnavailable)
{
    QuorvelWriteServices services;
    services.registry = registry.get();
    // Declared before the service that receives its address, so it is destroyed after the local
    // service pointer.
    AIChangeCenter empty(clock, &defaults);
    services.center = &empty;
    services.clock = clock;
    const auto service = std::make_shared<QuorvelWriteService>(workspaceStore.get(), index, key, services);
    // The fixture's constructor installed the tools on its own writer only; this new service needs
    // its own installation before it can answer.
    QuorvelBoardReadingTools::install(*service);
    const QuorvelMCPResponse reply = executed(service, request(QStringLiteral("quorvel_get_changes"), {}), aiContext());
    EXPECT_EQ(replyStatus(reply), QStringLiteral("APP_UNAVAILABLE"));
    EXPECT_TRUE(reply.isError);
}

} // namespace
} // namespace quorvel
