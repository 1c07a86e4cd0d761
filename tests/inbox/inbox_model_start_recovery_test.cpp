// The Waiting Room's start finishes a filing that a stop left after its
// destination's commit, although that commit was never saved and nobody
// has opened the destination yet: the item ends up in one place only.
#include "inbox/inbox_model_test_fixture.h"

namespace quorvel::testing {
namespace {

using InboxModelStartRecovery = InboxModelFixture;

TEST_F(InboxModelStartRecovery, AFilingStoppedAfterTheDestinationCommitFinishesWithoutOpeningTheBoard)
{
    const QSet<QString> moved = storeOf(inbox)->storedElements().value(inboxElements[0].id).referencedAssets();
    ASSERT_FALSE(moved.isEmpty());
    interruptedFiling(QStringLiteral("destinationCommitted"), false, {inboxElements[0].id});
    ASSERT_GT(storeOf(destination)->workingRevision(), storeOf(destination)->savedRevision()) << "the destination's commit is unsaved";

    // The next start: a new registry, workspace and Waiting Room model.
    model.reset();
    store.reset();
    registry = makeRegistry();
    WorkspaceServices services;
    services.sessions = std::make_shared<RegistryBoardSessions>(*registry);
    services.defaults = &defaults;
    services.moveToTrash = [](const QString&) { return false; };
    store = WorkspaceStore::openFolder(root, services);
    model = makeModel();

    awaitResult(model->start());
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->pendingTransferCount(), 0);
    EXPECT_FALSE(idsOf(model->items()).contains(inboxElements[0].id)) << "a moved item shows in the Waiting Room and on the board";
    QSet<QString> onBoard;
    for (const StoredElement& element : storeOf(destination)->storedElements())
        onBoard.unite(element.referencedAssets());
    EXPECT_TRUE(onBoard.contains(moved));
    EXPECT_FALSE(storeOf(destination)->hasUnsavedChanges());
}

} // namespace
} // namespace quorvel::testing
