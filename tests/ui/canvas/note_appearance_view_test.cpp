/*
 * Works the note appearance popover as a user would and checks the note's style in the document
 * after each step. The tests open it through openAppearance, which selects the note and clicks the
 * button this brings up, then operate the controls of the returned view. Results are read back
 * through noteStyleOf, so a control that changes only itself fails.
 */
#include "canvas_view_fixture.h"

#include "elements/note_appearance_presets.h"
#include "ui/canvas/note_appearance_popover.h"
#include "ui/canvas/note_appearance_view.h"
#include "ui/canvas/note_font_size_control.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// Looks the note up afresh on each call and does not check the result, so the id must belong to an
// element still in the document.
const NoteStyle& noteStyleOf(const CanvasHarness& h, const QUuid& id)
{
    return find(h.document, id)->noteStyle;
}

// Selection comes first and events are processed before the button is looked up, since the button
// belongs to the selected note. Returns null when there is no button, so callers assert on the
// result before using it.
NoteAppearanceView* openAppearance(CanvasHarness& h, const CanvasElement& note)
{
    h.document.setSelection({ note.id });
    QApplication::processEvents();
    const auto button = h.view->noteAppearanceButton(note.id);
    if (!button)
        return nullptr;
    h.press(button->center().toPoint());
    h.release(button->center().toPoint());
    QApplication::processEvents();
    return h.view->noteAppearance()->view();
}

TEST(NoteAppearance, TheBarsButtonOpensThePopoverAndPresetsTakeOnlyColours)
{
    CanvasElement note = noteAt(240, 240);
    // Transparency and size 36 differ from a new note's values, so a preset that overwrote more
    // than colours would show up below.
    note.noteStyle.transparentBackground = true;
    note.noteStyle.fontSize = 36;
    CanvasHarness h({ note });
    NoteAppearanceView* view = openAppearance(h, note);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->width(), 280);
    EXPECT_EQ(view->accessibleName(), QStringLiteral("Note appearance"));
    ASSERT_EQ(view->presetButtons().size(), 6);
    EXPECT_EQ(view->presetButtons()[0]->accessibleName(), QStringLiteral("Paper note style"));
    EXPECT_FALSE(view->noiseToggle()->isEnabled()) << "noise waits for an opaque background";
    EXPECT_FALSE(view->backgroundButton()->isEnabled());
    EXPECT_TRUE(view->presetButtons()[5]->isChecked()) << "the default colours are Ink";

    view->presetButtons()[1]->click(); // Butter
    const NoteStyle& style = noteStyleOf(h, note.id);
    EXPECT_EQ(style.background, NoteAppearancePreset::all()[1].background);
    EXPECT_TRUE(style.transparentBackground);
    EXPECT_EQ(style.fontSize, 36);
    EXPECT_EQ(style.wrapWidth, note.noteStyle.wrapWidth);
    EXPECT_TRUE(view->presetButtons()[1]->isChecked()) << "the popover follows the board";

    saveTestShot(h.view->grab().toImage(), QStringLiteral("canvas/note-appearance.png"));
    // Pressing the button again closes it.
    const QPoint button = h.view->noteAppearanceButton(note.id)->center().toPoint();
    h.press(button);
    h.release(button);
    EXPECT_FALSE(h.view->noteAppearance()->isOpen());
}

TEST(NoteAppearance, SwitchesAndSizeReachTheNote)
{
    const CanvasElement note = noteAt(240, 240);
    CanvasHarness h({ note });
    NoteAppearanceView* view = openAppearance(h, note);
    ASSERT_NE(view, nullptr);
    view->noiseToggle()->click();
    EXPECT_FALSE(noteStyleOf(h, note.id).noiseEnabled);
    QLineEdit* field = view->sizeControl()->field();
    EXPECT_EQ(field->accessibleName(), QStringLiteral("Font size in points"));
    field->setFocus();
    // Selecting the old text makes the typed digits replace it rather than join it; Return then
    // commits the entry.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("36"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(noteStyleOf(h, note.id).fontSize, 36);
    field->setFocus();
    field->selectAll();
    // This is a valid finite number, so it has to be turned down for its size and not for its
    // spelling.
    QTest::keyClicks(field, QStringLiteral("1e300"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(noteStyleOf(h, note.id).fontSize, 36) << "a size beyond 2,000 points reverts";
    EXPECT_EQ(field->text(), QStringLiteral("36"));
}

TEST(NoteAppearance, ASliderDragIsOneUndoStep)
{
    const CanvasElement note = noteAt(240, 240);
    CanvasHarness h({ note });
    NoteAppearanceView* view = openAppearance(h, note);
    ASSERT_NE(view, nullptr);
    QSlider* slider = view->sizeControl()->slider();
    const int steps = NoteFontSizeControl::sliderSteps;
    slider->setSliderDown(true);
    // Positions are powers of two scaled by sliderSteps: 5.0 is 32 points, 5.5 about 45 and 6.0 is
    // 64, the size expected after release.
    for (double v : { 5.0, 5.5, 6.0 })
        slider->setSliderPosition(int(v * steps));
    slider->setSliderDown(false);
    QApplication::processEvents();
    EXPECT_EQ(noteStyleOf(h, note.id).fontSize, 64);
    EXPECT_EQ(h.view->noteAppearance()->view()->sizeControl()->model().upper(), 128);
    // One undo must go from 64 straight back to the initial 24; a step recorded for each slider
    // move would stop at a size in between.
    h.document.undo();
    EXPECT_EQ(noteStyleOf(h, note.id).fontSize, 24);
}

} // namespace
} // namespace quorvel::testing
