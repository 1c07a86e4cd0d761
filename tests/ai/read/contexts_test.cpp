/*
 * Exercises how the reference service pages its answers, what it holds for the pages still to
 * come, and who may fetch them. A request goes in under an owner string; a reply that does not fit
 * carries a cursor, and sending that cursor back alone, as the same owner and to the same tool,
 * yields the next page. Held contexts count against a limit for each connection and one for the
 * process, and a revoke empties them. Further tests cover matching scopes, window selections,
 * scope resources and letting go of the service while it is still configuring.
 */
#include "read_fixture.h"

#include <QPromise>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace quorvel::testing;

// Two tools, so that a cursor issued by the first can be offered to the second and be refused.
const QString kContextsResolve = QStringLiteral("quorvel_resolve_reference_context");
const QString kContextsFind = QStringLiteral("quorvel_find_references");

// Thirteen boards are enough to choose paging by the limit: 5 leaves a cursor behind and so holds
// a context, while 25 fits everything in one page and holds none.
class ReadContexts : public ::testing::Test {
protected:
    ReadWorkspace ws;

    void SetUp() override
    {
        // The numbers are padded to two digits, "Board 00" to "Board 12", so exactly ten titles
        // contain "Board 0".
        for (int i = 0; i < 13; ++i)
            ws.addBoard(QStringLiteral("Board %1").arg(i, 2, 10, QLatin1Char('0')));
        // Comes after the boards are added, so that the service is configured over the full list.
        ws.configure();
    }

    // The limit decides whether the call takes a context and the owner decides whose budget pays
    // for it. Calls without an owner all share "0:1:A".
    QuorvelMCPResponse boards(int limit, const QString& owner = QStringLiteral("0:1:A"))
    {
        return ws.call(kContextsResolve, {{QStringLiteral("scope_type"), QStringLiteral("board")}, {QStringLiteral("limit"), limit}}, owner);
    }
};

TEST_F(ReadContexts, ThirteenBoardsPageAsTenThenThree)
{
    // No limit is given, so the default page of ten applies and 13 boards split into 10 and 3.
    const QuorvelMCPResponse first = ws.call(kContextsResolve, {{QStringLiteral("scope_type"), QStringLiteral("board")}});
    ASSERT_EQ(status(first), QStringLiteral("ok"));
    EXPECT_EQ(field(first, QStringLiteral("total_count")).toInteger(), 13);
    EXPECT_EQ(field(first, QStringLiteral("scopes")).toArray().size(), 10u);
    EXPECT_TRUE(field(first, QStringLiteral("has_more")).toBool());
    const QString cursor = field(first, QStringLiteral("next_cursor")).toString();
    // The cursor goes without scope_type: the stored request already knows it, and a cursor mixed
    // with other arguments is refused.
    const QuorvelMCPResponse second = ws.call(kContextsResolve, {{QStringLiteral("cursor"), cursor}});
    EXPECT_EQ(field(second, QStringLiteral("scopes")).toArray().size(), 3u);
    EXPECT_EQ(field(second, QStringLiteral("returned_count")).toInteger(), 3);
    EXPECT_TRUE(field(second, QStringLiteral("next_cursor")).isNull());
    EXPECT_FALSE(field(second, QStringLiteral("has_more")).toBool());
    // A replayed cursor repeats its page byte for byte.
    EXPECT_EQ(ws.call(kContextsResolve, {{QStringLiteral("cursor"), cursor}}).encoded(), second.encoded());
    const QString firstCursor = cursor;
    EXPECT_EQ(field(ws.call(kContextsResolve, {{QStringLiteral("cursor"), firstCursor}}), QStringLiteral("next_cursor")),
              field(second, QStringLiteral("next_cursor")));
}

TEST_F(ReadContexts, ContextsStopAtTheLimitUntilRevoked)
{
    // Each paged result holds one context: the cursor of its next page.
    for (int i = 0; i < QuorvelReferenceService::kContextLimit; ++i)
        ASSERT_EQ(status(boards(5)), QStringLiteral("ok")) << i;
    // One request more than the limit. The earlier contexts are still held, because none of their
    // cursors expired or was revoked.
    const QuorvelMCPResponse refused = boards(5);
    EXPECT_TRUE(refused.isError);
    EXPECT_EQ(status(refused), QStringLiteral("BUDGET_EXCEEDED"));
    EXPECT_EQ(message(refused), QStringLiteral("Temporary cursor capacity reached. Rerun with a larger page limit, or wait for expiry."));
    // Waited for, so that the contexts are gone before the next request needs room.
    ws.service->revoke().waitForFinished();
    EXPECT_EQ(status(boards(5)), QStringLiteral("ok"));
}

// A result that fits in one page leaves nothing behind to come back to, so
// plain resolving never runs a connection out of contexts.
TEST_F(ReadContexts, AResolveThatFitsInOnePageHoldsNoContext)
{
    // All 13 boards fit under a limit of 25, so no cursor is issued and repeating the request uses
    // up nothing.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(status(boards(25)), QStringLiteral("ok")) << i;
    // Two owners by turns, so that nothing piles up under either connection or in the process
    // total.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(status(boards(25, QStringLiteral("0:1:A"))), QStringLiteral("ok")) << i;
        ASSERT_EQ(status(boards(25, QStringLiteral("0:2:B"))), QStringLiteral("ok")) << i;
    }
    const QuorvelMCPResponse plain = ws.call(kContextsResolve, {{QStringLiteral("scope_type"), QStringLiteral("workspace")}});
    EXPECT_EQ(status(plain), QStringLiteral("ok"));
    EXPECT_TRUE(field(plain, QStringLiteral("next_cursor")).isNull());
    // The three kinds of context are added up, so one left behind in any table would show.
    const auto counts = ws.service->contextCounts();
    EXPECT_EQ(counts.snapshots + counts.inspections + counts.briefs, 0);
}

// Greedy connections spend their own budgets; a newcomer still reads, paged
// results included.
TEST_F(ReadContexts, GreedyConnectionsNeverLockAnotherOut)
{
    // Each greedy connection takes contexts until it is refused: at its own
    // limit, or, once the process is full, at an even share of it.
    const auto greedy = [this](int from, int count) {
        // Counts the connections from the earlier call as well, since the even share is the
        // process limit divided among all of them. The lower bound further down allows one context
        // less than that share.
        const int connections = from + count;
        for (int c = from; c < connections; ++c) {
            const QString owner = QStringLiteral("0:%1:Greedy").arg(c + 10);
            // Counts the contexts granted before the first refusal. The check inside the loop also
            // ends it, should the service never refuse; a failed assertion leaves only this
            // lambda, not the test.
            int held = 0;
            while (status(boards(5, owner)) == u"ok")
                ASSERT_LE(++held, QuorvelReferenceService::kContextLimit) << "connection " << c;
            ASSERT_GE(held, std::min(QuorvelReferenceService::kContextLimit, QuorvelReferenceService::kProcessContextLimit / connections - 1))
                << "connection " << c;
        }
    };
    // Connections 0 to 12 come first. The later call starts at 13 and brings the total to the
    // process limit divided by the connection limit, plus one, so the connections could not all
    // hold their full limit at once.
    greedy(0, 13);
    const QString fresh = QStringLiteral("0:99:Fresh");
    // No window is selected in this workspace, so a request without arguments is answered with
    // no_selection, which still shows that the newcomer gets an answer.
    EXPECT_EQ(status(ws.call(kContextsResolve, {}, fresh)), QStringLiteral("no_selection"));
    // The first request fits in one page and takes no context; the second is paged and needs one.
    EXPECT_EQ(status(boards(25, fresh)), QStringLiteral("ok"));
    EXPECT_EQ(status(boards(5, fresh)), QStringLiteral("ok"));

    // So many greedy connections that the process is full: the one holding
    // the most gives up its oldest context, never the newcomer.
    greedy(13, QuorvelReferenceService::kProcessContextLimit / QuorvelReferenceService::kContextLimit + 1 - 13);
    // Each of these requests is paged and takes another context, so the service has to make room
    // again and again while the newcomer stays far below the greedy connections.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(status(boards(5, fresh)), QStringLiteral("ok")) << i;
    // Making room must not push the total over the process limit.
    const auto counts = ws.service->contextCounts();
    EXPECT_LE(counts.snapshots + counts.inspections + counts.briefs, QuorvelReferenceService::kProcessContextLimit);

    ws.service->revoke().waitForFinished();
    EXPECT_EQ(ws.service->contextCounts().snapshots, 0);
}

// While one connection's read is held inside its turn, another
// connection's read is answered: reads of different connections run side
// by side, never one behind the other.
TEST_F(ReadContexts, ReadsOfDifferentConnectionsRunSideBySide)
{
    // Fulfilled only once the second read has returned, so the first read can see whether that
    // happened during its own turn.
    std::promise<void> secondAnswered;
    const std::shared_future<void> answered = secondAnswered.get_future().share();
    // Atomic because the observer runs on the threads of both reads while the test thread polls
    // the count.
    std::atomic<int> turns = 0;
    std::atomic<bool> heldUntilAnswered = false;
    // Only the first read to reach "configure" waits; the second finds the count at 1 and passes.
    // If reads ran one behind the other, the wait would run out after 30 seconds and leave the
    // flag false, so the test would fail and not hang.
    ws.service->setSuspensionObserver([&](const QString& point) {
        if (point == u"configure" && turns++ == 0)
            heldUntilAnswered = answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    });
    const auto ask = [this](const QString& owner) {
        return ws.service->answer(ws.grant(), QuorvelMCPRequest{kContextsResolve,
                                                                {{QStringLiteral("scope_type"), QStringLiteral("board")},
                                                                 {QStringLiteral("limit"), 25}},
                                                                owner, std::nullopt, std::nullopt});
    };
    // Needs a thread of its own, because this read stays blocked in the observer while the test
    // thread sends the second one.
    std::future<QuorvelMCPResponse> first = std::async(std::launch::async, [&] { return ask(QStringLiteral("0:1:A")); });
    // Polls for about 30 seconds at most until the first read is inside its turn. Sending the
    // second read earlier could let it be the one that is held.
    for (int i = 0; i < 30000 && turns.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(turns.load(), 1);
    const QuorvelMCPResponse second = ask(QStringLiteral("0:2:B"));
    secondAnswered.set_value();
    EXPECT_EQ(status(second), QStringLiteral("ok"));
    EXPECT_EQ(status(first.get()), QStringLiteral("ok"));
    EXPECT_TRUE(heldUntilAnswered) << "the second connection's read waited for the first's";
}

TEST_F(ReadContexts, ACursorGoesAloneAndOnlyToItsOwnerToolGrantAndTime)
{
    const QString cursor = field(boards(5), QStringLiteral("next_cursor")).toString();
    // The cursor itself is good here; the limit beside it is what gets the request refused, with a
    // different status from a stale cursor.
    const QuorvelMCPResponse mixed = ws.call(kContextsResolve, {{QStringLiteral("cursor"), cursor}, {QStringLiteral("limit"), 3}});
    EXPECT_EQ(status(mixed), QStringLiteral("INVALID_ARGUMENT"));
    EXPECT_EQ(message(mixed), QStringLiteral("Continue with cursor alone; rerun without cursor to change arguments."));

    const QString stale = QStringLiteral("Cursor expired or belongs to another connection/tool. Rerun the original request.");
    struct Case {
        const char* name;
        std::function<QuorvelMCPResponse(const QString&)> run;
    };
    // Each case changes one condition for an otherwise good cursor: the owner, the tool, the age
    // or the grant. All four must give the same status and text, so the reply does not tell which
    // one failed.
    const Case cases[] = {
        {"another process", [&](const QString& c) { return ws.call(kContextsResolve, {{QStringLiteral("cursor"), c}}, QStringLiteral("0:2:B")); }},
        {"another tool", [&](const QString& c) { return ws.call(kContextsFind, {{QStringLiteral("cursor"), c}}); }},
        {"after 300 s", [&](const QString& c) {
             // Exactly 300 seconds is already too old, so the limit itself counts as expired.
             ws.clock->advance(300);
             return ws.call(kContextsResolve, {{QStringLiteral("cursor"), c}});
         }},
        {"after an access toggle", [&](const QString& c) {
             ws.service->revoke().waitForFinished();
             return ws.call(kContextsResolve, {{QStringLiteral("cursor"), c}});
         }},
    };
    for (const Case& c : cases) {
        // Every case gets a new cursor, since the clock and the revoke of earlier cases carry over
        // within the same workspace.
        const QString fresh = field(boards(5), QStringLiteral("next_cursor")).toString();
        const QuorvelMCPResponse reply = c.run(fresh);
        EXPECT_EQ(status(reply), QStringLiteral("STALE_CURSOR")) << c.name;
        EXPECT_EQ(message(reply), stale) << c.name;
        EXPECT_TRUE(reply.isError) << c.name;
    }
}

TEST_F(ReadContexts, AContinuationAcrossARevokeStoresNothing)
{
    // With pages of two, 9 of the 13 boards remain after the second page, so this continuation
    // would have a further page to keep a context for.
    const QString cursor = field(boards(2), QStringLiteral("next_cursor")).toString();
    bool revoked = false;
    // Revokes in the middle of the continuation, after the cursor was sent and before the reply is
    // made. The flag limits it to one revoke and shows afterwards that the point was reached.
    ws.service->setSuspensionObserver([&](const QString& point) {
        if (point == u"continue" && !revoked) {
            revoked = true;
            // Not waited for here: the revoke finishes only after this request, and the request
            // cannot go on until the observer returns.
            ws.service->revoke(); // the tables empty once this request ends
        }
    });
    const QuorvelMCPResponse reply = ws.call(kContextsResolve, {{QStringLiteral("cursor"), cursor}});
    EXPECT_TRUE(revoked);
    EXPECT_EQ(status(reply), QStringLiteral("STALE_CURSOR"));
    const auto counts = ws.service->contextCounts();
    EXPECT_EQ(counts.snapshots + counts.inspections + counts.briefs, 0);
}

TEST_F(ReadContexts, ScopesMatchByNameTypeAndSelection)
{
    // The match ignores case and accepts part of a title: "BOARD 0" finds "Board 00" to "Board 09"
    // and leaves out 10, 11 and 12.
    const QuorvelMCPResponse named = ws.call(kContextsResolve, {{QStringLiteral("scope_type"), QStringLiteral("board")},
                                                        {QStringLiteral("scope_name"), QStringLiteral("BOARD 0")}});
    EXPECT_EQ(field(named, QStringLiteral("total_count")).toInteger(), 10);
    const QuorvelMCPResponse none = ws.call(kContextsResolve, {{QStringLiteral("scope_type"), QStringLiteral("project")},
                                                       {QStringLiteral("scope_name"), QString()}});
    // Finding nothing is an ordinary answer, so the status says so while isError stays false.
    EXPECT_EQ(status(none), QStringLiteral("no_matches"));
    EXPECT_FALSE(none.isError);
    const QuorvelMCPResponse workspace = ws.call(kContextsResolve, {{QStringLiteral("scope_type"), QStringLiteral("workspace")}});
    EXPECT_EQ(field(workspace, QStringLiteral("scopes")).toArray().at(0)[QStringLiteral("board_count")].toInteger(), 13);
}

TEST_F(ReadContexts, SelectionsAnswerOneWindowOrAskWhichOne)
{
    const BoardInfo board = ws.boards.first();
    QSet<QUuid> three;
    for (int i = 0; i < 3; ++i)
        three.insert(QUuid::createUuid());
    QSet<QUuid> many;
    // One more than the 64 references a selection may hold.
    for (int i = 0; i < 65; ++i)
        many.insert(QUuid::createUuid());

    ws.configure({}, {QuorvelMCPSelection{QStringLiteral("W1"), board.id, three}});
    const QuorvelMCPResponse one = ws.call(kContextsResolve, {});
    ASSERT_EQ(status(one), QStringLiteral("ok"));
    // A reference id is the board id and the element id joined by a colon. A QSet has no fixed
    // order, so the expected ids are sorted, and since the arrays are compared position by
    // position the reply must be sorted as well.
    QStringList expected;
    for (const QUuid& id : three)
        expected.append(uuidText(board.id) + u':' + uuidText(id));
    std::sort(expected.begin(), expected.end());
    JsonArray expectedArray;
    for (const QString& id : expected)
        expectedArray.push_back(id);
    EXPECT_EQ(field(one, QStringLiteral("reference_ids")), JsonValue(expectedArray));
    EXPECT_EQ(field(one, QStringLiteral("scope_id")).toString(), uuidText(board.id));

    ws.configure({}, {QuorvelMCPSelection{QStringLiteral("W1"), board.id, many}});
    const QuorvelMCPResponse tooMany = ws.call(kContextsResolve, {});
    EXPECT_EQ(status(tooMany), QStringLiteral("BUDGET_EXCEEDED"));
    EXPECT_EQ(message(tooMany), QStringLiteral("Select at most 64 references, or resolve the board scope instead."));

    // The second window has nothing selected and still counts, so the service lists both and asks,
    // without calling it an error.
    ws.configure({}, {QuorvelMCPSelection{QStringLiteral("W1"), board.id, three}, QuorvelMCPSelection{QStringLiteral("W2"), ws.boards[1].id, {}}});
    const QuorvelMCPResponse two = ws.call(kContextsResolve, {});
    EXPECT_EQ(status(two), QStringLiteral("ambiguous_context"));
    EXPECT_FALSE(two.isError);
    EXPECT_EQ(field(two, QStringLiteral("windows")).toArray().size(), 2u);
    // Naming the window settles it, even though W2 has an empty selection; an unknown name counts
    // as no selection.
    EXPECT_EQ(status(ws.call(kContextsResolve, {{QStringLiteral("window_id"), QStringLiteral("W2")}})), QStringLiteral("ok"));
    EXPECT_EQ(status(ws.call(kContextsResolve, {{QStringLiteral("window_id"), QStringLiteral("nope")}})), QStringLiteral("no_selection"));
}

TEST_F(ReadContexts, ScopeResourcesListFiftyAndRefuseOtherCase)
{
    // Built apart from the fixture's workspace, whose 13 boards would shift the positions checked
    // below.
    ReadWorkspace big;
    for (int p = 0; p < 3; ++p)
        big.addProject(QStringLiteral("Project %1").arg(p));
    for (int i = 0; i < 60; ++i)
        big.addBoard(QStringLiteral("B%1").arg(i, 2, 10, QLatin1Char('0')));
    big.configure();
    const QuorvelMCPResponse listed = big.service->listScopes().result();
    const JsonArray& scopes = field(listed, QStringLiteral("scopes")).toArray();
    // The list is cut at 50: one workspace, three projects and 46 of the 60 boards. Boards start
    // at index 4, so index 49 holds board 45, "B45".
    ASSERT_EQ(scopes.size(), 50u);
    EXPECT_EQ(scopes[0][QStringLiteral("scope_type")].toString(), QStringLiteral("workspace"));
    EXPECT_EQ(scopes[3][QStringLiteral("scope_type")].toString(), QStringLiteral("project"));
    EXPECT_EQ(scopes[49][QStringLiteral("title")].toString(), QStringLiteral("B45"));
    // Ids are compared exactly: the lowered text is unknown, while the same id as uuidText writes
    // it is found.
    const QuorvelMCPResponse lower = big.service->scopeSummary(uuidText(big.boards.first().id).toLower()).result();
    EXPECT_EQ(status(lower), QStringLiteral("SCOPE_NOT_FOUND"));
    EXPECT_EQ(message(lower), QStringLiteral("Unknown scope. List quorvel://scope resources again."));
    EXPECT_TRUE(lower.isError);
    EXPECT_EQ(status(big.service->scopeSummary(uuidText(big.boards.first().id)).result()), QStringLiteral("ok"));
}

TEST_F(ReadContexts, UnknownToolsAndCursorsOnOtherToolsAreRefusedBySchema)
{
    EXPECT_EQ(status(ws.call(QStringLiteral("quorvel_get_board"), {{QStringLiteral("board_id"), QStringLiteral("x")}})), QStringLiteral("UNKNOWN_TOOL"));
    // This tool takes no cursor, so the reply is INVALID_ARGUMENT and not the STALE_CURSOR that a
    // tool with paging gives.
    EXPECT_EQ(status(ws.call(QStringLiteral("quorvel_get_design_context"), {{QStringLiteral("cursor"), QStringLiteral("x")}})),
              QStringLiteral("INVALID_ARGUMENT"));
}

} // namespace
} // namespace quorvel

namespace quorvel {
namespace {

using namespace quorvel::testing;

// The application's index reads its listing on the main thread. A service
// let go there while its configure waits for that listing must not make the
// main thread wait for it.
TEST(ReadServiceLifetime, LettingGoOnTheMainThreadNeverWaitsForWorkThatNeedsIt)
{
    ReadWorkspace ws;
    ws.addBoard(QStringLiteral("Only board"));
    // Lives on the main thread, so calls queued to it run there and only when that thread
    // processes events.
    QObject mainThreadContext;
    ws.index->setWorkspaceSource(ReferenceIndex::WorkspaceSource([&ws, &mainThreadContext] {
        // A QPromise can be moved but not copied, so a shared pointer lets the queued call keep it
        // after this function has returned the future.
        auto promise = std::make_shared<QPromise<ReferenceWorkspace>>();
        QFuture<ReferenceWorkspace> future = promise->future();
        promise->start();
        QMetaObject::invokeMethod(&mainThreadContext, [&ws, promise] {
            ReferenceWorkspace listing;
            listing.boards = ws.boards;
            promise->addResult(listing);
            promise->finish();
        }, Qt::QueuedConnection);
        return future;
    }));
    QFuture<void> configured = ws.service->configure(ws.grant());
    // Nothing has processed events since configure was called, so a listing it asked for cannot
    // have arrived. If this reset waited for configure, each side would wait for the other.
    ws.service.reset(); // the queued configure keeps the service until it ends
    // Processing events delivers the queued listing, which lets configure finish after the test's
    // own pointer is gone.
    EXPECT_TRUE(processEventsUntil([&] { return configured.isFinished(); }));
}

} // namespace
} // namespace quorvel
