/*
 * Drives a real workspace window and checks that its inspector column, its selection badge and its
 * metadata model agree. Both tests open a board, process events until the returned future
 * finishes, and then switch the inspector and read the three parts back. The column and the badge
 * are seen in opposite states, while the model follows the open board and says through wanted()
 * whether it needs reading.
 */
#include "../app/app_test_support.h"

#include "inspector/metadata_inspector_model.h"
#include "ui/app/board_area.h"
#include "ui/app/workspace_window.h"
#include "ui/canvas/infinite_canvas_view.h"
#include "ui/controls/immediate_button.h"
#include "ui/inspector/metadata_inspector_column.h"
#include "ui/inspector/metadata_inspector_view.h"
#include "ui/inspector/metadata_selection_badge.h"

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

TEST(MetadataInspectorWindow, TheColumnAndTheBadgeTakeTurnsAndTheModelFollowsTheBoard)
{
    WindowFixture fixture;
    WorkspaceWindow& window = fixture.makeWindow();
    window.resize(1200, 800);
    window.show();
    EXPECT_FALSE(window.metadata()->boardID());

    const BoardInfo board = fixture.createBoard(QStringLiteral("Inspected"), std::nullopt);
    auto opened = window.open(board, false);
    processEventsUntil([&] { return opened.isFinished(); });
    ASSERT_TRUE(window.document());
    EXPECT_EQ(window.metadata()->boardID(), std::optional(board.id));

    auto* area = window.findChild<BoardArea*>();
    ASSERT_TRUE(area);
    MetadataSelectionBadge* badge = area->canvas()->metadataBadge();
    MetadataInspectorColumn* column = window.inspectorColumn();
    struct Step {
        const char* name;
        bool inspector;
    };
    const Step steps[] = { { "closed", false }, { "open", true }, { "closed again", false } };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // toggleInspector flips the current state, so it is called only when that state differs
        // from the step's. An unconditional call would open the column in the "closed" step.
        if (window.inspectorVisible() != step.inspector)
            window.toggleInspector();
        EXPECT_EQ(column->isVisible(), step.inspector);
        EXPECT_EQ(badge->isShown(), !step.inspector);
        if (step.inspector) {
            ASSERT_TRUE(column->panel());
            EXPECT_EQ(column->panel()->document(), window.document().get());
            EXPECT_EQ(column->panel()->width(), int(window.inspectorWidth()));
        }
    }

    // The badge opens the column; the panel's close button shuts it.
    badge->open();
    // The loop ended with the inspector closed, so a true here comes from the badge's open().
    EXPECT_TRUE(window.inspectorVisible());
    // The button is looked up by its object name, which therefore has to stay the same as in the
    // panel.
    column->panel()->findChild<ImmediateButton*>(QStringLiteral("inspector.close"))->click();
    EXPECT_FALSE(window.inspectorVisible());
    EXPECT_FALSE(column->isVisible());

    // Widening by the handle's drag stays in range.
    window.toggleInspector();
    // The numbers fit a start width and a pointer offset, where moving left widens: 320 + 200 =
    // 520 is held at 420. The second drag starts from 320 again, not from the current 420, so 320
    // - 100 = 220 is raised to 300.
    column->onDrag(320, -200);
    EXPECT_EQ(window.inspectorWidth(), 420);
    EXPECT_EQ(column->panel()->width(), 420);
    column->onDrag(320, 100);
    EXPECT_EQ(window.inspectorWidth(), 300);

    window.closeActiveBoard();
    processEventsUntil([&] { return !window.document(); });
    EXPECT_FALSE(window.metadata()->boardID());
    // The inspector was left switched on before the drags, so here it is the closed board that
    // hides the column.
    EXPECT_FALSE(column->isVisible());
}

// The model reads the board only while the column is open or something is
// selected, the two ways its items are seen.
TEST(MetadataInspectorWindow, TheModelIsReadWhileTheColumnIsOpenOrSomethingIsSelected)
{
    WindowFixture fixture;
    WorkspaceWindow& window = fixture.makeWindow();
    window.resize(1200, 800);
    window.show();
    const BoardInfo board = fixture.createBoard(QStringLiteral("Inspected"), std::nullopt);
    auto opened = window.open(board, false);
    processEventsUntil([&] { return opened.isFinished(); });
    ASSERT_TRUE(window.document());

    struct Case {
        const char* name;
        bool column;
        bool selected;
        bool wanted;
    };
    // From one row to the next exactly one of the two flags changes, so a wrong answer points at
    // that flag.
    const Case cases[] = {
        { "neither", false, false, false },
        { "selected", false, true, true },
        { "column and selected", true, true, true },
        { "column alone", true, false, true },
        { "neither again", false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (window.inspectorVisible() != c.column)
            window.toggleInspector();
        // The random id belongs to no element of the board, so wanted() depends on the selection
        // not being empty, not on what it holds.
        window.document()->setSelection(c.selected ? QSet<QUuid>{ QUuid::createUuid() } : QSet<QUuid>{});
        EXPECT_EQ(window.metadata()->wanted(), c.wanted);
    }
}
