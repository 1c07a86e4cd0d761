// Request keys, receipts and the choice of change set.
#include "ai/ai_write_fixture.h"

namespace quorvel::testing {
namespace {

using WriteServiceKeys = AIWriteFixture;

// A receipt answers the repeat of a finished call: the stored payload comes back with replayed set
// to true and the handler does not run again. The repeat here adds show_in_app, and in one case
// comes from another connection; neither makes it a new request.
TEST_F(WriteServiceKeys, RepeatedKeyReplaysTheStoredReplyAndWritesNothing)
{
    const QuorvelMCPResponse first = run(request(QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("k1"))));
    ASSERT_EQ(replyStatus(first), QStringLiteral("ok")) << first.encoded().toStdString();
    JsonObject again = addArguments(QStringLiteral("k1"));
    again.insert_or_assign(QStringLiteral("show_in_app"), true);

    struct Case {
        const char* name;
        QString connection;
    };
    for (const Case& c : {Case{"same connection", QStringLiteral("1000:42:conn-a")}, Case{"another connection", QStringLiteral("1000:77:conn-b")}}) {
        const QuorvelMCPResponse replay = run(request(QStringLiteral("quorvel_add_references"), again, c.connection));
        EXPECT_EQ(replay.payload.at(QStringLiteral("replayed")), JsonValue(true)) << c.name;
        // With the flag taken out, the whole payload must equal the first one, so a reply built
        // afresh with another change set id would fail here.
        JsonObject withoutFlag = replay.payload;
        withoutFlag.erase(QStringLiteral("replayed"));
        EXPECT_EQ(withoutFlag, first.payload) << c.name;
    }
    EXPECT_EQ(handlerRuns, 1);
    EXPECT_EQ(elementsOf(boardA).size(), 1);
}

// Reusing a key for different work is refused rather than replayed, since a replay would tell the
// caller that its new arguments had been applied.
TEST_F(WriteServiceKeys, SameKeyWithOtherArgumentsConflicts)
{
    run(request(QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("k1"))));
    const QuorvelMCPResponse reply
        = run(request(QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("k1"), QStringLiteral("other"))));
    EXPECT_TRUE(reply.isError);
    EXPECT_EQ(replyStatus(reply), QStringLiteral("REQUEST_KEY_CONFLICT"));
    EXPECT_EQ(handlerRuns, 1);
}

// A key is used up by a stored receipt, not by being sent. Dry runs and refused calls store none,
// so the key stays free for the real call.
TEST_F(WriteServiceKeys, DryRunsAndFailuresLeaveNoReceipt)
{
    JsonObject dry = addArguments(QStringLiteral("k-dry"));
    dry.insert_or_assign(QStringLiteral("dry_run"), true);
    const QuorvelMCPResponse dryReply = run(request(QStringLiteral("quorvel_add_references"), dry));
    EXPECT_EQ(dryReply.payload.at(QStringLiteral("dry_run")), JsonValue(true));
    // Receipts are looked up by tool name and request key joined with a colon, so one key sent to
    // two tools makes two separate entries.
    EXPECT_FALSE(center->store()->receipt(QStringLiteral("quorvel_add_references:k-dry")));
    EXPECT_TRUE(center->store()->recentChangesets(10).isEmpty()) << "a dry run opens no change set";
    EXPECT_TRUE(elementsOf(boardA).isEmpty());

    QuorvelWriteService::Context readOnly = aiContext();
    readOnly.writable.clear();
    const QuorvelMCPResponse refused = executed(writer, request(QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("k2"))), readOnly);
    EXPECT_EQ(replyStatus(refused), QStringLiteral("BOARD_READ_ONLY_FOR_AI"));
    EXPECT_EQ(replyText(refused, QStringLiteral("message")),
              QStringLiteral("\u201CAlpha\u201D is read only for AI tools. The user can change this in Quorvel: AI > Connect AI Tools > Board access."));
    EXPECT_FALSE(center->store()->receipt(QStringLiteral("quorvel_add_references:k2")));
    EXPECT_TRUE(center->store()->recentChangesets(10).isEmpty()) << "the failed call's empty change set is discarded";

    // The same key and arguments as the refused call. Had the refusal been stored, this would
    // replay it; instead the call runs, and its element is alone on the board because the dry run
    // wrote none.
    EXPECT_EQ(replyStatus(run(request(QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("k2"))))), QStringLiteral("ok"));
    EXPECT_EQ(elementsOf(boardA).size(), 1);
}

TEST_F(WriteServiceKeys, RetryWhileTheFirstCallIsStillRunningIsBusy)
{
    QuorvelMCPResponse retry;
    // The retry is sent from inside the first call, so the overlap does not depend on timing. The
    // hook clears itself first, or a nested call that got as far as the handler would enter it
    // again.
    beforeBody = [&] {
        beforeBody = nullptr;
        retry = run(request(QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("k1"))));
    };
    const QuorvelMCPResponse first = run(request(QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("k1"))));
    EXPECT_EQ(replyStatus(first), QStringLiteral("ok"));
    EXPECT_EQ(replyStatus(retry), QStringLiteral("BUSY"));
    EXPECT_EQ(replyText(retry, QStringLiteral("message")),
              QStringLiteral("Another change to this board is in progress. Retry with the same request_key."));
    EXPECT_EQ(elementsOf(boardA).size(), 1) << "the change ran once";
    // Follows the advice in the BUSY message. The key now belongs to a finished call, whose reply
    // comes back; BUSY itself was not stored under it.
    const QuorvelMCPResponse later = run(request(QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("k1"))));
    EXPECT_EQ(later.payload.at(QStringLiteral("replayed")), JsonValue(true));
}

// Asking for approval counts as a finished answer and not as an error, so it is stored like a
// success. Without that, a client that retries would open a second proposal for the same
// arrangement.
TEST_F(WriteServiceKeys, ApprovalRequiredIsStoredAndReplayed)
{
    putElements(boardB, {noteElement(QStringLiteral("mine"))});
    const QuorvelMCPResponse first = run(request(QStringLiteral("quorvel_arrange_board"), arrangeArguments(QStringLiteral("a1"), boardB)));
    ASSERT_EQ(replyStatus(first), QStringLiteral("APPROVAL_REQUIRED"));
    EXPECT_FALSE(first.isError);
    const QuorvelMCPResponse again = run(request(QStringLiteral("quorvel_arrange_board"), arrangeArguments(QStringLiteral("a1"), boardB)));
    EXPECT_EQ(again.payload.at(QStringLiteral("replayed")), JsonValue(true));
    EXPECT_EQ(replyText(again, QStringLiteral("proposal_id")), replyText(first, QStringLiteral("proposal_id")));
    EXPECT_EQ(center->store()->proposals().size(), 1);
}

// Fifteen minutes are 900 s. conn-a writes at 0 s and 899 s and stays in its set; conn-z writes at
// 900 s and gets another; conn-a returns at 1801 s, 902 s after its own last write, and gets a new
// one.
TEST_F(WriteServiceKeys, ConnectionContinuesItsChangeSetForFifteenMinutes)
{
    const auto changesetOf = [](const QuorvelMCPResponse& reply) { return replyText(reply, QStringLiteral("changeset_id")); };
    const QString first = changesetOf(run(request(QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("c1")))));
    ASSERT_FALSE(first.isEmpty());
    struct Step {
        const char* name;
        double advance;
        QString connection;
        bool same;
    };
    const QList<Step> steps{{"899 s later", 899, QStringLiteral("1000:42:conn-a"), true},
                            {"another connection", 1, QStringLiteral("1000:43:conn-z"), false},
                            {"901 s after the last update", 901, QStringLiteral("1000:42:conn-a"), false}};
    QString current = first;
    // Each step needs a fresh key, c2 to c4: a repeated one would replay the stored reply together
    // with its old change set id.
    int n = 2;
    for (const Step& step : steps) {
        clock->advance(step.advance);
        const QString next = changesetOf(run(request(QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("c%1").arg(n++)), step.connection)));
        EXPECT_EQ(next == current, step.same) << step.name;
        // The set of conn-z is not taken over as current, so the last step is still compared with
        // the set that conn-a wrote to.
        if (step.connection == u"1000:42:conn-a")
            current = next;
    }
}

TEST_F(WriteServiceKeys, ChangesetTitleAndExplicitChangeSets)
{
    const QString open = replyText(run(request(QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("t1")))),
                                   QStringLiteral("changeset_id"));
    // A copy of the open set under a new id, saved as Kept, gives the table a closed set to name
    // while the original stays open.
    AIChangeSet kept = *center->store()->changeset(*parseUuid(open));
    kept.id = makeUuid();
    kept.status = AIChangeSet::Status::Kept;
    center->store()->save(kept);

    struct Case {
        const char* name;
        JsonValue changesetID;
        JsonValue title;
        QString status;
        bool sameAsOpen;
    };
    const QList<Case> cases{
        {"title of only spaces continues", JsonValue(), JsonValue(QStringLiteral("   ")), QStringLiteral("ok"), true},
        {"another title starts a new set", JsonValue(), JsonValue(QStringLiteral("Moodboard")), QStringLiteral("ok"), false},
        {"unknown id", JsonValue(uuidText(makeUuid())), JsonValue(), QStringLiteral("CHANGESET_NOT_FOUND"), false},
        {"not a UUID", JsonValue(QStringLiteral("cs-1")), JsonValue(), QStringLiteral("CHANGESET_NOT_FOUND"), false},
        {"kept set", JsonValue(uuidText(kept.id)), JsonValue(), QStringLiteral("CHANGESET_CLOSED"), false},
        {"open set of another connection", JsonValue(open), JsonValue(), QStringLiteral("ok"), true},
    };
    int n = 0;
    for (const Case& c : cases) {
        JsonObject arguments = addArguments(QStringLiteral("e%1").arg(n++));
        if (!c.changesetID.isNull())
            arguments.insert_or_assign(QStringLiteral("changeset_id"), c.changesetID);
        if (!c.title.isNull())
            arguments.insert_or_assign(QStringLiteral("changeset_title"), c.title);
        // Cases that name a set come from a different connection, so the last one shows that an
        // explicit id reaches a set its caller did not open.
        const QString connection = c.changesetID.isNull() ? QStringLiteral("1000:42:conn-a") : QStringLiteral("1000:99:other");
        const QuorvelMCPResponse reply = run(request(QStringLiteral("quorvel_add_references"), arguments, connection));
        EXPECT_EQ(replyStatus(reply), c.status) << c.name;
        if (c.status == u"ok") {
            EXPECT_EQ(replyText(reply, QStringLiteral("changeset_id")) == open, c.sameAsOpen) << c.name;
        }
    }
    // Three calls added one element each to this set: t1, the title of only spaces, and the
    // explicit id from another connection. The Moodboard call went to its own set and the failed
    // ones added nothing.
    EXPECT_EQ(center->store()->changeset(*parseUuid(open))->counts.value(QStringLiteral("added")), 3);
}

// A set without ops is still needed while a proposal points to it. The same discardIfEmpty call
// therefore spares the set at first and removes it once the proposal has been declined.
TEST_F(WriteServiceKeys, SetHoldingOnlyAPendingProposalSurvivesUntilTheProposalEnds)
{
    putElements(boardB, {noteElement(QStringLiteral("mine"))});
    const QuorvelMCPResponse reply = run(request(QStringLiteral("quorvel_arrange_board"), arrangeArguments(QStringLiteral("p1"), boardB)));
    const QString proposalID = replyText(reply, QStringLiteral("proposal_id"));
    const AIProposal proposal = *center->store()->proposal(proposalID);
    ASSERT_TRUE(proposal.changesetID);
    const auto set = center->store()->changeset(*proposal.changesetID);
    ASSERT_TRUE(set);
    writer->discardIfEmpty(set);
    EXPECT_TRUE(center->store()->changeset(set->id)) << "a pending proposal keeps its set";
    writer->decline(proposalID);
    writer->discardIfEmpty(set);
    EXPECT_FALSE(center->store()->changeset(set->id));
}

TEST_F(WriteServiceKeys, ToolsWithoutTheirSubsystemAnswerUnavailable)
{
    struct Case {
        QString name;
        JsonObject arguments;
        QString status;
    };
    // Two kinds of refusal are kept apart: a known tool that cannot be served here, and a name
    // that is no tool at all. The create_board case carries a request key, so its receipt can be
    // checked below.
    const QList<Case> cases{
        {QStringLiteral("quorvel_get_board"), {{QStringLiteral("board_id"), QStringLiteral("Alpha")}}, QStringLiteral("TOOL_UNAVAILABLE")},
        {QStringLiteral("quorvel_create_board"), {{QStringLiteral("title"), QStringLiteral("New")}, {QStringLiteral("request_key"), QStringLiteral("n1")}},
         QStringLiteral("TOOL_UNAVAILABLE")},
        {QStringLiteral("quorvel_made_up"), {}, QStringLiteral("UNKNOWN_TOOL")},
    };
    for (const Case& c : cases) {
        const QuorvelMCPResponse reply = run(request(c.name, c.arguments));
        EXPECT_TRUE(reply.isError) << c.name.toStdString();
        EXPECT_EQ(replyStatus(reply), c.status) << c.name.toStdString();
    }
    EXPECT_TRUE(center->store()->recentChangesets(10).isEmpty()) << "no empty change set is left behind";
    EXPECT_FALSE(center->store()->receipt(QStringLiteral("quorvel_create_board:n1")));
}

} // namespace
} // namespace quorvel::testing
