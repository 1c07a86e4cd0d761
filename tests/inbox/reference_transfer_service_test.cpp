/*
 * Exercises the filing of items from an inbox board to a destination board: moves, copies,
 * refusals, undo, and recovery after an interruption. The tests drive the service through the
 * shared fixture, then read both boards' stores back and compare elements, journal and receipts.
 * To interrupt an operation, a test builds the service with a step callback that throws at a named
 * step. It then builds a second service without the callback, which must cope with what the first
 * one left behind, since the registry and stores outlive the service object. The two placement and
 * comparison tests call static functions of the service and need no boards.
 */
#include "inbox_messages.h"
#include "inbox/transfer_test_fixture.h"

#include "document/stored_element_codec.h"
#include "platform/uuid_text.h"

#include <QDir>
#include <QDirIterator>

namespace quorvel::testing {
namespace {


// The point at which a test interrupts a filing or an undo.
struct StopAt : std::runtime_error {
    // The tests that throw this check only that some failure text comes back, not its wording.
    StopAt() : std::runtime_error("stopped") {}
};

using TransferFiling = TransferFixture;

TEST_F(TransferFiling, MoveCarriesThreeItemsWithReceiptAssetsAndMetadata)
{
    // Only this one of the three items gets a metadata result, which is why the record is expected
    // to carry exactly one.
    const auto [sourceID, processor] = storeResult(inboxElements[0]);
    const ReferenceTransfer record = fileNow(false);

    EXPECT_EQ(record.state, ReferenceTransfer::State::Completed);
    EXPECT_FALSE(record.copy);
    // These sizes are asserted rather than expected because the z index loop further down reads
    // three entries by position.
    ASSERT_EQ(record.originals.size(), 3);
    ASSERT_EQ(record.inserted.size(), 3);
    EXPECT_EQ(record.metadata.size(), 1);

    // The journal holds the completed record; the destination its receipt.
    const QList<ReferenceTransfer> journal = storeOf(inbox)->transfers();
    ASSERT_EQ(journal.size(), 1);
    EXPECT_EQ(journal.first().state, ReferenceTransfer::State::Completed);
    EXPECT_EQ(journal.first().id, record.id);
    EXPECT_TRUE(storeOf(destination)->hasTransferReceipt(record.id));
    EXPECT_FALSE(storeOf(inbox)->hasTransferReceipt(record.id));

    // The Waiting Room is empty; the destination holds new ids on top.
    EXPECT_TRUE(elementsOf(inbox).isEmpty());
    const QList<CanvasElement> filed = elementsOf(destination);
    // The destination's own single element plus the three that were filed.
    ASSERT_EQ(filed.size(), 4);
    QSet<QUuid> inserted;
    for (const StoredElement& element : record.inserted)
        inserted.insert(element.id);
    // This is a subset test: every element except the destination's own first one must be listed
    // in the record. With four distinct elements on the board and three in the record, that makes
    // the two sets equal.
    EXPECT_TRUE(inserted.contains(idsOf(filed) - QSet<QUuid>{filed.first().id}));
    EXPECT_TRUE((inserted & inboxIds()).isEmpty());
    // The filed items take consecutive z indexes, 8, 9 and 10, in the order the record lists them.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(record.inserted[i].zIndex, 8 + i);
    expectAssetsVerify(destination);

    // The carried result arrived; its job is done without running again.
    storeOf(destination)->database()->read([&](Database& db) {
        EXPECT_TRUE(db.scalar(QStringLiteral("SELECT payload FROM metadata_results WHERE source_id=? AND processor=?"), {sourceID, processor}).isValid());
        const auto rows = db.query(QStringLiteral("SELECT state, attempts FROM metadata_jobs WHERE source_id=? AND processor=?"), {sourceID, processor});
        // Guards the front() calls below. Inside a lambda a failed assertion leaves only the
        // lambda, so the checks after the read still run.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.front().text(QStringLiteral("state")), QStringLiteral("succeeded"));
        // The state alone could not tell a carried result from one worked out anew on the
        // destination; zero attempts does.
        EXPECT_EQ(rows.front().value(QStringLiteral("attempts")).toLongLong(), 0);
    });

    // Both packages on disk agree with the stores.
    EXPECT_NO_THROW(BoardStore::validatePackage(destination.url, true));
    EXPECT_NO_THROW(BoardStore::validatePackage(inbox.url, true));
    EXPECT_FALSE(storeOf(destination)->hasUnsavedChanges());
    // Filing needs both boards leased, so a lease left behind here would make later filings busy.
    EXPECT_FALSE(registry->isLeased(inbox.id));
    EXPECT_FALSE(registry->isLeased(destination.id));
}

TEST_F(TransferFiling, CopyKeepsTheOriginalsUntouched)
{
    // Whole stored elements are compared, not just ids, so a change to any stored field of an
    // original fails the test.
    const auto before = storeOf(inbox)->storedElements();
    const ReferenceTransfer record = fileNow(true);
    EXPECT_EQ(record.state, ReferenceTransfer::State::Completed);
    EXPECT_EQ(storeOf(inbox)->storedElements(), before);
    EXPECT_EQ(elementsOf(destination).size(), 4);
    EXPECT_TRUE(storeOf(destination)->hasTransferReceipt(record.id));
    expectAssetsVerify(destination);
}

TEST_F(TransferFiling, RefusedRequestsLeaseNothing)
{
    QSet<QUuid> tooMany;
    for (int i = 0; i < 65; ++i)
        tooMany.insert(QUuid::createUuid());
    const BoardInfo waiting = infoOf(inbox);
    const BoardInfo board = infoOf(destination);
    // In turn: no ids at all, 65 ids, the two boards swapped, one board as both source and
    // destination, and an id that is on neither board. Each is answered with the conflict text,
    // not the busy one.
    EXPECT_EQ(failureText(service->file({}, waiting, board, false)), kConflict);
    EXPECT_EQ(failureText(service->file(tooMany, waiting, board, false)), kConflict);
    EXPECT_EQ(failureText(service->file(inboxIds(), board, waiting, false)), kConflict);
    EXPECT_EQ(failureText(service->file(inboxIds(), waiting, waiting, false)), kConflict);
    EXPECT_EQ(failureText(service->file({QUuid::createUuid()}, waiting, board, false)), kConflict);
    // A refusal leaves neither a lease to release nor a journal record to recover.
    EXPECT_FALSE(registry->isLeased(inbox.id));
    EXPECT_TRUE(storeOf(inbox)->transfers().isEmpty());
}

TEST_F(TransferFiling, ALeasedBoardMakesFilingBusy)
{
    // The test takes the destination's lease itself, standing in for another operation in
    // progress. It has to release it by hand below.
    awaitResult(registry->beginReferenceMutation({destination}));
    EXPECT_EQ(failureText(service->file(inboxIds(), infoOf(inbox), infoOf(destination), false)), kBusy);
    registry->endReferenceMutation({destination.id});
    // Only the destination was held, so the failed filing must not leave the inbox leased on its
    // way out.
    EXPECT_TRUE(registry->isLeased(inbox.id) == false);
}

TEST_F(TransferFiling, UndoOfAMovePutsTheOriginalsBack)
{
    const auto before = storeOf(inbox)->storedElements();
    const ReferenceTransfer record = fileNow(false);
    const ReferenceTransfer undone = awaitResult(service->undo(record, infoOf(inbox), infoOf(destination)));
    EXPECT_EQ(undone.state, ReferenceTransfer::State::Undone);
    // Equality with the earlier snapshot means the originals return under their old ids and with
    // their old fields, not as new elements.
    EXPECT_EQ(storeOf(inbox)->storedElements(), before);
    EXPECT_EQ(elementsOf(destination).size(), 1);
    EXPECT_EQ(storeOf(inbox)->transfers().first().state, ReferenceTransfer::State::Undone);
    // Undoing again finds nothing to reverse.
    EXPECT_EQ(failureText(service->undo(undone, infoOf(inbox), infoOf(destination))), kConflict);
}

TEST_F(TransferFiling, UndoAfterTheCopyWasMovedIsAConflictAndChangesNothing)
{
    const ReferenceTransfer record = fileNow(true);
    // The destination's own element comes first, so the last one is a filed copy. Shifting it by
    // 16 makes the board differ from what the record says was inserted.
    QList<CanvasElement> moved = elementsOf(destination);
    moved.last().position += QPointF(16, 0);
    awaitResult(registry->beginReferenceMutation({destination}));
    awaitResult(registry->commitReferences(moved, destination.id));
    // The lease is given back before the undo, so that the failure tested is the conflict over the
    // moved copy and not a held board.
    registry->endReferenceMutation({destination.id});

    EXPECT_EQ(failureText(service->undo(record, infoOf(inbox), infoOf(destination))), kConflict);
    // The moved copy stays where it was put, and the record stays completed instead of being left
    // half undone.
    EXPECT_EQ(elementsOf(destination), moved);
    EXPECT_EQ(storeOf(inbox)->transfers().first().state, ReferenceTransfer::State::Completed);
}

// An original that can no longer become an element must stop the undo before
// it is journalled: otherwise its copy would be removed and it not restored.
TEST_F(TransferFiling, UndoRefusesAMoveWhoseOriginalDoesNotConvert)
{
    ReferenceTransfer record = fileNow(false);
    // Only the record in memory is altered, and only one of its three originals. That one is
    // enough to refuse the whole undo: no copy is removed and no original is put back.
    record.originals[1].width = -1;
    EXPECT_EQ(failureText(service->undo(record, infoOf(inbox), infoOf(destination))), kConflict);
    EXPECT_EQ(elementsOf(destination).size(), 4);
    EXPECT_TRUE(elementsOf(inbox).isEmpty());
    EXPECT_EQ(storeOf(inbox)->transfers().first().state, ReferenceTransfer::State::Completed);
}

TEST_F(TransferFiling, PendingReferencesCannotBeFiledAgain)
{
    // Stopping right after the first journal write leaves a pending record that covers all three
    // inbox items.
    service = makeService([](const QString& step) {
        if (step == QLatin1String("journalPrepared"))
            throw StopAt();
    });
    EXPECT_FALSE(failureText(service->file(inboxIds(), infoOf(inbox), infoOf(destination), false)).isEmpty());
    // The new service shares nothing with the stopped one, so it has to find the pending filing in
    // state kept outside the service object.
    service = makeService();
    // One of the three ids is enough for the refusal, and asking for a copy instead of a move
    // makes no difference.
    EXPECT_EQ(failureText(service->file({inboxElements[0].id}, infoOf(inbox), infoOf(destination), true)), kBusy);
}

// A record written ahead of the filing names its journal entry and copies:
// the filing takes the ids its caller chose, and never files twice under one.
TEST_F(TransferFiling, TakesTheIdsItsCallerChoseInAdvance)
{
    // Holds one id for the transfer and a map from each original's id to the id its copy will get.
    const ReferenceTransferService::ChosenIds chosen = ReferenceTransferService::ChosenIds::fresh(inboxIds());
    const ReferenceTransfer record
        = awaitResult(service->file(inboxIds(), infoOf(inbox), infoOf(destination), false, chosen));
    EXPECT_EQ(record.id, chosen.transfer);
    ASSERT_EQ(record.originals.size(), record.inserted.size());
    // Originals and inserted elements pair up by position, so entry i of one belongs to entry i of
    // the other.
    for (qsizetype i = 0; i < record.originals.size(); ++i)
        EXPECT_EQ(record.inserted[i].id, chosen.copies.value(record.originals[i].id));
    EXPECT_TRUE(storeOf(destination)->hasTransferReceipt(chosen.transfer));
    // Intersecting with the chosen ids drops the destination's own element; getting the full set
    // back proves that every chosen id arrived.
    EXPECT_EQ(idsOf(elementsOf(destination)) & QSet<QUuid>(chosen.copies.cbegin(), chosen.copies.cend()),
              QSet<QUuid>(chosen.copies.cbegin(), chosen.copies.cend()));

    // The same transfer id again: refused, nothing moves back or twice.
    awaitResult(service->undo(record, infoOf(inbox), infoOf(destination)));
    // The undo has put the originals back, so this filing is not refused for want of items. What
    // stands in its way is the reuse of ids that were already spent.
    EXPECT_FALSE(failureText(service->file(inboxIds(), infoOf(inbox), infoOf(destination), false, chosen)).isEmpty());
    EXPECT_EQ(idsOf(elementsOf(inbox)), inboxIds());
}

TEST(TransferPlacement, GridsAroundTheAnchorAndStacksAbove)
{
    QList<CanvasElement> fresh;
    for (int i = 0; i < 5; ++i)
        fresh.append(CanvasElement(QPointF(), QSizeF(i == 0 ? 300 : 100, i == 1 ? 150 : 80), 0, CanvasElementKind::note(QStringLiteral("n"))));
    // The first item is 300 wide and starts at 16, so it ends at 316 and the second starts at 336.
    // The second is 150 tall and ends at 166, so the fifth, which opens the next row, starts at
    // 192. The row clears its tallest item, not its first, which is only 80 tall. The anchor (10,
    // 10) itself becomes (16, 16), and all expected coordinates are multiples of 16.
    const QList<CanvasElement> placed = ReferenceTransferService::position(fresh, QPointF(10, 10), {});
    ASSERT_EQ(placed.size(), 5);
    EXPECT_EQ(placed[0].position, QPointF(16, 16));
    EXPECT_EQ(placed[1].position, QPointF(336, 16));
    EXPECT_EQ(placed[4].position, QPointF(16, 192));
    // With no existing elements to stack above, z indexes start at 1.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(placed[i].zIndex, i + 1);
    EXPECT_TRUE(ReferenceTransferService::position({}, QPointF(), {}).isEmpty());
}

TEST(TransferComparison, IgnoresOrderAndLinkPreviewsButNothingElse)
{
    StoredElement a;
    a.id = QUuid::createUuid();
    a.kind.payload = StoredElement::StoredKind::Link{QStringLiteral("https://example.org/"), QStringLiteral("Old"), std::nullopt,
                                                     QStringLiteral("Example"), std::nullopt, std::nullopt, std::nullopt};
    a.width = 200;
    a.height = 100;
    // Differs from the first element in its id alone, so the reordered lists below can be paired
    // up only by id.
    StoredElement b = a;
    b.id = QUuid::createUuid();
    // Same id and geometry with another title, which must still match; one unit of movement,
    // below, must not.
    StoredElement refreshed = a;
    std::get<StoredElement::StoredKind::Link>(refreshed.kind.payload).title = QStringLiteral("New");
    StoredElement moved = a;
    moved.x += 1;

    EXPECT_TRUE(ReferenceTransferService::matches({a, b}, {b, a}));
    EXPECT_TRUE(ReferenceTransferService::matches({}, {}));
    EXPECT_TRUE(ReferenceTransferService::matches({refreshed}, {a}));
    EXPECT_FALSE(ReferenceTransferService::matches({moved}, {a}));
    // A missing element is a mismatch even when all those present agree.
    EXPECT_FALSE(ReferenceTransferService::matches({a}, {a, b}));
}

// Filing stopped right after each durable write, then recovered, ends as the
// uninterrupted filing would: every item on exactly one board, once.
class TransferStops : public TransferFixture, public ::testing::WithParamInterface<std::tuple<const char*, bool>> {};

TEST_P(TransferStops, RecoveryFinishesAStoppedFiling)
{
    const QString stopAt = QString::fromLatin1(std::get<0>(GetParam()));
    const bool copy = std::get<1>(GetParam());
    // Gives the metadata step a result to carry, so that stopping around it has something to lose.
    storeResult(inboxElements[1]);
    service = makeService([stopAt](const QString& step) {
        if (step == stopAt)
            throw StopAt();
    });
    EXPECT_FALSE(failureText(service->file(inboxIds(), infoOf(inbox), infoOf(destination), copy)).isEmpty());
    // The thrown stop must still release the leases, or the recovery below could not take them.
    EXPECT_FALSE(registry->isLeased(inbox.id));
    QList<ReferenceTransfer> journal = storeOf(inbox)->transfers();
    ASSERT_EQ(journal.size(), 1);
    // At the last step the completed record is already written, so the caller sees a failure
    // although nothing is pending. After any earlier step the record is still pending.
    const bool finishedBeforeStop = stopAt == QLatin1String("journalCompleted");
    EXPECT_EQ(journal.first().isPending(), !finishedBeforeStop);

    service = makeService();
    // Also called for the record that is already completed, which must come back completed without
    // filing anything twice.
    const ReferenceTransfer recovered = awaitResult(service->recover(journal.first(), infoOf(inbox), infoOf(destination)));
    EXPECT_EQ(recovered.state, ReferenceTransfer::State::Completed);
    EXPECT_EQ(storeOf(inbox)->transfers().first().state, ReferenceTransfer::State::Completed);
    EXPECT_EQ(elementsOf(destination).size(), 4);
    EXPECT_EQ(elementsOf(inbox).size(), copy ? 3 : 0);
    EXPECT_TRUE(storeOf(destination)->hasTransferReceipt(recovered.id));
    expectAssetsVerify(destination);

    // And the recovered filing can be undone.
    const ReferenceTransfer undone = awaitResult(service->undo(recovered, infoOf(inbox), infoOf(destination)));
    EXPECT_EQ(undone.state, ReferenceTransfer::State::Undone);
    // Holds for both modes: a move gets its three originals back, and a copy never gave them up.
    EXPECT_EQ(elementsOf(inbox).size(), 3);
    EXPECT_EQ(elementsOf(destination).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, TransferStops,
    // A copy removes no originals.
    ::testing::Values(std::make_tuple("journalPrepared", false), std::make_tuple("journalPrepared", true),
                      std::make_tuple("assetsCopied", false), std::make_tuple("assetsCopied", true),
                      std::make_tuple("destinationCommitted", false), std::make_tuple("destinationCommitted", true),
                      std::make_tuple("metadataAccepted", false), std::make_tuple("metadataAccepted", true),
                      std::make_tuple("originalsRemoved", false),
                      std::make_tuple("journalCompleted", false), std::make_tuple("journalCompleted", true)),
    [](const auto& info) {
        // The suffix keeps names unique, as most steps appear twice: "assetsCopied" becomes
        // "assetsCopiedMove" and "assetsCopiedCopy".
        return std::string(std::get<0>(info.param)) + (std::get<1>(info.param) ? "Copy" : "Move");
    });

class UndoStops : public TransferFixture, public ::testing::WithParamInterface<std::tuple<const char*, bool>> {};

TEST_P(UndoStops, RecoveryFinishesAStoppedUndo)
{
    const QString stopAt = QString::fromLatin1(std::get<0>(GetParam()));
    const bool copy = std::get<1>(GetParam());
    const auto before = storeOf(inbox)->storedElements();
    // The filing completes on the fixture's own service; the throwing one replaces it only
    // afterwards, so the stop falls inside the undo.
    const ReferenceTransfer record = fileNow(copy);
    service = makeService([stopAt](const QString& step) {
        if (step == stopAt)
            throw StopAt();
    });
    EXPECT_FALSE(failureText(service->undo(record, infoOf(inbox), infoOf(destination))).isEmpty());
    const ReferenceTransfer journalled = storeOf(inbox)->transfers().first();
    // The last undo step has already journalled the final state. Any earlier stop leaves the undo
    // prepared, and recovery then carries it forward to undone rather than back to completed.
    EXPECT_EQ(journalled.state, stopAt == QLatin1String("journalUndone") ? ReferenceTransfer::State::Undone
                                                                          : ReferenceTransfer::State::UndoPrepared);

    service = makeService();
    const ReferenceTransfer recovered = awaitResult(service->recover(journalled, infoOf(inbox), infoOf(destination)));
    EXPECT_EQ(recovered.state, ReferenceTransfer::State::Undone);
    // For a stopped move this shows that originals are restored exactly once, whether or not the
    // stop came after their restoration.
    EXPECT_EQ(storeOf(inbox)->storedElements(), before);
    EXPECT_EQ(elementsOf(destination).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, UndoStops,
    // A copy restores no originals.
    ::testing::Values(std::make_tuple("undoPrepared", false), std::make_tuple("undoPrepared", true),
                      std::make_tuple("originalsRestored", false), std::make_tuple("undoMetadataAccepted", false),
                      std::make_tuple("insertedRemoved", false), std::make_tuple("insertedRemoved", true),
                      std::make_tuple("journalUndone", false), std::make_tuple("journalUndone", true)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param)) + (std::get<1>(info.param) ? "Copy" : "Move");
    });

} // namespace
} // namespace quorvel::testing
