/*
 * Checks two operations of the Waiting Room's model: cancelling interrupted filings while putting
 * their originals back, and exporting the items as a new board package. Both are queued, so a test
 * starts one, lets settleModel() run it and then reads the model's error and message. What was
 * really done is read from the transfer journal, the boards' elements and the exported package.
 * The helpers at the top turn the journal and the packages into values that can be compared.
 */
#include "inbox/inbox_model_test_fixture.h"

#include "platform/sha256.h"
#include "platform/uuid_text.h"

#include <QDirIterator>
#include <QFile>

#include <cstring>

namespace quorvel::testing {
namespace {

// Expected whenever the operation gets through, with nothing pending and also when one of the
// filings could not be kept. Only a busy Waiting Room shows no message.
const QString kKept = QStringLiteral("Originals kept in the Waiting Room. Any destination copies have been kept.");

// Indexes the journal by transfer id. Looking up an id that is not in it with value() gives a
// zero-initialised state instead of failing.
QHash<QUuid, ReferenceTransfer::State> statesOf(const QList<ReferenceTransfer>& journal)
{
    QHash<QUuid, ReferenceTransfer::State> states;
    for (const ReferenceTransfer& transfer : journal)
        states.insert(transfer.id, transfer.state);
    return states;
}

// Every file under a folder with its SHA-256, to tell whether it changed.
QMap<QString, QString> treeDigest(const QString& folder)
{
    // The keys are the paths as the iterator gives them, so two digests compare only when taken of
    // the same folder. Added, removed and changed files all make the maps differ, hidden ones
    // included. A file that cannot be read is entered with an empty digest rather than left out.
    QMap<QString, QString> digest;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        digest.insert(path, sha256HexOfFile(path).value_or(QString()));
    }
    return digest;
}

// A query on a copy of the package's database: reading the package itself
// would leave journal files behind in it.
QVariant queryCopy(const QString& packagePath, const QString& sql)
{
    const QString copy = packagePath + QStringLiteral(".probe.sqlite");
    // QFile::copy() does not overwrite, so the copy left by an earlier query on the same package
    // has to go first. The last one stays beside the package.
    QFile::remove(copy);
    // An ASSERT needs a function returning void, so a failed copy is only recorded here and the
    // query still runs.
    EXPECT_TRUE(QFile::copy(packagePath + QStringLiteral("/canvas.sqlite"), copy));
    std::shared_ptr<DatabaseQueue> queue = DatabaseQueue::open(copy, DatabaseOptions{});
    const QVariant value = queue->read([&](Database& db) { return db.scalar(sql); });
    queue->close();
    return value;
}

// The table text is pasted into the SQL as it is, which lets a caller add a condition, as in
// "elements WHERE deleted_at IS NULL".
qint64 rowCount(const QString& packagePath, const QString& table)
{
    return queryCopy(packagePath, QStringLiteral("SELECT count(*) FROM ") + table).toLongLong();
}

QString boardTitle(const QString& packagePath)
{
    return queryCopy(packagePath, QStringLiteral("SELECT title FROM board")).toString();
}

// ---- Keeping the originals of interrupted filings ----

using InboxKeeping = InboxModelFixture;

// An empty journal is not an error. The lease must be given back afterwards, and the operation
// must not leave a step to undo.
TEST_F(InboxKeeping, WithNothingPendingItStillSavesAndSaysSo)
{
    model->keepPendingOriginals();
    settleModel();
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->message(), kKept);
    EXPECT_EQ(model->pendingTransferCount(), 0);
    EXPECT_FALSE(registry->isLeased(inbox.id));
    EXPECT_FALSE(model->canUndo());
}

TEST_F(InboxKeeping, AnInterruptedMoveGetsItsOriginalsBackAndTheCopiesStay)
{
    const ReferenceTransfer pending = interruptedFiling(QStringLiteral("originalsRemoved"), false, {inboxElements[0].id, inboxElements[1].id});
    // Makes sure the starting point is right: the stop came after both originals had left, so only
    // the third item is still in the Waiting Room. Without this the later check for all three
    // could pass with nothing restored.
    ASSERT_EQ(inboxIds(), QSet<QUuid>{inboxElements[2].id});
    model->keepPendingOriginals();
    settleModel();

    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->message(), kKept);
    EXPECT_EQ(model->pendingTransferCount(), 0);
    EXPECT_EQ(inboxIds(), idsOf(inboxElements));
    // The copies it had inserted stay: the items are on both boards now.
    EXPECT_EQ(elementsOf(destination).size(), 2);
    // The filing ends as cancelled, not completed or undone: its originals are back while its
    // copies remain on the destination.
    EXPECT_EQ(statesOf(storeOf(inbox)->transfers()).value(pending.id), ReferenceTransfer::State::Cancelled);
    EXPECT_NO_THROW(BoardStore::validatePackage(inbox.url, true));
}

TEST_F(InboxKeeping, PendingFilingsAreCancelledAndSharedItemsRestoredOnce)
{
    // Two pending moves of the same item, stopped after the item left the
    // Waiting Room, plus a pending copy whose original never left.
    const ReferenceTransfer move = interruptedFiling(QStringLiteral("originalsRemoved"), false, {inboxElements[0].id});
    // The twin has its own id but the same originals, so the journal asks for the same item twice.
    // Restoring it for each entry would put two elements with one id on the board.
    ReferenceTransfer twin = move;
    twin.id = makeUuid();
    auto waiting = storeOf(inbox);
    // Written straight into the journal, without a filing being run. That is why the destination
    // holds only the one copy inserted by the first move.
    waiting->writeTransfer(twin);
    ReferenceTransfer copy = move;
    copy.id = makeUuid();
    copy.copy = true;
    // This original is still in the Waiting Room, so cancelling the copy must not insert it a
    // second time.
    copy.originals = {waiting->storedElements().value(inboxElements[1].id)};
    waiting->writeTransfer(copy);

    model->keepPendingOriginals();
    settleModel();
    ASSERT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->message(), kKept);
    EXPECT_EQ(model->pendingTransferCount(), 0);

    const QList<CanvasElement> restored = elementsOf(inbox);
    // The count is checked as well as the ids, because idsOf() gives a set, in which an item
    // restored twice would look like one.
    EXPECT_EQ(restored.size(), 3);
    EXPECT_EQ(idsOf(restored), idsOf(inboxElements));
    const auto states = statesOf(waiting->transfers());
    EXPECT_EQ(states.value(move.id), ReferenceTransfer::State::Cancelled);
    EXPECT_EQ(states.value(twin.id), ReferenceTransfer::State::Cancelled);
    EXPECT_EQ(states.value(copy.id), ReferenceTransfer::State::Cancelled);
    EXPECT_FALSE(waiting->hasUnsavedChanges());
    EXPECT_NO_THROW(BoardStore::validatePackage(inbox.url, true));
    // Nothing touched the destination's copy.
    EXPECT_EQ(elementsOf(destination).size(), 1);
    EXPECT_FALSE(model->canUndo());
}

TEST_F(InboxKeeping, AnOriginalThatCannotBeRestoredLeavesItsFilingPendingAndIsNamed)
{
    const ReferenceTransfer move = interruptedFiling(QStringLiteral("originalsRemoved"), false, {inboxElements[0].id, inboxElements[1].id});
    auto waiting = storeOf(inbox);
    // A second interrupted move whose one original has broken geometry.
    ReferenceTransfer broken = move;
    // The new ids keep this entry and its original apart from the good move. The rest is copied
    // from it, so the broken original refers to the same asset files.
    broken.id = makeUuid();
    broken.originals = {move.originals.first()};
    broken.originals.first().id = makeUuid();
    // A negative width makes the element impossible to restore, and the file name is what the
    // error is expected to show to the user.
    broken.originals.first().width = -4;
    broken.originals.first().originalFilename = QStringLiteral("sunset.png");
    waiting->writeTransfer(broken);
    const QString asset = StoredElementCodec::assetPath(waiting->assetDirectory(), *move.originals.first().referencedAssets().cbegin());

    model->keepPendingOriginals();
    settleModel();

    // The good filing was kept; the broken one stays pending and is named.
    ASSERT_TRUE(model->error().has_value());
    EXPECT_TRUE(model->error()->contains(QStringLiteral("sunset.png"))) << model->error()->toStdString();
    EXPECT_EQ(model->message(), kKept);
    EXPECT_EQ(model->pendingTransferCount(), 1);
    const auto states = statesOf(waiting->transfers());
    EXPECT_EQ(states.value(move.id), ReferenceTransfer::State::Cancelled);
    EXPECT_EQ(states.value(broken.id), ReferenceTransfer::State::Prepared);
    EXPECT_EQ(inboxIds(), idsOf(inboxElements));

    // Its files survive the save: the pending record still needs them.
    EXPECT_TRUE(QFile::exists(asset));
    // The restored item uses this asset too, so the file's existence alone would not show that the
    // pending record holds on to it. The list of retained hashes does.
    EXPECT_TRUE(waiting->retainedTransferHashes().contains(*move.originals.first().referencedAssets().cbegin()));
    EXPECT_NO_THROW(BoardStore::validatePackage(inbox.url, true));
}

TEST_F(InboxKeeping, ALeasedWaitingRoomIsBusy)
{
    // The test takes the lease itself, as another running operation would. It has to keep it until
    // settleModel() returns, or the queued operation could find the board free and succeed.
    awaitResult(registry->beginReferenceMutation({boardLocation(inbox)}));
    model->keepPendingOriginals();
    settleModel();
    registry->endReferenceMutation({inbox.id});
    EXPECT_EQ(model->error(), InboxError::message(InboxError::Case::Busy));
    EXPECT_EQ(model->message(), std::nullopt);
}

// ---- Exporting a copy ----

using InboxExport = InboxModelFixture;

TEST_F(InboxExport, TheCopyIsANewBoardWithTheItemsTheirMediaAndMetadataButNoHistory)
{
    // A stored result to carry, and a filing in the journal to leave behind.
    auto waiting = storeOf(inbox);
    const StoredElement first = waiting->storedElements().value(inboxElements[0].id);
    const QString sourceID = MetadataRepository::source(first).id;
    waiting->database()->write([&](Database& db) {
        // A result is stored under the processor and signature of a job that exists for this item.
        // The sorting makes the choice of the first row the same in each run.
        const auto rows = db.query(QStringLiteral("SELECT processor, signature FROM metadata_jobs WHERE source_id=? ORDER BY processor"), {sourceID});
        // A failed ASSERT leaves only the lambda, not the test. The test would go on without a
        // stored result.
        ASSERT_FALSE(rows.empty());
        MetadataOutput output;
        output.text.push_back(MetadataText{0, QStringLiteral("exported words"), std::nullopt, std::nullopt, std::nullopt});
        output.extractedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        MetadataRepository::storeOutput(output, sourceID, rows.front().text(QStringLiteral("processor")),
                                        rows.front().text(QStringLiteral("signature")), db);
    });
    // Filed as a copy, so all three items stay to be exported while the journal gains an entry.
    // Without that entry, an empty journal in the export would prove nothing.
    model->file({inboxElements[2].id}, destination, true);
    settleModel();
    ASSERT_EQ(model->error(), std::nullopt);

    const QString target = workspace.path() + QStringLiteral("/Exported.quorvel");
    model->exportCopy(target);
    settleModel();
    ASSERT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->message(), QStringLiteral("Exported Waiting Room copy"));

    EXPECT_NO_THROW(BoardStore::validatePackage(target, true));
    const BoardManifest manifest = BoardStore::manifest(target);
    EXPECT_NE(manifest.boardID, inbox.id);
    // A null id would also differ from the Waiting Room's, so it has to be ruled out separately.
    EXPECT_FALSE(manifest.boardID.isNull());
    EXPECT_EQ(boardTitle(target), QStringLiteral("Inbox"));
    EXPECT_EQ(rowCount(target, QStringLiteral("inbox_transfers")), 0);
    EXPECT_EQ(rowCount(target, QStringLiteral("transfer_receipts")), 0);
    // Rows with a deletion time are left out of the count, so this is the number of live items.
    EXPECT_EQ(rowCount(target, QStringLiteral("elements WHERE deleted_at IS NULL")), 3);
    EXPECT_EQ(rowCount(target, QStringLiteral("metadata_results")), 1);
    // The export's own store left no working copy behind to save later.
    EXPECT_FALSE(QFileInfo::exists(BoardStore::workingDirectoryFor(manifest.boardID)));

    // The items were laid out afresh around the origin, in stacking order.
    std::shared_ptr<BoardStore> reopened = BoardStore::open(target);
    // The three items are expected with stacking positions 1, 2 and 3 in the order loaded, and the
    // first of them lies exactly on the origin.
    const QList<CanvasElement> exported = reopened->loadElements();
    ASSERT_EQ(exported.size(), 3);
    for (qsizetype i = 0; i < exported.size(); ++i)
        EXPECT_EQ(exported[i].zIndex, i + 1);
    EXPECT_EQ(exported.first().position, QPointF(0, 0));
    // Drops the working copy belonging to this look at the package, so that nothing of it is left
    // after the test.
    reopened->discardWorkingCopy();
    // The Waiting Room itself is untouched.
    EXPECT_EQ(inboxIds(), idsOf(inboxElements));
}

TEST_F(InboxExport, ASecondExportToTheSamePlaceIsRefusedAndLeavesTheFirstAlone)
{
    const QString target = workspace.path() + QStringLiteral("/Exported.quorvel");
    model->exportCopy(target);
    settleModel();
    ASSERT_EQ(model->error(), std::nullopt);
    const QMap<QString, QString> before = treeDigest(target);
    // Two empty maps would be equal too, so the comparison at the end means something only if
    // files were found here.
    ASSERT_FALSE(before.isEmpty());

    // A failed operation leaves the last message standing. Clearing the first export's message
    // makes sure that any message seen later comes from the second.
    model->setMessage(std::nullopt);
    model->exportCopy(target);
    settleModel();
    ASSERT_TRUE(model->error().has_value());
    // The system's own wording is looked up instead of written out, so the check does not depend
    // on the language it is given in.
    EXPECT_TRUE(model->error()->contains(QString::fromLocal8Bit(std::strerror(EEXIST)))) << model->error()->toStdString();
    EXPECT_EQ(model->message(), std::nullopt);
    EXPECT_EQ(treeDigest(target), before);
}

TEST_F(InboxExport, AnEmptyWaitingRoomExportsAnEmptyBoard)
{
    awaitResult(model->load());
    model->remove(idsOf(inboxElements));
    settleModel();
    const QString target = workspace.path() + QStringLiteral("/Empty.quorvel");
    model->exportCopy(target);
    settleModel();
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->message(), QStringLiteral("Exported Waiting Room copy"));
    EXPECT_NO_THROW(BoardStore::validatePackage(target, true));
    // Counted without a condition on deleted_at, so rows of removed items carried into the export
    // would show here as well.
    EXPECT_EQ(rowCount(target, QStringLiteral("elements")), 0);
}

TEST_F(InboxExport, TheChooserDecidesAndCancellingQueuesNothing)
{
    QString proposed;
    QString answer;
    // Answers at once, within exportCopy(), so the proposed name and the pending count can be
    // checked right after the call. The answer is captured by reference: it is still empty in the
    // first round, which stands for cancelling, and holds a path in the second.
    model->setExportLocationChooser([&](const QString& name, std::function<void(const QString&)> chosen) {
        proposed = name;
        chosen(answer);
    });
    model->exportCopy();
    EXPECT_EQ(proposed, QStringLiteral("Inbox.quorvel"));
    EXPECT_EQ(model->pending(), 0);

    answer = workspace.path() + QStringLiteral("/Chosen.quorvel");
    model->exportCopy();
    // The export is queued as soon as the chooser answers, but has not run yet. The first round
    // left this at 0.
    EXPECT_EQ(model->pending(), 1);
    settleModel();
    EXPECT_EQ(model->message(), QStringLiteral("Exported Waiting Room copy"));
    EXPECT_TRUE(QFileInfo::exists(answer));
}

} // namespace
} // namespace quorvel::testing
