// The inspector's labels section: chips, adding by commas, removing.
#include "document/canvas_document.h"
#include "ui/controls/label_chips.h"
#include "ui/inspector/element_labels_editor.h"
#include "support/test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QTest>

namespace quorvel::testing {
namespace {

// Labels are set on the element directly, past the editor's field, so a test can start from any
// list, such as one already at the limit or one that looks like markup.
CanvasElement labelled(const QStringList& labels)
{
    CanvasElement e(QPointF(0, 0), QSizeF(100, 80), 0, CanvasElementKind::note(QStringLiteral("n")));
    e.labels = labels;
    return e;
}

// setText replaces whatever the field still holds, and Return then hands the text over as a user
// would. The limits loop below calls this on an editor that is not shown, so it must not depend on
// a visible window.
void type(ElementLabelsEditor& editor, const QString& text)
{
    editor.field()->setText(text);
    QTest::keyClick(editor.field(), Qt::Key_Return);
}

TEST(ElementLabelsEditorAdding, CommaSeparatedLabelsAreAddedAsOneUndoStep)
{
    const CanvasElement element = labelled({});
    CanvasDocument document({element});
    ElementLabelsEditor editor(&document, element.id);
    editor.show();
    EXPECT_TRUE(editor.chips()->isHidden()) << "no labels, no chip row";

    // The text splits at commas, the parts lose their outer spaces, and a run of inner spaces
    // shrinks to one, so "  warm   tones" becomes "warm tones". Case is kept, as Blue shows.
    type(editor, QStringLiteral("red, Blue ,  warm   tones"));
    EXPECT_EQ(editor.labels(), (QStringList{QStringLiteral("red"), QStringLiteral("Blue"), QStringLiteral("warm tones")}));
    EXPECT_TRUE(editor.field()->text().isEmpty());
    EXPECT_EQ(editor.chips()->chips().size(), 3);
    // Labels are compared without regard to case, so RED counts as the red already there. The
    // field is emptied all the same.
    type(editor, QStringLiteral("RED"));
    EXPECT_EQ(editor.labels().size(), 3);
    EXPECT_TRUE(editor.field()->text().isEmpty());
    // Only separators and spaces: no part is left to add, so the count stays at three.
    type(editor, QStringLiteral(", ,"));
    EXPECT_EQ(editor.labels().size(), 3);
    // heightForWidth is -1 for a widget whose height does not depend on its width, and then the
    // size hint gives the height.
    editor.resize(220, editor.heightForWidth(220) > 0 ? editor.heightForWidth(220) : editor.sizeHint().height());
    editor.adjustSize();
    QApplication::processEvents();
    saveTestShot(editor.grab().toImage(), QStringLiteral("review/labels_editor.png"));
    EXPECT_GT(editor.chips()->height(), 0) << "the chips take their row";

    // A single undo must empty the list. This also shows that the repeated RED and the bare commas
    // left no undo step of their own, since either would have used up this undo.
    document.undo();
    EXPECT_TRUE(editor.labels().isEmpty()) << "the three labels were one step";
}

TEST(ElementLabelsEditorAdding, LimitsHoldAndAChipRemovesExactlyItsLabel)
{
    // At most sixteen labels of at most 48 characters. With 15 there, "a, b" fills the one free
    // place and the other part is dropped; a name of 49 characters adds nothing, while one of 48
    // goes in.
    const struct {
        int existing;
        QString typed;
        int expected;
    } cases[] = {
        {16, QStringLiteral("a"), 16},
        {15, QStringLiteral("a, b"), 16},
        {0, QString(49, QLatin1Char('x')), 0},
        {0, QString(48, QLatin1Char('x')), 1},
    };
    for (const auto& c : cases) {
        QStringList labels;
        // The names l0, l1 and so on differ from each other and from a and b, so the counts come
        // from the limit and not from a duplicate being dropped.
        for (int i = 0; i < c.existing; ++i)
            labels.append(QStringLiteral("l%1").arg(i));
        const CanvasElement element = labelled(labels);
        CanvasDocument document({element});
        ElementLabelsEditor editor(&document, element.id);
        type(editor, c.typed);
        EXPECT_EQ(editor.labels().size(), c.expected) << c.typed.toStdString();
        EXPECT_TRUE(editor.field()->text().isEmpty());
    }

    const CanvasElement element = labelled({QStringLiteral("red"), QStringLiteral("sky")});
    CanvasDocument document({element});
    ElementLabelsEditor editor(&document, element.id);
    editor.show();
    // The pointer is not used after the click: a change of labels builds the chips again, and the
    // button goes with its chip.
    QAbstractButton* remove = editor.chips()->chips().at(0)->removeButton();
    ASSERT_TRUE(remove);
    remove->click();
    EXPECT_EQ(editor.labels(), QStringList{QStringLiteral("sky")});
    // Lists are compared in order, so undo has to put red back in front of sky and not at the end.
    document.undo();
    EXPECT_EQ(editor.labels(), (QStringList{QStringLiteral("red"), QStringLiteral("sky")}));
}

TEST(ElementLabelsEditorRenaming, TheSheetNamesTheLabelAndCancelCloses)
{
    const CanvasElement element = labelled({QStringLiteral("<b>x</b>")});
    CanvasDocument document({element});
    ElementLabelsEditor editor(&document, element.id);
    editor.show();
    // A label that looks like markup has to reach the field character for character, or renaming
    // would start from a different name.
    editor.beginRename(QStringLiteral("<b>x</b>"));
    ASSERT_TRUE(editor.renameSheet()->isVisible());
    EXPECT_EQ(editor.renameField()->text(), QStringLiteral("<b>x</b>"));
    saveTestShot(editor.renameSheet()->grab().toImage(), QStringLiteral("review/rename_sheet.png"));
    // renaming() equals the label while its sheet is open and tests false once the rename is
    // cancelled.
    editor.cancelRename();
    EXPECT_FALSE(editor.renaming());
    EXPECT_FALSE(editor.renameSheet()->isVisible());
}

// A chip's menu outlives the chip: the chips are built again when the
// labels change, as when the board's commit of a label comes back while its
// menu is open, and the menu still renames the label it was opened on.
TEST(ElementLabelsEditorRenaming, AChipsMenuStaysUsableWhenTheChipsAreBuiltAgain)
{
    const CanvasElement element = labelled({QStringLiteral("red")});
    CanvasDocument document({element});
    ElementLabelsEditor editor(&document, element.id);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    // QPointer turns null when the chip is destroyed, which is what the test watches for; a plain
    // pointer would dangle. value(0) gives null on an empty list, where at(0) would assert.
    QPointer<LabelChip> chip = editor.chips()->chips().value(0);
    ASSERT_TRUE(chip);

    // Fires once the menu is up, whether or not opening it waits.
    QTimer::singleShot(0, &editor, [&] { type(editor, QStringLiteral("blue")); });
    // The signal is emitted by hand in place of a right click. The timer has to be set before
    // this, because a menu that runs its own event loop would not return here until it closes.
    Q_EMIT chip->customContextMenuRequested(QPoint(2, 2));
    // This keeps the event loop running, so the timer can fire here if the menu opened without
    // waiting. Red and the new blue then make two chips.
    QTRY_COMPARE(editor.chips()->chips().size(), 2);
    EXPECT_TRUE(chip.isNull()) << "the chips were built again";

    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "the menu stays open";
    // Triggering the action from code does not close the popup as a click would, hence the
    // explicit close. The action must know its label without asking the chip, which is gone by
    // now.
    ASSERT_EQ(menu->actions().size(), 1);
    menu->actions().first()->trigger();
    menu->close();
    EXPECT_EQ(editor.renaming(), QStringLiteral("red"));
    EXPECT_TRUE(editor.renameSheet()->isVisible());
    editor.cancelRename();
}

// A new name the label rules refuse would rename nothing: the sheet stays
// open on the same label and says why, and a fixed name clears the reason.
TEST(ElementLabelsEditorRenaming, ARefusedNameKeepsTheSheetOpenAndSaysWhy)
{
    const CanvasElement element = labelled({QStringLiteral("blue")});
    CanvasDocument document({element});
    ElementLabelsEditor editor(&document, element.id);
    editor.show();
    // Refused names and cancelled sheets must both leave this at zero; it is checked after all the
    // cases.
    int finished = 0;
    QObject::connect(&editor, &ElementLabelsEditor::renameFinished, [&finished] { ++finished; });
    struct Case {
        QString name;
        QString reason;
    };
    const Case cases[] = {
        {QString(49, QLatin1Char('x')), QStringLiteral("A label can have at most 48 characters.")},
        {QStringLiteral("deep, sea"), QStringLiteral("A label can\u2019t contain a comma.")},
        {QStringLiteral("   "), QStringLiteral("Type a name for the label.")},
    };
    // Processes pending events first, so that a label which has just appeared or changed its text
    // is measured after the layout has made room for it.
    const auto everyLineShows = [&] {
        QApplication::processEvents();
        for (QLabel* text : editor.renameSheet()->findChildren<QLabel*>()) {
            if (text->isHidden())
                continue;
            SCOPED_TRACE(text->text().toStdString());
            // geometry() is in the parent's coordinates, so this comparison fits labels placed
            // directly on the sheet. heightForWidth is what the wrapped text needs at the width it
            // got; a smaller height would cut off a line.
            EXPECT_TRUE(editor.renameSheet()->rect().contains(text->geometry())) << "inside the sheet";
            EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "every line has room";
        }
    };
    // The longest label the rules allow: its title takes three lines.
    editor.beginRename(QStringLiteral("Moodboard for the autumn shoot in old Lisbon"));
    // Only the layout is checked here. The element itself carries just blue, and this sheet is
    // cancelled before the refusals start.
    everyLineShows();
    saveTestShot(editor.renameSheet()->grab().toImage(), QStringLiteral("review/rename_sheet_long_label.png"));
    editor.cancelRename();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        editor.beginRename(QStringLiteral("blue"));
        ASSERT_TRUE(editor.renameSheet()->isVisible());
        EXPECT_FALSE(editor.renameError()->isVisible()) << "a sheet opens without a reason";
        editor.renameField()->setText(c.name);
        auto* rename = editor.renameSheet()->findChild<QAbstractButton*>(QStringLiteral("rename"));
        ASSERT_NE(rename, nullptr);
        QTest::mouseClick(rename, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_TRUE(editor.renameSheet()->isVisible()) << "the sheet stays open";
        EXPECT_EQ(editor.renaming(), QStringLiteral("blue"));
        EXPECT_TRUE(editor.renameError()->isVisible());
        EXPECT_EQ(editor.renameError()->text(), c.reason);
        everyLineShows();
        // Only the 49-character name passes this, so the cases do not overwrite one another's
        // picture.
        if (c.name.size() > 40)
            saveTestShot(editor.renameSheet()->grab().toImage(), QStringLiteral("review/rename_sheet_refused.png"));
        // Typing a new name takes the reason away.
        QTest::keyClick(editor.renameField(), Qt::Key_Backspace);
        // The third name is still blank after a Backspace and would be refused again, so the
        // reason has to go with the edit itself and not only once the name is valid.
        EXPECT_FALSE(editor.renameError()->isVisible());
        editor.cancelRename();
    }
    EXPECT_EQ(finished, 0) << "no rename started";
    EXPECT_EQ(editor.labels(), QStringList{QStringLiteral("blue")});
    // nullopt means the name is accepted: extra spaces around and inside a name are no ground for
    // refusal, unlike a name of spaces alone.
    EXPECT_EQ(ElementLabelsEditor::renameRefusal(QStringLiteral("  deep   sea ")), std::nullopt);
}

} // namespace
} // namespace quorvel::testing
