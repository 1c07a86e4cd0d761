// Turning imported contents into elements, laying them out and placing them.

#include "editing_fixture.h"

#include "canvas_engine/canvas_element_rect.h"
#include "canvas_engine/canvas_spatial_index.h"
#include "elements/note_text_layout.h"
#include "values/canvas_imported_content.h"
#include "platform/uuid_text.h"

namespace quorvel::testing {
namespace {

using Content = CanvasImportedContent;

// Not a real image. Sizes are passed beside the bytes, so the tests need data that is not empty
// but never needs decoding.
QByteArray pixels()
{
    return QByteArray("encoded image");
}

// The index holds only the old board, so each new element is checked against that and not against
// the others added with it.
void expectClearOf(const QList<CanvasElement>& board, const QList<CanvasElement>& added)
{
    const CanvasSpatialIndex index(board);
    for (const CanvasElement& element : added)
        EXPECT_TRUE(index.collisions(canvasRectOf(element)).isEmpty()) << "too close at " << element.position.x() << "," << element.position.y();
}

// Copies the elements in the order of the ids, whatever their order in the document. A missing id
// fails the test and is left out, which shifts the entries after it.
QList<CanvasElement> elementsOf(const CanvasDocument& doc, const QList<QUuid>& ids)
{
    QList<CanvasElement> found;
    for (const QUuid& id : ids) {
        const CanvasElement* element = findElement(doc, id);
        EXPECT_NE(element, nullptr);
        if (element)
            found.append(*element);
    }
    return found;
}

TEST_F(EditingFixture, RefusedContentsChangeNothing)
{
    CanvasVideoAsset invalidVideo = videoAsset({0, 100});
    FontElementData invalidFont = fontData("Inter");
    invalidFont.family.clear();
    // Each entry is built to fail for one reason. The accepted counterparts are in the next test:
    // a note of 65,536 characters against 70,000 here, and a palette of 10 colours against 17.
    const QList<Content> refused {
        Content::note(" \n\t "),
        Content::note(QString(70000, 'a')),
        Content::palette(QList<Color>(17, Color{1, 0, 0, 1})),
        Content::palette({}),
        Content::image(pixels(), QSizeF(0, 100)),
        Content::image(QByteArray(), QSizeF(100, 100)),
        Content::namedImage(pixels(), QSizeF(qInf(), 100), "a.png"),
        Content::video(invalidVideo),
        Content::font(invalidFont),
        Content::link(QUrl("ftp://example.com/file")),
    };
    // The index of 7 makes the last check telling: the next element must get 8, which fails if a
    // refused content used up a number.
    const CanvasElement existing = noteAt("Here", {0, 0}, 7);
    CanvasDocument& doc = open({existing});
    // Insertion selects what it adds, so a selection is set to show that a refused call leaves it
    // alone.
    doc.setSelection({existing.id});

    EXPECT_TRUE(doc.insertImported(refused, QPointF(0, 0)).isEmpty());

    // Must come before the add below, which makes a commit of its own.
    expectNothing({existing});
    EXPECT_EQ(doc.selection(), QSet<QUuid>{existing.id});
    // No stacking index was handed out.
    EXPECT_EQ(findElement(doc, doc.add(CanvasElementKind::note("z")))->zIndex, 8);
}

TEST_F(EditingFixture, EachContentGetsItsKindAndExtent)
{
    struct Row {
        const char* name;
        Content content;
        QSizeF extent;
    };
    // Used twice, as the content and to measure the expected size, so the row does not depend on
    // font metrics.
    const QString longNote = QString(65536, 'a');
    // The large image shrinks to a width of 320, so 3000 becomes 240. The tiny one would be 0.16
    // high at that scale and is raised to 1. Videos are brought to a width of 384 in both
    // directions: 640 by 360 becomes 384 by 216. The palette widths fit 48 per colour with a
    // minimum of 208: 5 colours give 240, 10 give 480, and 3 would give 144.
    const Row rows[] = {
        {"note of 65,536 bytes", Content::note(longNote), NoteTextLayout::size(longNote, NoteStyle())},
        {"large image", Content::image(pixels(), {4000, 3000}), {320, 240}},
        {"small image keeps its size", Content::image(pixels(), {100, 50}), {100, 50}},
        {"tiny image at least a point", Content::image(pixels(), {1000, 0.5}), {320, 1}},
        {"video shrinks", Content::video(videoAsset({640, 360})), {384, 216}},
        {"video grows", Content::video(videoAsset({100, 100})), {384, 384}},
        {"3 colours", Content::palette(QList<Color>(3, Color{0, 0, 0, 1})), {208, 176}},
        {"5 colours", Content::palette(QList<Color>(5, Color{0, 0, 0, 1})), {240, 176}},
        {"9 colours", Content::palette(QList<Color>(9, Color{0, 0, 0, 1})), {432, 176}},
        {"10 colours", Content::palette(QList<Color>(10, Color{0, 0, 0, 1})), {480, 176}},
        {"font", Content::font(fontData("Inter")), {360, 260}},
        {"video-site link", Content::link(QUrl("https://youtu.be/dQw4w9WgXcQ")), {480, 326}},
        {"web link", Content::link(QUrl("https://example.com/a/b")), {320, 224}},
    };
    for (const Row& row : rows) {
        // A new empty board for each row keeps the results apart.
        CanvasDocument& doc = open();
        const QList<QUuid> ids = doc.insertImported({row.content}, QPointF(0, 0));
        ASSERT_EQ(ids.size(), 1) << row.name;
        const CanvasElement* element = findElement(doc, ids[0]);
        // The sizes come from scaling, so the comparison allows for rounding in the last digits.
        EXPECT_DOUBLE_EQ(element->size.width(), row.extent.width()) << row.name;
        EXPECT_DOUBLE_EQ(element->size.height(), row.extent.height()) << row.name;
        EXPECT_EQ(element->rotation, 0) << row.name;
        EXPECT_EQ(element->noteStyle, NoteStyle()) << row.name;
    }
}

TEST_F(EditingFixture, PalettesAndLinksAreNamed)
{
    CanvasDocument& doc = open();
    const QList<QUuid> ids = doc.insertImported(
        {Content::palette({Color{1, 0, 0, 1}}), Content::palette({Color{1, 0, 0, 1}, Color{0, 0, 1, 0.5}}),
         Content::link(QUrl("https://www.youtube.com/watch?v=dQw4w9WgXcQ")), Content::link(QUrl("https://example.com:8080/x"))},
        QPointF(0, 0));
    ASSERT_EQ(ids.size(), 4);

    // A single colour is named by its hex value, while several share a general name.
    EXPECT_EQ(findElement(doc, ids[0])->kind.paletteData()->name, "#FF0000");
    const PaletteData* pasted = findElement(doc, ids[1])->kind.paletteData();
    EXPECT_EQ(pasted->name, "Pasted palette");
    // The half-transparent blue went in with an alpha of 0.5 and must come out opaque.
    EXPECT_EQ(pasted->swatches[1].color, (Color{0, 0, 1, 1}));
    // A known video site gets its proper name and a placeholder title at once; the card starts in
    // the loading state.
    const LinkCardData* video = findElement(doc, ids[2])->kind.linkData();
    EXPECT_EQ(video->siteName, "YouTube");
    EXPECT_EQ(video->title, "YouTube video");
    EXPECT_EQ(video->state, LinkPreviewState::Loading);
    const LinkCardData* web = findElement(doc, ids[3])->kind.linkData();
    // The site name leaves out the port and the path, but the address keeps both, so the link
    // still opens the same page.
    EXPECT_EQ(web->siteName, "example.com");
    EXPECT_EQ(web->title, "example.com");
    EXPECT_EQ(web->url, QUrl("https://example.com:8080/x"));
}

TEST_F(EditingFixture, NamedImagesKeepTheirFileNameAndOrigin)
{
    CanvasPasteOrigin origin;
    origin.title = QString("Source page");
    CanvasDocument& doc = open();
    // The wrappers nest: the origin is added to a content that already carries a file name, and
    // neither may be lost.
    const QList<QUuid> ids = doc.insertImported(
        {Content::withOrigin(Content::namedImage(pixels(), {640, 480}, "photo.jpg"), origin)}, QPointF(0, 0));
    ASSERT_EQ(ids.size(), 1);
    const CanvasElement* image = findElement(doc, ids[0]);
    EXPECT_EQ(image->originalFilename, QString("photo.jpg"));
    EXPECT_EQ(image->pasteOrigin, origin);
    EXPECT_EQ(image->kind.imageAsset()->data, pixels());
    // The remaining checks make sure that insertion adds no crop, capture or labels that were not
    // supplied.
    EXPECT_FALSE(image->kind.imageAsset()->crop.has_value());
    EXPECT_FALSE(image->capture.has_value());
    EXPECT_TRUE(image->labels.isEmpty());
}

TEST_F(EditingFixture, ImportedImageAnnotationsPointAtTheNewAsset)
{
    ElementAnnotation onImage;
    onImage.id = QUuid::createUuid();
    onImage.body = "Sky";
    onImage.anchor.target = "image";
    onImage.anchor.source = QString("OLD-ASSET");
    // Copied from the first annotation, so both name the old asset and differ only in id and
    // target.
    ElementAnnotation onSurface = onImage;
    onSurface.id = QUuid::createUuid();
    onSurface.anchor.target = "surface";
    CanvasDocument& doc = open();

    const QList<QUuid> ids = doc.insertImported(
        {Content::withAnnotations(Content::image(pixels(), {64, 64}), {onImage, onSurface})}, QPointF(0, 0));

    ASSERT_EQ(ids.size(), 1);
    const CanvasElement* image = findElement(doc, ids[0]);
    ASSERT_EQ(image->annotations.size(), 2);
    // The annotations get new ids, so inserting the same content twice does not put one id on two
    // elements.
    EXPECT_NE(image->annotations[0].id, onImage.id);
    EXPECT_NE(image->annotations[1].id, onSurface.id);
    // The image gets a new asset id on insertion, so an annotation on the image must follow it.
    // The one on the surface keeps its source.
    EXPECT_EQ(image->annotations[0].anchor.source, uuidText(image->kind.imageAsset()->id));
    EXPECT_EQ(image->annotations[1].anchor.source, onSurface.anchor.source);
    EXPECT_EQ(image->annotations[0].body, "Sky");
}

TEST_F(EditingFixture, FontsOfOneFamilyBecomeOneElement)
{
    CanvasDocument& doc = open();
    const QList<QUuid> ids = doc.insertImported(
        {Content::note("a"), Content::font(fontData("Inter", "Regular")), Content::image(pixels(), {10, 10}),
         Content::font(fontData("Inter", "Bold"))},
        QPointF(0, 0));
    // Four contents give three elements. The bold face joins the regular one in the first font's
    // place, so the font is found at index 1 and the image after it.
    ASSERT_EQ(ids.size(), 3);
    const FontElementData* font = findElement(doc, ids[1])->kind.fontData();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->faces.size(), 2);
}

TEST_F(EditingFixture, SeveralContentsAreLaidOutInRowsOfFour)
{
    CanvasDocument& doc = open();
    QList<Content> images;
    for (int i = 0; i < 5; ++i)
        images.append(Content::image(pixels(), {100, 100}));

    const QList<QUuid> ids = doc.insertImported(images, QPointF(0, 0));

    // The numbers fit gaps of 32 and positions rounded to multiples of 16, with the block centred
    // on the point. Four images and three gaps are 496 wide, so the row starts at -248, which
    // rounds to -256; the second starts at -116 and lands on -112. The fifth image opens a new row
    // in the first column.
    const QList<QPointF> expected {{-256, -112}, {-112, -112}, {16, -112}, {144, -112}, {-256, 16}};
    ASSERT_EQ(ids.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(doc.elements()[i].position, expected[i]) << i;
    // The whole group is selected after insertion, and nothing else.
    EXPECT_EQ(doc.selection(), QSet<QUuid>(ids.cbegin(), ids.cend()));
    EXPECT_EQ(committer.commits, 1);
    expectOneStep({});
}

TEST_F(EditingFixture, InsertedGroupIsPlacedClearOfTheBoard)
{
    QList<CanvasElement> board;
    // Six columns, 140 wide and 160 apart, cover the point of insertion. The gaps of 20 between
    // them are too narrow for the new elements, so the block has to move away.
    for (int i = 0; i < 6; ++i)
        board.append(paletteAt({-400.0 + 160 * i, -300.0 + 90 * (i % 2)}, {140, 500}, i + 1));
    CanvasDocument& doc = open(board);

    const QList<QUuid> ids = doc.insertImported(
        {Content::image(pixels(), {300, 200}), Content::note("one"), Content::palette({Color{0, 1, 0, 1}})}, QPointF(0, 0));

    ASSERT_EQ(ids.size(), 3);
    // The order of the ids is the order of the contents, which the checks by index below rely on.
    const QList<CanvasElement> added = elementsOf(doc, ids);
    expectClearOf(board, added);
    // Stacked above everything, in order.
    EXPECT_EQ(added[0].zIndex, 7);
    EXPECT_EQ(added[2].zIndex, 9);
    // The block keeps its row layout.
    EXPECT_EQ(added[0].position.y(), added[1].position.y());
}

TEST_F(EditingFixture, PaletteBesideAnElementSitsToItsRight)
{
    const CanvasElement anchor = paletteAt({0, 0}, {300, 200});
    CanvasDocument& doc = open({anchor});

    const std::optional<QUuid> id = doc.addPalette({Color{0, 1, 0, 1}, Color{0, 0, 1, 1}}, anchor.id);

    ASSERT_TRUE(id.has_value());
    // The anchor ends at 300. A gap of 32 gives 332, which fits 336 after rounding to a multiple
    // of 16; the top edges line up.
    EXPECT_EQ(findElement(doc, *id)->position, QPointF(336, 0));
    EXPECT_EQ(doc.selection(), QSet<QUuid>{*id});
}

TEST_F(EditingFixture, LinkThatCannotBeAddedReturnsAnUnusedId)
{
    CanvasDocument& doc = open();
    const QUuid atInfinity = doc.addLink(QUrl("https://example.com"), QPointF(qQNaN(), 0));
    const QUuid notWeb = doc.addLink(QUrl("mailto:someone@example.com"), QPointF(0, 0));
    // The id is not null even though nothing was added, so a caller cannot tell from it alone and
    // has to look the element up.
    EXPECT_FALSE(atInfinity.isNull());
    EXPECT_NE(atInfinity, notWeb);
    expectNothing({});

    // The same address at a finite point is added, which shows that the position caused the first
    // refusal.
    const QUuid added = doc.addLink(QUrl("https://example.com"), QPointF(0, 0));
    EXPECT_NE(findElement(doc, added), nullptr);
}

TEST_F(EditingFixture, CapturedFrameGoesBesideItsVideo)
{
    const CanvasElement video = videoAt({0, 0}, {384, 216});
    // Runs once without a view and once with a view that holds the whole frame; both must choose
    // the same cell.
    for (const std::optional<QRectF>& visible : {std::optional<QRectF>(), std::optional<QRectF>(QRectF(-100, -100, 1200, 800))}) {
        CanvasDocument& doc = open({video});
        const auto id = doc.addCapturedFrame(pixels(), QSizeF(1920, 1080), video.id, visible);
        ASSERT_TRUE(id.has_value());
        const CanvasElement* frame = findElement(doc, *id);
        // The frame is scaled from 1920 by 1080 to 320 by 180. It starts 32 to the right of the
        // video's edge at 384. Centring it on the video would give a top of 18, which fits 16
        // after rounding.
        EXPECT_EQ(frame->rect(), QRectF(416, 16, 320, 180));
        // Scaling affects only the element; the asset keeps the full pixel size.
        EXPECT_EQ(frame->kind.imageAsset()->pixelSize, QSizeF(1920, 1080));
        EXPECT_EQ(doc.selection(), QSet<QUuid>{*id});
    }
}

TEST_F(EditingFixture, CapturedFramePrefersFreeCellsInView)
{
    const CanvasElement video = videoAt({0, 0}, {384, 216});
    // Takes the preferred cell (ring 0).
    const CanvasElement blocker = paletteAt({416, 16}, {320, 180});
    // Ring 1 in search order starts at row -1: (64, -192) touches the
    // video, then (416, -192) is free but out of view.
    const QRectF view(0, -50, 2000, 1000);

    CanvasDocument& doc = open({video, blocker});
    const auto inView = doc.addCapturedFrame(pixels(), QSizeF(1920, 1080), video.id, view);
    ASSERT_TRUE(inView.has_value());
    const QRectF chosen = findElement(doc, *inView)->rect();
    EXPECT_TRUE(view.contains(chosen));
    // Ring 1, row -1 lies out of view, so the first cell in view is (768, 16).
    EXPECT_EQ(chosen, QRectF(768, 16, 320, 180));

    // The same board without a view: the cell above the blocker is now allowed and comes earlier
    // in the search than the one to the right.
    CanvasDocument& unbounded = open({video, blocker});
    const auto anywhere = unbounded.addCapturedFrame(pixels(), QSizeF(1920, 1080), video.id, std::nullopt);
    ASSERT_TRUE(anywhere.has_value());
    EXPECT_EQ(findElement(unbounded, *anywhere)->rect(), QRectF(416, -192, 320, 180));
}

TEST_F(EditingFixture, CapturedFrameWalksDownAFullNeighbourhood)
{
    const CanvasElement video = videoAt({0, 0}, {384, 216});
    // One wide, tall wall covers every ring cell around the video.
    const CanvasElement wall = paletteAt({-3000, -2000}, {8000, 3200});
    CanvasDocument& doc = open({wall, video});

    const auto id = doc.addCapturedFrame(pixels(), QSizeF(1920, 1080), video.id, std::nullopt);

    ASSERT_TRUE(id.has_value());
    const CanvasElement* frame = findElement(doc, *id);
    // With no free ring cell, the frame keeps its preferred column and goes below the wall, which
    // ends at 1200, with a gap of 32.
    EXPECT_EQ(frame->position, QPointF(416, 1232));
}

TEST_F(EditingFixture, InsertionDuringANoteEditClosesItsStep)
{
    const CanvasElement note = noteAt("Draft", {0, 0});
    CanvasDocument& doc = open({note});
    doc.beginNoteEditing(note.id);
    doc.updateNote(note.id, QString("Draft 2"), std::nullopt);
    const QList<CanvasElement> typed = doc.elements();

    // The paste arrives while the note edit is still open. It joins the step that holds "Draft 2"
    // and closes it, so later typing starts another.
    const QList<QUuid> ids = doc.insertImported({Content::note("Pasted")}, QPointF(600, 0));
    ASSERT_EQ(ids.size(), 1);
    // Typing goes on after the insertion closed the note edit's step.
    doc.updateNote(note.id, QString("Draft 3"), std::nullopt);
    doc.endNoteEditing(note.id);

    // There are two steps in all. This undo takes back only "Draft 3" and leaves the pasted note;
    // the next removes the paste and "Draft 2" together.
    doc.undo();
    EXPECT_EQ(*doc.elements()[0].kind.noteText(), "Draft 2");
    EXPECT_EQ(doc.elements().size(), 2);
    doc.undo();
    EXPECT_EQ(doc.elements(), QList<CanvasElement>{note});
    EXPECT_FALSE(doc.canUndo());
}

TEST_F(EditingFixture, InsertionKeepsTheHistoryBounded)
{
    CanvasDocument& doc = open();
    doc.add(CanvasElementKind::note("first"));
    const QList<CanvasElement> afterFirst = doc.elements();
    // Adds 99 notes to the first, which fills the history with exactly 100 steps.
    for (int i = 1; i < 100; ++i)
        doc.add(CanvasElementKind::note(QString::number(i)));

    // The 101st step drops the first one.
    doc.insertImported({Content::note("101st")}, QPointF(0, 0));
    // A hundred undos use up the whole history. They stop at the board with the first note on it,
    // because the step that added that note is gone.
    for (int i = 0; i < 100; ++i)
        doc.undo();
    EXPECT_FALSE(doc.canUndo());
    EXPECT_EQ(doc.elements(), afterFirst);

    ASSERT_TRUE(doc.canRedo());
    // The undone steps can still be redone at this point; inserting something new must discard
    // them.
    doc.insertImported({Content::note("new branch")}, QPointF(0, 0));
    EXPECT_FALSE(doc.canRedo());
}

} // namespace
} // namespace quorvel::testing
