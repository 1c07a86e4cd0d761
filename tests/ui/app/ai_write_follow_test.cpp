// An AI write to the board a window shows: the window keeps it as the
// board's last AI change, so Undo reverts it through the AI coordinator, and
// with "Follow AI" on it selects the first element the write added and centres
// the camera on it. Windows on other boards do nothing and never switch.
#include "app_test_support.h"

#include "ai/changes/ai_change_center.h"
#include "document/canvas_document.h"
#include "platform/notification_hub.h"
#include "ui/canvas/ai_canvas_status.h"

#include <QMenuBar>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

struct FollowFixture {
    FollowFixture()
    {
        const ProjectInfo project = fixture.createProject(QStringLiteral("Studio"));
        shown = fixture.createBoard(QStringLiteral("Shown"), project.id);
        other = fixture.createBoard(QStringLiteral("Other"), project.id);
        fixture.store->refresh();
        WorkspaceWindow& window = fixture.makeWindow();
        window.restoreSession();
        window.show();
        QCoreApplication::processEvents();
        window.open(shown, true);
        QCoreApplication::processEvents();
        document = window.document();
        // What the registry hands the open document after an AI commit: the
        // user's note and two cards the AI just added, far apart.
        document->applySharedElements({userNote, firstAdded, secondAdded});
        document->setSelection({userNote.id});
        startCamera = document->camera();
    }

    void announce(const QUuid& board, const QList<QUuid>& added)
    {
        QVariantList ids;
        for (const QUuid& id : added)
            ids.append(id);
        NotificationHub::instance().post(QStringLiteral("quorvel.aiWrote"),
                                         {{QStringLiteral("board"), board},
                                          {QStringLiteral("changeset"), changeset},
                                          {QStringLiteral("ops"), QVariantList{op}},
                                          {QStringLiteral("added"), ids}});
        QCoreApplication::processEvents();
    }

    WindowFixture fixture;
    BoardInfo shown;
    BoardInfo other;
    std::shared_ptr<CanvasDocument> document;
    CanvasCamera startCamera;
    const CanvasElement userNote { QPointF(0, 0), QSizeF(200, 100), 1, CanvasElementKind::note(QStringLiteral("mine")) };
    const CanvasElement firstAdded { QPointF(3000, 1500), QSizeF(400, 300), 2, CanvasElementKind::note(QStringLiteral("a")) };
    const CanvasElement secondAdded { QPointF(-2000, 800), QSizeF(100, 100), 3, CanvasElementKind::note(QStringLiteral("b")) };
    const QUuid changeset = QUuid::createUuid();
    const QUuid op = QUuid::createUuid();
};

TEST(AIWriteFollowing, WithFollowOnTheWindowSelectsAndCentresTheFirstAddedElement)
{
    FollowFixture f;
    f.fixture.defaults.setValue(AICanvasStatus::kFollowKey, true);

    f.announce(f.shown.id, {f.firstAdded.id, f.secondAdded.id});

    EXPECT_EQ(f.document->selection(), QSet<QUuid>{f.firstAdded.id}) << "only the first added element";
    EXPECT_EQ(f.document->camera().position, QPointF(3200, 1650)) << "its centre is in the middle";
    ASSERT_TRUE(f.document->lastAIChange());
    EXPECT_EQ(*f.document->lastAIChange(), (AIChangeReference{f.changeset, {f.op}}));
    EXPECT_EQ(f.fixture.window->activeBoard()->id, f.shown.id);
}

TEST(AIWriteFollowing, WithoutFollowOrWithNothingAddedOnlyTheLastAIChangeIsKept)
{
    struct Case {
        const char* name;
        bool follow;
        bool addsElements;
    };
    for (const Case& c : {Case{"follow off", false, true}, Case{"follow on, nothing added", true, false}}) {
        SCOPED_TRACE(c.name);
        FollowFixture f;
        f.fixture.defaults.setValue(AICanvasStatus::kFollowKey, c.follow);

        f.announce(f.shown.id, c.addsElements ? QList<QUuid>{f.firstAdded.id} : QList<QUuid>{});

        EXPECT_EQ(f.document->selection(), QSet<QUuid>{f.userNote.id});
        EXPECT_EQ(f.document->camera().position, f.startCamera.position);
        EXPECT_EQ(f.document->lastAIChange(), (AIChangeReference{f.changeset, {f.op}}));
    }
}

TEST(AIWriteFollowing, AWriteToAnotherBoardLeavesTheWindowAlone)
{
    FollowFixture f;
    f.fixture.defaults.setValue(AICanvasStatus::kFollowKey, true);

    f.announce(f.other.id, {f.firstAdded.id});

    EXPECT_EQ(f.fixture.window->activeBoard()->id, f.shown.id) << "no window switches boards";
    EXPECT_EQ(f.document->selection(), QSet<QUuid>{f.userNote.id});
    EXPECT_EQ(f.document->camera().position, f.startCamera.position);
    EXPECT_FALSE(f.document->lastAIChange());
}

TEST(AIWriteFollowing, UndoAfterAnAIWriteAsksTheCoordinatorNotTheBoardHistory)
{
    FollowFixture f;
    // A user step in the board's own history, older than the AI write.
    f.document->add(CanvasElementKind::note(QStringLiteral("typed")));
    const QList<CanvasElement> afterUserStep = f.document->elements();
    ASSERT_TRUE(f.document->canUndo());
    f.announce(f.shown.id, {f.firstAdded.id});
    AIChangeCenter::shared().setMessage(std::nullopt);

    RecordingShell shell;
    QMenuBar bar;
    CanvasDocument* document = f.document.get();
    MenuBarController menus(&bar, [document] {
        FocusedValues values;
        values.document = document;
        return values;
    }, shell);
    menus.action(ActionId::Undo)->trigger();

    EXPECT_FALSE(f.document->lastAIChange()) << "consumed before the revert runs";
    EXPECT_EQ(f.document->elements(), afterUserStep) << "the board's own history is not used";
    processEventsUntil([] { return AIChangeCenter::shared().message().has_value(); });
    // The change set is made up: the coordinator's answer on the message
    // line proves the revert went to it.
    EXPECT_EQ(AIChangeCenter::shared().message(), QStringLiteral("Unknown change set."));

    menus.action(ActionId::Undo)->trigger();
    EXPECT_NE(f.document->elements(), afterUserStep) << "a second Undo goes to the board's history";
}

} // namespace
} // namespace quorvel::testing
