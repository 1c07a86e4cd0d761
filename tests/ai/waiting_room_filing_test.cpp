// Filing Waiting Room items into boards: suggestions on the cards, filing
// now through the tool and through the user's Accept, what the change set
// records for undo, and the failures of single items.
#include "ai/waiting_room_filing_fixture.h"
#include "ai/busy_board_probe.h"
#include "ai/routing_read_service.h"

#include <QScopeGuard>


namespace quorvel::testing {
namespace {

// Drives the filing tool and the user's Accept against real boards on disk, then checks the reply,
// the boards, the suggestions on the cards and the recorded ops against each other. The tool tests
// send a JSON list of assignments in suggest or apply mode; the Accept tests save suggestions in
// the store, reload the center and let a coordinator file them. Both routes end in the same ops:
// an optional board creation, a transfer out of the Waiting Room, then a placement under section
// headings. That order matters because later steps can fail after earlier ones have taken effect,
// and several tests stop the work between two of them. The small helpers read a reply's payload so
// that a missing key gives a harmless value and not a crash.
QString inQuotes(const QString& text) { return QStringLiteral("\u201C") + text + QStringLiteral("\u201D"); }

// Returns a reference, so the reply has to outlive its use. The empty array is static because a
// reply without a skipped list still needs something to refer to after the function returns.
const JsonArray& skippedOf(const QuorvelMCPResponse& reply)
{
    static const JsonArray none;
    const auto it = reply.payload.find(QStringLiteral("skipped"));
    return it == reply.payload.end() ? none : it->second.toArray();
}

// Keeps the order of the skipped list, which lets the tests compare whole lists of codes and so
// check the order of the failures as well.
QStringList skipCodes(const QuorvelMCPResponse& reply)
{
    QStringList codes;
    for (const JsonValue& entry : skippedOf(reply))
        codes.append(entry[QStringLiteral("code")].toString());
    return codes;
}

// A missing key gives -1, which no count can be. A test that expects 0 therefore still fails when
// the reply leaves the count out.
qint64 integerOf(const QuorvelMCPResponse& reply, const QString& key)
{
    const auto it = reply.payload.find(key);
    return it == reply.payload.end() ? -1 : it->second.toInteger();
}

class WaitingRoomFiling : public WaitingRoomFilingFixture {};

TEST_F(WaitingRoomFiling, SuggestsThenFilesIntoANewBoardUnderItsSection)
{
    // Both items name the same new board and the same section, so the filing has to end in one
    // board with one heading, not one of each per item.
    const QList<CanvasElement> items = fillWaitingRoom(2);
    JsonArray assignments;
    for (const CanvasElement& item : items)
        assignments.emplace_back(assignment(inboxRef(item), std::nullopt, QStringLiteral("Refs"), QStringLiteral("Ideas"),
                                            {QStringLiteral("warm")}));

    // The same assignments go in twice, first to suggest and then to apply. This shows that a
    // suggestion leaves the items fileable, and that the apply settles the suggestions already on
    // the cards.
    const QuorvelMCPResponse suggested = file(QStringLiteral("suggest"), assignments, QStringLiteral("s1"));
    ASSERT_EQ(replyStatus(suggested), QStringLiteral("ok")) << suggested.encoded().toStdString();
    EXPECT_EQ(replyText(suggested, QStringLiteral("summary")), QStringLiteral("Suggested where 2 Waiting Room items belong"));
    EXPECT_EQ(integerOf(suggested, QStringLiteral("suggested_count")), 2);
    EXPECT_EQ(idsOn(inbox).size(), 2) << "suggesting moves nothing";
    EXPECT_FALSE(boardTitled(QStringLiteral("Refs"))) << "nor creates a board";
    for (const CanvasElement& item : items) {
        const auto suggestion = center->suggestion(item.id);
        ASSERT_TRUE(suggestion);
        EXPECT_EQ(suggestion->newBoardTitle, QStringLiteral("Refs"));
        EXPECT_EQ(suggestion->section, QStringLiteral("Ideas"));
    }

    const QuorvelMCPResponse filed = file(QStringLiteral("apply"), assignments, QStringLiteral("a1"));
    ASSERT_EQ(replyStatus(filed), QStringLiteral("ok")) << filed.encoded().toStdString();
    EXPECT_EQ(replyText(filed, QStringLiteral("summary")), QStringLiteral("Filed 2 Waiting Room items"));
    EXPECT_EQ(integerOf(filed, QStringLiteral("filed_count")), 2);
    EXPECT_EQ(replyText(filed, QStringLiteral("board_title")), QStringLiteral("Refs"));
    EXPECT_TRUE(skippedOf(filed).empty());

    const auto refs = boardTitled(QStringLiteral("Refs"));
    ASSERT_TRUE(refs);
    EXPECT_TRUE(idsOn(inbox).isEmpty()) << "the Waiting Room no longer holds them";
    // The loop below tells the heading from the copies by element kind: the one note must be the
    // heading, and whatever is not a note must carry the label given in the assignment.
    const QList<CanvasElement> onRefs = elementsOf(*refs);
    ASSERT_EQ(onRefs.size(), 3) << "two copies and one heading";
    int headings = 0;
    for (const CanvasElement& element : onRefs) {
        if (element.kind.is(CanvasElementKind::Case::Note)) {
            ++headings;
            EXPECT_EQ(*element.kind.noteText(), QStringLiteral("Ideas"));
            EXPECT_TRUE(QuorvelWriteService::isSectionHeading(element));
        } else {
            EXPECT_EQ(element.labels, QStringList{QStringLiteral("warm")});
            // With exactly two items, first and last cover both originals. The new ids are why the
            // suggestions further down are looked up by the ids of the originals and not by those
            // of the copies.
            EXPECT_FALSE(items.first().id == element.id || items.last().id == element.id) << "copies carry new ids";
        }
    }
    EXPECT_EQ(headings, 1);

    // The order of the ops is part of the contract: the board must exist before anything moves
    // into it, and items can be placed only once they are there. Undo walks the same list from the
    // other end.
    EXPECT_EQ(summaries(opsOf(filed)), (QStringList{QStringLiteral("Created board ") + inQuotes(QStringLiteral("Refs")),
                                                    QStringLiteral("Filed 2 into ") + inQuotes(QStringLiteral("Refs")),
                                                    QStringLiteral("Placed filed items in sections on ") + inQuotes(QStringLiteral("Refs"))}));
    const QList<AIChangeOp> ops = opsOf(filed);
    EXPECT_TRUE(ops[0].createdBoard);
    ASSERT_TRUE(ops[1].transfer);
    // The transfer has to name both ends, since putting the items back needs the board they came
    // from as well as the one they went to.
    EXPECT_EQ(ops[1].transfer->inboxID, inbox.id);
    EXPECT_EQ(ops[1].transfer->destinationID, refs->id);
    EXPECT_TRUE(center->draftBoards().contains(refs->id));
    // Nobody accepted these suggestions by hand. Applying the filing marks them as accepted, so
    // the cards do not go on offering a move that has been made.
    for (const CanvasElement& item : items)
        EXPECT_EQ(center->suggestions().value(item.id).state, AISuggestion::State::Accepted);
    // The id travels through the reply as text and is parsed back to find the stored set. Its
    // counts are kept by kind: two items filed and one board made.
    const auto set = center->store()->changeset(*parseUuid(replyText(filed, QStringLiteral("changeset_id"))));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->counts.value(QStringLiteral("filed")), 2);
    EXPECT_EQ(set->counts.value(QStringLiteral("boards")), 1);
}

// The change set of a filing takes everything back: the placement, the
// move (the originals return with their own ids) and the board it made,
// newest first.
TEST_F(WaitingRoomFiling, UndoingAFilingPutsTheOriginalsBack)
{
    const QList<CanvasElement> items = fillWaitingRoom(2);
    JsonArray assignments;
    for (const CanvasElement& item : items)
        assignments.emplace_back(assignment(inboxRef(item), std::nullopt, QStringLiteral("Refs"), QStringLiteral("Ideas")));
    const QuorvelMCPResponse filed = file(QStringLiteral("apply"), assignments, QStringLiteral("apply"));
    ASSERT_EQ(replyStatus(filed), QStringLiteral("ok")) << filed.encoded().toStdString();
    ASSERT_TRUE(boardTitled(QStringLiteral("Refs")));

    // The undo goes through the tool and is given nothing but the change set id from the filing's
    // reply, so whatever it needs to restore must come from the stored records.
    const QuorvelMCPResponse undone = call(QStringLiteral("quorvel_undo_changes"),
                                           JsonObject{{QStringLiteral("changeset_id"), replyText(filed, QStringLiteral("changeset_id"))}},
                                           QStringLiteral("undo"));
    ASSERT_EQ(replyStatus(undone), QStringLiteral("ok")) << undone.encoded().toStdString();
    EXPECT_EQ(integerOf(undone, QStringLiteral("restored_count")), 6) << "two placed copies and the heading, two moved items, one board";
    // Comparing ids and not just the number shows that the originals came back. The copies on the
    // board had ids of their own, so moving those back would fail here.
    EXPECT_EQ(idsOn(inbox), (QSet<QUuid>{items[0].id, items[1].id})) << "the originals with their own ids";
    // The board list is refreshed before the title is looked up, so that the check does not rest
    // on a list from before the undo.
    workspaceStore->refresh();
    EXPECT_FALSE(boardTitled(QStringLiteral("Refs")));
    EXPECT_TRUE(QFileInfo::exists(trash.file(QStringLiteral("Refs.quorvel")))) << "the board went to the Trash";
    // The ops are fetched again after the undo, because the reverted mark is set by it and a list
    // taken earlier could not show it.
    for (const AIChangeOp& op : opsOf(filed))
        EXPECT_TRUE(op.reverted) << op.summary.toStdString();
}

TEST_F(WaitingRoomFiling, SixtyFourItemsAreOneTransferThenOnePlacement)
{
    // Sixty-four is the largest number that goes in one transfer: the Accept test with 65 items
    // further down gets one transfer of 64 and another of 1. Here the board already exists, so no
    // op for creating one comes first.
    const QList<CanvasElement> items = fillWaitingRoom(64);
    JsonArray assignments;
    // Even and odd positions alternate between two sections, 32 items in each. Both sections must
    // still be handled by a single placement, which adds two headings and brings the board to 66
    // elements.
    for (int i = 0; i < items.size(); ++i)
        assignments.emplace_back(assignment(inboxRef(items[i]), uuidText(boardA.id), std::nullopt,
                                            i % 2 ? QStringLiteral("Odd") : QStringLiteral("Even")));
    const QuorvelMCPResponse filed = file(QStringLiteral("apply"), assignments, QStringLiteral("a64"));
    ASSERT_EQ(replyStatus(filed), QStringLiteral("ok")) << filed.encoded().toStdString();
    EXPECT_EQ(integerOf(filed, QStringLiteral("filed_count")), 64);
    const QList<AIChangeOp> ops = opsOf(filed);
    EXPECT_EQ(summaries(ops), (QStringList{QStringLiteral("Filed 64 into ") + inQuotes(boardA.title),
                                           QStringLiteral("Placed filed items in sections on ") + inQuotes(boardA.title)}));
    // Stops the test here if the number of ops is wrong, since the lines below index into the
    // list.
    ASSERT_EQ(ops.size(), 2);
    EXPECT_TRUE(ops[0].transfer);
    EXPECT_EQ(ops[0].transfer->transfer.inserted.size(), 64);
    EXPECT_FALSE(ops[1].transfer);
    EXPECT_EQ(elementsOf(boardA).size(), 66) << "64 copies and two headings";
}

TEST_F(WaitingRoomFiling, OneItemAssignedToTwoBoardsIsFiledOnce)
{
    const QList<CanvasElement> items = fillWaitingRoom(1);
    // The two assignments name one item and two different boards. They are carried out in the
    // order given, so board A gets the item and the later move to board B finds nothing left to
    // take.
    const QuorvelMCPResponse filed = file(QStringLiteral("apply"),
                                          JsonArray{assignment(inboxRef(items[0]), uuidText(boardA.id), std::nullopt),
                                                    assignment(inboxRef(items[0]), uuidText(boardB.id), std::nullopt)},
                                          QStringLiteral("twice"));
    ASSERT_EQ(replyStatus(filed), QStringLiteral("ok")) << filed.encoded().toStdString();
    EXPECT_EQ(integerOf(filed, QStringLiteral("filed_count")), 1);
    EXPECT_EQ(elementsOf(boardA).size(), 1);
    EXPECT_TRUE(elementsOf(boardB).isEmpty());
    EXPECT_TRUE(idsOn(inbox).isEmpty());
    // One assignment that cannot be carried out does not fail the call: the status stays ok and
    // the loser is listed as skipped under the reference it was given with.
    ASSERT_EQ(skippedOf(filed).size(), 1u);
    EXPECT_EQ(skippedOf(filed).front()[QStringLiteral("item")].toString(), inboxRef(items[0]));
    EXPECT_EQ(skipCodes(filed), QStringList{QStringLiteral("NOT_IN_WAITING_ROOM")}) << "the second move finds it gone";
}

// The reasons of single assignments, in the order they were given.
TEST_F(WaitingRoomFiling, UnusableAssignmentsBecomeSkipEntries)
{
    const QList<CanvasElement> items = fillWaitingRoom(1);
    putElements(boardB, {noteElement(QStringLiteral("mine"))});
    // A well-formed reference to an element that exists, but on board B and not in the Waiting
    // Room. It differs from the plain nonsense used further down, yet both must be refused with
    // the same code.
    const QString elsewhere = uuidText(boardB.id) + u':' + uuidText(elementsOf(boardB).first().id);
    // The second assignment has no reference at all. That breaks the schema, so the whole call is
    // refused before single assignments are looked at, and the other entries get no codes of their
    // own.
    const QuorvelMCPResponse reply = file(
        QStringLiteral("suggest"),
        JsonArray{assignment(elsewhere, uuidText(boardA.id), std::nullopt), JsonObject{{QStringLiteral("board_id"), uuidText(boardA.id)}},
                  assignment(inboxRef(items[0]), QStringLiteral("waiting_room"), std::nullopt),
                  assignment(inboxRef(items[0]), std::nullopt, QStringLiteral("   ")),
                  assignment(inboxRef(items[0]), QStringLiteral("Nowhere"), std::nullopt)},
        QStringLiteral("bad"));
    EXPECT_EQ(replyStatus(reply), QStringLiteral("INVALID_ARGUMENT")) << "reference_id is required by the schema";

    // The same list with a readable but meaningless reference in place of the missing one. Now the
    // call gets past the schema, and each entry fails for its own reason.
    const QuorvelMCPResponse checked = file(
        QStringLiteral("suggest"),
        JsonArray{assignment(elsewhere, uuidText(boardA.id), std::nullopt), assignment(QStringLiteral("nonsense"), uuidText(boardA.id), std::nullopt),
                  assignment(inboxRef(items[0]), QStringLiteral("waiting_room"), std::nullopt),
                  assignment(inboxRef(items[0]), std::nullopt, QStringLiteral("   ")),
                  assignment(inboxRef(items[0]), QStringLiteral("Nowhere"), std::nullopt)},
        QStringLiteral("checked"));
    ASSERT_EQ(replyStatus(checked), QStringLiteral("ok")) << checked.encoded().toStdString();
    // In order: an element on another board, a reference that means nothing, the Waiting Room as
    // its own destination, a new board title of blanks, and a board title that matches nothing.
    // The last three use a valid item, so their codes come from the destination.
    EXPECT_EQ(skipCodes(checked), (QStringList{QStringLiteral("NOT_IN_WAITING_ROOM"), QStringLiteral("NOT_IN_WAITING_ROOM"),
                                               QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("INVALID_ARGUMENT"),
                                               QStringLiteral("BOARD_NOT_FOUND")}));
    // A call in which no assignment was usable is still ok, with a count of 0 that is present in
    // the reply; a missing count would read as -1.
    EXPECT_EQ(integerOf(checked, QStringLiteral("suggested_count")), 0);
    EXPECT_EQ(replyText(checked, QStringLiteral("summary")), QStringLiteral("Suggested where 0 Waiting Room items belong"));
}

TEST_F(WaitingRoomFiling, AReadOnlyDestinationRefusesTheWholeApply)
{
    const QList<CanvasElement> items = fillWaitingRoom(2);
    QuorvelWriteService::Context context = aiContext();
    // Board B is taken out of the writable set in this call's own context. The first assignment
    // goes to board A, which stays writable, so the test can tell a refusal of the whole call from
    // the loss of one item.
    context.writable.remove(boardB.id);
    const QuorvelMCPResponse reply = file(QStringLiteral("apply"),
                                          JsonArray{assignment(inboxRef(items[0]), uuidText(boardA.id), std::nullopt),
                                                    assignment(inboxRef(items[1]), uuidText(boardB.id), std::nullopt)},
                                          QStringLiteral("ro"), context);
    EXPECT_EQ(replyStatus(reply), QStringLiteral("BOARD_READ_ONLY_FOR_AI"));
    EXPECT_EQ(replyText(reply, QStringLiteral("message")), inQuotes(boardB.title) + QStringLiteral(" is read only for AI tools."));
    // Both items are still there, including the one bound for the writable board. The destinations
    // must therefore be checked before the first transfer starts, since a check made on the way
    // would have moved that one already.
    EXPECT_EQ(idsOn(inbox).size(), 2) << "nothing moved";
}

// What a call that does not file yet answers, and that it leaves everything
// as it was.
TEST_F(WaitingRoomFiling, DryRunsAndProposalsMoveNothing)
{
    const QList<CanvasElement> items = fillWaitingRoom(2);
    struct Case {
        const char* mode;
        bool dryRun;
        AIAccessLevel level;
        const char* status;
        const char* summary;
    };
    // The first two rows stop because of the dry run, the third because drafts-only access needs
    // the user's approval. Each row checks that nothing changed, so the next one can start from
    // the same two items without a reset.
    const Case cases[] = {
        {"suggest", true, AIAccessLevel::EditWithUndo, "ok", "Would suggest destinations for 2 items."},
        {"apply", true, AIAccessLevel::EditWithUndo, "ok", "Would file 2 items."},
        {"apply", false, AIAccessLevel::DraftsOnly, "APPROVAL_REQUIRED", "Claude wants to file 2 Waiting Room items."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        QuorvelWriteService::Context context = aiContext();
        context.level = c.level;
        // One assignment goes to an existing board and the other to a new one, so an unwanted move
        // and an unwanted board would both show up in the checks below.
        JsonObject arguments{{QStringLiteral("mode"), QString::fromLatin1(c.mode)},
                             {QStringLiteral("assignments"), JsonArray{assignment(inboxRef(items[0]), uuidText(boardA.id), std::nullopt),
                                                                       assignment(inboxRef(items[1]), std::nullopt, QStringLiteral("New"))}}};
        // The key is added only for dry runs. The approval row therefore sends a plain apply, and
        // nothing but its access level holds it back.
        if (c.dryRun)
            arguments.insert_or_assign(QStringLiteral("dry_run"), true);
        // The counter gives each row a text of its own, dry1 to dry3, so no two calls in the loop
        // pass the same one.
        const QuorvelMCPResponse reply = call(QStringLiteral("quorvel_file_waiting_room"), arguments, QStringLiteral("dry%1").arg(++n), context);
        EXPECT_EQ(replyStatus(reply), QString::fromLatin1(c.status)) << reply.encoded().toStdString();
        EXPECT_EQ(replyText(reply, QStringLiteral("summary")), QString::fromUtf8(c.summary));
        EXPECT_EQ(idsOn(inbox).size(), 2);
        EXPECT_TRUE(elementsOf(boardA).isEmpty());
        EXPECT_FALSE(boardTitled(QStringLiteral("New")));
        // Matters most for the dry run in suggest mode, which could leave the boards alone and
        // still put suggestions on the cards.
        EXPECT_TRUE(center->suggestions().isEmpty());
    }
}

// ---- What a failure leaves behind ----

// Once the items have moved, a failed placement is no reason to say that
// nothing changed: the reply is ok, the items stay where the move put them
// and the failure comes back as a warning.
TEST_F(WaitingRoomFiling, APlacementFailureAfterTheMoveIsAWarning)
{
    const QList<CanvasElement> items = fillWaitingRoom(2);
    bool moved = false;
    // The signal marks the moment between the first transfer and what follows it. Access holds
    // until then and is lost afterwards, so the move to board A succeeds, its placement fails, and
    // the move to board B is refused.
    const QMetaObject::Connection watch
        = QObject::connect(registry.get(), &BoardSessionRegistry::inboxReferencesChanged, [&](const QUuid&) { moved = true; });
    QuorvelWriteService::Context context = aiContext();
    context.isCurrent = [&] { return !moved; }; // access changes as soon as the items have moved
    // Both assignments name a section. Without one there would be no placement to fail, and the
    // reply would have no reason to carry a warning.
    const QuorvelMCPResponse reply = file(QStringLiteral("apply"),
                                          JsonArray{assignment(inboxRef(items[0]), uuidText(boardA.id), std::nullopt, QStringLiteral("A")),
                                                    assignment(inboxRef(items[1]), uuidText(boardB.id), std::nullopt, QStringLiteral("B"))},
                                          QStringLiteral("placement"), context);
    // The handler writes to a local variable of this test through a reference, so it must be gone
    // before the function returns, while the registry lives on in the fixture.
    QObject::disconnect(watch);
    ASSERT_EQ(replyStatus(reply), QStringLiteral("ok")) << reply.encoded().toStdString();
    EXPECT_EQ(integerOf(reply, QStringLiteral("filed_count")), 1);
    const auto warnings = reply.payload.find(QStringLiteral("warnings"));
    ASSERT_NE(warnings, reply.payload.end());
    ASSERT_EQ(warnings->second.toArray().size(), 1u);
    EXPECT_TRUE(warnings->second.toArray().front().toString().startsWith(QStringLiteral("The items filed into ") + inQuotes(boardA.title)))
        << warnings->second.toArray().front().toString().toStdString();
    EXPECT_EQ(elementsOf(boardA).size(), 1) << "the moved item stays, without a heading";
    EXPECT_TRUE(elementsOf(boardB).isEmpty()) << "nothing more is moved";
    EXPECT_EQ(idsOn(inbox), QSet<QUuid>{items[1].id});
    // The two failures are reported in different ways. Item 0 did move, so its trouble is a
    // warning; item 1 did not, so it is a skip entry with the reason.
    EXPECT_EQ(skipCodes(reply), QStringList{QStringLiteral("ACCESS_CHANGED")});
    EXPECT_EQ(summaries(opsOf(reply)), QStringList{QStringLiteral("Filed 1 into ") + inQuotes(boardA.title)}) << "the move stays undoable";
}

// A transfer that fails says why: a held board is worth retrying, an item
// that has left the Waiting Room is not, and the rest of its chunk still moves.
TEST_F(WaitingRoomFiling, ATransferFailureNamesItsCause)
{
    const QList<CanvasElement> items = fillWaitingRoom(3);
    // Board B is held for as long as the mutation is open, which makes a transfer into it fail as
    // busy. The hold has to be in place before the filing starts, hence the wait.
    awaitResult(registry->beginReferenceMutation({BoardLocation{boardB.id, boardB.url, false, boardB.title}}));
    // Gone from the Waiting Room after the index last read it.
    QList<CanvasElement> kept = elementsOf(inbox);
    // Item 0 is removed by rewriting the Waiting Room without it. Its reference still looks good
    // when the call comes in, so it is the transfer that has to find out.
    kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const CanvasElement& e) { return e.id == items[0].id; }), kept.end());
    putElements(inbox, kept);

    // Items 0 and 1 share a destination and so a transfer, while item 2 goes to the held board.
    // One call thus shows an item failing inside a transfer that otherwise works, and a transfer
    // failing as a whole.
    const QuorvelMCPResponse reply = file(QStringLiteral("apply"),
                                          JsonArray{assignment(inboxRef(items[0]), uuidText(boardA.id), std::nullopt),
                                                    assignment(inboxRef(items[1]), uuidText(boardA.id), std::nullopt),
                                                    assignment(inboxRef(items[2]), uuidText(boardB.id), std::nullopt)},
                                          QStringLiteral("causes"));
    // The hold is released before the checks, so that a failed assertion cannot leave board B held
    // for the rest of the test.
    registry->endReferenceMutation({boardB.id});
    ASSERT_EQ(replyStatus(reply), QStringLiteral("ok")) << reply.encoded().toStdString();
    EXPECT_EQ(skipCodes(reply), (QStringList{QStringLiteral("NOT_IN_WAITING_ROOM"), QStringLiteral("BUSY")}));
    EXPECT_EQ(skippedOf(reply)[0][QStringLiteral("item")].toString(), inboxRef(items[0]));
    EXPECT_EQ(skippedOf(reply)[1][QStringLiteral("item")].toString(), inboxRef(items[2]));
    EXPECT_EQ(integerOf(reply, QStringLiteral("filed_count")), 1) << "the other item of the chunk moved";
    // Item 1 was filed and item 0 was gone before the call, which leaves item 2. A busy board
    // costs nothing: its item stays where it was and can be filed again.
    EXPECT_EQ(idsOn(inbox), QSet<QUuid>{items[2].id});
}

// The board made for a filing never outlives the records that let the
// change set undo it.
TEST_F(WaitingRoomFiling, ABoardWhoseRecordsCannotBeWrittenIsTakenBack)
{
    const QList<CanvasElement> items = fillWaitingRoom(1);
    TempFolder elsewhere;
    const QString blocked = elsewhere.file(QStringLiteral("not-a-folder"));
    // Opening for writing creates an empty file. A path below a plain file cannot be made into a
    // folder, so a journal placed there is bound to fail, whatever rights the test runs with.
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The journal goes away while the board is being made.
    QObject::connect(workspaceStore.get(), &WorkspaceStore::changed, center.get(), [&] {
        if (center->store())
            center->configure(QStringLiteral("other"), QStringLiteral("Other"), blocked + QStringLiteral("/journal"));
    });
    // Called through this because the local QFile above has the same name and hides the fixture's
    // method.
    const QuorvelMCPResponse reply = this->file(QStringLiteral("apply"),
                                                JsonArray{assignment(inboxRef(items[0]), std::nullopt, QStringLiteral("Refs"))},
                                                QStringLiteral("orphan"));
    EXPECT_EQ(replyStatus(reply), QStringLiteral("APP_UNAVAILABLE")) << reply.encoded().toStdString();
    workspaceStore->refresh();
    EXPECT_FALSE(boardTitled(QStringLiteral("Refs"))) << "the new board went to the Trash";
    EXPECT_TRUE(QFileInfo::exists(trash.file(QStringLiteral("Refs.quorvel"))));
    // The item never left the Waiting Room: the missing record stops the filing before the
    // transfer, so taking back the new board is enough to restore the start.
    EXPECT_EQ(idsOn(inbox).size(), 1);
}

TEST_F(WaitingRoomFiling, NewBoardTitlesKeepToAFileName)
{
    const QList<CanvasElement> items = fillWaitingRoom(1);
    const QString title = QString(300, u'x');
    const QuorvelMCPResponse reply = file(QStringLiteral("apply"),
                                          JsonArray{assignment(inboxRef(items[0]), std::nullopt, title)}, QStringLiteral("long"));
    ASSERT_EQ(replyStatus(reply), QStringLiteral("ok")) << reply.encoded().toStdString();
    const QString made = replyText(reply, QStringLiteral("board_title"));
    // The long title is shortened and the filing goes on, and the reply names the board by the
    // title it really got, so a caller can find it.
    EXPECT_EQ(made, QString(QuorvelWaitingRoomFiling::kMaxTitleBytes, u'x'));
    // A numbered name must fit too, for the case that the title is taken. The cap is 180 bytes and
    // the suffix adds 11, which makes 191, well below the 255 bytes that common file systems allow
    // for a name.
    EXPECT_LT((made + QStringLiteral(" 99.quorvel")).toUtf8().size(), 255);
    // The cap counts UTF-8 bytes, not characters. This letter takes two bytes, so 90 of them fill
    // the 180 exactly.
    EXPECT_EQ(QuorvelWaitingRoomFiling::cappedTitle(QString(200, QChar(0x00E9))), QString(90, QChar(0x00E9)));
    // One byte for the x and 89 letters of two bytes make 179. A 90th letter would end at 181, and
    // cutting it in half would leave broken text, so the last byte stays unused.
    EXPECT_EQ(QuorvelWaitingRoomFiling::cappedTitle(QStringLiteral("x") + QString(100, QChar(0x00E9))).toUtf8().size(), 179)
        << "whole characters only";
}

TEST_F(WaitingRoomFiling, AnUnknownModeIsRefused)
{
    const QList<CanvasElement> items = fillWaitingRoom(1);
    // The assignment itself is valid, so the mode is the one thing that can be refused. It must
    // not fall back to suggesting or filing.
    const QuorvelMCPResponse reply = file(QStringLiteral("later"), JsonArray{assignment(inboxRef(items[0]), uuidText(boardA.id), std::nullopt)},
                                          QStringLiteral("mode"));
    EXPECT_EQ(replyStatus(reply), QStringLiteral("INVALID_ARGUMENT"));
    EXPECT_EQ(idsOn(inbox).size(), 1);
}

// ---- The user's Accept ----

class AcceptedSuggestions : public WaitingRoomFilingFixture {
protected:
    // Builds the coordinator on the fixture's own registry, center, clock and index, so that what
    // an Accept does can be read from the same objects the tool tests use. The filing operation is
    // set before the coordinator is given the workspace.
    AcceptedSuggestions()
    {
        QuorvelMCPAppCoordinator::Options options;
        options.bridgePath = sockets.file(QStringLiteral("bridge.sock"));
        options.defaults = &defaults;
        options.registry = registry.get();
        options.center = center.get();
        options.clock = clock;
        options.workspaceIndex = [this](const QString&) { return index; };
        coordinator = std::make_unique<QuorvelMCPAppCoordinator>(options);
        coordinator->setFilingOperation(QuorvelWaitingRoomFiling::acceptOperation());
        coordinator->configure(workspaceStore.get());
    }

    // The coordinator works with plain pointers to objects the base fixture owns, so it goes
    // first, while they and the socket folder still exist. Doing it here keeps that true even if
    // the members are reordered.
    ~AcceptedSuggestions() override { coordinator.reset(); }

    // Saves a suggestion straight to the store without going through the tool. The center does not
    // learn of it this way, so the tests call reload once they have saved theirs and before they
    // accept.
    void suggest(const CanvasElement& item, const std::optional<BoardInfo>& board, const std::optional<QString>& newBoard,
                 const std::optional<QString>& section = std::nullopt)
    {
        AISuggestion suggestion;
        suggestion.elementID = item.id;
        suggestion.inboxID = inbox.id;
        if (board) {
            suggestion.boardID = board->id;
            suggestion.boardTitle = board->title;
        }
        suggestion.newBoardTitle = newBoard;
        suggestion.section = section;
        suggestion.client = QStringLiteral("Claude");
        suggestion.createdAt = clock->now();
        center->store()->save(suggestion);
    }

    // Gives the latest change set, or nothing when none was recorded, so a test can assert that
    // the Accept left one before reading it.
    std::optional<AIChangeSet> newestSet()
    {
        const QList<AIChangeSet> sets = center->store()->recentChangesets(1);
        return sets.isEmpty() ? std::nullopt : std::optional<AIChangeSet>(sets.first());
    }

    TempFolder sockets;
    std::unique_ptr<QuorvelMCPAppCoordinator> coordinator;
};

TEST_F(AcceptedSuggestions, SixtyFiveAcceptedAreTwoTransfers)
{
    // One more than fits in a transfer, so the last item needs a second one although board and
    // section are the same for all 65.
    const QList<CanvasElement> items = fillWaitingRoom(65);
    QList<QUuid> ids;
    for (const CanvasElement& item : items) {
        suggest(item, boardA, std::nullopt, QStringLiteral("Found"));
        ids.append(item.id);
    }
    center->reload();
    awaitResult(coordinator->acceptSuggestions(ids, std::nullopt));
    EXPECT_EQ(center->message(), QStringLiteral("Filed 65 Waiting Room items"));
    const auto set = newestSet();
    // However many transfers it takes, one Accept is one change set, titled by the number of
    // suggestions and owned by the interface, so the user can undo it in one go.
    ASSERT_TRUE(set);
    EXPECT_EQ(set->title, QStringLiteral("Accepted 65 suggestions"));
    EXPECT_EQ(set->owner, QStringLiteral("ui"));
    const QList<AIChangeOp> ops = center->store()->ops(set->id);
    // Collects the sizes of the transfers alone, since placements sit between them in the list: 64
    // in the first and 1 in the second.
    QList<qsizetype> transferred;
    for (const AIChangeOp& op : ops) {
        if (op.transfer)
            transferred.append(op.transfer->transfer.inserted.size());
    }
    EXPECT_EQ(transferred, (QList<qsizetype>{64, 1}));
    // Each transfer is followed by its own placement before the next one starts, so a failure half
    // way leaves the items moved so far already sorted.
    EXPECT_EQ(summaries(ops), (QStringList{QStringLiteral("Filed 64 into ") + inQuotes(boardA.title),
                                           QStringLiteral("Placed filed items in sections on ") + inQuotes(boardA.title),
                                           QStringLiteral("Filed 1 into ") + inQuotes(boardA.title),
                                           QStringLiteral("Placed filed items in sections on ") + inQuotes(boardA.title)}));
    EXPECT_TRUE(idsOn(inbox).isEmpty());
    // Although the suggestions came from an AI client, the user accepted them, and the heading
    // counts as the user's work.
    for (const CanvasElement& element : elementsOf(boardA)) {
        if (element.kind.is(CanvasElementKind::Case::Note)) {
            EXPECT_EQ(element.provenance->author, ElementProvenance::Author::User) << "the user's own heading";
        }
    }
    for (const QUuid& id : ids)
        EXPECT_EQ(center->suggestions().value(id).state, AISuggestion::State::Accepted);
}

// A filing whose destination board's store is busy waits for it in turns
// of the main loop: other connections' access query and read are answered
// meanwhile, and the item is filed once the store is free.
TEST_F(AcceptedSuggestions, AnAcceptWaitingOnABusyBoardLeavesTheMainLoopUnnested)
{
    // A read service that answers at once, so the read waits only for the
    // bridge and the main thread.
    QuorvelMCPAppCoordinator::setReadServiceFactory(
        [](std::shared_ptr<ReferenceIndex> index) { return std::make_shared<RoutingReadService>(std::move(index)); });
    // The factory is static and would outlast this test. The guard puts it back even when an
    // assertion leaves the function early.
    const auto noReads = qScopeGuard([] { QuorvelMCPAppCoordinator::setReadServiceFactory({}); });
    coordinator->setLevel(AIAccessLevel::EditWithUndo);
    const QList<CanvasElement> items = fillWaitingRoom(1);
    suggest(items[0], boardA, std::nullopt, QStringLiteral("Found"));
    center->reload();
    const QString path = coordinator->bridgePath();
    // Taken while nothing is busy, this is the answer to compare with later. It also proves that
    // the bridge works before the test starts to depend on it.
    const QString idleRead = bridgeStatusBeside(path, QStringLiteral("quorvel_find_references"), QStringLiteral("b"));
    ASSERT_EQ(idleRead, QStringLiteral("ok"));

    // Holds the store of board A until open is called, so the filing is sure to meet a busy
    // destination.
    BusyStore busy(registryStore(boardA));
    QFuture<void> filing;
    bool returned = false;
    // Started from a turn of the main loop, as the card's Accept does.
    postToMainThread([&] {
        // The flag is set after the call returns. An Accept that waited inside the call would keep
        // it false, while one that waits between turns of the loop returns at once with an
        // unfinished future.
        filing = coordinator->acceptSuggestions({items[0].id}, std::nullopt);
        returned = true;
    });
    // A QFuture that was never assigned already reports that it is finished, so the condition asks
    // first whether the posted call has returned. Without that, the filing would seem to be over
    // before it began. The last argument frees the store.
    const AnsweredMeanwhile seen = answeredMeanwhile(path, [&] { return !returned || !filing.isFinished(); }, [&busy] { busy.open(); });
    ASSERT_TRUE(seen.ended);
    ASSERT_TRUE(processEventsUntil([&] { return returned && filing.isFinished(); }, std::chrono::seconds(60)));

    EXPECT_EQ(seen.access, QStringLiteral("ok"));
    // The read must give the same answer as on an idle app, not merely some answer.
    EXPECT_EQ(seen.read, idleRead);
    EXPECT_TRUE(seen.held) << "the others were answered while the filing waited on board A";
    EXPECT_EQ(seen.loopLevel, 0) << "no nested event loop waits for the busy store";
    EXPECT_EQ(center->message(), QStringLiteral("Filed 1 Waiting Room item"));
    EXPECT_TRUE(idsOn(inbox).isEmpty());
    EXPECT_EQ(center->suggestions().value(items[0].id).state, AISuggestion::State::Accepted);
}

// A suggestion whose board was deleted since is reported and taken off its
// card instead of staying open for ever.
TEST_F(AcceptedSuggestions, ASuggestionForADeletedBoardIsDismissed)
{
    const QList<CanvasElement> items = fillWaitingRoom(2);
    // Both suggestions are saved while their boards exist. Board B is deleted afterwards, which
    // leaves a suggestion with a board id that no longer leads anywhere.
    suggest(items[0], boardB, std::nullopt);
    suggest(items[1], boardA, std::nullopt);
    awaitResult(workspaceStore->deleteBoard(boardB.id));
    center->reload();
    // The dead suggestion comes first in the list, so the test also shows that it does not stop
    // the good one behind it.
    awaitResult(coordinator->acceptSuggestions({items[0].id, items[1].id}, std::nullopt));
    EXPECT_EQ(center->message(), QStringLiteral("Filed 1 Waiting Room item"));
    EXPECT_EQ(center->suggestions().value(items[0].id).state, AISuggestion::State::Dismissed);
    EXPECT_EQ(center->suggestions().value(items[1].id).state, AISuggestion::State::Accepted);
    // Dismissing a suggestion takes away the advice and not the item, which stays in the Waiting
    // Room to be filed by other means.
    EXPECT_EQ(idsOn(inbox), QSet<QUuid>{items[0].id});
}

} // namespace
} // namespace quorvel::testing
