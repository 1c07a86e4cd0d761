// Every editing operation is one commit and one undo step; a call that would
// change nothing makes neither.

#include "editing_fixture.h"

#include "elements/note_text_layout.h"
#include "values/canvas_imported_content.h"
#include "values/link_preview_result.h"

#include <functional>

namespace quorvel::testing {
namespace {

// The size comes from measuring this text in the note's own style, so the cases that send the same
// text back start from a note whose size already fits it.
CanvasElement measuredNote(const QString& text, QPointF position)
{
    CanvasElement note = noteAt(text, position);
    note.size = NoteTextLayout::size(text, note.noteStyle);
    return note;
}

// A board with six kinds of element, spaced apart. The test hands the same instance to open() and
// to the edit, so an id read from it names an element that is in the document.
struct Board {
    CanvasElement note = measuredNote("Hello", {0, 0});
    CanvasElement palette = paletteAt({400, 0});
    CanvasElement image = imageAt({0, 400}, {200, 150}, {400, 300});
    CanvasElement font = fontAt({400, 400});
    CanvasElement video = videoAt({1000, 0}, {384, 216});
    CanvasElement link = linkAt("https://example.com/page", {1000, 400});

    // Returns copies in a fixed order. The board keeps its starting values after an edit, which
    // lets a case send an element back exactly as it was.
    QList<CanvasElement> all() const { return {note, palette, image, font, video, link}; }
};

// The name becomes part of the test's name, so apart from spaces it may hold only letters, digits
// and underscores, and it must be unique within its table. The edit may carry expectations of its
// own about return values.
struct EditCase {
    const char* name;
    std::function<void(CanvasDocument&, const Board&)> edit;
};

class OneStepTest : public EditingFixture, public ::testing::WithParamInterface<EditCase> {};

TEST_P(OneStepTest, IsOneCommitAndOneUndoStep)
{
    const Board board;
    CanvasDocument& doc = open(board.all());
    // Duplicate and delete act on the selection, so they need one here. Two elements are selected
    // to show that an edit of several elements still makes a single step.
    doc.setSelection({board.note.id, board.image.id});
    const QList<CanvasElement> before = doc.elements();

    GetParam().edit(doc, board);

    EXPECT_NE(doc.elements(), before);
    // The count is exact: deleting the selected note and image must commit once, not once for each
    // element.
    EXPECT_EQ(committer.commits, 1);
    expectOneStep(before);
}

// Each edit must differ from the board's starting values, or the comparison with the earlier
// elements fails. A new case needs no setup beyond the board and the selection of note and image.
const EditCase oneStepCases[] = {
    {"add", [](CanvasDocument& d, const Board&) { d.add(CanvasElementKind::note("New")); }},
    {"duplicate", [](CanvasDocument& d, const Board&) { d.duplicateSelection(); }},
    {"delete", [](CanvasDocument& d, const Board&) { d.deleteSelection(); }},
    {"layout", [](CanvasDocument& d, const Board& b) {
         // The copy keeps the palette's id and moves it from (400, 0) to (400, 48). The id is
         // given twice, as the key and inside the element, and both must name the same element.
         CanvasElement moved = b.palette;
         moved.position = QPointF(400, 48);
         d.commitLayout({{moved.id, moved}}, {});
     }},
    {"note text", [](CanvasDocument& d, const Board& b) { d.updateNote(b.note.id, QString("Hello there"), std::nullopt); }},
    {"note style", [](CanvasDocument& d, const Board& b) {
         // Only the style is passed; the text argument is empty, so this covers a change of font
         // size without new text.
         NoteStyle style;
         style.fontSize = 30;
         d.updateNote(b.note.id, std::nullopt, style);
     }},
    {"palette name", [](CanvasDocument& d, const Board& b) { d.updatePalette(b.palette.id, QString("Warm"), std::nullopt); }},
    {"font", [](CanvasDocument& d, const Board& b) { d.updateFont(b.font.id, fontData("Lora")); }},
    {"crop", [](CanvasDocument& d, const Board& b) { d.setImageCrop(b.image.id, ImageCrop{0, 0, 0.5, 1}); }},
    {"insert", [](CanvasDocument& d, const Board&) {
         // Two contents go in with one call and must share one commit and one undo step.
         d.insertImported({CanvasImportedContent::note("a"), CanvasImportedContent::palette({Color{1, 0, 0, 1}})},
                          QPointF(0, 0));
     }},
    {"link", [](CanvasDocument& d, const Board&) { d.addLink(QUrl("https://example.org"), QPointF(0, 0)); }},
    {"palette beside", [](CanvasDocument& d, const Board& b) { d.addPalette({Color{0, 1, 0, 1}}, b.image.id); }},
    {"captured frame", [](CanvasDocument& d, const Board& b) {
         // The bytes are plain text and the pixel size is passed separately, so this case holds
         // only while the call takes frame data without decoding it.
         d.addCapturedFrame(QByteArray("frame"), QSizeF(1920, 1080), b.video.id, std::nullopt);
     }},
};

INSTANTIATE_TEST_SUITE_P(Editing, OneStepTest, ::testing::ValuesIn(oneStepCases),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "note text" becomes "note_text".
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

class NoChangeTest : public EditingFixture, public ::testing::WithParamInterface<EditCase> {};

TEST_P(NoChangeTest, MakesNoCommitAndNoStep)
{
    const Board board;
    CanvasDocument& doc = open(board.all());
    // Unlike the one-step test, nothing is selected before the edit; the two "empty selection"
    // cases depend on that.
    const QList<CanvasElement> before = doc.elements();

    GetParam().edit(doc, board);

    expectNothing(before);
}

// A font size of zero is the only fault. The case using it also passes the new text "Changed", so
// a bad style must stop the valid text from being applied too.
NoteStyle invalidStyle()
{
    NoteStyle style;
    style.fontSize = 0;
    return style;
}

// The calls here name no target, an unknown one or one of the wrong kind, or pass values that are
// invalid or already in place. Where a case checks the return value, the caller must also learn
// that nothing happened.
const EditCase noChangeCases[] = {
    {"duplicate empty selection", [](CanvasDocument& d, const Board&) { d.duplicateSelection(); }},
    {"delete empty selection", [](CanvasDocument& d, const Board&) { d.deleteSelection(); }},
    {"delete unknown ids", [](CanvasDocument& d, const Board&) {
         // The selection is set to an id that is not on the board, so checking for an empty
         // selection would not be enough to pass.
         d.setSelection({QUuid::createUuid()});
         d.deleteSelection();
     }},
    {"duplicate unknown ids", [](CanvasDocument& d, const Board&) {
         d.setSelection({QUuid::createUuid()});
         d.duplicateSelection();
     }},
    {"layout same rectangles", [](CanvasDocument& d, const Board& b) { d.commitLayout({{b.palette.id, b.palette}}, {}); }},
    {"layout unknown id", [](CanvasDocument& d, const Board& b) {
         // A valid palette at a new place, wrong only in its id. Layout must ignore it rather than
         // add it to the board.
         CanvasElement stranger = b.palette;
         stranger.id = QUuid::createUuid();
         stranger.position = QPointF(900, 900);
         d.commitLayout({{stranger.id, stranger}}, {});
     }},
    {"note unknown id", [](CanvasDocument& d, const Board&) { d.updateNote(QUuid::createUuid(), QString("x"), std::nullopt); }},
    {"note same text", [](CanvasDocument& d, const Board& b) { d.updateNote(b.note.id, QString("Hello"), std::nullopt); }},
    {"note on palette", [](CanvasDocument& d, const Board& b) { d.updateNote(b.palette.id, QString("x"), std::nullopt); }},
    {"note invalid style", [](CanvasDocument& d, const Board& b) { d.updateNote(b.note.id, QString("Changed"), invalidStyle()); }},
    {"palette on note", [](CanvasDocument& d, const Board& b) { d.updatePalette(b.note.id, QString("x"), std::nullopt); }},
    {"palette same name", [](CanvasDocument& d, const Board& b) { d.updatePalette(b.palette.id, QString("Palette"), QList<PaletteSwatch>{}); }},
    {"palette end clean name", [](CanvasDocument& d, const Board& b) {
         // The editing session is opened and closed with no new name in between, and closing it
         // must not record an empty step.
         d.beginPaletteEditing(b.palette.id);
         d.endPaletteEditing(b.palette.id);
     }},
    {"font invalid data", [](CanvasDocument& d, const Board& b) {
         // Only the family is cleared, so the refusal can come from nothing else in the data.
         FontElementData data = fontData("Lora");
         data.family.clear();
         d.updateFont(b.font.id, data);
     }},
    {"font same data", [](CanvasDocument& d, const Board& b) { d.updateFont(b.font.id, *b.font.kind.fontData()); }},
    {"font on image", [](CanvasDocument& d, const Board& b) { d.updateFont(b.image.id, fontData("Lora")); }},
    {"crop invalid", [](CanvasDocument& d, const Board& b) { EXPECT_FALSE(d.setImageCrop(b.image.id, ImageCrop{0.5, 0, 0.6, 1})); }},
    {"crop whole image", [](CanvasDocument& d, const Board& b) { EXPECT_FALSE(d.setImageCrop(b.image.id, ImageCrop{0, 0, 1, 1})); }},
    {"crop reset uncropped", [](CanvasDocument& d, const Board& b) { EXPECT_FALSE(d.setImageCrop(b.image.id, std::nullopt)); }},
    {"crop on video", [](CanvasDocument& d, const Board& b) { EXPECT_FALSE(d.setImageCrop(b.video.id, ImageCrop{0, 0, 0.5, 1})); }},
    {"insert nothing accepted", [](CanvasDocument& d, const Board&) {
         EXPECT_TRUE(d.insertImported({CanvasImportedContent::note("   \n")}, QPointF(0, 0)).isEmpty());
     }},
    {"insert at infinity", [](CanvasDocument& d, const Board&) {
         // The same note is accepted at a finite point, so it is the position that gets refused.
         EXPECT_TRUE(d.insertImported({CanvasImportedContent::note("a")}, QPointF(qInf(), 0)).isEmpty());
     }},
    {"link ftp", [](CanvasDocument& d, const Board&) { d.addLink(QUrl("ftp://example.com/file"), QPointF(0, 0)); }},
    {"palette beside unknown", [](CanvasDocument& d, const Board&) {
         EXPECT_FALSE(d.addPalette({Color{0, 1, 0, 1}}, QUuid::createUuid()).has_value());
     }},
    {"palette of 17 colours", [](CanvasDocument& d, const Board& b) {
         // The list holds the same colour 17 times. The element to sit beside exists, which leaves
         // the count as the reason for refusal.
         EXPECT_FALSE(d.addPalette(QList<Color>(17, Color{0, 1, 0, 1}), b.image.id).has_value());
     }},
    {"frame from an image", [](CanvasDocument& d, const Board& b) {
         EXPECT_FALSE(d.addCapturedFrame(QByteArray("frame"), QSizeF(640, 360), b.image.id, std::nullopt).has_value());
     }},
    {"frame of no pixels", [](CanvasDocument& d, const Board& b) {
         // One zero side is enough: the height of 360 and the video are both valid.
         EXPECT_FALSE(d.addCapturedFrame(QByteArray("frame"), QSizeF(0, 360), b.video.id, std::nullopt).has_value());
     }},
    {"link preview for another address", [](CanvasDocument& d, const Board& b) {
         // The board's link points to /page while both calls name /other. A result for an address
         // the card does not hold must be dropped, whether it is a finished preview or a state.
         d.updateLink(b.link.id, QUrl("https://example.com/other"), std::nullopt, true);
         d.setLinkPreviewState(b.link.id, QUrl("https://example.com/other"), LinkPreviewState::Failed);
     }},
};

INSTANTIATE_TEST_SUITE_P(Editing, NoChangeTest, ::testing::ValuesIn(noChangeCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST_F(EditingFixture, CallsThatChangeNothingLeaveTheRedoHistory)
{
    const Board board;
    CanvasDocument& doc = open(board.all());
    // The crop and its undo leave one step to redo, which a new commit would discard.
    doc.setImageCrop(board.image.id, ImageCrop{0, 0, 0.5, 1});
    doc.undo();
    // Asserted before the calls, so a missing redo step is not blamed on them.
    ASSERT_TRUE(doc.canRedo());

    doc.duplicateSelection();
    doc.deleteSelection();
    doc.updateNote(board.note.id, QString("Hello"), std::nullopt);
    // The rectangle sent is the one the palette already has.
    doc.commitLayout({{board.palette.id, board.palette}}, {});

    EXPECT_TRUE(doc.canRedo());
}

} // namespace
} // namespace quorvel::testing
