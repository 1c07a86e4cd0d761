// The read service brings the index up to date for the changes its caller
// has heard of, once per change, not once per request.
#include "read_fixture.h"

#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace quorvel::testing;

class ReadIndexRefresh : public ::testing::Test {
protected:
    ReadWorkspace ws;
    std::atomic<int> listings = 0;

    void SetUp() override
    {
        board = ws.addBoard(QStringLiteral("Moodboard"));
        ws.write(board, {readNote(QStringLiteral("warm paper"), 0, 0)});
        // The fixture's listing, counted.
        ws.index->setWorkspaceSource([this] {
            ++listings;
            ReferenceWorkspace listing;
            listing.boards = ws.boards;
            listing.openStores = ws.stores;
            return listing;
        });
    }

    QuorvelMCPResponse read(std::optional<quint64> changes, const QString& owner = QStringLiteral("0:1:A"))
    {
        QuorvelReferenceService::Configuration configuration = ws.grant();
        configuration.indexChanges = changes;
        return ws.service->answer(configuration, QuorvelMCPRequest{QStringLiteral("quorvel_resolve_reference_context"),
                                                                   {{QStringLiteral("scope_type"), QStringLiteral("workspace")}},
                                                                   owner, std::nullopt, std::nullopt});
    }

    BoardInfo board;
};

TEST_F(ReadIndexRefresh, TheIndexIsRefreshedOncePerChangeHeardOf)
{
    ASSERT_EQ(status(read(0)), QStringLiteral("ok"));
    EXPECT_EQ(listings.load(), 1) << "the first read brings the index up to date";
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(status(read(0, QStringLiteral("0:%1:B").arg(i))), QStringLiteral("ok"));
    EXPECT_EQ(listings.load(), 1) << "reads with nothing new to hear of go straight to the index";

    ASSERT_EQ(status(read(1)), QStringLiteral("ok"));
    EXPECT_EQ(listings.load(), 2) << "a read that heard of a change refreshes first";
    ASSERT_EQ(status(read(1)), QStringLiteral("ok"));
    ASSERT_EQ(status(read(0)), QStringLiteral("ok")) << "a read that heard of less than the index has seen";
    EXPECT_EQ(listings.load(), 2);

    // Many reads that heard of one change at once: one refresh serves them.
    QList<QFuture<QString>> reads;
    for (int i = 0; i < 8; ++i)
        reads.append(QtConcurrent::run([this, i] { return status(read(5, QStringLiteral("0:%1:C").arg(i))); }));
    for (QFuture<QString>& one : reads)
        EXPECT_EQ(one.result(), QStringLiteral("ok"));
    EXPECT_EQ(listings.load(), 3);

    // A caller that counts nothing gets a refresh with every read.
    read(std::nullopt);
    read(std::nullopt);
    EXPECT_EQ(listings.load(), 5);
}

} // namespace
} // namespace quorvel
