// The annotation layer on a real canvas: placing with the keyboard and the
// pointer, the floating note, pins, removal and undo, and the placing hint
// that leaves the rest of the canvas clickable.

#include "canvas_view_fixture.h"

#include "annotations/annotation_session.h"
#include "annotations/annotation_text_layout.h"
#include "ui/app/annotation_body_editor.h"
#include "ui/canvas/annotation_floating_note.h"
#include "ui/canvas/annotation_group_list.h"
#include "ui/canvas/annotation_overlay.h"
#include "ui/canvas/annotation_placing_hint.h"
#include "ui/controls/quorvel_tooltip_controller.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <QClipboard>
#include <QApplication>
#include <QAction>
#include <QLabel>
#include <QPushButton>

namespace quorvel::testing {
namespace {

// Drives the annotation layer with key and mouse events on a canvas view, then checks the
// session's draft, the floating note, the pins and the document. The usual path is: the A key or
// session().begin() starts placing, a click or drag makes a draft, the note's editor fills its
// body, and Ctrl+Return writes it to the element's annotations. The accessors return references
// into the view's overlay, so they are good for as long as the harness lives. Pins are read after
// paint(), which brings them up to date with the document and camera.
struct AnnotationCanvas : CanvasHarness {
    explicit AnnotationCanvas(QList<CanvasElement> elements) : CanvasHarness(std::move(elements)) {}
    AnnotationOverlay& overlay() const { return *view->annotationOverlay(); }
    AnnotationSession& session() const { return overlay().session(); }
    AnnotationFloatingNote& note() const { return *overlay().floatingNote(); }
    // Press and release land on the same spot, so the gesture has no drag distance and makes a
    // point, not a region.
    void click(QPoint p, Qt::KeyboardModifiers mods = {})
    {
        press(p, mods);
        QTest::mouseRelease(view.get(), Qt::LeftButton, mods, p);
    }
    // Renders at once instead of waiting for a scheduled update, so the next line of a test can
    // rely on the result.
    void paint() { view->render(); }
};

// The image is centred on the canvas origin, which keeps fractions easy to convert: 0.05 of the
// width is 10 units, and a region x of 0.75 lies 50 units right of the centre.
CanvasElement centredImage()
{
    return imageAt(-100, -75, 200, 150);
}

// Does nothing unless QUORVEL_SHOTS names a folder. The result of save() is not checked, so a
// missing folder does not fail a test.
void saveScreenshot(QWidget& widget, const char* name)
{
    // Kept outside the repository, for looking at by hand.
    if (const QByteArray folder = qgetenv("QUORVEL_SHOTS"); !folder.isEmpty())
        widget.grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name) + ".png");
}

TEST(AnnotationOverlay, PlaceWriteSaveOpenDeleteUndo)
{
    const CanvasElement image = centredImage();
    AnnotationCanvas h({ image });
    QTest::keyClick(h.view.get(), Qt::Key_A);
    ASSERT_TRUE(h.session().placing());
    EXPECT_TRUE(h.overlay().hint()->isVisible());
    EXPECT_EQ(h.overlay().hint()->text(), AnnotationPlacingHint::kInstructions);
    h.paint();
    saveScreenshot(*h.view, "annotation-placing");

    h.click(h.viewPoint(image.rect().center()));
    ASSERT_TRUE(h.session().draft());
    // Copied by value, because the draft it comes from is gone once the note is saved.
    const AnnotationAnchor anchor = h.session().draft()->value.anchor;
    EXPECT_EQ(anchor.target, QStringLiteral("image"));
    // Regions are fractions of the element's size. The centre of the 200 by 150 image is 0.5 in
    // both directions, and zero width and height mean a point.
    EXPECT_EQ(anchor.region, (AnnotationRegion { 0.5, 0.5, 0, 0 }));
    EXPECT_EQ(h.document.selection(), QSet { image.id });
    ASSERT_TRUE(h.note().isVisible());
    EXPECT_TRUE(h.note().editor()->isVisible());
    // An empty body cannot be saved; the first typed text enables the button.
    EXPECT_FALSE(h.note().saveButton()->isEnabled());

    QTest::keyClicks(h.note().editor(), QStringLiteral("Warm light"));
    EXPECT_TRUE(h.note().saveButton()->isEnabled());
    saveScreenshot(*h.view, "annotation-editing");
    QTest::keyClick(h.note().editor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(h.session().draft());
    ASSERT_EQ(find(h.document, image.id)->annotations.size(), 1);
    // A copy, so that its id can still be compared after the annotation is deleted and brought
    // back.
    const ElementAnnotation saved = find(h.document, image.id)->annotations.first();
    EXPECT_EQ(saved.body, QStringLiteral("Warm light"));

    h.paint();
    ASSERT_EQ(h.overlay().pins().size(), 1);
    // Pin rectangles are in view coordinates, ready to be clicked. For a point on an image the pin
    // is centred on that point.
    const QPoint pin = h.overlay().pins().first().rect.center().toPoint();
    EXPECT_EQ(pin, h.viewPoint(image.rect().center()));
    h.click(pin);
    ASSERT_TRUE(h.session().draft());
    // Clicking a pin also gives the session a draft, but one for reading; `editing` is what tells
    // the two states apart.
    EXPECT_FALSE(h.session().draft()->editing);
    EXPECT_EQ(h.note().bodyLabel()->text(), QStringLiteral("Warm light"));
    h.paint();
    saveScreenshot(*h.view, "annotation-reading");

    h.view->setFocus();
    // Delete takes away the open annotation and not the image that placing had selected: find()
    // must still return the element on the next line. Undo then restores the same annotation, id
    // included, rather than a new one with equal text.
    QTest::keyClick(h.view.get(), Qt::Key_Delete);
    EXPECT_TRUE(find(h.document, image.id)->annotations.isEmpty());
    EXPECT_FALSE(h.session().draft());
    QTest::keyClick(h.view.get(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(find(h.document, image.id)->annotations.size(), 1);
    EXPECT_EQ(find(h.document, image.id)->annotations.first().id, saved.id);
}

TEST(AnnotationOverlay, AHugePasteStopsAtTheLimitWithItsNotice)
{
    const CanvasElement image = centredImage();
    AnnotationCanvas h({ image });
    QTest::keyClick(h.view.get(), Qt::Key_A);
    h.click(h.viewPoint(image.rect().center()));
    ASSERT_TRUE(h.note().editor()->isVisible());
    EXPECT_FALSE(h.note().oversizeLabel()->isVisible());

    // The clipboard takes ownership of the mime data, so the test must not delete it.
    auto* data = new QMimeData;
    data->setText(QString(1 << 20, QLatin1Char('x')));
    QApplication::clipboard()->setMimeData(data);
    h.note().editor()->paste();
    // Of 1,048,576 pasted characters the first 8192 fit. Each "x" is one byte in UTF-8, so this is
    // exactly the 8 KiB the notice speaks of.
    EXPECT_EQ(h.session().draft()->value.body.size(), 8192);
    EXPECT_TRUE(h.note().oversizeLabel()->isVisible());
    EXPECT_EQ(h.note().oversizeLabel()->text(), QStringLiteral("Keep notes under 8 KiB."));
    EXPECT_TRUE(h.note().saveButton()->isEnabled()) << "a body at the limit is saved";
    h.paint();
    saveScreenshot(*h.view, "annotation-cut-paste");

    // Deleting gives the notice up.
    QTest::keyClick(h.note().editor(), Qt::Key_Backspace);
    EXPECT_FALSE(h.note().oversizeLabel()->isVisible());
}

TEST(AnnotationOverlay, TheReadingNoteShowsEveryLineOfItsBody)
{
    const CanvasElement image = centredImage();
    // The bodies stress line measuring in different ways: right-to-left letters with a direction
    // override beside Latin text, a sentence long enough to wrap, and a single word.
    const QStringList bodies{
        QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD \u202E\u0645\u0631\u062D\u0628\u0627 abc 123"),
        QStringLiteral("Warm light across the whole wall in the late afternoon"),
        QStringLiteral("short"),
    };
    for (const QString& body : bodies) {
        AnnotationCanvas h({ image });
        QTest::keyClick(h.view.get(), Qt::Key_A);
        h.click(h.viewPoint(image.rect().center()));
        // Inserts the body in one step as text, without sending it key by key.
        h.note().editor()->insertPlainText(body);
        QTest::keyClick(h.note().editor(), Qt::Key_Return, Qt::ControlModifier);
        h.paint();
        ASSERT_EQ(h.overlay().pins().size(), 1);
        h.click(h.overlay().pins().first().rect.center().toPoint());
        ASSERT_TRUE(h.session().draft());
        ASSERT_FALSE(h.session().draft()->editing);
        QLabel* label = h.note().bodyLabel();
        ASSERT_EQ(label->text(), body);
        // Pending layout work has to run first, or the width and heights compared below could be
        // those from before the note was laid out.
        QApplication::processEvents();
        // The label needs no more height at its drawn width than the
        // area that shows it.
        EXPECT_LE(label->heightForWidth(label->width()), h.note().bodyViewport()->height()) << body.toStdString();
        saveScreenshot(*h.view, "annotation-reading-bidi");
    }
}

TEST(AnnotationOverlay, HintLeavesTheCanvasClickable)
{
    const CanvasElement image = centredImage();
    AnnotationCanvas h({ image });
    QTest::keyClick(h.view.get(), Qt::Key_A);
    // A miss reports an error but does not end placing, so the user can simply try another point.
    // The hint shows the error in place of its instructions.
    h.click(QPoint(700, 500)); // empty canvas
    EXPECT_EQ(h.session().error(), QStringLiteral("Choose a point on an element."));
    EXPECT_TRUE(h.session().placing());
    EXPECT_EQ(h.overlay().hint()->text(), QStringLiteral("Choose a point on an element."));
    h.paint();
    saveScreenshot(*h.view, "annotation-hint-error");

    h.session().setPlacing(false); // as the tool bar's select tool does
    EXPECT_TRUE(h.overlay().hint()->isVisible()); // the error stays shown
    // The hint must stay narrower than the canvas, since a bar across the full width would take
    // clicks meant for the elements beside it.
    EXPECT_LT(h.overlay().hint()->width(), 600);
    h.click(h.viewPoint(image.rect().center()));
    EXPECT_EQ(h.document.selection(), QSet { image.id }); // the canvas still selects
    EXPECT_FALSE(h.session().draft());
    // With placing already off, Cancel still has work to do: it clears the error, and with nothing
    // left to show the hint hides.
    QTest::mouseClick(h.overlay().hint()->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(h.session().error());
    EXPECT_FALSE(h.overlay().hint()->isVisible());
}

TEST(AnnotationOverlay, ClicksAndDragsAroundFivePoints)
{
    const CanvasElement image = centredImage();
    // The limit is on straight-line distance, and exactly five still counts as a click: (3, 4) is
    // 5 long and gives a point, while (4, 4) is about 5.66 and gives a region.
    const struct {
        QPoint delta;
        bool region;
    } cases[] = { { { 3, 4 }, false }, { { 4, 4 }, true }, { { 0, 0 }, false } };
    for (const auto& c : cases) {
        AnnotationCanvas h({ image });
        h.session().begin(std::nullopt);
        const QPoint from = h.viewPoint(image.rect().center());
        h.drag(from, from + c.delta, 2);
        ASSERT_TRUE(h.session().draft());
        EXPECT_EQ(!h.session().draft()->value.anchor.region.isPoint(), c.region) << c.delta.x();
    }
}

TEST(AnnotationOverlay, KeyboardPlacementOnTheSelection)
{
    const CanvasElement image = centredImage();
    AnnotationCanvas h({ image });
    // With an element selected, A lets the keys alone place the point; no pointer event is sent in
    // this test.
    h.document.setSelection({ image.id });
    QTest::keyClick(h.view.get(), Qt::Key_A);
    QTest::keyClick(h.view.get(), Qt::Key_Right, Qt::ShiftModifier); // x 0.6
    QTest::keyClick(h.view.get(), Qt::Key_Return, Qt::ShiftModifier);
    ASSERT_TRUE(h.session().draft());
    // Compared with a tolerance because 0.6 has no exact binary form and may be reached by adding
    // steps.
    EXPECT_NEAR(h.session().draft()->value.anchor.region.x, 0.6, 1e-9);
    // Shift with Return places the annotation and stays ready for the next one.
    EXPECT_TRUE(h.session().keepPlacing());
}

TEST(AnnotationOverlay, ASaveWhileLeasedKeepsTheDraft)
{
    const CanvasElement image = centredImage();
    AnnotationCanvas h({ image });
    // The lock stops changes to the document, not the session: placing and typing go on as usual,
    // and the refusal comes at the save. The draft then survives with its text, so nothing typed
    // is lost and the save can be repeated.
    h.document.setReferenceMutationLocked(true);
    h.session().begin(std::nullopt);
    h.click(h.viewPoint(image.rect().center()));
    QTest::keyClicks(h.note().editor(), QStringLiteral("Kept"));
    QTest::keyClick(h.note().editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(h.session().draft());
    EXPECT_EQ(h.session().draft()->value.body, QStringLiteral("Kept"));
    EXPECT_TRUE(h.note().errorLabel()->isVisible());
    EXPECT_EQ(h.note().errorLabel()->text(),
        QStringLiteral("A reference operation is still running. Try again when it finishes."));
    EXPECT_TRUE(find(h.document, image.id)->annotations.isEmpty());
}

TEST(AnnotationOverlay, EditReattachAndDeleteFromTheCard)
{
    CanvasElement image = centredImage();
    ElementAnnotation stored;
    stored.id = QUuid::createUuid();
    stored.body = QStringLiteral("Stored");
    stored.author = QStringLiteral("ai");
    stored.anchor.region = AnnotationRegion { 0.25, 0.25, 0, 0 };
    // The annotation must be on the image before the harness is built, because the braced list
    // copies the element.
    image.annotations = { stored };
    AnnotationCanvas h({ image });
    h.session().open(stored, image.id);
    // The actions are picked by position in this test: 0 edits, 1 reattaches, 2 deletes. A new or
    // moved action means changing these indexes.
    const QList<QAction*> reading = h.note().actions();
    ASSERT_EQ(reading.size(), 3);
    EXPECT_EQ(reading[1]->text(), QStringLiteral("Reattach…"));

    reading[1]->trigger(); // Reattach…
    EXPECT_TRUE(h.session().placing());
    // Reattaching is limited to the element that owns the annotation, so a note cannot wander to
    // another one.
    EXPECT_EQ(h.session().restrictedOwner(), image.id);
    h.click(h.viewPoint(image.rect().center()));
    ASSERT_TRUE(h.session().draft());
    EXPECT_TRUE(h.session().draft()->editing);
    // The id is kept, so saving moves the stored annotation instead of adding a second.
    EXPECT_EQ(h.session().draft()->value.id, stored.id);
    QTest::keyClick(h.note().editor(), Qt::Key_Return, Qt::ControlModifier);
    const ElementAnnotation moved = find(h.document, image.id)->annotations.first();
    EXPECT_EQ(moved.anchor.region, (AnnotationRegion { 0.5, 0.5, 0, 0 }));
    EXPECT_EQ(moved.author, QStringLiteral("ai")); // the body is unchanged: still the tool's note

    h.session().open(moved, image.id);
    h.note().actions()[0]->trigger(); // Edit
    ASSERT_TRUE(h.session().draft()->editing);
    QTest::keyClicks(h.note().editor(), QStringLiteral(" too"));
    QTest::keyClick(h.note().editor(), Qt::Key_Return, Qt::ControlModifier);
    // A changed body drops the author mark, whereas the save above, which changed the anchor
    // alone, kept it.
    EXPECT_FALSE(find(h.document, image.id)->annotations.first().author); // rewritten by the user

    // Read from the document again, since `moved` still holds the body from before the edit.
    h.session().open(find(h.document, image.id)->annotations.first(), image.id);
    h.note().actions()[2]->trigger(); // Delete
    EXPECT_TRUE(find(h.document, image.id)->annotations.isEmpty());
    EXPECT_FALSE(h.note().isVisible());
}

TEST(AnnotationOverlay, ADragOverNoteTextQuotesItsWords)
{
    CanvasElement note = noteAt(-200, -80, 400, 160, 0, QStringLiteral("Warm light on the north wall"));
    note.noteStyle.wrapWidth.reset();
    AnnotationCanvas h({ note });
    // The same layout class is asked where the words stand, so the test does not depend on font
    // metrics.
    const auto layout = AnnotationTextLayout::note(*note.kind.noteText(), note.noteStyle, note.size.width());
    const QList<QRectF> words = layout->rects({ 0, 10 }); // "Warm light"
    ASSERT_EQ(words.size(), 1);
    // Word rectangles are relative to the note, so its position is added. Two units inside each
    // edge keep the drag clearly on the first and last letters.
    const QPointF from = note.position + QPointF(words[0].left() + 2, words[0].center().y());
    const QPointF to = note.position + QPointF(words[0].right() - 2, words[0].center().y());
    h.session().begin(std::nullopt);
    h.drag(h.viewPoint(from), h.viewPoint(to), 4);
    ASSERT_TRUE(h.session().draft());
    const AnnotationAnchor anchor = h.session().draft()->value.anchor;
    // A drag across words yields a text anchor holding the quoted string, where a point on a
    // picture yields an "image" one.
    EXPECT_EQ(anchor.target, QStringLiteral("text"));
    ASSERT_TRUE(anchor.text);
    EXPECT_EQ(anchor.text->exact, QStringLiteral("Warm light"));
    h.paint();
    saveScreenshot(*h.view, "annotation-note-quote");
}

TEST(AnnotationOverlay, APinStandsBesideTheWordsItQuotesNeverOverThem)
{
    CanvasElement note = noteAt(-200, -80, 400, 160, 0, QStringLiteral("Warm light on the north wall"));
    note.noteStyle.wrapWidth.reset();
    AnnotationCanvas h({ note });
    const auto layout = AnnotationTextLayout::note(*note.kind.noteText(), note.noteStyle, note.size.width());
    // The pair is a start and an end, not a start and a length: 5 to 10 covers the five letters of
    // "light".
    const QList<QRectF> words = layout->rects({ 5, 10 }); // "light"
    ASSERT_EQ(words.size(), 1);
    h.session().begin(std::nullopt);
    h.drag(h.viewPoint(note.position + QPointF(words[0].left() + 2, words[0].center().y())),
        h.viewPoint(note.position + QPointF(words[0].right() - 2, words[0].center().y())), 4);
    ASSERT_TRUE(h.session().draft());
    QTest::keyClicks(h.note().editor(), QStringLiteral("Too cold"));
    QTest::keyClick(h.note().editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_FALSE(h.session().draft());
    ASSERT_EQ(find(h.document, note.id)->annotations.size(), 1);
    ASSERT_EQ(find(h.document, note.id)->annotations.first().anchor.target, QStringLiteral("text"));

    // The pin has to stay clear of the words when they are drawn larger or smaller, so its place
    // is checked again after each camera change and repaint.
    for (double zoom : { 1.0, 1.5, 0.5 }) {
        h.document.setCamera(CanvasCamera { QPointF(0, 0), zoom });
        h.paint();
        ASSERT_EQ(h.overlay().pins().size(), 1) << zoom;
        const QRectF pin = h.overlay().pins().first().rect;
        const QRectF quoted(h.viewPoint(note.position + words[0].topLeft()), h.viewPoint(note.position + words[0].bottomRight()));
        // Taken 4 points in on all sides, so that the outer margin of the pin's rectangle does not
        // count as covering text.
        const QRectF disc = pin.adjusted(4, 4, -4, -4);
        EXPECT_FALSE(disc.intersects(quoted)) << zoom;
        // Stricter than the check above: the disc must start at or beyond the note's right edge,
        // so it clears the whole note and not just the quoted word.
        EXPECT_GE(disc.left(), h.viewPoint(note.rect().topRight()).x()) << "no word of the note is covered at zoom " << zoom;
        // One point of slack allows for view points being rounded to whole numbers.
        EXPECT_NEAR(pin.center().y(), quoted.center().y(), 1.0) << "level with the quoted line at zoom " << zoom;
    }
    saveScreenshot(*h.view, "annotation-quote-pin");
    h.document.setCamera(CanvasCamera { QPointF(0, 0), 1 });
    // Repainted after the camera is reset, or the click would aim at where the pin stood at zoom
    // 0.5.
    h.paint();
    h.click(h.overlay().pins().first().rect.center().toPoint());
    ASSERT_TRUE(h.session().draft());
    EXPECT_EQ(h.session().draft()->value.body, QStringLiteral("Too cold"));
}

TEST(AnnotationOverlay, ANewDraftNoteLeavesTheOtherPinsInSight)
{
    CanvasElement image = centredImage();
    ElementAnnotation existing;
    existing.id = QUuid::createUuid();
    existing.body = QStringLiteral("Already here");
    existing.anchor.region = AnnotationRegion { 0.75, 0.5, 0, 0 }; // right of the centre
    image.annotations.append(existing);
    AnnotationCanvas h({ image });
    h.paint();
    ASSERT_EQ(h.overlay().pins().size(), 1);
    // Taken before the draft exists, so it is surely the rectangle of the stored annotation's pin.
    const QRectF pin = h.overlay().pins().first().rect;

    h.session().begin(std::nullopt);
    h.click(h.viewPoint(image.rect().center()));
    ASSERT_TRUE(h.session().draft());
    h.paint();
    ASSERT_TRUE(h.note().isVisible());
    EXPECT_FALSE(QRectF(h.note().geometry()).intersects(pin)) << "the draft's note covers the pin beside it";
    // Dodging the pin must not push the note out of the view.
    EXPECT_TRUE(h.view->rect().contains(h.note().geometry()));
    saveScreenshot(*h.view, "annotation-draft-beside-pin");
}

TEST(AnnotationPlacingHint, KeepsClearOfThePanelsOverTheCanvas)
{
    struct Case {
        const char* where;
        double centreX;
        QList<QRectF> panels;
        QPoint origin;
    };
    // The hint is 400 wide and centred on the given x: centre 500 gives a left edge of 300 and a
    // right edge of 700, at y 64.
    const QSize hint(400, 40);
    // A gap of 12 is kept from a panel. With one starting at x 640, the hint moves left to 640 -
    // 12 - 400 = 228. With one starting at 300, that would give -112, off the canvas, so the hint
    // keeps x 100 and drops below the panel's bottom edge: 150 + 12 = 162.
    const Case cases[] = {
        { "nothing in the way", 500, {}, QPoint(300, 64) },
        { "a panel elsewhere", 500, { QRectF(760, 300, 220, 120) }, QPoint(300, 64) },
        { "beside a panel at the top right", 500, { QRectF(640, 50, 300, 110) }, QPoint(228, 64) },
        { "below a panel with no room beside it", 300, { QRectF(300, 50, 280, 100) }, QPoint(100, 162) },
    };
    for (const Case& c : cases) {
        const QPoint origin = AnnotationPlacingHint::placement(hint, c.centreX, c.panels);
        EXPECT_EQ(origin, c.origin) << c.where;
        // Checked apart from the expected origin, so a wrong number in a row cannot approve an
        // overlap.
        for (const QRectF& panel : c.panels)
            EXPECT_FALSE(QRectF(origin, QSizeF(hint)).intersects(panel)) << c.where;
    }
}

TEST(AnnotationOverlay, CountedPinsOpenTheirList)
{
    CanvasElement image = centredImage();
    for (int i = 0; i < 2; ++i) {
        ElementAnnotation a;
        a.id = QUuid::createUuid();
        a.body = QStringLiteral("Close note %1").arg(i);
        a.anchor.region = AnnotationRegion { 0.5 + i * 0.05, 0.5, 0, 0 }; // 10 points apart
        image.annotations.append(a);
    }
    ElementAnnotation far;
    far.id = QUuid::createUuid();
    far.body = QStringLiteral("Far");
    far.anchor.region = AnnotationRegion { 0.05, 0.05, 0, 0 };
    image.annotations.append(far);
    AnnotationCanvas h({ image });
    h.paint();
    // Three annotations make two pins: the close pair share one, and the far one stands alone.
    ASSERT_EQ(h.overlay().pins().size(), 2);
    // Which of the two comes first is not assumed; the pin is found by the size of its group.
    const AnnotationOverlay::Pin counted = h.overlay().pins().first().group.size() == 2 ? h.overlay().pins()[0]
                                                                                         : h.overlay().pins()[1];
    ASSERT_EQ(counted.group.size(), 2);
    saveScreenshot(*h.view, "annotation-pins");
    // The pin explains itself in the application's tooltip.
    auto clock = std::make_shared<ManualClock>();
    // The tooltip controller is shared by the whole process. A manual clock lets the test pass the
    // hover delay without waiting.
    QuorvelTooltipController::shared().setClock(clock);
    const QPointF pinCentre = counted.rect.center();
    // A move with no button held is a plain hover, not part of a drag.
    QMouseEvent hover(QEvent::MouseMove, pinCentre, h.view->mapToGlobal(pinCentre), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(h.view.get(), &hover);
    clock->advance(QuorvelTooltipController::kColdDelay);
    QApplication::processEvents();
    EXPECT_EQ(QuorvelTooltipController::shared().shownContent(), QuorvelTooltipContent(QStringLiteral("2 annotations")));
    // Put back for later tests. The check above is an EXPECT and not an ASSERT, so these lines run
    // even when it fails.
    QuorvelTooltipController::shared().cancel();
    QuorvelTooltipController::shared().setClock(Clock::system());

    h.click(counted.rect.center().toPoint());
    ASSERT_TRUE(h.overlay().groupList());
    EXPECT_EQ(h.overlay().groupList()->size(), QSize(260, 128));
    EXPECT_FALSE(h.session().draft()); // a counted pin only lists
    const auto rows = h.overlay().groupList()->findChildren<QPushButton*>();
    ASSERT_EQ(rows.size(), 2);
    // The second row opens the second annotation of the pair, so the list keeps the order in which
    // they were added.
    rows[1]->click();
    ASSERT_TRUE(h.session().draft());
    EXPECT_EQ(h.session().draft()->value.body, QStringLiteral("Close note 1"));

    // Placing mode leaves pins to placement.
    h.session().close();
    h.session().begin(std::nullopt);
    h.paint();
    h.click(h.overlay().pins().last().rect.center().toPoint());
    ASSERT_TRUE(h.session().draft());
    EXPECT_TRUE(h.session().draft()->editing); // a new draft, not an opened pin
}

} // namespace
} // namespace quorvel::testing
