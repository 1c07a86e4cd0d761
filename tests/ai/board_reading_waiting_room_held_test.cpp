// The AI tools that read the Waiting Room (its listing and the board read)
// list what the Waiting Room shows: while the start finishes a filing that
// was cut off, the item being moved is not offered for filing again;
// afterwards the tools and the Waiting Room agree.
#include "ai/access/ai_workspace_identity.h"
#include "ai/changes/ai_change_center.h"
#include "ai/tools/quorvel_board_reading_tools.h"
#include "ai/write/quorvel_write_service.h"
#include "ai/write_service_calls.h"
#include "inbox/held_filing_fixture.h"

namespace quorvel::testing {
namespace {

class WaitingRoomListingHeldItems : public HeldFilingFixture {
protected:
    WaitingRoomListingHeldItems()
    {
        index = std::make_shared<ReferenceIndex>(QStringLiteral(":memory:"));
        index->setWorkspaceSource(std::function<ReferenceWorkspace()>([this] { return listing(); }));
        const QString key = aiWorkspaceKey(root);
        center = std::make_unique<AIChangeCenter>(clock, &defaults);
        center->configure(key, QStringLiteral("Workspace"), journalRoot.path());
        QuorvelWriteServices services;
        services.registry = registry.get();
        services.center = center.get();
        services.clock = clock;
        writer = std::make_unique<QuorvelWriteService>(store.get(), index, key, services);
        QuorvelBoardReadingTools::install(*writer);
    }

    ~WaitingRoomListingHeldItems() override
    {
        writer.reset();
        index->shutdown();
    }

    // What a read tool lists, from an index brought up to date with the
    // boards first: the reference ids under `listKey` and the reply's
    // total_count (-1 when it has none).
    std::pair<QSet<QString>, qint64> readWaitingRoom(const QString& tool, JsonObject args, const QString& listKey)
    {
        index->refresh();
        QuorvelWriteService::Context context;
        context.level = AIAccessLevel::ReadOnly;
        context.readable = store->referenceContainers();
        context.workspaceTitle = QStringLiteral("Workspace");
        const QuorvelMCPResponse reply = executed(writer, 
            QuorvelMCPRequest{tool, std::move(args), QStringLiteral("1000:42:conn-a"), QStringLiteral("Claude"), std::nullopt}, context);
        QSet<QString> ids;
        const auto items = reply.payload.find(listKey);
        if (items == reply.payload.end()) {
            ADD_FAILURE() << "no " << listKey.toStdString() << " in the reply of " << tool.toStdString();
            return {};
        }
        for (const JsonValue& item : items->second.toArray())
            ids.insert(item[QStringLiteral("reference_id")].toString());
        const auto total = reply.payload.find(QStringLiteral("total_count"));
        return {ids, total == reply.payload.end() ? -1 : total->second.toInteger()};
    }

    void expectListedWhereShown(const char* when)
    {
        SCOPED_TRACE(when);
        const auto [listed, total] = readWaitingRoom(QStringLiteral("quorvel_list_waiting_room"),
                                                     JsonObject{{QStringLiteral("include_images"), false}}, QStringLiteral("items"));
        EXPECT_FALSE(listed.contains(reference(inbox, moved))) << "the item being moved is offered for filing";
        EXPECT_EQ(listed, shownInWaitingRoom());
        EXPECT_EQ(total, qint64(listed.size()));

        const QSet<QString> read = readWaitingRoom(QStringLiteral("quorvel_get_board"),
                                                   JsonObject{{QStringLiteral("board_id"), QStringLiteral("waiting_room")}},
                                                   QStringLiteral("elements"))
                                       .first;
        EXPECT_EQ(read, shownInWaitingRoom()) << "the board read of the Waiting Room";
    }

    TempFolder journalRoot;
    std::shared_ptr<ReferenceIndex> index;
    std::unique_ptr<AIChangeCenter> center;
    std::shared_ptr<QuorvelWriteService> writer;
};

TEST_F(WaitingRoomListingHeldItems, TheItemOfAFilingBeingFinishedIsNotListed)
{
    interruptFiling();
    awaitResult(model->load());
    ASSERT_TRUE(model->held().contains(moved));
    expectListedWhereShown("before the start");

    duringRecovery = [this] { expectListedWhereShown("while the start finishes the filing"); };
    startAndFinish();
    EXPECT_EQ(recoverySamples, 1);
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_TRUE(model->held().isEmpty());

    expectListedWhereShown("after the start");
    EXPECT_EQ(shownInWaitingRoom().size(), 2);
}

// After a recovery that failed because the copy was changed on its board,
// the original stays held back and unlisted.
TEST_F(WaitingRoomListingHeldItems, AFailedRecoveryKeepsTheItemUnlisted)
{
    interruptFiling();
    QList<CanvasElement> board = elementsOf(destination);
    for (CanvasElement& element : board) {
        if (element.id == copy)
            element.position += QPointF(40, 40);
    }
    commitAsAnotherWriter(destination, board);
    startAndFinish();
    ASSERT_TRUE(model->error().has_value());
    ASSERT_TRUE(model->held().contains(moved));
    expectListedWhereShown("after the failed start");
    EXPECT_EQ(shownInWaitingRoom().size(), 2);
}

} // namespace
} // namespace quorvel::testing
