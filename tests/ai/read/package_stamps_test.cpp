// Closed boards' packages and the grant worked out from a configuration are
// looked at again when a change was heard of, not on every read.
#include "read_fixture.h"

#include <QFile>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace quorvel::testing;

class ReadPackageStamps : public ::testing::Test {
protected:
    ReadWorkspace ws;

    void SetUp() override
    {
        kept = ws.addBoard(QStringLiteral("Kept"));
        ws.write(kept, {readNote(QStringLiteral("warm paper"), 0, 0)});
        damaged = ws.addBoard(QStringLiteral("Damaged"));
        ws.write(damaged, {readNote(QStringLiteral("cold steel"), 0, 0)});
    }

    // How many boards one read of the board scopes is granted.
    int64_t boardsRead(std::optional<quint64> changes, quint64 preparation = 0, const QSet<QUuid>& hidden = {})
    {
        QuorvelReferenceService::Configuration configuration = ws.grant(hidden);
        configuration.indexChanges = changes;
        configuration.preparation = preparation;
        const QuorvelMCPResponse reply = ws.service->answer(
            configuration, QuorvelMCPRequest{QStringLiteral("quorvel_resolve_reference_context"),
                                             {{QStringLiteral("scope_type"), QStringLiteral("board")}}, QStringLiteral("0:1:A"),
                                             std::nullopt, std::nullopt});
        EXPECT_EQ(status(reply), QStringLiteral("ok"));
        return field(reply, QStringLiteral("total_count")).toInteger();
    }

    void damage()
    {
        QFile database(damaged.url + QStringLiteral("/canvas.sqlite"));
        ASSERT_TRUE(database.open(QIODevice::WriteOnly | QIODevice::Truncate));
        database.write("not a database at all");
    }

    BoardInfo kept;
    BoardInfo damaged;
};

TEST_F(ReadPackageStamps, AClosedPackageIsLookedAtAgainOnlyOnceAChangeWasHeardOf)
{
    ASSERT_EQ(boardsRead(0), 2);
    const int stamped = ws.service->packageStampings();
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(boardsRead(0), 2);
    EXPECT_EQ(ws.service->packageStampings(), stamped) << "reads with nothing new heard of look at no package";

    damage();
    EXPECT_EQ(boardsRead(0), 2) << "a change not heard of yet leaves the last check standing";
    EXPECT_EQ(boardsRead(1), 1) << "once the change is heard of, the damaged package is looked at and left out";
    EXPECT_EQ(ws.service->packageStampings(), stamped + 2);
    EXPECT_EQ(boardsRead(1), 1);
    EXPECT_EQ(ws.service->packageStampings(), stamped + 2);

    // A caller that counts nothing has every package looked at every time.
    EXPECT_EQ(boardsRead(std::nullopt), 1);
    EXPECT_EQ(boardsRead(std::nullopt), 1);
    EXPECT_EQ(ws.service->packageStampings(), stamped + 6);
}

// A prepared configuration keeps its grant while it and the count of
// changes heard of stay the same; any other configuration or count is
// worked out afresh.
TEST_F(ReadPackageStamps, APreparedGrantIsReusedOnlyForTheSameConfigurationAndCount)
{
    const QSet<QUuid> hideKept{kept.id};
    ASSERT_EQ(boardsRead(4, 7), 2);
    const int stamped = ws.service->packageStampings();
    ASSERT_EQ(boardsRead(4, 7), 2);
    EXPECT_EQ(ws.service->packageStampings(), stamped);

    struct Case {
        const char* what;
        std::optional<quint64> changes;
        quint64 preparation;
        QSet<QUuid> hidden;
        int64_t boards;
    };
    const Case cases[] = {
        {"another preparation with a board hidden", 4, 8, hideKept, 1},
        {"the first preparation again", 4, 7, {}, 2},
        {"an unnamed configuration", 4, 0, hideKept, 1},
        {"no count of changes", std::nullopt, 7, hideKept, 1},
        {"the named one after a change heard of", 5, 7, hideKept, 1},
        {"the same name and count again: its grant, whatever else comes with it", 5, 7, {}, 1},
    };
    for (const Case& one : cases)
        EXPECT_EQ(boardsRead(one.changes, one.preparation, one.hidden), one.boards) << one.what;
}

} // namespace
} // namespace quorvel
