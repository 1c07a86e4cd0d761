/*
 * Tests the exclusive lease that a writer takes on a set of boards before changing their elements
 * outside any document. Beginning a lease saves pending document edits, locks the open documents,
 * stops metadata work and hands out the stores; commits then go through the registry, which
 * updates the documents, until the lease is ended by board ids. Requests answer through futures,
 * so a test awaits each result, and it drains the event loop where work queued by the end of a
 * lease matters. The cases cover overlap, failure at each stage and the order of writes between
 * documents and the writer.
 */
#include "store/registry_test_fixture.h"

#include "store/inbox_error.h"


namespace quorvel::testing {
namespace {

class LeaseTest : public RegistryFixture {
protected:
    // Refusals are recognised by this text, which a failed future is compared with.
    const QString busy = InboxError::message(InboxError::Case::Busy);

    // Lets the main-thread work queued by the end of a lease run.
    void drainMainThread()
    {
        bool done = false;
        // Queued behind whatever the registry already has waiting in its event queue. Qt delivers
        // queued calls to one receiver in order, so once the flag is set, the earlier ones have
        // run.
        QMetaObject::invokeMethod(registry.get(), [&] { done = true; }, Qt::QueuedConnection);
        processEventsUntil([&] { return done; });
        settle();
    }
};

// A lease is begun with locations but ended with ids. As a set, the result also compares without
// regard to order.
QSet<QUuid> idsOf(const QList<BoardLocation>& boards)
{
    QSet<QUuid> ids;
    for (const BoardLocation& board : boards)
        ids.insert(board.id);
    return ids;
}

TEST_F(LeaseTest, OverlappingLeaseIsRefusedUntilTheFirstEnds)
{
    const BoardLocation a = createBoard(QStringLiteral("A"));
    const BoardLocation b = createBoard(QStringLiteral("B"));
    const BoardLocation c = createBoard(QStringLiteral("C"));

    // Not awaited yet on purpose: the boards must count as taken from the call itself, not from
    // the moment their stores are open.
    QFuture<BoardSessionRegistry::StoreMap> first = registry->beginReferenceMutation({a, b});
    // Refused at once, even while the first lease is still opening its boards.
    EXPECT_EQ(failureText(registry->beginReferenceMutation({b, c})), busy);
    EXPECT_EQ(awaitResult(first).keys().size(), 2);
    // The refused request shared only B with the first lease. It must not have kept C either, or C
    // would stay blocked with nobody to release it.
    EXPECT_FALSE(registry->isLeased(c.id));

    registry->endReferenceMutation(idsOf({a, b}));
    const auto second = awaitResult(registry->beginReferenceMutation({b, c}));
    EXPECT_EQ(QSet<QUuid>(second.keyBegin(), second.keyEnd()), idsOf({b, c}));
    registry->endReferenceMutation(idsOf({b, c}));
}

TEST_F(LeaseTest, EmptyLeaseReturnsNoStores)
{
    EXPECT_TRUE(awaitResult(registry->beginReferenceMutation({})).isEmpty());
}

TEST_F(LeaseTest, LeasedBoardStaysOpenAndMetadataStaysStoppedUntilTheEnd)
{
    const BoardLocation board = createBoard();
    const auto stores = awaitResult(registry->beginReferenceMutation({board}));
    ASSERT_TRUE(stores.contains(board.id));
    // No document has been opened in this test, so the lease itself has to provide the open store.
    const auto store = stores.value(board.id);
    EXPECT_FALSE(store->metadataEnabled());

    // Neither a document opened meanwhile nor a resume starts it.
    const auto document = open(board);
    EXPECT_TRUE(document->referenceMutationLocked());
    // The resume is awaited, so the check after it sees its final effect: it completes without
    // starting a leased board's metadata.
    awaitResult(registry->resumeMetadata());
    EXPECT_FALSE(store->metadataEnabled());

    registry->endReferenceMutation({board.id});
    // The document is unlocked as soon as the call returns, whereas metadata is checked only after
    // the queued work has run.
    EXPECT_FALSE(document->referenceMutationLocked());
    drainMainThread();
    EXPECT_TRUE(registry->isOpen(board.id));
    EXPECT_TRUE(store->metadataEnabled());
}

TEST_F(LeaseTest, LeasingAgainBeforeTheRestartKeepsMetadataStopped)
{
    const BoardLocation board = createBoard();
    open(board);
    const auto store = awaitResult(registry->beginReferenceMutation({board})).value(board.id);
    registry->endReferenceMutation({board.id});
    // Asked for with no drain since the first lease ended. A restart left over from that end must
    // notice the new lease and leave metadata stopped.
    awaitResult(registry->beginReferenceMutation({board}));
    drainMainThread();
    EXPECT_FALSE(store->metadataEnabled());
    registry->endReferenceMutation({board.id});
}

TEST_F(LeaseTest, UserEditBeforeTheLeaseReachesTheStoreFirst)
{
    const BoardLocation board = createBoard();
    const auto document = open(board);
    document->setElements({spacedImage(0)});
    // The edit above was not given time to settle. The lease has to write it before handing out
    // the store, otherwise the writer would start from a board without that image.
    const auto store = awaitResult(registry->beginReferenceMutation({board})).value(board.id);
    EXPECT_EQ(store->loadElements().size(), 1);

    // Locked meanwhile: a user edit is reverted and not committed.
    document->setElements({});
    EXPECT_EQ(document->elements().size(), 1);
    registry->endReferenceMutation({board.id});
}

TEST_F(LeaseTest, CommitReferencesUpdatesDocumentsInStackingOrderAndSharesTheSerial)
{
    const BoardLocation board = createBoard();
    const auto first = open(board);
    const auto second = open(board);
    first->setElements({spacedImage(0, 0xff000001, 5)});
    settle();
    ASSERT_EQ(registry->serial(board.id), 1);

    QList<QUuid> posted;
    QObject::connect(registry.get(), &BoardSessionRegistry::inboxReferencesChanged,
                     [&](const QUuid& id) { posted.append(id); });
    awaitResult(registry->beginReferenceMutation({board}));
    // Handed over with stacking values 9, 1, 5, while both documents must show 1, 5, 9. The
    // element already on the board is passed along with the two new ones.
    QList<CanvasElement> written{spacedImage(1, 0xff000002, 9), spacedImage(2, 0xff000003, 1), first->elements().first()};
    awaitResult(registry->commitReferences(written, board.id, BoardStore::Receipt{QStringLiteral("transfer-1"), "{}"}));

    EXPECT_EQ(registry->serial(board.id), 2);
    const QList<qint64> order{1, 5, 9};
    for (const auto& document : {first, second}) {
        QList<qint64> zs;
        for (const CanvasElement& element : document->elements())
            zs.append(element.zIndex);
        EXPECT_EQ(zs, order);
    }
    // One commit posts one notice, although two documents show the board.
    EXPECT_EQ(posted, QList<QUuid>{board.id});
    registry->endReferenceMutation({board.id});

    // Document commits go on from the same counter.
    second->setElements({});
    settle();
    EXPECT_EQ(registry->serial(board.id), 3);
    EXPECT_TRUE(registry->store(board.id)->loadElements().isEmpty());
}

// A window opened during a lease on a board the writer left overlapping
// would repair the geometry and commit it; that commit must not land on top
// of the writer's next one.
TEST_F(LeaseTest, DocumentOpenedDuringALeaseNeverCommitsOverTheWriter)
{
    const BoardLocation board = createBoard();
    open(board);
    awaitResult(registry->beginReferenceMutation({board}));
    const QList<CanvasElement> overlapping{imageElement(0xff112233, 0, 0, 1), imageElement(0xff445566, 10, 10, 2)};
    awaitResult(registry->commitReferences(overlapping, board.id));

    // The writer commits again right as the window's document arrives.
    const CanvasElement added = spacedImage(5, 0xff778899, 3);
    QFuture<void> written;
    BoardSessionRegistry::DocumentPtr window;
    // The continuation runs in the registry's thread as soon as the document arrives, so the
    // second commit is issued before the test regains control. It also assigns the future, which
    // is why the opening is awaited before the write.
    QFuture<void> opened = registry->open(board).then(registry.get(), [&](const BoardSessionRegistry::DocumentPtr& document) {
        window = document;
        written = registry->commitReferences(overlapping + QList<CanvasElement>{added}, board.id);
    });
    awaitResult(opened);
    awaitResult(written);
    settle();

    QSet<QUuid> stored;
    for (const CanvasElement& element : registry->store(board.id)->loadElements())
        stored.insert(element.id);
    EXPECT_TRUE(stored.contains(added.id));
    // Two overlapping images plus the added one. A repair committed late by the window would know
    // only the first two, and the third would be lost.
    EXPECT_EQ(stored.size(), 3);
    EXPECT_EQ(window->elements(), registry->store(board.id)->loadElements());
    registry->endReferenceMutation({board.id});
}

TEST_F(LeaseTest, BeginOverAFailedDocumentCommitReleasesAndUnlocks)
{
    const BoardLocation board = createBoard();
    const auto document = open(board);
    CanvasElement invalid = spacedImage(0);
    // An element of zero size is accepted by the document here and refused when it is committed,
    // so the failure surfaces in the lease that waits for that commit.
    invalid.size = QSizeF(0, 0);
    document->setElements({invalid});

    EXPECT_EQ(failureText(registry->beginReferenceMutation({board})), PersistenceError::invalidElement().errorDescription());
    // No call ends this lease: a begin that fails must release the board and unlock the document
    // by itself.
    EXPECT_FALSE(registry->isLeased(board.id));
    EXPECT_FALSE(document->referenceMutationLocked());
}

TEST_F(LeaseTest, FailedReferenceCommitLeavesDocumentsAndPostsNothing)
{
    const BoardLocation board = createBoardWith({spacedImage(0)});
    const auto document = open(board);
    const QList<CanvasElement> before = document->elements();
    QList<QUuid> posted;
    QObject::connect(registry.get(), &BoardSessionRegistry::inboxReferencesChanged,
                     [&](const QUuid& id) { posted.append(id); });
    awaitResult(registry->beginReferenceMutation({board}));

    CanvasElement invalid = spacedImage(1);
    invalid.size = QSizeF(0, 0);
    EXPECT_EQ(failureText(registry->commitReferences({invalid}, board.id)), PersistenceError::invalidElement().errorDescription());
    // Still the number from before the attempt: a refused commit uses up no serial.
    EXPECT_EQ(registry->serial(board.id), 1);
    EXPECT_EQ(document->elements(), before);
    EXPECT_TRUE(posted.isEmpty());
    // Unlike a failed begin, a failed commit keeps the lease, so the writer can try again and
    // still has to end it.
    EXPECT_TRUE(registry->isLeased(board.id));
    registry->endReferenceMutation({board.id});
}

TEST_F(LeaseTest, CommitReferencesOutsideALeaseIsBusyAndWritesNothing)
{
    const BoardLocation board = createBoard();
    open(board);
    const qint64 before = workingRevision(board.id);
    EXPECT_EQ(failureText(registry->commitReferences({spacedImage(0)}, board.id)), busy);
    // An id that belongs to no board gets the same answer as a board that is merely not leased.
    EXPECT_EQ(failureText(registry->commitReferences({spacedImage(0)}, QUuid::createUuid())), busy);
    EXPECT_EQ(workingRevision(board.id), before);
    EXPECT_EQ(registry->serial(board.id), 0);
}

TEST_F(LeaseTest, FailedBeginReleasesTheWholeLease)
{
    const BoardLocation good = createBoard(QStringLiteral("Good"));
    BoardLocation missing{QUuid::createUuid(), workspace.file(QStringLiteral("Missing.quorvel")), false, {}};
    // One board exists and the other has no package at its path, so the failure comes from a
    // single member of the lease.
    EXPECT_FALSE(failureText(registry->beginReferenceMutation({good, missing})).isEmpty());
    EXPECT_FALSE(registry->isLeased(good.id));
    EXPECT_FALSE(registry->isLeased(missing.id));
    // Leasing the good board again shows that the failed attempt left nothing held.
    EXPECT_TRUE(awaitResult(registry->beginReferenceMutation({good})).contains(good.id));
    registry->endReferenceMutation({good.id});
}

} // namespace
} // namespace quorvel::testing
