// A filing killed after its destination committed is finished by the next
// start on its own: the destination's unsaved commit is kept without asking
// anyone, and each item ends up in one place.
#include "inbox/transfer_test_fixture.h"

#include <QProcess>

namespace quorvel::testing {
namespace {

// The media of a board's elements: what identifies a Waiting Room item on
// either board, whatever its element id.
QSet<QString> assetsOf(const QHash<QUuid, StoredElement>& elements)
{
    QSet<QString> hashes;
    for (const StoredElement& element : elements)
        hashes.unite(element.referencedAssets());
    return hashes;
}

class TransferStartRecovery : public TransferFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(TransferStartRecovery, AFilingStoppedAfterItsDestinationCommitFinishesWithoutTheUser)
{
    const bool copy = GetParam();
    const QSet<QString> items = assetsOf(storeOf(inbox)->storedElements());
    service.reset();
    registry.reset(); // the boards are the filer's alone now

    QProcess child;
    child.start(QStringLiteral(QUORVEL_TRANSFER_CRASH_CHILD),
                {inbox.url, inbox.id.toString(QUuid::WithoutBraces), destination.url, destination.id.toString(QUuid::WithoutBraces),
                 dataHome.path() + QStringLiteral("/Settings.conf"), copy ? QStringLiteral("1") : QStringLiteral("0"), QStringLiteral("0"),
                 QStringLiteral("destinationCommitted")});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();
    ASSERT_TRUE(child.readAllStandardOutput().trimmed().endsWith("W destinationCommitted"));

    // The next start: the Waiting Room opens; the destination is not opened
    // by anyone before its filing is recovered.
    registry = makeRegistry();
    service = makeService();
    open(inbox);
    ASSERT_FALSE(registry->isOpen(destination.id));
    int recovered = 0;
    for (const ReferenceTransfer& record : registry->store(inbox.id)->transfers()) {
        if (!record.isPending())
            continue;
        const ReferenceTransfer after = awaitResult(service->recover(record, infoOf(inbox), infoOf(destination)));
        EXPECT_EQ(after.state, ReferenceTransfer::State::Completed);
        ++recovered;
    }
    EXPECT_EQ(recovered, 1);

    const QSet<QString> onBoard = assetsOf(storeOf(destination)->storedElements());
    const QSet<QString> waiting = assetsOf(storeOf(inbox)->storedElements());
    EXPECT_TRUE(onBoard.contains(items));
    if (copy)
        EXPECT_EQ(waiting, items);
    else
        EXPECT_FALSE(waiting.intersects(items)) << "a moved item shows in the Waiting Room and on the board";
    for (const BoardLocation& board : {inbox, destination}) {
        EXPECT_FALSE(storeOf(board)->hasUnsavedChanges()) << board.title.toStdString();
        EXPECT_NO_THROW(BoardStore::validatePackage(board.url, true)) << board.title.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Filings, TransferStartRecovery, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Copy") : std::string("Move"); });

} // namespace
} // namespace quorvel::testing
