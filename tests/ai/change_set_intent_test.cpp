// An AI change set writes what it is about to do before doing it: a filing
// or an undo that stops at any step (the process killed there) leaves a set
// that the next start completes or clears, so it is wholly in effect and
// recorded, or wholly absent, and its undo brings everything back.
#include "ai/waiting_room_filing_fixture.h"

namespace quorvel::testing {
namespace {

// What a kill does to the work under way: nothing after it runs, and no
// handler on the way out may take it for an ordinary failure.
struct Killed {};

struct Stop {
    const char* hook; // "filing", "move" or "writer": whose step it is
    const char* step;
};

void PrintTo(const Stop& stop, std::ostream* out) { *out << stop.hook << ':' << stop.step; }

class ChangeSetIntent : public WaitingRoomFilingFixture {
protected:
    // A writer whose steps, and those of its moves, end where `stop` says.
    std::unique_ptr<QuorvelWriteService> stoppingWriter(const Stop& stop)
    {
        QuorvelWriteServices services;
        services.registry = registry.get();
        services.center = center.get();
        services.clock = clock;
        services.afterWrite = killerAt(stop, "writer");
        return std::make_unique<QuorvelWriteService>(workspaceStore.get(), index, key, services);
    }

    std::function<void(const QString&)> killerAt(const Stop& stop, const char* hook)
    {
        return [stop, hook, this](const QString& step) {
            if (armed && QLatin1String(stop.hook) == QLatin1String(hook) && step == QLatin1String(stop.step)) {
                armed = false;
                throw Killed{};
            }
        };
    }

    AIChangeSet savedSet(const QString& title)
    {
        AIChangeSet set;
        set.id = makeUuid();
        set.client = QStringLiteral("Claude");
        set.owner = QStringLiteral("conn");
        set.title = title;
        set.createdAt = set.updatedAt = clock->now();
        center->store()->save(set);
        return set;
    }

    // Two items: one into "Alpha", one into a board the filing creates.
    // Returns the change set's id; `stop` ends the filing where it says.
    QUuid fileTwo(QuorvelWriteService& service, const Stop& stop)
    {
        items = fillWaitingRoom(2);
        const AIChangeSet set = savedSet(QStringLiteral("Filed"));
        QuorvelWaitingRoomFiling::Options options;
        options.afterStep = killerAt(stop, "filing");
        options.transfer.afterWrite = killerAt(stop, "move");
        QuorvelWaitingRoomFiling filing(service, options);
        QuorvelWriteService::Call call{
            QuorvelMCPRequest{QStringLiteral("quorvel_file_waiting_room"), {}, QStringLiteral("conn"), QStringLiteral("Claude"), std::nullopt},
            QuorvelMCPArguments(JsonObject{}, QStringLiteral("quorvel_get_changes")), aiContext(), std::nullopt, set};
        const QList<QuorvelWriteService::FilingAssignment> assignments{
            {items[0].id, inboxRef(items[0]), boardA, std::nullopt, QStringLiteral("Ideas"), {QStringLiteral("filed")}},
            {items[1].id, inboxRef(items[1]), std::nullopt, QStringLiteral("Refs"), QStringLiteral("Ideas"), {QStringLiteral("filed")}}};
        try {
            awaitResult(filing.apply(call, inbox, assignments, {}));
        } catch (const Killed&) {
        }
        return set.id;
    }

    QuorvelWriteService::Context user()
    {
        workspaceStore->refresh();
        QuorvelWriteService::Context context = aiContext();
        context.readable = workspaceStore->referenceContainers();
        for (const BoardInfo& board : context.readable)
            context.writable.insert(board.id);
        context.userInitiated = true;
        return context;
    }

    // What a set's status says holds on the boards.
    void expectStatusTrue(const QUuid& setID)
    {
        const AIChangeSet set = *center->store()->changeset(setID);
        for (const AIChangeOp& op : center->store()->ops(setID)) {
            EXPECT_FALSE(op.prepared) << op.summary.toStdString();
            if (!op.transfer)
                continue;
            workspaceStore->refresh();
            const std::optional<BoardInfo> destination = [&]() -> std::optional<BoardInfo> {
                for (const BoardInfo& board : workspaceStore->referenceContainers()) {
                    if (board.id == op.transfer->destinationID)
                        return board;
                }
                return std::nullopt;
            }();
            ASSERT_TRUE(destination);
            for (const StoredElement& copy : op.transfer->transfer.inserted)
                EXPECT_EQ(idsOn(*destination).contains(copy.id), set.status == AIChangeSet::Status::Open) << op.summary.toStdString();
        }
    }

    // The user's Undo puts every item back and leaves no board of the filing.
    void expectUndoRestoresEverything(const QUuid& setID)
    {
        const QuorvelWriteService::Reverted undone = awaitResult(writer->revertThen(setID, std::nullopt, user()));
        EXPECT_TRUE(undone.skipped.isEmpty()) << undone.skipped.join(u'|').toStdString();
        EXPECT_EQ(center->store()->changeset(setID)->status, AIChangeSet::Status::Reverted);
        EXPECT_EQ(idsOn(inbox), (QSet<QUuid>{items[0].id, items[1].id}));
        EXPECT_TRUE(elementsOf(boardA).isEmpty());
        workspaceStore->refresh();
        EXPECT_FALSE(boardTitled(QStringLiteral("Refs")));
    }

    bool armed = true;
    QList<CanvasElement> items;
};

class FilingStopped : public ChangeSetIntent, public ::testing::WithParamInterface<Stop> {};

// Stopped at any step of the filing, then started again: the set records
// what happened and undoes all of it.
TEST_P(FilingStopped, TheNextStartLeavesASetThatSaysWhatHappenedAndUndoesIt)
{
    const std::unique_ptr<QuorvelWriteService> service = stoppingWriter(GetParam());
    const QUuid setID = fileTwo(*service, GetParam());
    ASSERT_FALSE(armed) << "the stop was reached";

    awaitResult(writer->recoverChangeSetsThen(user()));
    expectStatusTrue(setID);
    expectUndoRestoresEverything(setID);
}

INSTANTIATE_TEST_SUITE_P(EachStep, FilingStopped,
                         ::testing::Values(Stop{"filing", "boardIntended"}, Stop{"filing", "boardCreated"},
                                           Stop{"filing", "transferIntended"}, Stop{"move", "journalPrepared"},
                                           Stop{"move", "destinationCommitted"}, Stop{"move", "originalsRemoved"},
                                           Stop{"move", "journalCompleted"}, Stop{"writer", "committed"},
                                           Stop{"writer", "recorded"}));

class UndoStopped : public ChangeSetIntent, public ::testing::WithParamInterface<Stop> {};

// An undo stopped at any of its steps says so, and the next start finishes
// it without calling what the undo itself moved the user's.
TEST_P(UndoStopped, TheNextStartFinishesIt)
{
    const QUuid setID = fileTwo(*writer, Stop{"none", "none"});
    armed = true;
    const std::unique_ptr<QuorvelWriteService> undoing = stoppingWriter(GetParam());
    try {
        awaitResult(undoing->revertThen(setID, std::nullopt, user()));
    } catch (const Killed&) {
    }
    ASSERT_FALSE(armed) << "the stop was reached";
    EXPECT_EQ(center->store()->changeset(setID)->status, AIChangeSet::Status::Reverting);

    awaitResult(writer->recoverChangeSetsThen(user()));
    EXPECT_EQ(center->store()->changeset(setID)->status, AIChangeSet::Status::Reverted)
        << center->store()->changeset(setID)->skippedOnUndo.join(u'|').toStdString();
    expectUndoRestoresEverything(setID);
}

INSTANTIATE_TEST_SUITE_P(EachStep, UndoStopped,
                         ::testing::Values(Stop{"writer", "undoStarted"}, Stop{"writer", "committed"}, Stop{"writer", "restored"},
                                           Stop{"writer", "undoPrepared"}, Stop{"writer", "originalsRestored"},
                                           Stop{"writer", "insertedRemoved"}, Stop{"writer", "opUndone"},
                                           Stop{"writer", "boardDeleted"}));

// A draft board its change set has no op for (made by an earlier version
// before its op was written) is removed at start while empty; one the user
// filled stays.
TEST_F(ChangeSetIntent, ADraftBoardNoOpRecordsIsRemovedAtStartWhileEmpty)
{
    const AIChangeSet set = savedSet(QStringLiteral("Drafts"));
    const BoardInfo empty = awaitResult(workspaceStore->createBoard(QStringLiteral("Draft empty"), std::nullopt));
    const BoardInfo used = awaitResult(workspaceStore->createBoard(QStringLiteral("Draft used"), std::nullopt));
    putElements(used, {noteElement(QStringLiteral("mine"), 0, 0, 1)});
    for (const BoardInfo& board : {empty, used})
        center->store()->save(AIDraftBoard{board.id, set.id, QStringLiteral("Claude"), false});

    awaitResult(writer->recoverChangeSetsThen(user()));
    workspaceStore->refresh();
    EXPECT_FALSE(boardTitled(QStringLiteral("Draft empty")));
    EXPECT_TRUE(boardTitled(QStringLiteral("Draft used")));
    QSet<QUuid> drafts;
    for (const AIDraftBoard& draft : center->store()->drafts())
        drafts.insert(draft.boardID);
    EXPECT_EQ(drafts, QSet<QUuid>{used.id});
}

} // namespace
} // namespace quorvel::testing
