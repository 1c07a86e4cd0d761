// Content edits of notes, palettes, fonts, crops and link cards.

#include "editing_fixture.h"

#include "canvas_engine/canvas_element_rect.h"
#include "canvas_engine/canvas_spatial_index.h"
#include "elements/note_text_layout.h"
#include "values/link_preview_result.h"

namespace quorvel::testing {
namespace {

// The pointer is dereferenced unchecked, so the element has to be a note; the reference is good
// only while that element stays alive and unchanged.
const QString& textOf(const CanvasElement& element)
{
    return *element.kind.noteText();
}

// Counts the steps by undoing them all, so the document is left in its oldest state. A check made
// after the call therefore sees the elements as they were opened, and any look at the edited state
// has to come first.
int undoDepth(CanvasDocument& doc)
{
    int steps = 0;
    while (doc.canUndo()) {
        doc.undo();
        ++steps;
    }
    return steps;
}

TEST_F(EditingFixture, TypingWithinANoteEditIsOneStep)
{
    const CanvasElement note = noteAt("", {0, 0});
    CanvasDocument& doc = open({note});

    // From here until the matching end, updates to this note gather in one undo step instead of
    // making one each.
    doc.beginNoteEditing(note.id);
    for (const char* text : {"a", "ab", "abc"})
        doc.updateNote(note.id, QString(text), std::nullopt);
    doc.endNoteEditing(note.id);
    // Gathering affects only the history: each keystroke still commits, so three updates give
    // three commits. The count has to be read before expectOneStep, because its undo and redo
    // reach the committer too.
    EXPECT_EQ(committer.commits, 3);
    expectOneStep({note});

    // Opening again replaces the fixture's document and destroys the first one, so doc must not be
    // used below this line.
    CanvasDocument& plain = open({note});
    for (const char* text : {"a", "ab", "abc"})
        plain.updateNote(note.id, QString(text), std::nullopt);
    // Without a begin call each update is a step of its own. Counting also rewinds the document,
    // which is why the next line can compare it with the untouched note.
    EXPECT_EQ(undoDepth(plain), 3);
    EXPECT_EQ(plain.elements(), QList<CanvasElement>{note});
}

TEST_F(EditingFixture, NoteIsSizedByItsTextLayout)
{
    // The builder gives every note 120 x 60 whatever its text, so a size that matches the layout
    // afterwards can only come from the update.
    const CanvasElement note = noteAt("Short", {0, 0});
    CanvasDocument& doc = open({note});

    doc.updateNote(note.id, QString("A somewhat longer line of text\nand a second line"), std::nullopt);

    const CanvasElement& edited = doc.elements()[0];
    // The expected size is computed from the edited text and style, not written as numbers,
    // because text measurements depend on the fonts at hand. The unchanged position below shows
    // that the note grows from its top left corner.
    EXPECT_EQ(edited.size, NoteTextLayout::size(textOf(edited), edited.noteStyle));
    EXPECT_EQ(edited.position, note.position);
}

TEST_F(EditingFixture, FontSizeChangeScalesAnUnchangedWrapWidth)
{
    // An empty optional means a note without a wrap width, both in the starting state and in the
    // style handed to the update.
    struct Row {
        const char* name;
        std::optional<double> currentWrap;
        double newFontSize;
        std::optional<double> givenWrap;
        std::optional<double> expectedWrap;
    };
    // Scaling applies only when the font size changes and the given wrap equals the current one.
    // Going from 24 to 36 turns 200 into 200 * 36 / 24 = 300, while a given 250 is taken as a
    // deliberate new width and stays. In the last row the size remains 24, so 120 is stored as
    // given.
    const Row rows[] = {
        {"same wrap scales", 200, 36, 200, 300},
        {"new wrap is kept", 200, 36, 250, 250},
        {"wrap given without one before", std::nullopt, 36, 200, 200},
        {"wrap removed", 200, 36, std::nullopt, std::nullopt},
        {"same size keeps the given wrap", 200, 24, 120, 120},
    };
    for (const Row& row : rows) {
        CanvasElement note = noteAt("Wrapped words in a note", {0, 0});
        note.noteStyle.wrapWidth = row.currentWrap;
        CanvasDocument& doc = open({note});
        // Starting from the note's own style keeps every other style value equal, so the font size
        // and the wrap width are the only differences the update can react to.
        NoteStyle given = note.noteStyle;
        given.fontSize = row.newFontSize;
        given.wrapWidth = row.givenWrap;

        // No text is passed, so this is a pure style change.
        doc.updateNote(note.id, std::nullopt, given);

        const NoteStyle& style = doc.elements()[0].noteStyle;
        EXPECT_EQ(style.wrapWidth, row.expectedWrap) << row.name;
        EXPECT_EQ(style.fontSize, row.newFontSize) << row.name;
    }
}

TEST_F(EditingFixture, GrowingNotePushesItsNeighbourInTheSameStep)
{
    CanvasElement note = noteAt("Hi", {0, 0});
    // The real layout size replaces the builder's fixed one, since the neighbour is placed
    // relative to it. With a wrong width here the two might already overlap, or be too far apart
    // for the growth to matter.
    note.size = NoteTextLayout::size(textOf(note), note.noteStyle);
    // Only 32 units separate the two, far less than the new text adds to the width, so the grown
    // note must run into the palette.
    const CanvasElement neighbour = paletteAt({note.size.width() + 32, 0});
    CanvasDocument& doc = open({note, neighbour});

    doc.updateNote(note.id, QString("Hi there, this line is now much wider than before"), std::nullopt);

    const QList<CanvasElement> after = doc.elements();
    EXPECT_NE(after[1].position, neighbour.position);
    // The edited note holds its place and the neighbour gives way, not the other way round.
    EXPECT_EQ(after[0].position, note.position);
    const CanvasSpatialIndex index(after);
    // The note's own id is passed so that the index does not report the note as colliding with
    // itself.
    EXPECT_TRUE(index.collisions(canvasRectOf(after[0]), note.id).isEmpty());
    // Growth and push arrive in a single commit; two would mean the neighbour was moved by a
    // separate edit, which undo would then have to take back separately.
    EXPECT_EQ(committer.commits, 1);
    expectOneStep({note, neighbour});
}

TEST_F(EditingFixture, TextEditRebasesQuotedAnnotations)
{
    CanvasElement note = noteAt("abc world", {0, 0});
    ElementAnnotation quote;
    quote.id = QUuid::createUuid();
    quote.body = "Nice word";
    quote.anchor.target = "text";
    // The quote holds a start, a length, the quoted text and the text on either side. In "abc
    // world" the word begins at index 4 and is 5 characters long, with "abc " before it and
    // nothing after.
    quote.anchor.text = AnnotationTextQuote{4, 5, "world", "abc ", ""};
    note.annotations = {quote};
    CanvasDocument& doc = open({note});

    // Four characters, "xyz ", go in ahead of the quote, so its start moves from 4 to 8 and its
    // prefix is taken afresh from the new text.
    doc.updateNote(note.id, QString("xyz abc world"), std::nullopt);

    const CanvasElement& edited = doc.elements()[0];
    ASSERT_EQ(edited.annotations.size(), 1);
    ASSERT_TRUE(edited.annotations[0].anchor.text.has_value());
    EXPECT_EQ(edited.annotations[0].anchor.text->start, 8);
    EXPECT_EQ(edited.annotations[0].anchor.text->prefix, "xyz abc ");
    // Rebasing changes the anchor in place and keeps the annotation's identity.
    EXPECT_EQ(edited.annotations[0].id, quote.id);

    // An edit inside the quoted passage cannot carry it.
    doc.updateNote(note.id, QString("xyz abc wOrld"), std::nullopt);
    const AnnotationAnchor& lost = doc.elements()[0].annotations[0].anchor;
    // The annotation is not dropped. It is flagged in the extra values of its anchor and keeps its
    // last good position, 8, though the text there no longer matches.
    EXPECT_EQ(lost.extra.value("unresolved"), QJsonValue(true));
    EXPECT_EQ(lost.text->start, 8);
}

TEST_F(EditingFixture, AnotherEditClosesTheOpenNoteStepAndTypingOpensANewOne)
{
    const CanvasElement note = noteAt("One", {0, 0});
    // Far enough to the right that the growing note does not push it, so its position changes only
    // through the layout below.
    const CanvasElement other = paletteAt({600, 0});
    CanvasDocument& doc = open({note, other});
    doc.beginNoteEditing(note.id);
    doc.updateNote(note.id, QString("One two"), std::nullopt);

    CanvasElement moved = other;
    moved.position = QPointF(600, 320);
    // The layout edit lands in the note step that is still open and then closes it. The history
    // therefore holds two steps, not three: "One two" together with the move, and the later
    // typing.
    doc.commitLayout({{other.id, moved}}, {});
    // Typing after the layout closed the step still forms a step of its own.
    doc.updateNote(note.id, QString("One two three"), std::nullopt);
    doc.updateNote(note.id, QString("One two three four"), std::nullopt);
    // Ends the step that the typing after the layout opened, in which both later updates were
    // gathered.
    doc.endNoteEditing(note.id);

    // Takes back both later updates at once, which leaves the first typing and the moved palette
    // standing.
    doc.undo();
    EXPECT_EQ(textOf(doc.elements()[0]), "One two");
    EXPECT_EQ(doc.elements()[1].position, QPointF(600, 320));
    // This one reverts the move and the first typing together, as they share a step.
    doc.undo();
    EXPECT_EQ(doc.elements(), (QList<CanvasElement>{note, other}));
    EXPECT_FALSE(doc.canUndo());
    // Two redos replay the whole history, so the text ends at its last value.
    doc.redo();
    doc.redo();
    EXPECT_EQ(textOf(doc.elements()[0]), "One two three four");
}

TEST_F(EditingFixture, SwitchingNotesMakesOneStepPerNote)
{
    const CanvasElement first = noteAt("First", {0, 0});
    const CanvasElement second = noteAt("Second", {0, 400});
    CanvasDocument& doc = open({first, second});

    doc.beginNoteEditing(first.id);
    doc.updateNote(first.id, QString("First!"), std::nullopt);
    // Only one note can be open at a time. Beginning on the second closes the step of the first,
    // with no end call needed for it.
    doc.beginNoteEditing(second.id);
    doc.updateNote(second.id, QString("Second!"), std::nullopt);
    // If this late end closed the second note's step, "Second!!" would become a third step and the
    // checks below would fail.
    doc.endNoteEditing(first.id); // not the open one: nothing happens
    doc.updateNote(second.id, QString("Second!!"), std::nullopt);
    doc.endNoteEditing(second.id);

    // One undo covers both updates of the second note and leaves the first note's edit in place.
    doc.undo();
    EXPECT_EQ(textOf(doc.elements()[1]), "Second");
    EXPECT_EQ(textOf(doc.elements()[0]), "First!");
    doc.undo();
    EXPECT_EQ(textOf(doc.elements()[0]), "First");
    EXPECT_FALSE(doc.canUndo());
}

TEST_F(EditingFixture, PaletteEditsBetweenBeginAndEndAreOneStep)
{
    const CanvasElement palette = paletteAt({0, 0});
    // Copied before opening, to have the swatch ids at hand after the document's palette has
    // changed.
    const PaletteData original = *palette.kind.paletteData();
    CanvasDocument& doc = open({palette});

    doc.beginPaletteEditing(palette.id);
    // A name of nothing but spaces must not survive the edit: it becomes "Untitled palette" by the
    // time editing has ended.
    doc.updatePalette(palette.id, QString("   "), std::nullopt);
    // The list replaces the palette's swatches as a whole, so the builder's two become one. The
    // swatch keeps its id, while its alpha of 0.3 is raised to 1, as palette colours are stored
    // opaque.
    const QList<PaletteSwatch> recoloured {{original.swatches[0].id, Color{0.2, 0.4, 0.6, 0.3}}};
    doc.updatePalette(palette.id, std::nullopt, recoloured);
    // An empty list changes only the name.
    doc.updatePalette(palette.id, QString("  "), QList<PaletteSwatch>{});
    doc.endPaletteEditing(palette.id);

    const PaletteData* edited = doc.elements()[0].kind.paletteData();
    EXPECT_EQ(edited->name, "Untitled palette");
    // One swatch also shows that the later empty list did not clear the palette.
    ASSERT_EQ(edited->swatches.size(), 1);
    EXPECT_EQ(edited->swatches[0].id, original.swatches[0].id);
    EXPECT_EQ(edited->swatches[0].color, (Color{0.2, 0.4, 0.6, 1}));
    expectOneStep({palette});
}

TEST_F(EditingFixture, EndingAPaletteEditTrimsItsName)
{
    CanvasElement palette = paletteAt({0, 0});
    PaletteData data = *palette.kind.paletteData();
    // Set directly in the element's data, not through updatePalette, so the untrimmed name is in
    // place before any edit. Trimming removes line breaks and tabs as well as spaces, but only at
    // the ends.
    data.name = "\n Warm tones \t";
    palette.kind = CanvasElementKind::palette(data);
    CanvasDocument& doc = open({palette});

    doc.endPaletteEditing(palette.id); // no edit open: trimming is its own step

    EXPECT_EQ(doc.elements()[0].kind.paletteData()->name, "Warm tones");
    expectOneStep({palette});
}

TEST_F(EditingFixture, PaletteTypingAfterAnotherEditOpensANewStep)
{
    const CanvasElement palette = paletteAt({0, 0});
    const CanvasElement note = noteAt("n", {600, 0});
    CanvasDocument& doc = open({palette, note});
    doc.beginPaletteEditing(palette.id);
    doc.updatePalette(palette.id, QString("W"), std::nullopt);
    // As with notes, an edit of another kind joins the open step and then closes it: adding this
    // note and typing "W" are undone together.
    doc.add(CanvasElementKind::note("closes the step"));
    doc.updatePalette(palette.id, QString("Wa"), std::nullopt);
    doc.updatePalette(palette.id, QString("Warm"), std::nullopt);
    doc.endPaletteEditing(palette.id);

    doc.undo();
    EXPECT_EQ(doc.elements()[0].kind.paletteData()->name, "W");
    // Still three elements, because the added note belongs to the step before the one just undone.
    EXPECT_EQ(doc.elements().size(), 3);
    doc.undo();
    EXPECT_EQ(doc.elements(), (QList<CanvasElement>{palette, note}));
    EXPECT_FALSE(doc.canUndo());
}

TEST_F(EditingFixture, FontDataIsReplaced)
{
    const CanvasElement font = fontAt({0, 0});
    CanvasDocument& doc = open({font});
    // Family, style and file bytes all differ from the builder's Inter Regular, so a partial
    // replacement would not compare equal.
    const FontElementData lora = fontData("Lora", "Italic");

    doc.updateFont(font.id, lora);

    EXPECT_EQ(*doc.elements()[0].kind.fontData(), lora);
    // Unlike a note, a font card is not resized to fit its new content.
    EXPECT_EQ(doc.elements()[0].size, font.size);
    expectOneStep({font});
}

// No existing crop means the whole image is shown, and no requested crop means going back to the
// whole image. The expected rectangle is the element's frame before rotation, which turns it about
// its centre.
struct CropRow {
    const char* name;
    double rotation;
    std::optional<ImageCrop> existing;
    std::optional<ImageCrop> requested;
    QRectF expected;
    std::optional<ImageCrop> expectedCrop;
};

// In the rotated row the left half has its centre 50 left of the image centre (100, 75). A quarter
// turn carries that offset to 50 above, so the new centre is (100, 25) and a 100 x 150 frame
// starts at (50, -50). In the reset row 200 points show the 200 pixels of the left half, one point
// per pixel, so the whole image returns at 400 x 300.
TEST(CropTest, CroppedElementCoversTheRegionWhereItIsShown)
{
    // 400 x 300 pixels shown at 200 x 150.
    const CropRow rows[] = {
        {"left half", 0, std::nullopt, ImageCrop{0, 0, 0.5, 1}, {0, 0, 100, 150}, ImageCrop{0, 0, 0.5, 1}},
        {"left half rotated", 90, std::nullopt, ImageCrop{0, 0, 0.5, 1}, {50, -50, 100, 150}, ImageCrop{0, 0, 0.5, 1}},
        {"bottom right quarter", 0, std::nullopt, ImageCrop{0.5, 0.5, 0.5, 0.5}, {100, 75, 100, 75}, ImageCrop{0.5, 0.5, 0.5, 0.5}},
        // From the left half, shown at 200 x 150, back to the whole image.
        {"reset", 0, ImageCrop{0, 0, 0.5, 1}, std::nullopt, {0, 0, 400, 300}, std::nullopt},
        {"snaps to whole pixels", 0, std::nullopt, ImageCrop{0.0012, 0, 0.5, 1}, {0, 0, 100, 150}, ImageCrop{0, 0, 0.5, 1}},
    };
    for (const CropRow& row : rows) {
        CanvasElement image = imageAt({0, 0}, {200, 150}, {400, 300});
        image.rotation = row.rotation;
        // The asset is edited as a copy and wrapped in a new kind, so the crop is in place before
        // the element reaches the code under test.
        CanvasImageAsset asset = *image.kind.imageAsset();
        asset.crop = row.existing;
        image.kind = CanvasElementKind::image(asset);

        // Edges snap to whole pixels: in the last row 0.0012 * 400 = 0.48 becomes 0 and 0.5012 *
        // 400 = 200.48 becomes 200, which is exactly the left half.
        const std::optional<CanvasElement> cropped = CanvasDocument::croppedElement(image, row.requested);

        // Stops here on an empty result, because the lines below dereference it.
        ASSERT_TRUE(cropped.has_value()) << row.name;
        // Positions are compared with a tolerance since the rotated row may carry rounding from
        // the turn; sizes need none.
        EXPECT_NEAR(cropped->position.x(), row.expected.x(), 1e-9) << row.name;
        EXPECT_NEAR(cropped->position.y(), row.expected.y(), 1e-9) << row.name;
        EXPECT_DOUBLE_EQ(cropped->size.width(), row.expected.width()) << row.name;
        EXPECT_DOUBLE_EQ(cropped->size.height(), row.expected.height()) << row.name;
        EXPECT_EQ(cropped->kind.imageAsset()->crop, row.expectedCrop) << row.name;
        EXPECT_EQ(cropped->kind.imageAsset()->id, asset.id) << row.name;
        EXPECT_EQ(cropped->rotation, row.rotation) << row.name;
    }
}

// Three outcomes are told apart: a changed element, the same element returned when the request
// agrees with the current crop, and no element when the request is invalid or would change nothing
// that can be seen.
TEST(CropTest, CropsThatChangeNothingVisibleAreRefused)
{
    CanvasElement image = imageAt({0, 0}, {200, 150}, {400, 300});
    // Crops that snap to the whole image agree with having none.
    EXPECT_EQ(CanvasDocument::croppedElement(image, ImageCrop{0, 0, 1, 1}), image);
    // On 400 pixels the edges fall at 0.00016 and 400.00012, which round to 0 and 400. The right
    // edge lies slightly past 1 and is still accepted.
    EXPECT_EQ(CanvasDocument::croppedElement(image, ImageCrop{0.0000004, 0, 0.9999999, 1}), image);
    EXPECT_FALSE(CanvasDocument::croppedElement(image, ImageCrop{0, 0, 0, 1})); // invalid
    EXPECT_EQ(CanvasDocument::croppedElement(image, std::nullopt), image);

    // The image is only half a pixel wide, so no crop of it can hold a whole pixel column.
    CanvasImageAsset tiny = sizedImageAsset({0.5, 300});
    EXPECT_FALSE(CanvasDocument::croppedElement(makeElement(CanvasElementKind::image(tiny), {0, 0}, {10, 10}),
                                                ImageCrop{0, 0, 0.5, 1}));
    // An element that is not an image has nothing to crop.
    EXPECT_FALSE(CanvasDocument::croppedElement(noteAt("n", {0, 0}), ImageCrop{0, 0, 0.5, 1}));

    CanvasImageAsset cropped = *image.kind.imageAsset();
    cropped.crop = ImageCrop{0, 0, 0.5, 1};
    image.kind = CanvasElementKind::image(cropped);
    // Asking for the very crop that is already stored hands the element back unchanged, not an
    // empty result.
    EXPECT_EQ(CanvasDocument::croppedElement(image, ImageCrop{0, 0, 0.5, 1}), image);
    // Another crop value over the same pixels: nothing visible would change.
    cropped.crop = ImageCrop{0.0001, 0, 0.5, 1};
    image.kind = CanvasElementKind::image(cropped);
    // The stored left edge, 0.0001 * 400 = 0.04, rounds to pixel 0, just like the requested one.
    // The values differ but the pixels agree, so the stored crop is not rewritten.
    EXPECT_FALSE(CanvasDocument::croppedElement(image, ImageCrop{0, 0, 0.5, 1}));
}

TEST_F(EditingFixture, SettingACropIsOneStep)
{
    const CanvasElement image = imageAt({0, 0}, {200, 150}, {400, 300});
    CanvasDocument& doc = open({image});

    EXPECT_TRUE(doc.setImageCrop(image.id, ImageCrop{0, 0, 0.5, 1}));
    // The return value tells whether anything changed. The repeated crop must add no step either,
    // which expectOneStep confirms below.
    EXPECT_FALSE(doc.setImageCrop(image.id, ImageCrop{0, 0, 0.5, 1}));
    EXPECT_EQ(doc.elements()[0].size, QSizeF(100, 150));
    expectOneStep({image});
}

TEST_F(EditingFixture, FetchedLinkPreviewIsNoStepAndSurvivesRedo)
{
    CanvasDocument& doc = open();
    const QUrl url("https://example.com/article");
    const QUuid id = doc.addLink(url, QPointF(0, 0));
    // Adding the link has already committed, so the counter starts over to measure the preview
    // update alone.
    committer.commits = 0;

    LinkPreviewResult preview;
    preview.title = "An article";
    preview.siteName = "Example";
    preview.imageData = QByteArray("png");
    // The last argument makes a card Failed only when no preview comes with it; here there is one,
    // so the card becomes Ready.
    doc.updateLink(id, url, preview, true);

    const LinkCardData* card = findElement(doc, id)->kind.linkData();
    EXPECT_EQ(card->title, "An article");
    EXPECT_EQ(card->siteName, "Example");
    EXPECT_FALSE(card->subtitle.has_value());
    EXPECT_EQ(card->imageData, QByteArray("png"));
    EXPECT_EQ(card->state, LinkPreviewState::Ready);
    // The preview is committed like any change to the board, though it leaves no step in the
    // history.
    EXPECT_EQ(committer.commits, 1);

    // Still the one step of adding the card; redo brings the preview back.
    doc.undo();
    EXPECT_TRUE(doc.elements().isEmpty());
    EXPECT_FALSE(doc.canUndo());
    doc.redo();
    // Redo has to bring back the card with its fetched title, not the bare card as it was first
    // added. Otherwise undoing and redoing would lose the preview.
    EXPECT_EQ(findElement(doc, id)->kind.linkData()->title, "An article");
}

TEST_F(EditingFixture, LinkStateWithoutPreview)
{
    const CanvasElement link = linkAt("https://example.com/a", {0, 0});
    CanvasDocument& doc = open({link});
    // The same address as the card's. Each update names the address it was fetched for, and only a
    // match is applied.
    const QUrl url("https://example.com/a");

    // No preview and a false flag count as finished without a result: the card is Ready and keeps
    // the host name as its title.
    doc.updateLink(link.id, url, std::nullopt, false);
    EXPECT_EQ(doc.elements()[0].kind.linkData()->state, LinkPreviewState::Ready);
    EXPECT_EQ(doc.elements()[0].kind.linkData()->title, "example.com");

    doc.updateLink(link.id, url, std::nullopt, true);
    EXPECT_EQ(doc.elements()[0].kind.linkData()->state, LinkPreviewState::Failed);

    doc.setLinkPreviewState(link.id, url, LinkPreviewState::Loading);
    EXPECT_EQ(doc.elements()[0].kind.linkData()->state, LinkPreviewState::Loading);
    // Three state changes have gone through by now and none can be undone.
    EXPECT_FALSE(doc.canUndo());

    // A card whose address changed meanwhile is left alone.
    doc.updateLink(link.id, QUrl("https://example.com/b"), std::nullopt, true);
    // The true flag would have made the card Failed, so Loading proves that the result for the
    // other address was ignored.
    EXPECT_EQ(doc.elements()[0].kind.linkData()->state, LinkPreviewState::Loading);
}

} // namespace
} // namespace quorvel::testing
