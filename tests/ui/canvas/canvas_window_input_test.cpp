// The canvas driven through its real window: every event enters where the
// platform delivers it, so the application's input monitor sees it first.
#include "canvas_view_fixture.h"

#include "ui/app/annotation_body_editor.h"
#include "ui/canvas/annotation_floating_note.h"
#include "ui/canvas/annotation_placing_hint.h"
#include "ui/canvas/canvas_zoom_controls.h"
#include "annotations/annotation_session.h"
#include "ui/controls/input_monitor.h"

#include "support/input_driver.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScopeGuard>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// EXPECT is used because ASSERT cannot stand in a function that returns a value. A missing handle
// is recorded as a failure, and the null pointer still goes back to the caller.
QWindow* windowInputHandle(CanvasHarness& h)
{
    QWindow* window = h.view->window()->windowHandle();
    EXPECT_TRUE(window);
    return window;
}

// QTest takes points relative to the QWindow, so a widget's own coordinates are first mapped up to
// its top-level window.
QPoint windowInputPoint(CanvasHarness& h, const QWidget* widget, QPoint local)
{
    return widget->mapTo(h.view->window(), local);
}

} // namespace

TEST(CanvasWindowInput, PressesOnControlsNeverReachTheBoard)
{
    struct Case { const char* name; bool onZoomLabel; bool selectionKept; };
    // The second row is the control for the first: it shows that a press sent this way does clear
    // the selection, so a kept selection means something.
    const Case cases[] = {
        {"a press on the zoom panel's percentage keeps the selection", true, true},
        {"a press on the empty board clears it", false, false},
    };
    for (const Case& c : cases) {
        // The monitor is one shared object that outlives each harness, so its click count is reset
        // to keep an earlier press from joining this one.
        InputMonitor::shared().resetClickCount();
        CanvasElement note = noteAt(-300, 100);
        CanvasHarness h({note});
        h.document.setSelection({note.id});
        auto* zoom = h.view->findChild<CanvasZoomControls*>();
        ASSERT_TRUE(zoom) << c.name;
        auto* percent = zoom->findChild<QLabel*>();
        ASSERT_TRUE(percent && percent->isVisible()) << c.name;
        // The board point is given in view coordinates and must stay clear of the note, or the
        // press would hit the note instead of the empty board.
        const QPoint at = c.onZoomLabel ? windowInputPoint(h, percent, percent->rect().center())
                                        : windowInputPoint(h, h.view.get(), QPoint(600, 300));
        QTest::mousePress(windowInputHandle(h), Qt::LeftButton, {}, at);
        QTest::mouseRelease(windowInputHandle(h), Qt::LeftButton, {}, at);
        EXPECT_EQ(h.document.selection().contains(note.id), c.selectionKept) << c.name;
    }
}

TEST(CanvasWindowInput, DoubleClickActsOnceAfterItsPress)
{
    InputMonitor::shared().resetClickCount();
    CanvasElement note = noteAt(-100, 0, 200, 100);
    CanvasHarness h({note});
    const QPoint at = windowInputPoint(h, h.view.get(), h.viewPoint(note.rect().center()));
    // The note's centre is (0, 50) on the canvas. It is turned into a view point first and into a
    // window point second, in that order.
    QTest::mouseDClick(windowInputHandle(h), Qt::LeftButton, {}, at);
    EXPECT_EQ(h.view->editingNoteID(), note.id);
    // A double click contains a plain press as well, so both results must hold together: the note
    // is being edited and it is also selected.
    EXPECT_TRUE(h.document.selection().contains(note.id));
}

TEST(CanvasWindowInput, CopyAndPasteKeysComeBeforeTheMenus)
{
    // menuRuns tells who took the key: 0 means the canvas used it before the shortcut could fire,
    // 1 means it went on to the menu action.
    struct Case { const char* name; bool selectNote; Qt::Key key; QString clipboardText; int menuRuns; };
    const Case cases[] = {
        {"copy with a selected note is the canvas's", true, Qt::Key_C, QStringLiteral("Hello"), 0},
        {"copy with nothing selected goes on to the menu", false, Qt::Key_C, QStringLiteral("before"), 1},
        {"paste of plain words goes on to the menu", false, Qt::Key_V, QStringLiteral("before"), 1},
    };
    for (const Case& c : cases) {
        CanvasElement note = noteAt(-100, 0, 200, 100);
        CanvasHarness h({note});
        if (c.selectNote)
            h.document.setSelection({note.id});
        // The clipboard is shared by all rows. Without this reset, the "Hello" copied in the first
        // row would still be there when the second expects "before".
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QAction menuAction(QStringLiteral("Menu command"));
        menuAction.setShortcut(QKeySequence(Qt::CTRL | c.key));
        menuAction.setShortcutContext(Qt::WindowShortcut);
        // The action has the same key combination as the one under test and belongs to the same
        // window, so it fires whenever the canvas lets the key through.
        h.view->window()->addAction(&menuAction);
        int menuRuns = 0;
        QObject::connect(&menuAction, &QAction::triggered, [&] { ++menuRuns; });
        h.view->setFocus();
        QApplication::processEvents();
        QTest::keyClick(windowInputHandle(h), c.key, Qt::ControlModifier);
        // A copy may still be pending when keyClick returns, so the clipboard is read only after
        // the count of pending copies is back to zero.
        ASSERT_TRUE(processEventsUntil([&] { return h.view->pendingCopies() == 0; })) << c.name;
        EXPECT_EQ(menuRuns, c.menuRuns) << c.name;
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.clipboardText) << c.name;
        h.view->window()->removeAction(&menuAction);
    }
}

TEST(CanvasWindowInput, APressOnAnOpenAnnotationCardStaysWithTheCard)
{
    InputMonitor::shared().resetClickCount();
    CanvasElement image = imageAt(-200, -80, 320, 240);
    CanvasElement note = noteAt(200, 200);
    CanvasHarness h({image, note});
    const QPoint onImage = windowInputPoint(h, h.view.get(), h.viewPoint(image.rect().center()));
    QTest::mouseDClick(windowInputHandle(h), Qt::LeftButton, {}, onImage);
    AnnotationSession& session = AnnotationSession::of(h.document);
    ASSERT_TRUE(session.draft());
    auto* card = h.view->findChild<AnnotationFloatingNote*>();
    ASSERT_TRUE(card && card->isVisible());
    // Taken after the double click, which may itself change the selection, so the later comparison
    // covers the press on the card alone.
    const QSet<QUuid> selection = h.document.selection();
    // The card's own edge, clear of its editor and buttons.
    const QPoint onCard = windowInputPoint(h, card, QPoint(card->width() / 2, 3));
    QTest::mousePress(windowInputHandle(h), Qt::LeftButton, {}, onCard);
    QTest::mouseRelease(windowInputHandle(h), Qt::LeftButton, {}, onCard);
    EXPECT_TRUE(session.draft());
    EXPECT_EQ(h.document.selection(), selection);
}

TEST(CanvasWindowInput, PinchZoomsAboutThePointer)
{
    CanvasHarness h({});
    ASSERT_TRUE(showActive(h.view.get()));
    InputDriver input;
    const double before = h.document.camera().zoom;
    // 0.25 is the change in scale, not the new scale: a zoom of 1 would become 1.25.
    input.pinch(h.view.get(), QPointF(400, 300), 0.25);
    EXPECT_NEAR(h.document.camera().zoom, before * 1.25, 1e-9);
}

TEST(CanvasWindowInput, APressOnThePlacingHintPlacesNothing)
{
    InputMonitor::shared().resetClickCount();
    CanvasElement image = imageAt(-200, -80, 320, 240);
    CanvasHarness h({image});
    AnnotationSession& session = AnnotationSession::of(h.document);
    session.begin(std::nullopt);
    // Lets the view react to the new placing state, so that the hint can be found and is visible
    // below.
    QApplication::processEvents();
    ASSERT_TRUE(session.placing());
    auto* hint = h.view->findChild<AnnotationPlacingHint*>();
    ASSERT_TRUE(hint && hint->isVisible());
    const QString before = hint->text();
    const QPoint onHint = windowInputPoint(h, hint, QPoint(12, hint->height() / 2));
    QTest::mousePress(windowInputHandle(h), Qt::LeftButton, {}, onHint);
    QTest::mouseRelease(windowInputHandle(h), Qt::LeftButton, {}, onHint);
    QApplication::processEvents();
    // Had the press gone through to the image beneath, placing would have ended or a draft would
    // exist. The unchanged text shows that the hint did not react either.
    EXPECT_TRUE(session.placing());
    EXPECT_EQ(hint->text(), before);
    EXPECT_FALSE(session.draft());
}

TEST(CanvasWindowInput, ClosingAnAnnotationLeavesTheKeyboardWithTheCanvas)
{
    InputMonitor::shared().resetClickCount();
    CanvasElement image = imageAt(-200, -80, 320, 240);
    CanvasHarness h({image});
    // A text field before the canvas in the window, as the sidebar's filter.
    QWidget window;
    // The filter comes before the canvas on purpose: when a focused widget is hidden, Qt hands the
    // focus to another widget in the tab order, and this field is a candidate.
    auto* layout = new QHBoxLayout(&window);
    auto* filter = new QLineEdit(&window);
    layout->addWidget(filter);
    // The layout makes the window the parent of the view. The window is destroyed before the
    // harness, so without the guard below it would delete the view first and the harness would
    // delete it again. The guard also runs when an ASSERT leaves the test early.
    layout->addWidget(h.view.get());
    // The harness deletes the canvas itself.
    const auto detach = qScopeGuard([&] { h.view->setParent(nullptr); });
    window.resize(1000, 600);
    window.show();
    QApplication::processEvents();
    QWindow* handle = window.windowHandle();
    ASSERT_TRUE(handle);
    // Mapped only after the window is shown and events have run, because the layout has to place
    // the view before its position is known.
    const QPoint onImage = h.view->mapTo(&window, h.viewPoint(image.rect().center()));
    QTest::mouseDClick(handle, Qt::LeftButton, {}, onImage);
    AnnotationSession& session = AnnotationSession::of(h.document);
    ASSERT_TRUE(session.draft());
    auto* card = h.view->findChild<AnnotationFloatingNote*>();
    ASSERT_TRUE(card);
    card->editor()->setFocus();
    QApplication::processEvents();
    // Without the focus inside the card, closing it would have nothing to hand back and the checks
    // below would prove little.
    ASSERT_TRUE(card->isAncestorOf(QApplication::focusWidget()));
    session.close();
    QApplication::processEvents();
    EXPECT_NE(QApplication::focusWidget(), filter);
    // With no focus widget at all this fails too, since isAncestorOf is false for null.
    EXPECT_TRUE(QApplication::focusWidget() == h.view.get() || h.view->isAncestorOf(QApplication::focusWidget()));
    // The canvas's keys work at once: Delete removes the selected image.
    h.document.setSelection({image.id});
    // No click comes before the key, so it works only if closing the annotation left the focus in
    // the right place.
    QTest::keyClick(handle, Qt::Key_Delete);
    EXPECT_TRUE(h.document.elements().isEmpty());
}
