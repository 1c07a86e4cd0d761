/*
 * Exercises a palette card on the canvas together with the colour window that recolours its
 * swatches. The card tests build a CanvasHarness around one palette, drive the view with mouse and
 * key events or direct calls to its tile controls, and read the result back from the document. A
 * colour picked in the window goes straight to the swatch being added or edited, and the run of
 * picks is kept, undone or cancelled as a whole. The colour window and the reduced-motion flag are
 * shared between tests, so small scope structs set them up and reset them; tests of the pure
 * placement functions need neither.
 */
#include "canvas_view_fixture.h"

#include "media/quorvel_saved_colors.h"
#include "ui/canvas/palette_add_color_picker_controller.h"
#include "ui/canvas/palette_color_inspector.h"
#include "ui/canvas/palette_color_window.h"
#include "ui/canvas/palette_hover_icon_button.h"
#include "ui/canvas/palette_tile_controls.h"
#include "ui/canvas/palette_tile_painter.h"
#include "ui/controls/quorvel_button.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QScreen>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// The position is in canvas coordinates, so tests ask the view for cardViewRect before they aim
// the pointer. The name "Brand" matters too: the rename test expects undo to bring back exactly
// that text.
CanvasElement paletteAt(double x, double y, QList<Color> colours, QSizeF size = QSizeF(422, 200))
{
    return CanvasElement(QPointF(x, y), size, 0, CanvasElementKind::palette(PaletteData::make(QStringLiteral("Brand"), colours)));
}

// The tests rely on the second colour. Scaled to 255 its channels are 30.09, 144.08 and 255, which
// round to 1E, 90 and FF, so code and labels for swatch 2 must read #1E90FF.
const QList<Color> kPaletteFour { Color { 0.9, 0.2, 0.2 }, Color { 0.118, 0.565, 1.0 }, Color { 0.2, 0.7, 0.3 },
    Color { 0.95, 0.85, 0.3 } };

// sendEvent delivers the move before it returns, so a caller can check the hover state on the next
// line. The point is in view coordinates, and no button is held, so the move cannot count as a
// drag.
void paletteHover(CanvasHarness& h, QPoint p)
{
    QMouseEvent event(QEvent::MouseMove, QPointF(p), h.view->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::NoButton,
        Qt::NoModifier);
    QApplication::sendEvent(h.view.get(), &event);
}

// The event loop runs once after the release so that work the click has queued is done before the
// caller looks at the result.
void paletteClick(CanvasHarness& h, QPoint p)
{
    h.press(p);
    h.release(p);
    QApplication::processEvents();
}

// Each call looks the element up again, so a check made after an edit or an undo reads the
// document's present data. Nothing is tested for null here: the id must belong to a palette that
// is in the document.
const PaletteData& paletteOf(const CanvasHarness& h, const QUuid& id)
{
    return *find(h.document, id)->kind.paletteData();
}

void paletteShot(const QImage& image, const QString& name)
{
    saveTestShot(image, QStringLiteral("canvas/") + name);
}

// Keeps the user's saved colours out of the tests.
struct PaletteSavedScope {
    // The window is given the address of this list, so the scope has to outlive whatever may still
    // save a colour. Tests declare it first, which makes it the last local to be destroyed.
    QuorvelSavedColors list { std::nullopt };
    PaletteSavedScope() { PaletteColorWindow::shared().setSavedColors(&list); }
    ~PaletteSavedScope()
    {
        // A destructor's body runs before its members are destroyed, so the window is hidden and
        // lets go of the pointer while the list still exists. Without the reset, the next test's
        // window would point at a dead list.
        PaletteColorWindow::shared().hide();
        PaletteColorWindow::shared().setSavedColors(nullptr);
    }
};

// Makes hover growth jump to its final widths, so a test can check exact numbers without waiting.
// The flag is static, and the destructor leaves it false whatever it was before, so scopes of this
// kind should not be nested.
struct PaletteReduceMotion {
    PaletteReduceMotion() { QuorvelButton::setReduceMotion(true); }
    ~PaletteReduceMotion() { QuorvelButton::setReduceMotion(false); }
};

TEST(PaletteTile, TheHoveredSwatchWidensAndTheCardEmphasises)
{
    PaletteReduceMotion reduce;
    const CanvasElement palette = paletteAt(-300, -200, kPaletteFour);
    CanvasHarness h({ palette });
    const QRectF card = *h.view->cardViewRect(palette.id);
    const double W = card.width();
    // With four equal swatches the second covers 0.25 to 0.5 of the width, so 0.3 hits it. It
    // still does after the growth, when that swatch runs from 1 / 4.22 (about 0.237) to 2.22 /
    // 4.22 (about 0.526).
    paletteHover(h, (card.topLeft() + QPointF(W * 0.3, 40)).toPoint());
    PaletteTileControls* tiles = h.view->paletteTiles();
    EXPECT_EQ(tiles->hoveredCard(), palette.id);
    const QList<double> widths = tiles->shownWidths(palette.id);
    ASSERT_EQ(widths.size(), 4);
    // Widths are fractions of the card. The hovered swatch weighs 1.22 and the other three 1 each,
    // 4.22 in total, so on a card 422 wide it takes 122 and each neighbour 100. The card keeps its
    // width; the neighbours give up the space.
    EXPECT_NEAR(widths[1] * W, 1.22 * W / 4.22, 1e-6);
    EXPECT_NEAR(widths[0] * W, W / 4.22, 1e-6);
    paletteShot(h.view->grab().toImage(), QStringLiteral("palette-hovered.png"));

    paletteHover(h, QPoint(20, 500));
    EXPECT_EQ(tiles->hoveredCard(), std::nullopt);
    for (double w : tiles->shownWidths(palette.id))
        EXPECT_NEAR(w * W, W / 4, 1e-6) << "leaving the row returns every swatch to W / 4";
}

// Motion is left on here. The check follows the hover directly, with no event loop run between
// them, so the growth has begun but has had no time to finish.
TEST(PaletteTile, HoverGrowthAnimatesUnlessMotionIsReduced)
{
    const CanvasElement palette = paletteAt(-300, -200, kPaletteFour);
    CanvasHarness h({ palette });
    const QRectF card = *h.view->cardViewRect(palette.id);
    paletteHover(h, (card.topLeft() + QPointF(card.width() * 0.6, 40)).toPoint());
    EXPECT_TRUE(h.view->paletteTiles()->animating(palette.id));
}

TEST(PaletteTile, AnnotatedPalettesKeepTheirSwatchPositions)
{
    // With motion reduced, a wrong growth would show in the widths at once. With motion on, the
    // widths might still read 0.25 simply because an animation had barely started, and the test
    // would pass for the wrong reason.
    PaletteReduceMotion reduce;
    CanvasElement palette = paletteAt(-300, -200, kPaletteFour);
    ElementAnnotation note;
    note.id = QUuid::createUuid();
    note.body = QStringLiteral("keep");
    palette.annotations.append(note);
    CanvasHarness h({ palette });
    const QRectF card = *h.view->cardViewRect(palette.id);
    paletteHover(h, (card.topLeft() + QPointF(card.width() * 0.3, 40)).toPoint());
    // Hover tracking and swatch layout are separate: the annotated card still records which swatch
    // is under the pointer, while each of the four keeps its quarter of the width.
    EXPECT_TRUE(h.view->paletteTiles()->session(palette.id)->interaction.hoveredID) << "the hover id still changes";
    for (double w : h.view->paletteTiles()->shownWidths(palette.id))
        EXPECT_NEAR(w, 0.25, 1e-9);
}

TEST(PaletteTile, AddingFromTheColourWindowIsOneStepPerPress)
{
    PaletteSavedScope saved;
    const CanvasElement palette = paletteAt(-300, -200, kPaletteFour);
    CanvasHarness h({ palette });
    h.document.setSelection({ palette.id });
    const QRectF card = *h.view->cardViewRect(palette.id);
    // Worked out while the palette has four swatches, yet used again for the second press when it
    // has five. The test therefore also depends on the button staying under that point as swatches
    // are added.
    const QRectF add = PaletteTilePainter::addButtonRect(card, 1, paletteOf(h, palette.id));
    paletteClick(h, add.center().toPoint());
    PaletteColorWindow& window = PaletteColorWindow::shared();
    ASSERT_TRUE(window.isVisible());
    ASSERT_EQ(paletteOf(h, palette.id).swatches.size(), 5) << "a press appends one swatch at once";
    // Three picks stand in for a drag across the picker. Each one replaces the colour of the
    // swatch that the press appended, so the count stays at five and the last pick wins: 40, 50,
    // 60 is 28, 32, 3C in hex.
    for (QColor c : { QColor(Qt::red), QColor(Qt::green), QColor(40, 50, 60) })
        window.picker()->setCurrentColor(c);
    EXPECT_EQ(paletteOf(h, palette.id).swatches.size(), 5) << "dragging through colours recolours it";
    EXPECT_EQ(paletteOf(h, palette.id).swatches.last().color.hexRGB(), QStringLiteral("#28323C"));
    // The second press ends the first run and appends another swatch.
    paletteClick(h, add.center().toPoint());
    EXPECT_EQ(paletteOf(h, palette.id).swatches.size(), 6);
    // The newest saved colour comes first. value(0) gives an empty string for an empty list, so a
    // missing save fails this comparison instead of stopping the whole test run.
    EXPECT_EQ(saved.list.keys().value(0), QStringLiteral("#28323C")) << "the first run saved its last colour";
    window.close();
    QApplication::processEvents();
    // Two undos must take the count from 6 to 5 to 4. If the three recolours had been steps of
    // their own, the second undo would only have changed a colour and left five swatches.
    h.document.undo();
    EXPECT_EQ(paletteOf(h, palette.id).swatches.size(), 5);
    h.document.undo();
    EXPECT_EQ(paletteOf(h, palette.id).swatches.size(), 4);
}

TEST(PaletteTile, RenamingInTheFooter)
{
    struct Case { QString typed; QString stored; };
    // The second case is a name of blanks alone, which is replaced by a default name. Each case
    // gets its own harness, so the undo at its end cannot reach into the other case's history.
    const Case cases[] = { { QStringLiteral("Dusk"), QStringLiteral("Dusk") },
        { QStringLiteral("   "), QStringLiteral("Untitled palette") } };
    for (const Case& c : cases) {
        const CanvasElement palette = paletteAt(-300, -200, kPaletteFour);
        CanvasHarness h({ palette });
        const QRectF card = *h.view->cardViewRect(palette.id);
        const QPoint name = PaletteTilePainter::nameRect(card, 1, paletteOf(h, palette.id)).center().toPoint();
        paletteClick(h, name);
        QLineEdit* field = h.view->paletteTiles()->renameField();
        EXPECT_FALSE(field->isVisible()) << "the first click only selects";
        paletteClick(h, name);
        // Focus may arrive only after the event loop has run, so the test waits for it rather than
        // typing straight after the click.
        ASSERT_TRUE(processEventsUntil([&] { return field->isVisible() && field->hasFocus(); }));
        // Selecting everything makes the typed text replace "Brand" instead of being added to it.
        field->selectAll();
        QTest::keyClicks(field, c.typed);
        // While the field is open the document holds the raw text, even three blanks. The default
        // name is put in when Return ends the edit, which is why the stored name is checked again
        // afterwards.
        EXPECT_EQ(paletteOf(h, palette.id).name, c.typed) << "every keystroke reaches the board";
        QTest::keyClick(field, Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_FALSE(field->isVisible());
        EXPECT_EQ(paletteOf(h, palette.id).name, c.stored);
        h.document.undo();
        EXPECT_EQ(paletteOf(h, palette.id).name, QStringLiteral("Brand")) << "the rename is one step";
    }
}

// The name field and the swatch bar are both open when the selection is cleared, so one change has
// to end both. The card's session must be closed as well; otherwise later edits could join the
// step that renaming began.
TEST(PaletteTile, DeselectingEndsRenamingAndClosesTheInspector)
{
    const CanvasElement palette = paletteAt(-300, -200, kPaletteFour);
    CanvasHarness h({ palette });
    h.document.setSelection({ palette.id });
    ASSERT_TRUE(h.view->paletteTiles()->startRenaming(palette.id));
    ASSERT_TRUE(processEventsUntil([&] { return h.view->paletteTiles()->renameField()->hasFocus(); }));
    h.view->paletteTiles()->openInspector(palette.id, paletteOf(h, palette.id).swatches[0].id);
    h.document.clearSelection();
    QApplication::processEvents();
    EXPECT_FALSE(h.view->paletteTiles()->renameField()->isVisible());
    EXPECT_EQ(h.view->paletteTiles()->inspector(), nullptr);
    EXPECT_FALSE(h.view->paletteTiles()->session(palette.id)->isOpen());
}

TEST(PaletteColorInspector, ClickingASwatchOpensItsBar)
{
    const CanvasElement palette = paletteAt(-300, -200, kPaletteFour);
    CanvasHarness h({ palette });
    h.document.setSelection({ palette.id });
    const QRectF card = *h.view->cardViewRect(palette.id);
    // 0.375 is the middle of the second quarter of the card. The spoken labels count from 1, so
    // swatches[1] appears as "color 2".
    paletteClick(h, (card.topLeft() + QPointF(card.width() * 0.375, 40)).toPoint());
    PaletteColorInspector* bar = h.view->paletteTiles()->inspector();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->hexLabel()->accessibleName(), QStringLiteral("Active color 2, #1E90FF"));
    EXPECT_EQ(bar->copyButton()->accessibleName(), QStringLiteral("Copy HEX code for color 2"));
    EXPECT_EQ(bar->editButton()->accessibleName(), QStringLiteral("Edit color 2"));
    EXPECT_EQ(bar->moreButton()->accessibleName(), QStringLiteral("More options for color 2"));
    EXPECT_TRUE(bar->removeAction()->isEnabled());
    paletteShot(h.view->grab().toImage(), QStringLiteral("palette-inspector.png"));

    // Puts known text on the clipboard first, so a copy that does nothing cannot pass on a colour
    // left there by an earlier test.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    bar->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("#1E90FF"));
    // The code goes out as plain text and nothing else, so a paste elsewhere gives the bare hex
    // string.
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->formats(), QStringList { QStringLiteral("text/plain") });
    EXPECT_EQ(bar->copyButton()->symbol(), QStringLiteral("checkmark"));
    EXPECT_EQ(bar->copyButton()->help(), QStringLiteral("Copied"));
    // The harness's clock is moved forward by hand, so the return from the tick to the copy symbol
    // is tested without a real wait.
    h.clock->advance(1.21);
    EXPECT_EQ(bar->copyButton()->symbol(), QStringLiteral("doc.on.doc"));

    // Removing the swatch also closes its bar, so the bar pointer must not be used after this
    // line; the test asks for inspector() again instead.
    bar->removeAction()->trigger();
    EXPECT_EQ(paletteOf(h, palette.id).swatches.size(), 3);
    EXPECT_EQ(h.view->paletteTiles()->inspector(), nullptr) << "the removed swatch's bar closes";
}

// The rule that a palette keeps at least one swatch is held in two places: the action is disabled,
// and removeColor itself refuses and returns false. Callers that do not go through the bar meet
// the second check.
TEST(PaletteColorInspector, RemoveIsDisabledForTheLastSwatch)
{
    const CanvasElement palette = paletteAt(-300, -200, { Color { 0.1, 0.2, 0.3 } });
    CanvasHarness h({ palette });
    h.view->paletteTiles()->openInspector(palette.id, paletteOf(h, palette.id).swatches[0].id);
    ASSERT_NE(h.view->paletteTiles()->inspector(), nullptr);
    EXPECT_FALSE(h.view->paletteTiles()->inspector()->removeAction()->isEnabled());
    EXPECT_FALSE(h.view->paletteTiles()->removeColor(palette.id, paletteOf(h, palette.id).swatches[0].id));
    QTest::keyClick(h.view->paletteTiles()->inspector(), Qt::Key_Escape);
    EXPECT_EQ(h.view->paletteTiles()->inspector(), nullptr);
}

// At a scale of 0.5 the symbol size and corner radius come out as 5.5 and 2.5, so they must stay
// fractional and not be rounded to whole pixels. QAbstractButton ignores click() while disabled,
// which keeps the counter at 0.
TEST(PaletteHoverIconButton, ScalesItsSquareAndStaysQuietWhenDisabled)
{
    PaletteHoverIconButton half(QStringLiteral("plus"), QStringLiteral("Add color to palette"), QStringLiteral("Add color"), 0.5);
    EXPECT_EQ(half.size(), QSize(13, 13));
    EXPECT_DOUBLE_EQ(half.symbolSize(), 5.5);
    EXPECT_DOUBLE_EQ(half.cornerRadius(), 2.5);
    int runs = 0;
    QObject::connect(&half, &QAbstractButton::clicked, [&] { ++runs; });
    half.setEnabled(false);
    half.click();
    EXPECT_EQ(runs, 0);
}

TEST(PaletteTile, TheSwatchMenuCopiesEditsAndRemoves)
{
    PaletteSavedScope saved;
    const CanvasElement palette = paletteAt(-300, -200, kPaletteFour);
    CanvasHarness h({ palette });
    const QRectF card = *h.view->cardViewRect(palette.id);
    const QPoint second = (card.topLeft() + QPointF(card.width() * 0.375, 40)).toPoint();
    QContextMenuEvent event(QContextMenuEvent::Mouse, second, h.view->mapToGlobal(second));
    // The handler has to return with the menu still alive, since the test reads it through
    // lastMenu. A handler that ran the menu in its own event loop would hold the test at this
    // line.
    QApplication::sendEvent(h.view.get(), &event);
    QMenu* menu = h.view->paletteTiles()->lastMenu();
    ASSERT_NE(menu, nullptr);
    QStringList titles;
    for (QAction* action : menu->actions())
        titles.append(action->text());
    EXPECT_EQ(titles, PaletteTileControls::swatchMenuTitles());
    menu->actions()[0]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("#1E90FF"));
    menu->close();

    // Editing: a pick with the swatch's own hex sends nothing; another recolours.
    const QUuid swatch = paletteOf(h, palette.id).swatches[1].id;
    h.view->paletteTiles()->editColor(palette.id, swatch);
    PaletteColorWindow& window = PaletteColorWindow::shared();
    ASSERT_TRUE(window.isVisible());
    // The swatch stores 0.118 for red, while this pick gives 30 / 255, about 0.1176. Comparing hex
    // codes treats them as the same colour, so no edit session opens and no undo step is made for
    // a pick that changes nothing visible.
    window.picker()->setCurrentColor(QColor(0x1E, 0x90, 0xFF));
    EXPECT_FALSE(h.view->paletteTiles()->session(palette.id)->isOpen());
    window.picker()->setCurrentColor(QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(paletteOf(h, palette.id).swatches[1].color.hexRGB(), QStringLiteral("#102030"));
    EXPECT_EQ(paletteOf(h, palette.id).swatches[1].id, swatch) << "a recoloured swatch keeps its id";
    window.close();
}

TEST(PaletteColorWindow, TheHexFieldAppliesValidCodesAndBeepsAtOthers)
{
    PaletteSavedScope saved;
    PaletteAddColorPickerController controller;
    QList<QString> reported;
    controller.open(Color { 0.5, 0.5, 0.5 }, PanelAnchor {}, nullptr,
        [&](const Color& c) { reported.append(c.hexRGB()); });
    PaletteColorWindow& window = PaletteColorWindow::shared();
    ASSERT_TRUE(window.isVisible());
    // A channel of 0.5 is 127.5 out of 255 and rounds up to 128, which is 80 in hex.
    EXPECT_EQ(window.hexField()->text(), QStringLiteral("#808080"));
    EXPECT_EQ(window.hexField()->placeholderText(), QStringLiteral("#RRGGBB"));
    EXPECT_EQ(window.hexField()->accessibleName(), QStringLiteral("HEX color value"));
    EXPECT_EQ(window.hexField()->size(), QSize(152, 24));
    struct Case { const char* typed; std::optional<const char*> applied; };
    // Three digits count only with a leading #, and each is then doubled, so #abc becomes #AABBCC.
    // Six digits pass without the #, blanks around them are dropped and letters are raised, so "
    // 12ab3F " becomes #12AB3F. Five digits are refused.
    const Case cases[] = { { "abc", std::nullopt }, { "#abc", "#AABBCC" }, { " 12ab3F ", "#12AB3F" }, { "#12345", std::nullopt } };
    for (const Case& c : cases) {
        // Refusals add up over the controller's life, so each case compares with the count just
        // before it.
        const int refusedBefore = controller.refusedEntries();
        const QColor before = window.picker()->currentColor();
        window.hexField()->setText(QString::fromUtf8(c.typed));
        window.applyButton()->click();
        if (c.applied) {
            EXPECT_EQ(reported.last(), QString::fromUtf8(*c.applied)) << c.typed;
            EXPECT_EQ(window.hexField()->text(), QString::fromUtf8(*c.applied));
            EXPECT_EQ(saved.list.keys().value(0), QString::fromUtf8(*c.applied)) << "an applied colour is saved at once";
        } else {
            EXPECT_EQ(controller.refusedEntries(), refusedBefore + 1) << c.typed << " beeps";
            EXPECT_EQ(window.picker()->currentColor(), before) << c.typed << " changes nothing";
            // Refused text stays in the field, so the user can correct it rather than type it
            // again.
            EXPECT_EQ(window.hexField()->text(), QString::fromUtf8(c.typed));
        }
    }
    // Ends the session while the list that the callback writes to still exists: reported is
    // declared after the controller and is therefore destroyed before it.
    controller.finish();
}

TEST(PaletteColorWindow, ASecondOwnerFinishesTheFirstAndSavesItsColourFirst)
{
    PaletteSavedScope saved;
    PaletteAddColorPickerController first;
    PaletteAddColorPickerController second;
    QStringList events;
    // The callback reads the saved list at the moment it runs, so its text records the order.
    // "first closed #112233" can appear only if the colour was saved before the owner was told
    // that its session had ended.
    first.open(Color { 1, 0, 0 }, PanelAnchor {}, [&] { events.append(QStringLiteral("first closed ") + saved.list.keys().value(0)); },
        [&](const Color&) {});
    PaletteColorWindow::shared().picker()->setCurrentColor(QColor(0x11, 0x22, 0x33));
    second.open(Color { 0, 0, 1 }, PanelAnchor {}, [&] { events.append(QStringLiteral("second closed")); },
        [&](const Color&) {});
    // The first owner is closed inside second.open, before that call returns. One entry shows that
    // it was told once and that the second session is still running.
    EXPECT_EQ(events, QStringList { QStringLiteral("first closed #112233") });
    EXPECT_EQ(PaletteAddColorPickerController::activeController(), &second);
    EXPECT_EQ(PaletteColorWindow::shared().currentColor().hexRGB(), QStringLiteral("#0000FF"));
    // Closing without a pick saves nothing of its own.
    PaletteColorWindow::shared().close();
    EXPECT_EQ(events.size(), 2);
    // The second session began at #0000FF but picked nothing, so its starting colour must not be
    // in the list.
    EXPECT_EQ(saved.list.keys(), QStringList { QStringLiteral("#112233") });
    EXPECT_EQ(PaletteAddColorPickerController::activeController(), nullptr);
}

TEST(PaletteColorWindow, ConfirmCancelSavedColoursAndNoUnusedGrid)
{
    PaletteSavedScope saved;
    PaletteAddColorPickerController controller;
    controller.open(Color { 0.5, 0.5, 0.5 }, PanelAnchor {}, nullptr, [](const Color&) {});
    PaletteColorWindow& window = PaletteColorWindow::shared();
    ASSERT_TRUE(window.isVisible());
    ASSERT_TRUE(window.buttons());
    EXPECT_TRUE(window.buttons()->button(QDialogButtonBox::Ok)->isVisible());
    EXPECT_TRUE(window.buttons()->button(QDialogButtonBox::Cancel)->isVisible());
    // Qt's own label and button are found by their translated text, so the check does not depend
    // on the language the tests run in.
    for (QLabel* label : window.picker()->findChildren<QLabel*>())
        EXPECT_FALSE(label->text() == QColorDialog::tr("&Custom colors") && label->isVisible()) << "the unused grid is hidden";
    for (QPushButton* button : window.picker()->findChildren<QPushButton*>())
        EXPECT_FALSE(button->text() == QColorDialog::tr("&Add to Custom Colors") && button->isVisible());
    // An empty saved list says what it will hold instead of an empty area.
    EXPECT_TRUE(window.savedPlaceholder()->isVisible());
    EXPECT_FALSE(window.savedGrid()->isVisible());
    window.buttons()->button(QDialogButtonBox::Ok)->click();
    EXPECT_FALSE(window.isVisible());

    // The colours are added directly to the list while the window is closed, so the next open has
    // to show them. Red goes in first and green second, and the grid lists the newest first:
    // #008000, then #FF0000.
    saved.list.add(Color { 1, 0, 0 });
    saved.list.add(Color { 0, 0.5, 0 });
    controller.open(Color { 0.5, 0.5, 0.5 }, PanelAnchor {}, nullptr, [](const Color&) {});
    EXPECT_TRUE(window.savedGrid()->isVisible());
    EXPECT_FALSE(window.savedPlaceholder()->isVisible());
    EXPECT_EQ(window.savedGrid()->keys(), (QStringList { QStringLiteral("#008000"), QStringLiteral("#FF0000") }));
    paletteShot(window.grab().toImage(), QStringLiteral("colour-window-saved.png"));
    controller.finish();
    window.close();
}

TEST(PaletteColorWindow, CancelGivesUpTheSessionsColours)
{
    PaletteSavedScope saved;
    const CanvasElement palette = paletteAt(-300, -200, kPaletteFour);
    CanvasHarness h({ palette });
    h.document.setSelection({ palette.id });
    PaletteColorWindow& window = PaletteColorWindow::shared();

    // Editing a swatch, then cancelling: the swatch has its colour again.
    const QUuid swatch = paletteOf(h, palette.id).swatches[1].id;
    h.view->paletteTiles()->editColor(palette.id, swatch);
    ASSERT_TRUE(window.isVisible());
    window.picker()->setCurrentColor(QColor(0x10, 0x20, 0x30));
    // Confirms that the pick reached the document before Cancel is pressed. Without this, a window
    // that never recoloured anything would pass the check for the restored colour.
    ASSERT_EQ(paletteOf(h, palette.id).swatches[1].color.hexRGB(), QStringLiteral("#102030"));
    window.buttons()->button(QDialogButtonBox::Cancel)->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(paletteOf(h, palette.id).swatches[1].color.hexRGB(), QStringLiteral("#1E90FF"));
    EXPECT_TRUE(saved.list.keys().isEmpty()) << "a cancelled colour is not saved";
    EXPECT_FALSE(h.view->paletteTiles()->session(palette.id)->isOpen());

    // Adding, then pressing Escape: the added swatch goes again.
    const QRectF card = *h.view->cardViewRect(palette.id);
    paletteClick(h, PaletteTilePainter::addButtonRect(card, 1, paletteOf(h, palette.id)).center().toPoint());
    ASSERT_TRUE(window.isVisible());
    ASSERT_EQ(paletteOf(h, palette.id).swatches.size(), 5);
    window.picker()->setCurrentColor(QColor(Qt::red));
    // The key goes to the hex field, not to the window, so Escape has to work while the user is
    // typing a code.
    QTest::keyClick(window.hexField(), Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(paletteOf(h, palette.id).swatches.size(), 4);
    EXPECT_TRUE(saved.list.keys().isEmpty());

    // OK keeps what was picked, and saves it.
    h.view->paletteTiles()->editColor(palette.id, swatch);
    // This is the colour that was cancelled earlier. The saved list must now hold it once, which
    // shows that confirming makes the difference and that the cancelled sessions left nothing
    // behind.
    window.picker()->setCurrentColor(QColor(0x10, 0x20, 0x30));
    window.buttons()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(paletteOf(h, palette.id).swatches[1].color.hexRGB(), QStringLiteral("#102030"));
    EXPECT_EQ(saved.list.keys(), QStringList { QStringLiteral("#102030") });
}

TEST(PaletteColorWindow, OpensWhollyOnTheScreenOfItsWindow)
{
    PaletteSavedScope saved;
    QWidget host;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Places the host in the bottom right corner of the usable screen, which leaves no room to the
    // right of it or below it.
    host.setGeometry(screen.right() - 300, screen.bottom() - 200, 300, 200);
    host.show();
    PaletteAddColorPickerController controller;
    // Anchors low on the right of the screen, where the window cannot open
    // beside them at their height.
    for (const QRectF& anchor : { QRectF(200, 150, 90, 40), QRectF(10, 10, 280, 180) }) {
        // Hiding first makes the window find a place for each rectangle. Both anchors carry the
        // text "low", and a window still open for an anchor may stay where it is.
        PaletteColorWindow::shared().hide();
        controller.open(Color {}, PanelAnchor { &host, anchor, QStringLiteral("low") }, nullptr, [](const Color&) {});
        PaletteColorWindow& window = PaletteColorWindow::shared();
        QApplication::processEvents();
        // frameGeometry includes the title bar and borders, so a window whose contents fit but
        // whose frame hangs off the screen still fails.
        EXPECT_TRUE(screen.contains(window.frameGeometry())) << "window " << window.frameGeometry().x() << ","
                                                             << window.frameGeometry().y() << " "
                                                             << window.frameGeometry().width() << "x"
                                                             << window.frameGeometry().height();
    }
    controller.finish();
    PaletteColorWindow::shared().close();
}

TEST(PaletteTile, TheSwatchBarLeavesTheNameAndAddButtonInSight)
{
    // Cards at the top (room below) and at the bottom (room only above).
    for (double y : { -250.0, 60.0 }) {
        const CanvasElement palette = paletteAt(-300, y, kPaletteFour);
        CanvasHarness h({ palette });
        h.document.setSelection({ palette.id });
        const QRectF card = *h.view->cardViewRect(palette.id);
        h.view->paletteTiles()->openInspector(palette.id, paletteOf(h, palette.id).swatches[2].id);
        QWidget* bar = h.view->paletteTiles()->inspector();
        ASSERT_TRUE(bar);
        // A widget's geometry is relative to its parent. The bar has to be a direct child of the
        // view for this rectangle to be comparable with the card's view coordinates.
        const QRectF shown(bar->geometry());
        EXPECT_FALSE(shown.intersects(PaletteTilePainter::nameRect(card, 1, paletteOf(h, palette.id)))) << y;
        EXPECT_FALSE(shown.intersects(PaletteTilePainter::addButtonRect(card, 1, paletteOf(h, palette.id)))) << y;
        EXPECT_TRUE(QRectF(h.view->rect()).contains(shown)) << y;
        paletteShot(h.view->grab().toImage(), QStringLiteral("palette-inspector-bar-%1.png").arg(y));
    }
    struct Case {
        const char* where;
        QRectF card;
        QPoint origin;
    };
    const QSize bar(120, 38);
    const QSize canvas(800, 600);
    // The bar is centred on the swatch, 6 below the card: 300 - 60 = 240 across and 300 + 6 = 306
    // down. In the second case 580 + 6 + 38 = 624 passes the canvas height of 600, so it goes
    // above, at 380 - 6 - 38 = 336. In the third, -20 - 60 = -80 is raised to 0.
    const Case cases[] = {
        { "below the card", QRectF(100, 100, 400, 200), QPoint(240, 306) },
        { "above it at the canvas end", QRectF(100, 380, 400, 200), QPoint(240, 336) },
        { "kept inside on the left", QRectF(-80, 100, 120, 100), QPoint(0, 206) },
    };
    for (const Case& c : cases) {
        const QRectF swatch(c.card.center().x() - 10, c.card.top(), 20, c.card.height() * 0.7);
        EXPECT_EQ(PaletteTileControls::inspectorPlacement(c.card, swatch, bar, canvas), c.origin) << c.where;
    }
}

TEST(PaletteColorWindow, OpensBesideItsAnchorWithinTheScreen)
{
    const QRect screen(0, 0, 1000, 800);
    const QSize window(300, 400);
    struct Case { const char* where; QRectF anchor; QPoint origin; };
    // The gap is 14, so the first origin is 300 + 14 = 314. In the second case 814 + 300 passes
    // 1000, so the window goes left to 600 - 14 - 300 = 286. A top of 700 is lowered to 800 - 400
    // = 400. The last anchor leaves room on neither side, so -314 becomes 0 and the window
    // overlaps it.
    const Case cases[] = {
        { "right", QRectF(100, 100, 200, 100), QPoint(314, 100) },
        { "left", QRectF(600, 100, 200, 100), QPoint(286, 100) },
        { "clamped low", QRectF(100, 700, 200, 50), QPoint(314, 400) },
        { "clamped left", QRectF(0, 100, 990, 100), QPoint(0, 100) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(PaletteColorWindow::placement(c.anchor, window, screen), c.origin) << c.where;
}

TEST(PaletteColorWindow, ReopeningForTheSameAnchorLeavesTheWindowWhereItIs)
{
    PaletteSavedScope saved;
    QWidget host;
    host.resize(600, 400);
    host.show();
    PaletteAddColorPickerController controller;
    const PanelAnchor anchor { &host, QRectF(10, 10, 100, 100), QStringLiteral("a") };
    controller.open(Color {}, anchor, nullptr, [](const Color&) {});
    PaletteColorWindow& window = PaletteColorWindow::shared();
    window.move(window.pos() + QPoint(37, 21));
    // Read back from the window rather than calculated, because the window system may not grant
    // the exact position asked for.
    const QPoint moved = window.pos();
    controller.open(Color {}, anchor, nullptr, [](const Color&) {});
    EXPECT_EQ(window.pos(), moved);
    controller.open(Color {}, PanelAnchor { &host, QRectF(300, 10, 100, 100), QStringLiteral("b") }, nullptr,
        [](const Color&) {});
    EXPECT_NE(window.pos(), moved) << "another anchor places it afresh";
    paletteShot(window.grab().toImage(), QStringLiteral("colour-window.png"));
    controller.finish();
}

} // namespace
} // namespace quorvel::testing

namespace quorvel::testing {
namespace {

TEST(PaletteTile, SwatchesAreButtonsForScreenReaders)
{
    const CanvasElement palette = paletteAt(-300, -200, kPaletteFour);
    CanvasHarness h({ palette });
    QAccessibleInterface* canvas = QAccessible::queryAccessibleInterface(h.view.get());
    ASSERT_NE(canvas, nullptr);
    QAccessibleInterface* card = nullptr;
    // The view's accessible children can include real widgets, which have a QObject behind them.
    // The card is painted, not a widget, so a child with no object is the one wanted; the document
    // has just one element, so there is one such card.
    for (int i = 0; i < canvas->childCount(); ++i) {
        if (canvas->child(i) && !canvas->child(i)->object())
            card = canvas->child(i);
    }
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(card->childCount(), 4);
    QAccessibleInterface* second = card->child(1);
    EXPECT_EQ(second->role(), QAccessible::Button);
    EXPECT_EQ(second->text(QAccessible::Name), QStringLiteral("Color 2, #1E90FF"));
    EXPECT_EQ(second->text(QAccessible::Description), QStringLiteral("Open color inspector to copy or edit this color"));
    // Screen readers walk the tree in both directions, so the swatch's parent and its index in
    // that parent must agree with child(1).
    EXPECT_EQ(second->parent(), card);
    EXPECT_EQ(card->indexOfChild(second), 1);
    EXPECT_FALSE(second->state().selected);
    h.view->paletteTiles()->openInspector(palette.id, paletteOf(h, palette.id).swatches[1].id);
    // The same interface, fetched before the bar opened, has to report the new state, so the state
    // must be worked out on each request and not stored when the interface is made.
    EXPECT_TRUE(second->state().selected) << "the inspected swatch reads as selected";
}

} // namespace
} // namespace quorvel::testing

namespace quorvel::testing {
namespace {

TEST(PaletteTile, TipsExplainTheFooterAndLeaveWithThePointer)
{
    const CanvasElement palette = paletteAt(-300, -200, kPaletteFour);
    CanvasHarness h({ palette });
    const QRectF card = *h.view->cardViewRect(palette.id);
    const PaletteData& data = paletteOf(h, palette.id);
    struct Case { QPointF at; QString tip; };
    // The order matters: the point off the card comes last, when a tip is already set, so it
    // proves that leaving clears the tip. A null QString compares equal to an empty one.
    const Case cases[] = {
        { PaletteTilePainter::addButtonRect(card, 1, data).center(), QStringLiteral("Add color") },
        { PaletteTilePainter::nameRect(card, 1, data).center(), QStringLiteral("Select to rename palette") },
        { QPointF(20, 500), QString() },
    };
    for (const Case& c : cases) {
        paletteHover(h, c.at.toPoint());
        EXPECT_EQ(h.view->toolTip(), c.tip);
    }
    // The name's tip depends on the selection, in step with the clicks: on an unselected card the
    // first click only selects, while on a selected one a click starts renaming.
    h.document.setSelection({ palette.id });
    paletteHover(h, PaletteTilePainter::nameRect(card, 1, data).center().toPoint());
    EXPECT_EQ(h.view->toolTip(), QStringLiteral("Click to rename palette"));
}

} // namespace
} // namespace quorvel::testing
