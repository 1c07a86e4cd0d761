// Proposals, their approval from either channel, and element fingerprints.
#include "ai/ai_write_fixture.h"
#include "document/stored_element_codec.h"
#include "platform/dates.h"

#include <QRegularExpression>

namespace quorvel::testing {
namespace {

// Puts one note on board B before each test, so that a proposal has an element to take a
// fingerprint of. A test calls propose(), takes the id and hash from the reply, approves through
// approveFromTool() or straight through approveThen(), and reads the outcome back with stored().
// The reply to an approval and the stored state are separate results, so tests check both.
class WriteProposals : public AIWriteFixture {
protected:
    WriteProposals()
    {
        // The note starts at x 10. An approved run moves it to 11, which is how a test can tell
        // that the change really ran.
        mine = noteElement(QStringLiteral("mine"), 10, 0, 1);
        putElements(boardB, {mine});
    }

    // The key becomes part of the receipt's name, as in "quorvel_arrange_board:p1", so a test that
    // proposes more than once passes a different key each time.
    QuorvelMCPResponse propose(const QString& key = QStringLiteral("p1"))
    {
        return run(request(QStringLiteral("quorvel_arrange_board"), arrangeArguments(key, boardB)));
    }

    // The default connection matches the one propose() asks from. Passing a different one makes
    // the proposal look unknown to the caller.
    QuorvelMCPResponse approveFromTool(const QString& id, const std::optional<QString>& hash,
                                       const QString& connection = QStringLiteral("1000:42:conn-a"))
    {
        JsonObject arguments{{QStringLiteral("proposal_id"), id}};
        // Without a hash the argument is left out altogether rather than sent empty, so a missing
        // hash can be tested apart from a wrong one.
        if (hash)
            arguments.insert_or_assign(QStringLiteral("payload_hash"), *hash);
        return run(request(QStringLiteral("__approve_proposal"), arguments, connection));
    }

    // The id must be one the store knows, because the optional is dereferenced without a check.
    // The result is a copy taken at that moment, so call this again after an approval to see the
    // new state.
    AIProposal stored(const QString& id) { return *center->store()->proposal(id); }

    CanvasElement mine;
};

TEST_F(WriteProposals, ReplyCarriesExactlyItsKeysAndTheProposalItsWindow)
{
    // Taken before proposing. The fixture's clock moves through advance(), so the expiry can be
    // compared exactly instead of within a tolerance.
    const QDateTime asked = clock->now();
    const QuorvelMCPResponse reply = propose();
    EXPECT_FALSE(reply.isError);
    QStringList keys;
    // The expected list is alphabetical and relies on the payload being walked in key order. A key
    // added to or dropped from the reply fails the comparison, so a change to the reply's shape
    // has to be made here too.
    for (const auto& [key, value] : reply.payload)
        keys.append(key);
    EXPECT_EQ(keys, (QStringList{"approval", "destructive", "elicitable", "expires_at", "message", "next_steps", "payload_hash",
                                 "proposal_id", "status", "summary"}));
    const QString id = replyText(reply, QStringLiteral("proposal_id"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^prp_[0-9a-f]{20}$")).match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(replyText(reply, QStringLiteral("approval")), QStringLiteral("in_app_or_ai_tool"));
    EXPECT_EQ(replyText(reply, QStringLiteral("message")),
              QStringLiteral("Nothing was changed yet. The user must approve this in Quorvel (or in this AI tool, if it asks)."));
    const AIProposal proposal = stored(id);
    // The window is 900 seconds, a quarter of an hour, counted from the moment of the request.
    EXPECT_EQ(proposal.expiresAt, asked.addSecs(900));
    EXPECT_EQ(replyText(reply, QStringLiteral("expires_at")), isoDateText(proposal.expiresAt));
    // One fingerprint, for the single note on board B.
    EXPECT_EQ(proposal.fingerprints.size(), 1);
    EXPECT_EQ(proposal.state, AIProposal::State::Pending);
    EXPECT_EQ(elementsOf(boardB), QList<CanvasElement>{mine}) << "nothing moved yet";
}

TEST_F(WriteProposals, DryRunStoresNothing)
{
    JsonObject arguments = arrangeArguments(QStringLiteral("d1"), boardB);
    arguments.insert_or_assign(QStringLiteral("dry_run"), true);
    const QuorvelMCPResponse reply = run(request(QStringLiteral("quorvel_arrange_board"), arguments));
    // A dry run gets the same status as a real request. What sets it apart is the dry_run key in
    // the reply and the store staying empty, so there is nothing to approve afterwards.
    EXPECT_EQ(replyStatus(reply), QStringLiteral("APPROVAL_REQUIRED"));
    EXPECT_EQ(reply.payload.at(QStringLiteral("dry_run")), JsonValue(true));
    EXPECT_TRUE(center->store()->proposals().isEmpty());
}

// The refused attempts all come first and share one proposal. They must leave it Pending, or the
// correct approval at the end would find it settled and fail.
TEST_F(WriteProposals, ApprovalThroughTheAIToolIsCheckedBeforeAnythingRuns)
{
    const QuorvelMCPResponse reply = propose();
    const QString id = replyText(reply, QStringLiteral("proposal_id"));
    const QString hash = replyText(reply, QStringLiteral("payload_hash"));
    struct Case {
        const char* name;
        QString id;
        std::optional<QString> hash;
        QString connection;
        QString status;
        QString message;
    };
    // A missing hash and a wrong hash get the same answer. So do a proposal owned by another
    // connection and an id that does not exist: the caller is told "Unknown proposal." in both
    // cases.
    const QList<Case> cases{
        {"no hash", id, std::nullopt, QStringLiteral("1000:42:conn-a"), QStringLiteral("INVALID_ARGUMENT"),
         QStringLiteral("Approval does not match the proposal.")},
        {"another call's hash", id, QString(64, u'0'), QStringLiteral("1000:42:conn-a"), QStringLiteral("INVALID_ARGUMENT"),
         QStringLiteral("Approval does not match the proposal.")},
        {"another connection", id, hash, QStringLiteral("1000:77:conn-b"), QStringLiteral("PROPOSAL_NOT_FOUND"), QStringLiteral("Unknown proposal.")},
        {"unknown id", QStringLiteral("prp_00000000000000000000"), hash, QStringLiteral("1000:42:conn-a"), QStringLiteral("PROPOSAL_NOT_FOUND"),
         QStringLiteral("Unknown proposal.")},
    };
    for (const Case& c : cases) {
        const QuorvelMCPResponse answer = approveFromTool(c.id, c.hash, c.connection);
        EXPECT_TRUE(answer.isError) << c.name;
        EXPECT_EQ(replyStatus(answer), c.status) << c.name;
        EXPECT_EQ(replyText(answer, QStringLiteral("message")), c.message) << c.name;
    }
    EXPECT_EQ(stored(id).state, AIProposal::State::Pending);
    // With no arguments at all the answer names the missing proposal_id, instead of reporting an
    // unknown proposal.
    const QuorvelMCPResponse missing = run(request(QStringLiteral("__approve_proposal"), {}));
    EXPECT_EQ(replyText(missing, QStringLiteral("message")), QStringLiteral("proposal_id is required."));

    const QuorvelMCPResponse approved = approveFromTool(id, hash);
    EXPECT_EQ(replyStatus(approved), QStringLiteral("ok")) << approved.encoded().toStdString();
    EXPECT_EQ(stored(id).state, AIProposal::State::Executed);
    // The note went from x 10 to 11, so the approval carried out the stored change and did not
    // just alter the state.
    EXPECT_EQ(elementsOf(boardB).first().position.x(), 11.0);
}

TEST_F(WriteProposals, InAppOnlyProposalWaitsForTheApplication)
{
    // Both flags have to be set before propose(), since the reply to the proposal already says
    // which channel may approve it.
    proposalInAppOnly = true;
    proposalDestructive = true;
    const QuorvelMCPResponse reply = propose();
    EXPECT_EQ(replyText(reply, QStringLiteral("approval")), QStringLiteral("in_app"));
    EXPECT_EQ(reply.payload.at(QStringLiteral("elicitable")), JsonValue(false));
    const QString id = replyText(reply, QStringLiteral("proposal_id"));
    // The hash and the connection are both right here, so the refusal comes from the channel
    // alone. The proposal stays Pending, which lets the application approve the same id next.
    const QuorvelMCPResponse viaTool = approveFromTool(id, replyText(reply, QStringLiteral("payload_hash")));
    EXPECT_EQ(replyStatus(viaTool), QStringLiteral("APPROVAL_REQUIRED"));
    EXPECT_EQ(replyText(viaTool, QStringLiteral("message")), QStringLiteral("Deleting the user's content can only be approved in Quorvel."));
    EXPECT_EQ(stored(id).state, AIProposal::State::Pending);

    // The App channel passes no hash and still succeeds, whereas the tool channel is refused
    // without one.
    const QuorvelMCPResponse inApp = awaitResult(QuorvelWriteService::approveThen(writer, id, QuorvelWriteService::ApprovalChannel::App, aiContext(), std::nullopt));
    EXPECT_FALSE(inApp.isError) << inApp.encoded().toStdString();
    EXPECT_EQ(stored(id).state, AIProposal::State::Executed);
    // The approved run's reply replaces the stored receipt.
    const auto receipt = center->store()->receipt(QStringLiteral("quorvel_arrange_board:p1"));
    // Stops the test when there is no receipt, because the next line dereferences it.
    ASSERT_TRUE(receipt);
    EXPECT_EQ(replyStatus(receipt->second), QStringLiteral("ok"));
    // decline() on a settled proposal must be harmless: the state stays Executed and the finished
    // change is not marked as declined.
    writer->decline(id);
    EXPECT_EQ(stored(id).state, AIProposal::State::Executed) << "declining an executed proposal changes nothing";
}

TEST_F(WriteProposals, ApprovalAfterTheWindowExpiresTheProposal)
{
    const QString id = replyText(propose(), QStringLiteral("proposal_id"));
    // One second past the 900-second window.
    clock->advance(901);
    const QuorvelMCPResponse late = awaitResult(QuorvelWriteService::approveThen(writer, id, QuorvelWriteService::ApprovalChannel::App, aiContext(), std::nullopt));
    EXPECT_EQ(replyStatus(late), QStringLiteral("PROPOSAL_EXPIRED"));
    EXPECT_EQ(stored(id).state, AIProposal::State::Expired);
    // The first late approval left the proposal in state Expired, so a second one meets a settled
    // proposal. It answers PROPOSAL_SETTLED with the state's name in the message, not
    // PROPOSAL_EXPIRED again.
    const QuorvelMCPResponse again = awaitResult(QuorvelWriteService::approveThen(writer, id, QuorvelWriteService::ApprovalChannel::App, aiContext(), std::nullopt));
    EXPECT_EQ(replyStatus(again), QStringLiteral("PROPOSAL_SETTLED"));
    EXPECT_EQ(replyText(again, QStringLiteral("message")), QStringLiteral("This proposal is expired."));
}

// Approval compares the element as it is now with the fingerprint taken when the proposal was
// made. A shift from 10 to 10.0004 still matches and the change runs; a shift to 10.01 does not,
// and the proposal ends in Conflict.
TEST_F(WriteProposals, TouchedElementMovedByLessThanAThousandthStillMatches)
{
    struct Case {
        const char* name;
        double x;
        QString status;
        AIProposal::State state;
    };
    const QList<Case> cases{{"moved 0.0004", 10.0004, QStringLiteral("ok"), AIProposal::State::Executed},
                            {"moved 0.01", 10.01, QStringLiteral("REVISION_CONFLICT"), AIProposal::State::Conflict}};
    // Gives each case its own key, m0 and then m1, so the second proposal is a new request and not
    // a repeat of the first.
    int n = 0;
    for (const Case& c : cases) {
        // Starts again from the original note, because the approved run of the first case has
        // moved the one on the board.
        CanvasElement moved = mine;
        moved.position.setX(10);
        putElements(boardB, {moved});
        const QString id = replyText(propose(QStringLiteral("m%1").arg(n++)), QStringLiteral("proposal_id"));
        moved.position.setX(c.x);
        // The move has to fall between the proposal and its approval. Done earlier, it would be
        // part of the fingerprint and nothing would differ.
        putElements(boardB, {moved});
        const QuorvelMCPResponse reply = awaitResult(QuorvelWriteService::approveThen(writer, id, QuorvelWriteService::ApprovalChannel::App, aiContext(), std::nullopt));
        EXPECT_EQ(replyStatus(reply), c.status) << c.name;
        EXPECT_EQ(stored(id).state, c.state) << c.name;
    }
}

TEST_F(WriteProposals, HidingTheBoardBeforeApprovalIsAConflict)
{
    const QString id = replyText(propose(), QStringLiteral("proposal_id"));
    // The proposal was made while board B was readable, and only the approval sees the shorter
    // list. The note itself is untouched, so the conflict comes purely from the board no longer
    // being readable.
    QuorvelWriteService::Context hidden = aiContext();
    hidden.readable.removeIf([&](const BoardInfo& board) { return board.id == boardB.id; });
    const QuorvelMCPResponse reply = awaitResult(QuorvelWriteService::approveThen(writer, id, QuorvelWriteService::ApprovalChannel::App, hidden, std::nullopt));
    EXPECT_EQ(replyStatus(reply), QStringLiteral("REVISION_CONFLICT"));
    EXPECT_EQ(stored(id).reason, QStringLiteral("The board changed after the request."));
}

TEST_F(WriteProposals, ApprovalWhileAnotherWriterHoldsTheBoardIsBusy)
{
    const QString id = replyText(propose(), QStringLiteral("proposal_id"));
    // Takes hold of board B as another writer would, so the approval below cannot get it.
    awaitResult(registry->beginReferenceMutation({BoardLocation{boardB.id, boardB.url, false, boardB.title}}));
    const QuorvelMCPResponse reply = awaitResult(QuorvelWriteService::approveThen(writer, id, QuorvelWriteService::ApprovalChannel::App, aiContext(), std::nullopt));
    // The hold is released before the checks, so a failed check does not leave the board held.
    registry->endReferenceMutation({boardB.id});
    EXPECT_EQ(replyStatus(reply), QStringLiteral("BUSY"));
    // BUSY does not use up the proposal. It stays Pending and can be approved again once the board
    // is free.
    EXPECT_EQ(stored(id).state, AIProposal::State::Pending);
}

// transition() takes the state the caller expects to find and changes the stored proposal only if
// it is still in that state. This is what settles a race between two approvals, or between an
// approval and a decline.
TEST_F(WriteProposals, OnlyOneCallerMovesAProposalOutOfPending)
{
    const QString id = replyText(propose(), QStringLiteral("proposal_id"));
    AIProposal claim = stored(id);
    claim.state = AIProposal::State::Approved;
    EXPECT_TRUE(center->store()->transition(claim, AIProposal::State::Pending));
    // The stored state is Approved by now, so expecting Pending no longer holds and the call
    // returns false, even though the same proposal is passed again.
    EXPECT_FALSE(center->store()->transition(claim, AIProposal::State::Pending)) << "the second claim loses";
    AIProposal decline = claim;
    decline.state = AIProposal::State::Declined;
    // A decline that comes after the claim loses in the same way, and the stored state stays
    // Approved instead of being overwritten.
    EXPECT_FALSE(center->store()->transition(decline, AIProposal::State::Pending));
    EXPECT_EQ(stored(id).state, AIProposal::State::Approved);
    AIProposal missing = claim;
    missing.id = AIProposal::makeID();
    // An id that was never stored cannot be moved, and the failed call must not add it to the
    // store either.
    EXPECT_FALSE(center->store()->transition(missing, AIProposal::State::Pending));
    EXPECT_FALSE(center->store()->proposal(missing.id).has_value());

    // An approval that finds the proposal claimed runs nothing.
    const int runs = handlerRuns;
    const QuorvelMCPResponse reply = awaitResult(QuorvelWriteService::approveThen(writer, id, QuorvelWriteService::ApprovalChannel::App, aiContext(), std::nullopt));
    EXPECT_EQ(replyStatus(reply), QStringLiteral("PROPOSAL_SETTLED"));
    // The handler's run count is unchanged: the claimed state stopped the approval before the
    // change could run a second time.
    EXPECT_EQ(handlerRuns, runs);
}

TEST(WriteFingerprint, LinkPreviewFieldsAndTinyMovesDoNotCount)
{
    StoredElement link;
    link.id = makeUuid();
    link.width = 300;
    link.height = 200;
    // Only the address is filled in. The remaining fields of the link are the preview ones, which
    // the next element sets.
    link.kind = StoredElement::StoredKind{StoredElement::StoredKind::Link{QStringLiteral("https://example.com/"), QString(), std::nullopt,
                                                                          QString(), std::nullopt, std::nullopt, std::nullopt}};
    const QString before = QuorvelWriteService::fingerprint(link);
    EXPECT_EQ(before.size(), 64);
    // A copy keeps the id and size, so the preview fields are the only difference between the two
    // fingerprints.
    StoredElement previewed = link;
    previewed.kind = StoredElement::StoredKind{StoredElement::StoredKind::Link{
        QStringLiteral("https://example.com/"), QStringLiteral("Example"), QStringLiteral("Sub"), QStringLiteral("example.com"),
        QString(64, u'a'), QString(64, u'b'), QStringLiteral("alt")}};
    // A preview that is filled in later leaves the fingerprint as it was, so it does not count as
    // a change to the element.
    EXPECT_EQ(QuorvelWriteService::fingerprint(previewed), before);
    StoredElement other = link;
    other.kind = StoredElement::StoredKind{StoredElement::StoredKind::Link{QStringLiteral("https://example.org/"), QString(), std::nullopt,
                                                                           QString(), std::nullopt, std::nullopt, std::nullopt}};
    // The address does count: example.com and example.org give different fingerprints.
    EXPECT_NE(QuorvelWriteService::fingerprint(other), before);
}

using WriteResolution = AIWriteFixture;

// board() returns the board it finds or throws a failure with a code. The test folds both into one
// string, so a single table can expect a title or a status.
TEST_F(WriteResolution, BoardArgumentResolvesAliasesIdsAndTitles)
{
    // A second board whose title differs from boardA's "Alpha" in letter case only. It has its own
    // id and is made readable just for the ambiguous case.
    BoardInfo lower = boardA;
    lower.id = makeUuid();
    lower.title = QStringLiteral("alpha");
    QuorvelWriteService::Call call{request(QStringLiteral("quorvel_get_board"), {}), QuorvelMCPArguments({}, QStringLiteral("quorvel_get_changes")),
                                   aiContext(), std::nullopt, std::nullopt};
    const BoardInfo inbox = *workspaceStore->inbox();
    struct Case {
        const char* name;
        std::optional<QString> value;
        bool ambiguousBoards;
        QString expected; // a board title, or a status
    };
    // Spaces around the value and letter case are ignored, and "waiting room" works with a space
    // or an underscore. A blank value counts as missing and gives INVALID_ARGUMENT, while a
    // well-formed but unknown id gives BOARD_NOT_FOUND.
    const QList<Case> cases{
        {"waiting room words", QStringLiteral(" Waiting Room "), false, inbox.title},
        {"inbox in capitals", QStringLiteral("INBOX"), false, inbox.title},
        {"underscore alias", QStringLiteral("waiting_room"), false, inbox.title},
        {"upper-case id", uuidText(boardB.id), false, QStringLiteral("Beta")},
        {"lower-case id", uuidText(boardB.id).toLower(), false, QStringLiteral("Beta")},
        {"title in any case", QStringLiteral("bETA"), false, QStringLiteral("Beta")},
        {"unknown id", uuidText(makeUuid()), false, QStringLiteral("BOARD_NOT_FOUND")},
        {"unknown title", QStringLiteral("Gamma"), false, QStringLiteral("BOARD_NOT_FOUND")},
        {"missing", std::nullopt, false, QStringLiteral("INVALID_ARGUMENT")},
        {"blank", QStringLiteral("  "), false, QStringLiteral("INVALID_ARGUMENT")},
        {"titles differing in case", QStringLiteral("ALPHA"), true, QStringLiteral("AMBIGUOUS_BOARD")},
    };
    for (const Case& c : cases) {
        // Each case works on its own copy, so a board appended for one case is not still readable
        // in the next.
        QuorvelWriteService::Call made = call;
        if (c.ambiguousBoards)
            made.context.readable.append(lower);
        QString got;
        try {
            got = writer->board(c.value, made).title;
        } catch (const QuorvelMCPFailure& failure) {
            got = failure.code;
            if (c.ambiguousBoards) {
                // The message quotes the title as the caller typed it, "ALPHA", which is the
                // spelling of neither board.
                EXPECT_EQ(failure.message, QStringLiteral("Several boards are named \"ALPHA\". Pass a board_id."));
            }
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // With the inbox gone from the readable boards its alias is still recognised, so the answer is
    // ACCESS_DENIED and not BOARD_NOT_FOUND.
    call.context.readable.removeIf([](const BoardInfo& board) { return board.isInbox; });
    try {
        writer->board(QStringLiteral("waiting_room"), call);
        // Reached only if board() returns instead of throwing. Without it the test would pass with
        // no failure raised.
        ADD_FAILURE();
    } catch (const QuorvelMCPFailure& failure) {
        EXPECT_EQ(failure.code, QStringLiteral("ACCESS_DENIED"));
    }
}

TEST(WriteReferences, ReferenceIdsParseInEitherCase)
{
    const QUuid board = makeUuid();
    const QUuid element = makeUuid();
    struct Case {
        QString text;
        bool parses;
    };
    // Empty parts between colons are dropped, so a doubled, leading or trailing colon still
    // parses. What remains must be exactly two ids: ":x" adds a third part, a lone board id is one
    // short, and "a:b" has two parts that are not ids.
    const QList<Case> cases{{uuidText(board) + u':' + uuidText(element), true},
                            {(uuidText(board) + u':' + uuidText(element)).toLower(), true},
                            {uuidText(board) + QStringLiteral("::") + uuidText(element), true},
                            {u':' + uuidText(board) + u':' + uuidText(element) + u':', true},
                            {uuidText(board) + u':' + uuidText(element) + QStringLiteral(":x"), false},
                            {uuidText(board), false},
                            {QStringLiteral("a:b"), false}};
    for (const Case& c : cases) {
        const auto parsed = QuorvelWriteService::parseReference(c.text);
        EXPECT_EQ(parsed.has_value(), c.parses) << c.text.toStdString();
        if (parsed) {
            // The order matters to callers: the board id comes first and the element id second, as
            // in the text.
            EXPECT_EQ(parsed->first, board);
            EXPECT_EQ(parsed->second, element);
        }
    }
}

} // namespace
} // namespace quorvel::testing
