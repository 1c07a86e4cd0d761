// Adding, duplicating, deleting, selecting, resizing and committing layouts.

#include "editing_fixture.h"

#include "canvas_engine/canvas_element_rect.h"
#include "canvas_engine/canvas_spatial_index.h"
#include "document/coordinate_transform.h"
#include "elements/note_text_layout.h"
#include "values/canvas_imported_content.h"

namespace quorvel::testing {
namespace {

using Corner = CanvasDocument::ResizeCorner;

// No element comes closer than the grid gap to another.
void expectNoCollisions(const QList<CanvasElement>& elements)
{
    // The index covers every element, including the one being asked about, so each query passes
    // that element's own id to leave it out.
    const CanvasSpatialIndex index(elements);
    for (const CanvasElement& element : elements)
        EXPECT_TRUE(index.collisions(canvasRectOf(element), element.id).isEmpty()) << "collision near " << element.position.x() << "," << element.position.y();
}

TEST_F(EditingFixture, AddedPaletteStartsAtTheSnappedCameraPoint)
{
    CanvasDocument& doc = open();
    CanvasCamera camera;
    // Neither coordinate lies on the 16-unit grid. 100 / 16 = 6.25 rounds to 6, giving 96, and 7 /
    // 16 rounds to 0, so the top left corner lands at (96, 0).
    camera.position = QPointF(100, 7);
    doc.setCamera(camera);

    const QUuid id = doc.add(CanvasElementKind::palette(PaletteData::make("P", {Color{1, 0, 0, 1}})));

    const CanvasElement* palette = findElement(doc, id);
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->position, QPointF(96, 0));
    EXPECT_EQ(palette->size, QSizeF(208, 176));
    EXPECT_EQ(palette->zIndex, 1);
    EXPECT_EQ(doc.selection(), QSet<QUuid>{id});
    // The helper ends with a redo, so the palette is on the board again when the next element is
    // added above it.
    expectOneStep({});

    // Each new element stacks above the last one.
    const QUuid second = doc.add(CanvasElementKind::note("Next"));
    EXPECT_EQ(findElement(doc, second)->zIndex, 2);
}

TEST_F(EditingFixture, AddedElementsTakeTheirKindsExtent)
{
    struct Row {
        const char* name;
        CanvasElementKind kind;
        QSizeF extent;
    };
    // Videos are scaled so that the longer side is 384: 1920 x 1080 gives 384 * 1080 / 1920 = 216
    // for the height, and 10 x 1000 gives a width of 3.84, with no lower limit applied to it. The
    // image comes out at 256 wide. Links depend on the site, and a palette's size does not depend
    // on its swatches.
    const Row rows[] = {
        {"video-site link", CanvasElementKind::link(LinkCardData::forURL(QUrl("https://www.youtube.com/watch?v=dQw4w9WgXcQ"))), {480, 326}},
        {"other link", CanvasElementKind::link(LinkCardData::forURL(QUrl("https://example.com/"))), {320, 224}},
        {"wide video", CanvasElementKind::video(videoAsset({1920, 1080})), {384, 216}},
        {"tall video", CanvasElementKind::video(videoAsset({10, 1000})), {3.84, 384}},
        {"image", CanvasElementKind::image(sizedImageAsset({4000, 3000})), {256, 192}},
        {"font", CanvasElementKind::font(fontData("Inter")), {360, 260}},
        {"palette", CanvasElementKind::palette(PaletteData::make("P", {})), {208, 176}},
        {"note", CanvasElementKind::note("Hello"), NoteTextLayout::size("Hello", NoteStyle())},
    };
    for (const Row& row : rows) {
        // A fresh board for each row keeps earlier elements from affecting the new one.
        CanvasDocument& doc = open();
        const CanvasElement* element = findElement(doc, doc.add(row.kind));
        ASSERT_NE(element, nullptr) << row.name;
        EXPECT_DOUBLE_EQ(element->size.width(), row.extent.width()) << row.name;
        EXPECT_DOUBLE_EQ(element->size.height(), row.extent.height()) << row.name;
        EXPECT_EQ(element->kind, row.kind) << row.name;
        EXPECT_EQ(element->noteStyle, NoteStyle()) << row.name;
    }
}

TEST_F(EditingFixture, AddingAVideoWithoutAUsablePixelSizeDoesNothing)
{
    struct Row {
        const char* name;
        QSizeF pixels;
    };
    // No usable scale comes out of these sizes. In the last row 384 / 1e-320 exceeds the range of
    // a double and becomes infinite, although the side itself is above zero.
    const Row rows[] = {
        {"no pixels", {0, 0}},
        {"negative sides", {-1920, -1080}},
        {"infinite side", {qInf(), 1080}},
        {"not a number", {qQNaN(), 1080}},
        {"a side too small to scale", {1e-320, 0}},
    };
    for (const Row& row : rows) {
        const CanvasElement existing = paletteAt({0, 0});
        CanvasDocument& doc = open({existing});
        doc.setSelection({existing.id});
        // Recorded so that a refused element can be shown not to use up a place in the stacking
        // order.
        const qint64 nextZ = doc.nextZ();

        // An id is returned even though nothing is added, so a caller has to look it up to learn
        // whether the element exists.
        const QUuid id = doc.add(CanvasElementKind::video(videoAsset(row.pixels)));

        EXPECT_EQ(findElement(doc, id), nullptr) << row.name;
        EXPECT_EQ(doc.elements(), QList<CanvasElement>{existing}) << row.name;
        EXPECT_EQ(doc.selection(), QSet<QUuid>{existing.id}) << row.name;
        EXPECT_EQ(doc.nextZ(), nextZ) << row.name;
        EXPECT_EQ(committer.commits, 0) << row.name;
        EXPECT_FALSE(doc.canUndo()) << row.name;
    }
    // One side without pixels still scales by the other, as the extent rule says.
    CanvasDocument& doc = open();
    const CanvasElement* thin = findElement(doc, doc.add(CanvasElementKind::video(videoAsset({0, 100}))));
    ASSERT_NE(thin, nullptr);
    // The height sets the scale, 384 / 100 = 3.84. The width of 0 stays 0 under it and is raised
    // to 1.
    EXPECT_EQ(thin->size, QSizeF(1, 384));
}

TEST_F(EditingFixture, AddedElementIsPlacedClearOfTheBoard)
{
    CanvasDocument& doc = open({paletteAt({0, 0}, {300, 300}), paletteAt({-400, -50}, {300, 300})});

    const QUuid id = doc.add(CanvasElementKind::note("Crowded"));

    const CanvasElement* note = findElement(doc, id);
    ASSERT_NE(note, nullptr);
    // Placement moves in grid steps. For a negative multiple of 16 fmod gives -0.0, which still
    // equals 0.0, so the check holds on every side of the origin.
    EXPECT_EQ(std::fmod(note->position.x(), 16.0), 0.0);
    EXPECT_EQ(std::fmod(note->position.y(), 16.0), 0.0);
    expectNoCollisions(doc.elements());
}

TEST_F(EditingFixture, DuplicatesAreFreshCopiesPlacedAsOneBlock)
{
    // The z values 5 and 9 leave gaps on purpose: copies must continue from the highest one on the
    // board, not from their own originals.
    CanvasElement annotated = imageAt({0, 0}, {200, 150}, {400, 300}, 5);
    ElementAnnotation annotation;
    annotation.id = QUuid::createUuid();
    annotation.body = "Look here";
    annotated.annotations = {annotation};
    annotated.labels = {"hero"};
    const CanvasElement other = paletteAt({240, 0}, {208, 176}, 9);
    CanvasDocument& doc = open({annotated, other});
    doc.setSelection({annotated.id, other.id});

    doc.duplicateSelection();

    ASSERT_EQ(doc.elements().size(), 4);
    // Copies are appended after the originals in the same order, so A belongs to the image and B
    // to the palette.
    const CanvasElement& copyA = doc.elements()[2];
    const CanvasElement& copyB = doc.elements()[3];
    EXPECT_EQ(doc.selection(), (QSet<QUuid>{copyA.id, copyB.id}));
    EXPECT_NE(copyA.id, annotated.id);
    EXPECT_NE(copyB.id, other.id);
    ASSERT_EQ(copyA.annotations.size(), 1);
    // The annotation needs an id of its own too, or the original and its copy would share one.
    EXPECT_NE(copyA.annotations[0].id, annotation.id);
    EXPECT_EQ(copyA.annotations[0].body, annotation.body);
    EXPECT_EQ(copyA.kind, annotated.kind); // the asset is shared
    EXPECT_EQ(copyA.labels, annotated.labels);
    // The highest z before was 9, so the copies get 10 and 11 and keep their relative order above
    // everything else.
    EXPECT_EQ(copyA.zIndex, 10);
    EXPECT_EQ(copyB.zIndex, 11);
    // The block keeps its inner layout.
    EXPECT_EQ(copyB.position - copyA.position, other.position - annotated.position);
    expectNoCollisions(doc.elements());

    doc.undo();
    EXPECT_EQ(doc.elements(), (QList<CanvasElement>{annotated, other}));
    // The copies were selected and are gone after the undo, so no stale ids remain selected.
    EXPECT_TRUE(doc.selection().isEmpty());
}

TEST_F(EditingFixture, DeletingRemovesTheSelectionAndUndoRestoresItsPlace)
{
    const QList<CanvasElement> board {noteAt("a", {0, 0}), noteAt("b", {300, 0}), noteAt("c", {600, 0})};
    CanvasDocument& doc = open(board);
    // The second id matches no element and must simply be ignored.
    doc.setSelection({board[1].id, QUuid::createUuid()});

    doc.deleteSelection();

    EXPECT_EQ(idsOf(doc.elements()), (QList<QUuid>{board[0].id, board[2].id}));
    EXPECT_TRUE(doc.selection().isEmpty());
    // Lists compare in order, so undo has to put b back between a and c, not at the end.
    expectOneStep(board);
}

TEST_F(EditingFixture, ClickSelection)
{
    // No element has these ids. Selecting works on ids alone and does not look them up on the
    // board.
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    CanvasDocument& doc = open();

    doc.select(a, false);
    EXPECT_EQ(doc.selection(), QSet<QUuid>{a});
    doc.select(b, true);
    EXPECT_EQ(doc.selection(), (QSet<QUuid>{a, b}));
    // A plain click on a member keeps the multiple selection.
    doc.select(a, false);
    EXPECT_EQ(doc.selection(), (QSet<QUuid>{a, b}));
    // Command toggles.
    doc.select(a, true);
    EXPECT_EQ(doc.selection(), QSet<QUuid>{b});
    // Now a is not in the selection, so a plain click replaces the selection, unlike the plain
    // click on a member above.
    doc.select(a, false);
    EXPECT_EQ(doc.selection(), QSet<QUuid>{a});
    doc.clearSelection();
    EXPECT_TRUE(doc.selection().isEmpty());
    // Selection changes are not part of the history.
    EXPECT_FALSE(doc.canUndo());
}

TEST_F(EditingFixture, RubberBandSelectsInCanvasCoordinates)
{
    const CanvasElement inside = noteAt("in", {10, 10});
    const CanvasElement overlapping = paletteAt({40, -100}, {30, 120});
    const CanvasElement outside = paletteAt({60, 60}, {100, 100});
    CanvasDocument& doc = open({inside, overlapping, outside});
    CoordinateTransform transform;
    // The camera point appears at the middle of the viewport, so view point (400, 300) is canvas
    // (0, 0), and at zoom 2 a view distance counts half on the canvas.
    transform.camera.position = QPointF(0, 0);
    transform.camera.zoom = 2;
    transform.viewport = QSizeF(800, 600);

    // Maps to the canvas square from (0, 0) to (50, 50). The first note reaches beyond it to x =
    // 130 and is still selected, so touching the band is enough; the last palette starts at 60 and
    // is missed.
    doc.select(QRectF(400, 300, 100, 100), transform);

    EXPECT_EQ(doc.selection(), (QSet<QUuid>{inside.id, overlapping.id}));
    // This band lies around canvas (-200, -150), where there is nothing, and an empty result
    // replaces the earlier selection.
    doc.select(QRectF(0, 0, 10, 10), transform);
    EXPECT_TRUE(doc.selection().isEmpty());
}

struct ResizeRow {
    const char* name;
    CanvasElement element;
    // Pointer movement, right and down positive, whichever corner is dragged. A negative x
    // therefore widens an element held at its left side.
    QSizeF delta;
    Corner corner;
    QRectF expected;
};

TEST(ResizeTest, LiveResizeFollowsTheKindsRules)
{
    // Images and videos scale by the larger relative change: 40 / 400 = 0.1 loses to 90 / 300 =
    // 0.3, so 400 x 300 becomes 520 x 390. At the lower limit the scale is 80 / 300, which keeps
    // the proportions. The corner opposite the dragged one stays put: the palette ends at (208,
    // 176), so at 80 x 80 it starts at (128, 96). The other kinds change each side on its own.
    const ResizeRow rows[] = {
        {"image grows by the larger change", imageAt({0, 0}, {400, 300}, {800, 600}), {40, 90}, Corner::BottomRight, {0, 0, 520, 390}},
        {"tie goes to the horizontal change", imageAt({0, 0}, {400, 200}, {800, 400}), {40, -20}, Corner::BottomRight, {0, 0, 440, 220}},
        {"image stops at an 80-point side", imageAt({0, 0}, {400, 300}, {800, 600}), {1000, 1000}, Corner::TopLeft,
         {400 - 400 * (80.0 / 300), 300 - 80, 400 * (80.0 / 300), 80}},
        {"video from the top right", videoAt({0, 0}, {384, 216}), {-192, 0}, Corner::TopRight, {0, 108, 192, 108}},
        {"link stops at 240 x 220", linkAt("https://example.com", {0, 0}), {-500, -500}, Corner::BottomRight, {0, 0, 240, 220}},
        {"palette stops at 80 x 80", paletteAt({0, 0}), {500, 500}, Corner::TopLeft, {128, 96, 80, 80}},
        {"font grows from the bottom left", fontAt({100, 100}), {-40, 10}, Corner::BottomLeft, {60, 100, 400, 270}},
    };
    for (const ResizeRow& row : rows) {
        const CanvasElement resized = CanvasDocument::resizedElement(row.element, row.delta, row.corner);
        EXPECT_DOUBLE_EQ(resized.position.x(), row.expected.x()) << row.name;
        EXPECT_DOUBLE_EQ(resized.position.y(), row.expected.y()) << row.name;
        EXPECT_DOUBLE_EQ(resized.size.width(), row.expected.width()) << row.name;
        EXPECT_DOUBLE_EQ(resized.size.height(), row.expected.height()) << row.name;
        EXPECT_EQ(resized.kind, row.element.kind) << row.name;
        EXPECT_EQ(resized.id, row.element.id) << row.name;
    }
}

TEST(ResizeTest, SettlingSnapsToTheGrid)
{
    struct Row {
        const char* name;
        CanvasElement start;
        QRectF resized;
        QRectF expected;
    };
    // Positions and sizes round to the nearest multiple of 16, and a size never falls below 16.
    // For the image only the width is rounded, 203 to 208, and the height follows from the 2:1
    // shape as 104; rounding 101.5 by itself would give 96 and distort it.
    const Row rows[] = {
        {"image keeps its aspect", imageAt({0, 0}, {200, 100}, {400, 200}), {3, 9, 203, 101.5}, {0, 16, 208, 104}},
        {"palette", paletteAt({0, 0}), {0, 0, 101, 87}, {0, 0, 96, 80}},
        {"palette at least 16", paletteAt({0, 0}), {-7, 7, 5, 5}, {0, 0, 16, 16}},
        {"link", linkAt("https://example.com", {0, 0}), {25, -25, 250, 231}, {32, -32, 256, 224}},
    };
    for (const Row& row : rows) {
        CanvasElement resized = row.start;
        resized.position = row.resized.topLeft();
        resized.size = row.resized.size();
        // Takes the element from before the drag as well as the resized one, since a note settles
        // from its original style.
        const CanvasElement settled = CanvasDocument::settledResize(resized, row.start);
        EXPECT_DOUBLE_EQ(settled.position.x(), row.expected.x()) << row.name;
        EXPECT_DOUBLE_EQ(settled.position.y(), row.expected.y()) << row.name;
        EXPECT_DOUBLE_EQ(settled.size.width(), row.expected.width()) << row.name;
        EXPECT_DOUBLE_EQ(settled.size.height(), row.expected.height()) << row.name;
    }
}

TEST(ResizeTest, NoteReflowsItsTextInsteadOfFollowingThePointer)
{
    CanvasElement note = noteAt("The quick brown fox jumps over the lazy dog", {0, 0});
    // The drag is measured from the size the text really takes, not from the builder's fixed one.
    note.size = NoteTextLayout::size(*note.kind.noteText(), note.noteStyle);

    const CanvasElement resized = CanvasDocument::resizedElement(note, QSizeF(-200, 40), Corner::BottomRight);
    // The size the pointer asks for, with the width held at 8 or more. It only serves to pick a
    // style; the note then takes the size its text needs in that style, which need not equal the
    // target.
    const QSizeF target(std::max(note.size.width() - 200, 8.0), note.size.height() + 40);
    const NoteStyle style = NoteTextLayout::styleForResizing(*note.kind.noteText(), note.noteStyle, target);
    EXPECT_EQ(resized.noteStyle, style);
    EXPECT_EQ(resized.size, NoteTextLayout::size(*note.kind.noteText(), style));

    // Settling starts again from the style the drag began with.
    const CanvasElement settled = CanvasDocument::settledResize(resized, note);
    // The target here is the size reached by the drag, but the style is the original one. Using
    // the drag's style instead would apply the resize twice.
    const NoteStyle settledStyle = NoteTextLayout::styleForResizing(*note.kind.noteText(), note.noteStyle, resized.size);
    EXPECT_EQ(settled.noteStyle, settledStyle);
    EXPECT_EQ(settled.size, NoteTextLayout::size(*note.kind.noteText(), settledStyle));
}

TEST_F(EditingFixture, LayoutTakesOnlyRectanglesAndRestylesResizedNotes)
{
    const CanvasElement note = noteAt("Some words to lay out", {0, 0});
    const CanvasElement palette = paletteAt({400, 0});
    CanvasDocument& doc = open({note, palette});

    CanvasElement movedPalette = palette;
    movedPalette.position = QPointF(400, 64);
    movedPalette.zIndex = 99;                          // ignored
    movedPalette.kind = CanvasElementKind::note("x"); // ignored
    CanvasElement resizedNote = note;
    // This size only marks the note as resized. The stored size is worked out from the style
    // below, so 150 x 200 does not appear in the result.
    resizedNote.size = QSizeF(150, 200);
    NoteStyle shown;
    shown.fontSize = 31;
    shown.wrapWidth = 150;

    // The first map holds the elements as laid out, the second the styles in which resized notes
    // were shown. Both changes go into one commit and one step.
    doc.commitLayout({{palette.id, movedPalette}, {note.id, resizedNote}}, {{note.id, shown}});

    const CanvasElement& newNote = doc.elements()[0];
    EXPECT_EQ(newNote.noteStyle, shown);
    EXPECT_EQ(newNote.size, NoteTextLayout::size(*note.kind.noteText(), shown));
    // Built from the original palette with just the new position, so the comparison fails if the z
    // value or kind from the layout slips through.
    CanvasElement expectedPalette = palette;
    expectedPalette.position = QPointF(400, 64);
    EXPECT_EQ(doc.elements()[1], expectedPalette);
    EXPECT_EQ(committer.commits, 1);
    expectOneStep({note, palette});
}

TEST_F(EditingFixture, LeasedBoardRevertsEditsAndKeepsNoStep)
{
    const CanvasElement note = noteAt("Mine", {0, 0});
    CanvasDocument& doc = open({note});
    // While the lock is set, edits run as usual but their changes to the elements are reverted.
    doc.setReferenceMutationLocked(true);

    const QUuid id = doc.add(CanvasElementKind::note("Lost"));

    EXPECT_EQ(findElement(doc, id), nullptr);
    // The revert covers the elements and not the selection, which still names the id that was
    // handed out.
    EXPECT_EQ(doc.selection(), QSet<QUuid>{id});
    EXPECT_EQ(doc.elements(), QList<CanvasElement>{note});
    EXPECT_FALSE(doc.canUndo());
    EXPECT_EQ(committer.commits, 0);

    // One id comes back for the one item, though nothing stays on the board, so the count of ids
    // does not prove an insertion.
    EXPECT_TRUE(doc.insertImported({CanvasImportedContent::note("Also lost")}, QPointF(0, 0)).size() == 1);
    EXPECT_EQ(doc.elements(), QList<CanvasElement>{note});
    EXPECT_FALSE(doc.canUndo()) << "a reverted insertion records no step";
}

TEST_F(EditingFixture, UndoAndRedoWaitWhileTheBoardIsLeased)
{
    const CanvasElement note = noteAt("Mine", {0, 0});
    CanvasDocument& doc = open({note});
    doc.updateNote(note.id, QString("Mine, edited"), std::nullopt);
    doc.updateNote(note.id, QString("Mine, edited twice"), std::nullopt);
    // Undoing one of two edits leaves a step in each direction, so both undo and redo have
    // something to lose under the lock.
    doc.undo();
    const QList<CanvasElement> edited = doc.elements();
    ASSERT_TRUE(doc.canUndo());
    ASSERT_TRUE(doc.canRedo());

    doc.setReferenceMutationLocked(true);
    doc.undo();
    EXPECT_EQ(doc.elements(), edited);
    EXPECT_TRUE(doc.canUndo()) << "undo consumed a step the lease reverted";
    doc.redo();
    EXPECT_EQ(doc.elements(), edited);
    EXPECT_TRUE(doc.canRedo()) << "redo consumed a step the lease reverted";
    // Two edits and one undo make three commits; the blocked undo and redo add none.
    EXPECT_EQ(committer.commits, 3);

    // After the lease the steps are still there to use.
    doc.setReferenceMutationLocked(false);
    // The step blocked earlier is used now, and the two redos after it reach the last edit, so
    // neither direction lost anything.
    doc.undo();
    EXPECT_EQ(*doc.elements()[0].kind.noteText(), "Mine");
    doc.redo();
    doc.redo();
    EXPECT_EQ(*doc.elements()[0].kind.noteText(), "Mine, edited twice");
}

} // namespace
} // namespace quorvel::testing
