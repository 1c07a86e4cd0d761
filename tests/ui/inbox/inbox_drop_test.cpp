/*
 * Tries the Waiting Room's drag and drop from both ends. Payloads are handed to
 * InboxDrag::receive, or wrapped in Qt drag events sent straight to a sidebar row or to the
 * Waiting Room view, and the boards are then read back to see what moved. A taken drop is filed
 * only on a later turn of the event loop, so the checks come after settle(). Outgoing drags are
 * asked of the view, which answers with either a payload or a text. The last test follows a
 * selection made in the document into the view.
 */
#include "inbox_view_fixture.h"
#include "inbox/inbox_drag.h"
#include "platform/uuid_text.h"
#include "ui/workspace/workspace_sidebar.h"

#include <QDropEvent>
#include <QMimeData>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// Waiting Room items dragged onto a board row of the sidebar.
class InboxBoardDrop : public InboxViewFixture {
protected:
    void SetUp() override
    {
        // The texts serve as titles, by which idOf() finds the items again. The limit test also
        // counts on there being exactly three.
        for (const QString& text : {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")})
            captureText(text);
    }

    // The inbox id says which Waiting Room the items come from. Passing a random one makes the
    // payload belong to another library.
    static std::unique_ptr<QMimeData> payload(const QUuid& inboxID, const QList<QUuid>& ids)
    {
        auto data = std::make_unique<QMimeData>();
        data->setData(QString::fromLatin1(InboxDrag::kType), InboxDrag {inboxID, ids}.encode());
        return data;
    }

    // Takes the drop as the window's board rows do, then lets the queued
    // filing run.
    bool drop(const QMimeData& data, bool fromThisProcess, const BoardInfo& board)
    {
        // The answer says only that the drop was taken, not that anything moved: a taken drop can
        // still end in model->error().
        const bool taken = InboxDrag::receive(data, fromThisProcess, *model, board);
        QCoreApplication::processEvents();
        settle();
        return taken;
    }
};

TEST_F(InboxBoardDrop, ItemsOfThisWaitingRoomMoveAndOthersAreRefused)
{
    const QUuid first = idOf(QStringLiteral("first"));
    const QUuid second = idOf(QStringLiteral("second"));

    // A repeated id files the item once; the order of the list is not used.
    EXPECT_TRUE(drop(*payload(inbox.id, {second, first, second}), true, moodboard));
    // Three ids went in with one of them twice, so the message and the board both count two.
    EXPECT_EQ(model->message(), QStringLiteral("Moved 2 references to Moodboard"));
    EXPECT_EQ(elementsOf(moodboard).size(), 2);
    EXPECT_FALSE(idsOf(elementsOf(inbox)).contains(first));
    EXPECT_FALSE(idsOf(elementsOf(inbox)).contains(second));

    struct RefusedCase {
        const char* name;
        // The owning pointer makes a case move-only, which is why the loop below goes over
        // references.
        std::unique_ptr<QMimeData> data;
        bool fromThisProcess;
        bool taken;
        // Empty where the drop is expected to change nothing without a message.
        std::optional<QString> error;
    };
    const QUuid third = idOf(QStringLiteral("third"));
    auto extra = std::make_unique<QMimeData>();
    extra->setText(QStringLiteral("no payload"));
    auto broken = std::make_unique<QMimeData>();
    // The right type with JSON that breaks off: the drop is recognised as a Waiting Room drag, but
    // there are no ids to file.
    broken->setData(QString::fromLatin1(InboxDrag::kType), "{\"inboxID\":");
    QList<QUuid> many;
    // 65 is one above the limit of 64.
    for (int i = 0; i < 65; ++i)
        many.append(QUuid::createUuid());
    RefusedCase cases[] = {
        {"another program's drag", payload(inbox.id, {third}), false, false, std::nullopt},
        {"no Waiting Room payload", std::move(extra), true, false, std::nullopt},
        {"an undecodable payload", std::move(broken), true, true, std::nullopt},
        {"65 ids", payload(inbox.id, many), true, true, std::nullopt},
        {"another library", payload(QUuid::createUuid(), {third}), true, true,
            QStringLiteral("These references belong to another library.")},
    };
    for (RefusedCase& c : cases) {
        // Clears the message of the case before, which would otherwise be read as this one's.
        model->setError(std::nullopt);
        EXPECT_EQ(drop(*c.data, c.fromThisProcess, archive), c.taken) << c.name;
        EXPECT_EQ(model->error(), c.error) << c.name;
        EXPECT_TRUE(elementsOf(archive).isEmpty()) << c.name;
        EXPECT_TRUE(idsOf(elementsOf(inbox)).contains(third)) << c.name;
    }

    // Onto the Waiting Room itself: the model's conflict, nothing moves.
    EXPECT_TRUE(drop(*payload(inbox.id, {third}), true, inbox));
    EXPECT_TRUE(model->error().has_value());
    EXPECT_TRUE(idsOf(elementsOf(inbox)).contains(third));
}

TEST_F(InboxBoardDrop, ABoardRowRefusesADragFromAnotherProgram)
{
    QStringList filed;
    WorkspaceSidebarActions actions;
    // Always claims that the drag is from this process, so receive() would not stop it. Only the
    // row itself can refuse, and an empty list proves that it did.
    actions.fileInboxItems = [&](const QMimeData& data, const BoardInfo& board) {
        filed.append(board.title);
        return InboxDrag::receive(data, true, *model, board);
    };
    WorkspaceSidebar sidebar(actions, QStringLiteral("1"), std::nullopt);
    WorkspaceSidebarInputs inputs;
    inputs.workspaceURL = store->workspaceURL();
    inputs.projects = store->projects();
    sidebar.setInputs(inputs);
    // The board's row is looked up below, so its project has to be expanded first.
    sidebar.setExpandedProjects({inputs.projects.first().id});
    sidebar.show();
    QWidget* row = sidebar.findChild<QWidget*>(QStringLiteral("sidebar.board:") + uuidText(moodboard.id));
    ASSERT_TRUE(row);

    // A drop from outside this process has no source in it.
    const std::unique_ptr<QMimeData> data = payload(inbox.id, {idOf(QStringLiteral("first"))});
    QDragEnterEvent enter(QPoint(4, 4), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(row, &enter);
    EXPECT_FALSE(enter.isAccepted());
    // The drop is sent even though the enter was refused, since the row must turn down each of
    // them by itself.
    QDropEvent dropEvent(QPointF(4, 4), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(row, &dropEvent);
    EXPECT_FALSE(dropEvent.isAccepted());
    settle();
    EXPECT_TRUE(filed.isEmpty());
    EXPECT_TRUE(elementsOf(moodboard).isEmpty());
}

TEST_F(InboxBoardDrop, ADragOfMoreThan64SaysSoAndCarriesNothing)
{
    // One drop of 62 small pictures.
    QList<QUrl> files;
    // The hue grows by 5 and ends at 61 * 5 = 305, below the full circle, so no two pictures share
    // a colour.
    for (int i = 0; i < 62; ++i) {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 5, 160, 200));
        const QString path = workspace.path() + QStringLiteral("/swatch%1.png").arg(i);
        ASSERT_TRUE(image.save(path));
        files.append(QUrl::fromLocalFile(path));
    }
    QMimeData many;
    many.setUrls(files);
    ASSERT_TRUE(InboxCaptureService::of(*model).captureDrop(many));
    settle();
    makeView();
    view->setSelection(InboxSelection(InboxItems::ids(view->visible())));
    // 62 pictures and the three texts of SetUp make 65, one too many.
    ASSERT_EQ(view->selection().size(), 65);
    const QUuid first = idOf(QStringLiteral("first"));
    InboxDrag::Outgoing outgoing = view->dragPayload(first);
    EXPECT_TRUE(std::holds_alternative<QString>(outgoing));
    EXPECT_EQ(model->error(), QStringLiteral("Move or copy up to 64 references at a time."));
    EXPECT_EQ(view->selection().size(), 65) << "the selection stays, to be narrowed";

    // Dragging an unselected item drags it alone.
    view->setSelection(InboxSelection({idOf(QStringLiteral("second"))}));
    // Only "second" is selected while "first" is dragged, so the selection changes to the dragged
    // item and the payload is allowed.
    outgoing = view->dragPayload(first);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<QMimeData>>(outgoing));
    EXPECT_EQ(view->selection().ordered(), QList<QUuid> {first});
}

TEST_F(InboxBoardDrop, DropsOnTheScreenAreCapturedButItsOwnItemsAreNot)
{
    makeView();
    QMimeData text;
    text.setText(QStringLiteral("dropped on the screen"));
    QDragEnterEvent enter(QPoint(100, 300), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    // The target state lasts from the accepted enter to the drop, and the highlight shows with it.
    EXPECT_TRUE(view->dropTarget());
    EXPECT_TRUE(view->dropHighlight()->isVisible());
    QDropEvent dropped(QPointF(100, 300), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &dropped);
    EXPECT_FALSE(view->dropTarget());
    settle();
    // The newest capture comes first in the grid.
    EXPECT_EQ(visibleTitles().first(), QStringLiteral("dropped on the screen"));

    // Items dragged out of the grid are not taken back.
    const std::unique_ptr<QMimeData> own = payload(inbox.id, {idOf(QStringLiteral("first"))});
    // Same view and same point as before, but the data holds a Waiting Room payload in place of
    // text.
    QDragEnterEvent again(QPoint(100, 300), Qt::MoveAction, own.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &again);
    EXPECT_FALSE(again.isAccepted());
    EXPECT_FALSE(view->dropTarget());
}

TEST_F(InboxBoardDrop, ARevealClearsTheFiltersAndSelectsTheItem)
{
    makeView();
    // Either filter alone would hide the text "second", so the reveal has to clear both to show
    // it.
    view->setKind(QStringLiteral("palette"));
    view->setSearch(QStringLiteral("zzz"));
    const QUuid second = idOf(QStringLiteral("second"));
    // A reveal arrives as a selection in the model's document. Events run after each one, before
    // the view is looked at.
    model->document()->setSelection({QUuid::createUuid()});
    QCoreApplication::processEvents();
    EXPECT_EQ(view->kind(), QStringLiteral("palette")) << "an id not in the Waiting Room changes nothing";
    model->document()->setSelection({second});
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->kind().isEmpty());
    EXPECT_TRUE(view->search().isEmpty());
    EXPECT_EQ(view->selection().ordered(), QList<QUuid> {second});
    EXPECT_TRUE(InboxItems::ids(view->visible()).contains(second));
}

} // namespace
} // namespace quorvel::testing
