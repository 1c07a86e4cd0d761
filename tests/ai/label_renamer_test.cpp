// Renaming a label on every board of the workspace: real boards under a real
// registry, the user's own write context from a real coordinator.
#include "ai/ai_write_fixture.h"
#include "ai/label_renamer.h"
#include "ai/quorvel_mcp_app_coordinator.h"
#include "document/canvas_document.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <future>

namespace quorvel::testing {
namespace {

// Each of the four boards, the inbox among them, holds a labelled note at index 0 and a note
// labelled "other" at index 1. The tests therefore read at(0) for the labels a rename should
// change and at(1) for what has to stay as it was.
class LabelRenaming : public AIWriteFixture {
protected:
    LabelRenaming()
    {
        const ProjectInfo project = workspaceStore->projects().first();
        // The first project is taken, and the inbox dereferenced below, without a check, so the
        // base fixture must have set up a workspace that has both.
        boardC = awaitResult(workspaceStore->createBoard(QStringLiteral("Gamma"), project.id));
        workspaceStore->refresh();
        inbox = *workspaceStore->inbox();
        QuorvelMCPAppCoordinator::Options options;
        options.bridgePath = sockets.file(QStringLiteral("bridge.sock"));
        options.defaults = &defaults;
        options.registry = registry.get();
        options.center = center.get();
        options.clock = clock;
        // The lambda reads the fixture's index at the time of the call and ignores its argument,
        // so it is valid only while the fixture lives.
        options.workspaceIndex = [this](const QString&) { return index; };
        coordinator = std::make_unique<QuorvelMCPAppCoordinator>(options);
        coordinator->configure(workspaceStore.get());

        // The four spellings differ only in case, so one rename has to match all of them. "sky"
        // and "sea" stand beside the label to show that neighbours and their order survive.
        put(boardA, {QStringLiteral("blue")});
        put(boardB, {QStringLiteral("BLUE"), QStringLiteral("sky")});
        put(boardC, {QStringLiteral("Blue")});
        put(inbox, {QStringLiteral("blue"), QStringLiteral("sea")});
    }

    // The coordinator was given raw pointers to the registry, the center and the defaults, and a
    // lambda over this, so it goes first, while all of them still exist.
    ~LabelRenaming() override { coordinator.reset(); }

    // One labelled note and one unlabelled note.
    void put(const BoardInfo& board, const QStringList& labels)
    {
        // A second call for the same board has to replace what the first one wrote: a later test
        // puts "red" on board C and then counts it as a board without "blue".
        CanvasElement labelled = noteElement(board.title + QStringLiteral(" labelled"), 0, 0, 0);
        labelled.labels = labels;
        CanvasElement plain = noteElement(board.title + QStringLiteral(" plain"), 300, 0, 1);
        plain.labels = {QStringLiteral("other")};
        putElements(board, {labelled, plain});
    }

    // Waits for the whole walk, so a test can read the boards as soon as this returns. The
    // document passed as editing stays owned by the caller; null means that no board is being
    // edited.
    LabelRenamer::Outcome rename(const QString& from, const QString& to, CanvasDocument* editing = nullptr)
    {
        LabelRenamerOptions options;
        options.coordinator = coordinator.get();
        options.registry = registry.get();
        options.center = center.get();
        options.editing = editing;
        return awaitResult(LabelRenamer::rename(from, to, options));
    }

    // The order matters: the first test pairs position i here with position i of its expected
    // labels.
    QList<BoardInfo> boards() const { return {boardA, boardB, boardC, inbox}; }

    // The elements with their labels cleared: what must not change.
    static QList<CanvasElement> withoutLabels(QList<CanvasElement> elements)
    {
        // The list was passed by value, so clearing labels leaves the caller's elements alone.
        for (CanvasElement& element : elements)
            element.labels.clear();
        return elements;
    }

    TempFolder sockets;
    BoardInfo boardC;
    BoardInfo inbox;
    std::unique_ptr<QuorvelMCPAppCoordinator> coordinator;
};

TEST_F(LabelRenaming, EveryCaseOfTheLabelOnEveryBoardAndTheWaitingRoomTakesTheNewName)
{
    // Taken before the rename and keyed by board id, so that each board can later be compared with
    // its own former state.
    QHash<QUuid, QList<CanvasElement>> before;
    for (const BoardInfo& board : boards())
        before.insert(board.id, elementsOf(board));

    // The new name is cleaned before use: the outer spaces go and the inner run shrinks to one, so
    // "  Deep   sea " is stored and reported as "Deep sea".
    const LabelRenamer::Outcome outcome = rename(QStringLiteral("Blue"), QStringLiteral("  Deep   sea "));

    EXPECT_EQ(outcome.renamed, 4);
    EXPECT_EQ(center->message(), QStringLiteral("Renamed “Blue” to “Deep sea” everywhere."));
    const QList<QStringList> expected = {{QStringLiteral("Deep sea")},
                                         {QStringLiteral("Deep sea"), QStringLiteral("sky")},
                                         {QStringLiteral("Deep sea")},
                                         {QStringLiteral("Deep sea"), QStringLiteral("sea")}};
    for (int i = 0; i < 4; ++i) {
        // Copied, not bound by reference, because boards() returns a temporary list that is gone
        // after this statement.
        const BoardInfo board = boards().at(i);
        const QList<CanvasElement> after = elementsOf(board);
        // Stops the test before at(0) and at(1) could reach past the end of a shorter list.
        ASSERT_EQ(after.size(), 2);
        EXPECT_EQ(after.at(0).labels, expected.at(i)) << board.title.toStdString();
        EXPECT_EQ(after.at(1).labels, QStringList{QStringLiteral("other")}) << "an element without the label is untouched";
        EXPECT_EQ(withoutLabels(after), withoutLabels(before.value(board.id))) << "nothing but the labels changes";
    }
}

// The walk goes on when each board's store answers: while a store it needs
// is busy with other work the rename is pending, and every turn the main
// thread takes until the walk ends is one of its own loop, never one nested
// for the rename.
TEST_F(LabelRenaming, AWalkWaitingOnABusyStoreLeavesTheMainLoopUnnested)
{
    const std::shared_ptr<BoardStore> held = registryStore(boardA);
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    bool released = false;
    // Setting a promise twice throws, and the probe may look again after the store was let go, so
    // the flag makes a second call do nothing.
    const auto release = [&] {
        if (!released)
            gate.set_value();
        released = true;
    };
    // Occupies board A's store until the gate opens. The shared future is captured by value, so
    // the job keeps its own handle on the gate.
    const QFuture<void> holding = held->run([opened](BoardStore&) { opened.wait(); });

    LabelRenamerOptions options;
    options.coordinator = coordinator.get();
    options.registry = registry.get();
    options.center = center.get();
    QFuture<LabelRenamer::Outcome> renaming;
    bool pendingWhileHeld = false;
    int deepest = 0;
    // Looks at every turn of the main thread until the walk ends; the held
    // store is let go once the walk has leased its board and waits on it.
    QTimer probe;
    // With an interval of zero the timer fires on each pass of event processing, so a nested loop
    // would run the probe too.
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        deepest = std::max(deepest, QThread::currentThread()->loopLevel());
        // The lease is the expected way in. A depth above zero is the way out for a walk that
        // waits nested: if that happens inside the rename call, renaming is still the empty
        // future, which counts as finished, and pendingWhileHeld stays false.
        if (!released && (registry->isLeased(boardA.id) || deepest > 0)) {
            pendingWhileHeld = !renaming.isFinished();
            release(); // a walk that waits nested would never return otherwise
        }
    });
    // Started before the rename, so that a loop nested inside that call is seen as well.
    probe.start();
    renaming = LabelRenamer::rename(QStringLiteral("blue"), QStringLiteral("navy"), options);
    // Only the probe opens the gate, and it needs events to be processed, so a gate still closed
    // here means the call came back without waiting for the store.
    const bool returnedWhileHeld = !released;
    ASSERT_TRUE(processEventsUntil([&] { return renaming.isFinished(); }));
    // Stopped before awaitResult, so that however the helper waits cannot add to the depth
    // measured for the walk.
    probe.stop();
    const LabelRenamer::Outcome outcome = awaitResult(renaming);
    awaitResult(holding);

    EXPECT_TRUE(returnedWhileHeld) << "the walk returned before the store it needs answered";
    EXPECT_TRUE(pendingWhileHeld);
    EXPECT_EQ(deepest, 0) << "the main thread waited in a nested event loop";
    EXPECT_EQ(outcome.renamed, 4);
    EXPECT_EQ(center->message(), QStringLiteral("Renamed “blue” to “navy” everywhere."));
    EXPECT_EQ(elementsOf(boardA).at(0).labels, QStringList{QStringLiteral("navy")});
}

TEST_F(LabelRenaming, ANameCleaningRefusesChangesNothingAndSaysNothing)
{
    // A comma, nothing at all, and only spaces: each is a name that cleaning refuses.
    const struct {
        const char* name;
    } cases[] = {{"x,y"}, {""}, {"   "}};
    for (const auto& c : cases) {
        // Cleared for each case, so that a message found afterwards can only come from this
        // rename.
        center->setMessage(std::nullopt);
        const LabelRenamer::Outcome outcome = rename(QStringLiteral("blue"), QString::fromUtf8(c.name));
        EXPECT_EQ(outcome.renamed, 0) << c.name;
        EXPECT_FALSE(center->message()) << c.name;
        EXPECT_EQ(elementsOf(boardA).at(0).labels, QStringList{QStringLiteral("blue")}) << c.name;
    }
}

TEST_F(LabelRenaming, ABusyBoardKeepsTheOldLabelAndTheMessageCountsIt)
{
    // Keeps board B busy until endReferenceMutation gets the same id. Of the four boards that
    // carry the label, three are renamed and one is counted as busy.
    awaitResult(registry->beginReferenceMutation({BoardLocation{boardB.id, boardB.url, boardB.isInbox, boardB.title}}));

    const LabelRenamer::Outcome outcome = rename(QStringLiteral("blue"), QStringLiteral("navy"));
    registry->endReferenceMutation({boardB.id});

    EXPECT_EQ(outcome.busy, 1);
    EXPECT_EQ(center->message(), QStringLiteral("Renamed “blue” to “navy” on 3 boards; 1 was busy and kept the old label."));
    EXPECT_EQ(elementsOf(boardB).at(0).labels, (QStringList{QStringLiteral("BLUE"), QStringLiteral("sky")}));
    EXPECT_EQ(elementsOf(boardA).at(0).labels, QStringList{QStringLiteral("navy")});
    EXPECT_EQ(elementsOf(inbox).at(0).labels, (QStringList{QStringLiteral("navy"), QStringLiteral("sea")}));
}

// The message counts the boards that carried the label, and tells a busy
// board from one whose change could not be saved.
TEST_F(LabelRenaming, TheMessageCountsOnlyBoardsThatHadTheLabel)
{
    put(boardC, {QStringLiteral("red")});
    awaitResult(registry->beginReferenceMutation({BoardLocation{boardB.id, boardB.url, boardB.isInbox, boardB.title}}));
    const LabelRenamer::Outcome outcome = rename(QStringLiteral("blue"), QStringLiteral("navy"));
    registry->endReferenceMutation({boardB.id});
    EXPECT_EQ(outcome.renamed, 2) << "board A and the Waiting Room; board C had no such label";
    EXPECT_EQ(center->message(), QStringLiteral("Renamed “blue” to “navy” on 2 boards; 1 was busy and kept the old label."));

    // The text follows from the counts alone: {1, 2, 0} gives "1 board" and "2 were busy", while
    // "everywhere" needs zero busy and zero failed. {0, 1, 1} must not say that no board has the
    // label, because two boards still carry it.
    const struct {
        int renamed, busy, failed;
        QString text;
    } cases[] = {
        {3, 0, 0, QStringLiteral("Renamed “a” to “b” everywhere.")},
        {0, 0, 0, QStringLiteral("No board has the label “a”.")},
        {1, 2, 0, QStringLiteral("Renamed “a” to “b” on 1 board; 2 were busy and kept the old label.")},
        {2, 0, 1, QStringLiteral("Renamed “a” to “b” on 2 boards; 1 could not be saved and kept the old label.")},
        {0, 1, 1, QStringLiteral("Renamed “a” to “b” on 0 boards; 1 was busy and kept the old label; 1 could not be saved and "
                                 "kept the old label.")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LabelRenamer::message(QStringLiteral("a"), QStringLiteral("b"), c.renamed, c.busy, c.failed), c.text);
}

TEST_F(LabelRenaming, TheBoardBeingEditedChangesAsOneUndoStepKeepingTheUsersEdits)
{
    const auto document = awaitResult(registry->open(BoardLocation{boardA.id, boardA.url, false, boardA.title}));
    // An edit of the user's that the store has not been handed yet.
    QList<CanvasElement> edited = document->elements();
    // Moves the unlabelled note from (300, 0) to (500, 40). The checkpoint pair around setElements
    // makes this an undo step of its own, separate from the rename that follows.
    edited[1].position = QPointF(500, 40);
    document->checkpoint();
    document->setElements(edited);
    document->finishCheckpoint();

    rename(QStringLiteral("blue"), QStringLiteral("navy"), document.get());

    ASSERT_EQ(document->elements().size(), 2);
    EXPECT_EQ(document->elements().at(0).labels, QStringList{QStringLiteral("navy")});
    EXPECT_EQ(document->elements().at(1).position, QPointF(500, 40)) << "the user's edit stays";
    // A single undo must bring "blue" back and leave the note at (500, 40). If both changes shared
    // one step, the position would go back too.
    document->undo();
    EXPECT_EQ(document->elements().at(0).labels, QStringList{QStringLiteral("blue")}) << "one undo takes the rename back";
    EXPECT_EQ(document->elements().at(1).position, QPointF(500, 40));
}

TEST_F(LabelRenaming, LabelsAreReplacedInPlaceThenDeduplicated)
{
    // In the first case {"a", "B"} becomes {"b", "B"}, and the earlier of two labels equal but for
    // case wins, leaving "b"; in the second, {"B", "b"} leaves "B". Changing only the case still
    // counts as a rename, no match gives nullopt, and the 49-character label is dropped from the
    // result.
    const struct {
        QStringList labels;
        QString from, to;
        std::optional<QStringList> expected;
    } cases[] = {
        {{QStringLiteral("a"), QStringLiteral("B")}, QStringLiteral("a"), QStringLiteral("b"), QStringList{QStringLiteral("b")}},
        {{QStringLiteral("B"), QStringLiteral("a")}, QStringLiteral("a"), QStringLiteral("b"), QStringList{QStringLiteral("B")}},
        {{QStringLiteral("Blue")}, QStringLiteral("blue"), QStringLiteral("blue"), QStringList{QStringLiteral("blue")}},
        {{QStringLiteral("red")}, QStringLiteral("blue"), QStringLiteral("navy"), std::nullopt},
        {{QStringLiteral("blue"), QString(49, QLatin1Char('x'))}, QStringLiteral("blue"), QStringLiteral("navy"), QStringList{QStringLiteral("navy")}},
    };
    // The old name goes in already lowered; the labels and the new name keep their case.
    for (const auto& c : cases)
        EXPECT_EQ(LabelRenamer::renamed(c.labels, c.from.toLower(), c.to), c.expected) << c.labels.join(u',').toStdString();
}

} // namespace
} // namespace quorvel::testing
