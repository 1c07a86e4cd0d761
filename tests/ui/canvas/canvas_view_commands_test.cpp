/*
 * Checks what keys, the clipboard, drops, double clicks and tool presses do to a board and its
 * view. CanvasKeyTable is tested as a plain function, with a context and a key going in and a
 * decision coming out; other tests send events to a CanvasHarness and read the document
 * afterwards. Imports, link previews and launched programs finish later, so they are waited for by
 * pumping events. The clipboard and the colour window belong to the whole process: tests clear or
 * set the one before reading it and close the other when done.
 */
#include "canvas_view_fixture.h"
#include "support/desktop_launchers.h"

#include "ui/canvas/link_card_painter.h"
#include "ui/canvas/link_entry_popover.h"
#include "ui/canvas/note_text_editor.h"
#include "annotations/annotation_session.h"
#include "support/test_http_server.h"

#include <QBuffer>
#include <QPushButton>
#include <QDialogButtonBox>
#include <QColorDialog>
#include <QCryptographicHash>
#include <QClipboard>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSet>
#include "media/quorvel_saved_colors.h"
#include "ui/canvas/palette_add_color_picker_controller.h"
#include "ui/canvas/palette_color_window.h"

#include <QColorDialog>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

using Effect = CanvasKeyEffect;

CanvasKeyInput key(int k, Qt::KeyboardModifiers mods = {}, const QString& text = {}, bool repeat = false,
    bool press = true)
{
    // The fields are filled by position, and their order differs from the parameters': press comes
    // first here and last there. The defaults describe a fresh press with no modifier and no text.
    return { press, k, mods, repeat, text };
}

// All elements start at the origin with one size, which suits tests that look at the kind alone; a
// test that clicks several cards has to move them apart.
CanvasElement elementOf(const CanvasElementKind& kind)
{
    return CanvasElement(QPointF(0, 0), QSizeF(200, 120), 0, kind);
}

} // namespace

TEST(CanvasKeys, TableOfModesAndKeys)
{
    // Each context sets just the flags its rows need, so a row shows what those flags change
    // against the plain one.
    CanvasKeyContext plain;
    CanvasKeyContext crop;
    crop.cropActive = true;
    CanvasKeyContext oneImage;
    oneImage.selectionCount = 1;
    oneImage.singleImageSelected = true;
    CanvasKeyContext oneNote;
    oneNote.selectionCount = 1;
    CanvasKeyContext placing;
    placing.annotationPlacing = true;
    CanvasKeyContext visibleVideo;
    visibleVideo.selectionCount = 1;
    visibleVideo.singleVideoSelected = true;
    visibleVideo.singleVideoVisible = true;
    // Copied from the visible one, so that visibility is the single difference between the rows
    // for L.
    CanvasKeyContext hiddenVideo = visibleVideo;
    hiddenVideo.singleVideoVisible = false;
    CanvasKeyContext editing;
    editing.noteEditing = true;
    CanvasKeyContext draft;
    draft.annotationDraft = true;
    CanvasKeyContext draftEditing = draft;
    draftEditing.draftEditing = true;

    // The effect and the consumed flag are separate. In crop mode Q has no effect yet is consumed,
    // so it goes no further, while Ctrl+Z has none and is passed on, which leaves undo to the
    // caller.
    struct Case { const char* name; CanvasKeyContext context; CanvasKeyInput input; Effect effect; bool consumed; };
    // Order of precedence shows in pairs of rows: Backspace removes a draft annotation, but once
    // the draft's text is being edited Delete means the selection; Return crops a selected image,
    // but a repeated Return does nothing; a plain H pans, but Shift+H passes on.
    const Case cases[] = {
        { "crop return commits", crop, key(Qt::Key_Return), Effect::CropCommit, true },
        { "crop enter commits", crop, key(Qt::Key_Enter, Qt::ShiftModifier), Effect::CropCommit, true },
        { "crop escape ends", crop, key(Qt::Key_Escape), Effect::CropEnd, true },
        { "crop shift-right nudges", crop, key(Qt::Key_Right, Qt::ShiftModifier), Effect::CropNudge, true },
        { "crop ctrl-z passes", crop, key(Qt::Key_Z, Qt::ControlModifier), Effect::None, false },
        { "crop other key swallowed", crop, key(Qt::Key_Q, {}, "q"), Effect::None, true },
        { "return on image crops", oneImage, key(Qt::Key_Return), Effect::BeginCrop, true },
        { "return repeat on image", oneImage, key(Qt::Key_Return, {}, {}, true), Effect::None, false },
        { "return on note passes", oneNote, key(Qt::Key_Return), Effect::None, false },
        { "placing left", placing, key(Qt::Key_Left), Effect::MovePlacingPoint, true },
        { "placing return places", placing, key(Qt::Key_Return, Qt::ShiftModifier), Effect::PlaceAnnotation, true },
        { "A starts annotating", plain, key(Qt::Key_A, {}, "a"), Effect::BeginAnnotation, true },
        { "v selects", plain, key(Qt::Key_V, {}, "v"), Effect::ActivateSelect, true },
        { "h pans", plain, key(Qt::Key_H, {}, "h"), Effect::ActivatePan, true },
        { "shift-h passes", plain, key(Qt::Key_H, Qt::ShiftModifier, "H"), Effect::None, false },
        { "shift-v video command", plain, key(Qt::Key_V, Qt::ShiftModifier, "V"), Effect::Command, true },
        { "n note command", plain, key(Qt::Key_N, {}, "n"), Effect::Command, true },
        { "repeat letter passes", plain, key(Qt::Key_N, {}, "n", true), Effect::None, false },
        { "l with visible video seeks", visibleVideo, key(Qt::Key_L, {}, "l"), Effect::Video, true },
        { "l with hidden video passes", hiddenVideo, key(Qt::Key_L, {}, "l"), Effect::None, false },
        { "space on video toggles", visibleVideo, key(Qt::Key_Space, {}, " "), Effect::Video, true },
        { "space release on video", visibleVideo, key(Qt::Key_Space, {}, " ", false, false), Effect::Video, true },
        { "ctrl-alt-c captures", visibleVideo, key(Qt::Key_C, Qt::ControlModifier | Qt::AltModifier), Effect::Video,
            true },
        { "ctrl-c on video passes", visibleVideo, key(Qt::Key_C, Qt::ControlModifier), Effect::None, false },
        { "delete removes draft", draft, key(Qt::Key_Backspace), Effect::RemoveDraftAnnotation, true },
        { "delete with edited draft", draftEditing, key(Qt::Key_Delete), Effect::DeleteSelection, true },
        { "escape closes placing", placing, key(Qt::Key_Escape), Effect::CloseAnnotation, true },
        { "escape exits", plain, key(Qt::Key_Escape), Effect::ExitCommand, true },
        { "delete deletes", plain, key(Qt::Key_Delete), Effect::DeleteSelection, true },
        { "delete while editing passes", editing, key(Qt::Key_Delete), Effect::None, false },
        { "ctrl-letter passes", plain, key(Qt::Key_N, Qt::ControlModifier, "n"), Effect::None, false },
    };
    for (const Case& c : cases) {
        const CanvasKeyDecision d = CanvasKeyTable::decide(c.context, c.input);
        EXPECT_EQ(d.effect, c.effect) << c.name;
        EXPECT_EQ(d.consumed, c.consumed) << c.name;
    }
    // Alt turns the crop's arrow from a move into a resize. Shift makes a step ten times larger:
    // while placing, Left moves by -0.01, and by -0.1 with Shift.
    EXPECT_EQ(CanvasKeyTable::decide(crop, key(Qt::Key_Down, Qt::AltModifier)).resize, true);
    EXPECT_EQ(CanvasKeyTable::decide(crop, key(Qt::Key_Right, Qt::ShiftModifier)).delta, QPointF(10, 0));
    EXPECT_EQ(CanvasKeyTable::decide(placing, key(Qt::Key_Left, Qt::ShiftModifier)).delta, QPointF(-0.1, 0));
    EXPECT_EQ(CanvasKeyTable::decide(placing, key(Qt::Key_Left)).delta, QPointF(-0.01, 0));
    // The decision holds a command only for some effects; the row above has Shift+V as
    // Effect::Command, so it can be dereferenced.
    EXPECT_EQ(*CanvasKeyTable::decide(plain, key(Qt::Key_V, Qt::ShiftModifier, "V")).command,
        CanvasToolbarCommand::Video);
}

// The same letter is sent twice with Escape between. A command that got through only the first
// time would leave one note on the board instead of two.
TEST(CanvasKeys, LetterCommandsReachTheToolBarEachTime)
{
    CanvasHarness h({});
    QTest::keyClick(h.view.get(), Qt::Key_N, {}, 0);
    QApplication::processEvents();
    QTest::keyClick(h.view.get(), Qt::Key_Escape);
    QTest::keyClick(h.view.get(), Qt::Key_N);
    QApplication::processEvents();
    EXPECT_EQ(h.document.elements().size(), 2);
}

TEST(CanvasCopy, EachKindPutsItsTextOnTheClipboard)
{
    // The expected text below is built with the same hexRGB() the colours offer, so the row checks
    // the order and the ", " between the codes, not how a code is written.
    PaletteData palette = PaletteData::make(QStringLiteral("P"), { Color { 1, 0, 0, 1 }, Color { 0, 0.5, 1, 1 } });
    LinkCardData link = LinkCardData::forURL(QUrl(QStringLiteral("https://example.com/a")));
    struct Case { const char* name; CanvasElement element; bool copied; QString text; };
    const Case cases[] = {
        { "empty note", elementOf(CanvasElementKind::note(QString())), false, {} },
        { "note", elementOf(CanvasElementKind::note(QStringLiteral("Hi there"))), true, QStringLiteral("Hi there") },
        { "palette", elementOf(CanvasElementKind::palette(palette)), true,
            palette.swatches[0].color.hexRGB() + QStringLiteral(", ") + palette.swatches[1].color.hexRGB() },
        { "link", elementOf(CanvasElementKind::link(link)), true, QStringLiteral("https://example.com/a") },
    };
    for (const Case& c : cases) {
        // Cleared for each row, so text left by the row before cannot pass for this one's. For the
        // empty note only the refusal is checked.
        QGuiApplication::clipboard()->clear();
        CanvasHarness h({ c.element });
        h.document.setSelection({ c.element.id });
        EXPECT_EQ(h.view->copySelection(), c.copied) << c.name;
        if (c.copied) {
            EXPECT_EQ(QGuiApplication::clipboard()->text(), c.text) << c.name;
        }
    }
}

TEST(CanvasPaste, NothingImportablePassesTheKeyOn)
{
    // The server is declared before the harness and so outlives the board that loads from it.
    TestHttpServer site([](const TestHttpServer::Request&) { return TestHttpServer::text(200, "<html><head><title>Page</title></head></html>"); });
    site.admit();
    CanvasHarness h({});
    QGuiApplication::clipboard()->setText(QStringLiteral("just words"));
    // False tells the caller that the key was not used, and no import may have been started for
    // plain words.
    EXPECT_FALSE(h.view->paste());
    EXPECT_EQ(h.view->pendingImports(), 0);
    QGuiApplication::clipboard()->setText(site.url(QStringLiteral("/")).toString());
    EXPECT_TRUE(h.view->paste());
    // The import is counted as soon as paste() returns and ends later, so the element is looked
    // for only after the count is back at 0.
    EXPECT_EQ(h.view->pendingImports(), 1);
    ASSERT_TRUE(processEventsUntil([&] { return h.view->pendingImports() == 0; }));
    ASSERT_EQ(h.document.elements().size(), 1);
    EXPECT_TRUE(h.document.elements().front().kind.is(CanvasElementKind::Case::Link));
    // The card's preview comes from the page above before the board goes.
    EXPECT_TRUE(processEventsUntil([&] { return h.document.elements().front().kind.linkData()->state != LinkPreviewState::Loading; }));
}

TEST(CanvasDrop, ImageFilesLandAroundTheDropPoint)
{
    TempFolder folder;
    QList<QUrl> urls;
    for (int i = 0; i < 3; ++i) {
        const QString path = folder.file(QStringLiteral("image%1.png").arg(i));
        writeFileBytes(path, pngBytes(64, 48, Qt::red));
        urls << QUrl::fromLocalFile(path);
    }
    CanvasCamera camera;
    // The drop is 100 pixels right of the view's centre at (400, 300). At zoom 2 that is 50 units,
    // and the camera stands at (1000, 500), so the pictures should gather around (1050, 500).
    camera.zoom = 2;
    camera.position = QPointF(1000, 500);
    CanvasHarness h({}, camera);
    QMimeData data;
    data.setUrls(urls);
    const QPointF at(400 + 100, 300);
    // A drop reaches only the widget that accepted the drag's entry.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(h.view.get(), &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(h.view.get(), &drop);
    // Three files dropped together are one import, not three.
    EXPECT_EQ(h.view->pendingImports(), 1);
    ASSERT_TRUE(processEventsUntil([&] { return h.view->pendingImports() == 0; }));
    // The message is read only when the check fails, which is when there is an error to
    // dereference.
    EXPECT_FALSE(h.view->importError()) << h.view->importError()->toStdString();
    ASSERT_EQ(h.document.elements().size(), 3);
    // The pictures are judged by the centre of their common bounds, so the test does not fix how
    // they are arranged around the point.
    QRectF bounds;
    for (const CanvasElement& e : h.document.elements())
        bounds = bounds.isNull() ? e.rect() : bounds.united(e.rect());
    EXPECT_NEAR(bounds.center().x(), 1050, 16);
    EXPECT_NEAR(bounds.center().y(), 500, 16);
}

TEST(CanvasImport, ErrorsAreDistinctSortedAndOneAlert)
{
    CanvasHarness h({});
    int alerts = 0;
    QObject::connect(h.view.get(), &InfiniteCanvasView::importErrorChanged, [&] { ++alerts; });
    // One usable item comes with three messages, one of them twice. The note still lands, and the
    // messages are merged, sorted and joined into "a failed\nb failed", announced by one signal.
    h.view->commitImport({ CanvasImportedContent::note(QStringLiteral("x")) },
        { QStringLiteral("b failed"), QStringLiteral("a failed"), QStringLiteral("b failed") }, QPointF(0, 0));
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(*h.view->importError(), QStringLiteral("a failed\nb failed"));
    EXPECT_EQ(h.document.elements().size(), 1);
    // An import with neither content nor errors must not raise the alert again, so the count stays
    // at 1.
    h.view->commitImport({}, {}, QPointF(0, 0));
    EXPECT_EQ(alerts, 1);
}

TEST(CanvasDoubleClick, EachKindDoesItsOwnThing)
{
    DesktopLaunchers launchers({0, 0, std::nullopt});
    // The four cards are set apart in two rows, so each double click can hit only the one it is
    // meant for.
    CanvasElement note = noteAt(-300, -200);
    CanvasElement link = elementOf(CanvasElementKind::link(LinkCardData::forURL(QUrl(QStringLiteral("https://example.com")))));
    link.position = QPointF(0, -200);
    CanvasElement image = imageAt(-300, 50);
    FontElementData fontData;
    fontData.family = QStringLiteral("Inter");
    CanvasElement font = elementOf(CanvasElementKind::font(fontData));
    font.position = QPointF(0, 50);
    CanvasHarness h({ note, link, image, font });
    AnnotationSession& annotations = AnnotationSession::of(h.document);

    auto doubleClick = [&](const CanvasElement& e) {
        // The point is 30 units below the card's centre and still on it: on a card 120 high it
        // lies 90 from the top.
        QTest::mouseDClick(h.view.get(), Qt::LeftButton, {}, h.viewPoint(e.rect().center() + QPointF(0, 30)));
    };
    doubleClick(note);
    EXPECT_EQ(h.view->editingNoteID(), note.id);
    doubleClick(link);
    // The launcher runs as a process of its own, so its record appears some time after the click.
    ASSERT_TRUE(processEventsUntil([&] { return !launchers.calls(QStringLiteral("xdg-open")).isEmpty(); }));
    EXPECT_EQ(launchers.calls(QStringLiteral("xdg-open")).trimmed(), QStringLiteral("https://example.com"));
    // An image gets a new annotation at the clicked point at once.
    doubleClick(image);
    ASSERT_TRUE(annotations.draft());
    EXPECT_EQ(annotations.draft()->elementID, image.id);
    EXPECT_TRUE(annotations.draft()->editing);
    // Closed by hand, so that a draft found after the next double click could only come from the
    // font card.
    annotations.close();
    doubleClick(font);
    // The font card opens nothing, and by now the note's editor, opened by the first double click,
    // has to be closed as well.
    EXPECT_FALSE(annotations.draft());
    EXPECT_FALSE(h.view->editingNoteID());
}

TEST(CanvasNotes, TypingIsOneUndoStepAndEditorUndoComesFirst)
{
    // The note starts empty, so the last undo can be compared with an empty string.
    CanvasElement note = noteAt(0, 0, 200, 96, 0, QString());
    CanvasHarness h({ note });
    h.view->beginNoteEditing(note.id);
    ASSERT_NE(h.view->noteEditor(), nullptr);
    QTest::keyClicks(h.view->noteEditor(), QStringLiteral("abc"));
    // The typed text is in the document while the editor is still open, not just after it closes.
    EXPECT_EQ(*find(h.document, note.id)->kind.noteText(), QStringLiteral("abc"));
    // Ctrl+Z goes to the editor while it is open.
    EXPECT_TRUE(h.view->undo());
    // How much one undo takes back is the editor's affair, so only a change is asked for; the
    // later check looks at the end of the text for the same reason.
    EXPECT_NE(*find(h.document, note.id)->kind.noteText(), QStringLiteral("abc"));
    QTest::keyClicks(h.view->noteEditor(), QStringLiteral("xyz"));
    QTest::keyClick(h.view->noteEditor(), Qt::Key_Escape);
    EXPECT_FALSE(h.view->editingNoteID());
    const QString typed = *find(h.document, note.id)->kind.noteText();
    EXPECT_TRUE(typed.endsWith(QStringLiteral("xyz")));
    ASSERT_TRUE(h.document.canUndo());
    // All typing, together with the undo made inside the editor, counts as one step of the
    // document: a single undo gives the empty note back and nothing is left to undo.
    h.document.undo();
    EXPECT_EQ(*find(h.document, note.id)->kind.noteText(), QString());
    EXPECT_FALSE(h.document.canUndo());
}

TEST(CanvasToolSelection, PressSwitchesOnceAndTheReleaseIsSwallowed)
{
    auto clock = std::make_shared<ManualClock>();
    CanvasToolSelection tools(clock);
    int changes = 0;
    QObject::connect(&tools, &CanvasToolSelection::toolChanged, [&] { ++changes; });
    // The press switches the tool and the button's own activation follows for the same click. That
    // second call must not switch again, so one change is counted and no entry stays behind.
    tools.activateOnPress(CanvasTool::Pan);
    tools.activateFromButton(CanvasTool::Pan);
    EXPECT_EQ(tools.tool(), CanvasTool::Pan);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(tools.pendingPointerActions(), 0);

    // A press on the current tool leaves an entry that swallows the release.
    tools.activateOnPress(CanvasTool::Pan);
    EXPECT_EQ(changes, 1);
    // The clock is moved by hand. After 0.8 seconds the entry left by the second Pan press must
    // not hold back a different tool, and nothing may remain queued.
    clock->advance(0.8);
    tools.activateFromButton(CanvasTool::Select);
    EXPECT_EQ(tools.tool(), CanvasTool::Select);
    EXPECT_EQ(tools.pendingPointerActions(), 0);
}

TEST(CanvasLinks, OnlyHttpAndHttpsWithAHostAreOpened)
{
    // The desktop's launcher is a stand-in that records what it is asked.
    DesktopLaunchers launchers({0, 0, std::nullopt});
    struct Case { const char* url; bool opens; };
    const Case cases[] = {
        { "https://example.com/page", true },
        { "HTTP://example.com", true },
        { "file:///etc/passwd", false },
        { "smb://server/share", false },
        { "ftp://example.com/x", false },
        { "https:///no-host", false },
        { "/home/user/app.desktop", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(openWebLink(QUrl(QString::fromLatin1(c.url))), c.opens) << c.url;
    // Two launched processes may write their lines in either order, so the lines are sorted before
    // they are compared.
    const auto asked = [&] {
        QStringList lines = launchers.calls(QStringLiteral("xdg-open")).split(u'\n', Qt::SkipEmptyParts);
        lines.sort();
        return lines;
    };
    ASSERT_TRUE(processEventsUntil([&] { return asked().size() >= 2; }));
    // The whole list is compared, so an address that should have been refused would show up as
    // well. QUrl writes the scheme in lower case, hence "http" for the address given as HTTP.
    EXPECT_EQ(asked(), (QStringList{QStringLiteral("http://example.com"), QStringLiteral("https://example.com/page")}));
}

TEST(CanvasLinks, PictureKeysNameTheBytes)
{
    LinkCardData a = LinkCardData::forURL(QUrl(QStringLiteral("https://a.example")));
    LinkCardData b = LinkCardData::forURL(QUrl(QStringLiteral("https://b.example")));
    // The two links keep different addresses throughout. The keys differ while the picture bytes
    // differ and agree once the bytes are the same, so the address plays no part in them.
    a.imageData = pngBytes(10, 10, Qt::red);
    b.imageData = pngBytes(10, 10, Qt::blue);
    EXPECT_NE(LinkCardPainter::pictureKey(a), LinkCardPainter::pictureKey(b));
    b.imageData = a.imageData;
    EXPECT_EQ(LinkCardPainter::pictureKey(a), LinkCardPainter::pictureKey(b));
    // The key ends in the SHA-256 of the bytes in hex, so a new picture gets a new key. The bytes
    // are optional and have to be set before they are dereferenced here.
    EXPECT_TRUE(LinkCardPainter::pictureKey(a).endsWith(QString::fromLatin1(
        QCryptographicHash::hash(*a.imageData, QCryptographicHash::Sha256).toHex())));
}

TEST(CanvasLinks, EntryRefusesAnAddressWithoutScheme)
{
    CanvasHarness h({});
    QTest::keyClick(h.view.get(), Qt::Key_L);
    QApplication::processEvents();
    LinkEntryPopover* entry = h.view->linkEntry();
    ASSERT_TRUE(entry->isVisible());
    // Without a scheme the entry is refused: the popover stays open with its message and the text
    // can be corrected, which the second half of the test does.
    entry->field()->setText(QStringLiteral("example.com"));
    entry->submit();
    EXPECT_EQ(entry->error(), LinkEntryPopover::invalidMessage());
    EXPECT_TRUE(entry->isVisible());
    // An address with a scheme is taken; its card's preview comes from this
    // test's own page.
    TestHttpServer site([](const TestHttpServer::Request&) { return TestHttpServer::text(200, "<html><head><title>Page</title></head></html>"); });
    site.admit();
    const QUrl page = site.url(QStringLiteral("/page"));
    // Blanks around a pasted address are expected to be dropped, as the card's address is compared
    // with the bare one below.
    entry->field()->setText(QStringLiteral("  ") + page.toString() + QStringLiteral("  "));
    entry->submit();
    EXPECT_FALSE(entry->isVisible());
    ASSERT_EQ(h.document.elements().size(), 1);
    EXPECT_EQ(h.document.elements().front().kind.linkData()->url, page);
    // The server was created after the harness and is destroyed before it, so the preview has to
    // finish loading while the server still answers.
    EXPECT_TRUE(processEventsUntil([&] { return h.document.elements().front().kind.linkData()->state != LinkPreviewState::Loading; }));
}

TEST(CanvasColorTool, OneColourWindowSessionIsOneUndoStep)
{
    CanvasHarness h({});
    QuorvelSavedColors saved(std::nullopt);
    // The shared window keeps a pointer to this local object, so it is set back to null before the
    // object goes.
    PaletteColorWindow::shared().setSavedColors(&saved);
    QTest::keyClick(h.view.get(), Qt::Key_C);
    QApplication::processEvents();
    PaletteColorWindow& window = PaletteColorWindow::shared();
    ASSERT_TRUE(window.isVisible());
    // The picker has to be driving the window, or the colours set below would not reach the new
    // palette.
    ASSERT_TRUE(h.view->toolbarColorPicker()->isDriving());
    ASSERT_EQ(h.document.elements().size(), 1);
    const QUuid id = h.document.elements().front().id;
    // Three colours in a row change the one swatch in place: yellow, the last, remains and the
    // palette does not grow.
    for (QColor c : { QColor(Qt::red), QColor(Qt::green), QColor(Qt::yellow) })
        window.picker()->setCurrentColor(c);
    EXPECT_EQ(find(h.document, id)->kind.paletteData()->swatches.front().color.toQColor(), QColor(Qt::yellow));
    EXPECT_EQ(find(h.document, id)->kind.paletteData()->swatches.size(), 1);
    window.close();
    QApplication::processEvents();
    // Read after the window has closed and events have run, which is when the colour is expected
    // in the saved list.
    EXPECT_EQ(saved.keys().value(0), QStringLiteral("#FFFF00")) << "the last colour leads the saved list";
    // The new palette and all its colours are one step.
    h.document.undo();
    EXPECT_EQ(find(h.document, id), nullptr);
    // Had any of the three colours been a step of its own, the single undo above would have left
    // something more to undo.
    EXPECT_FALSE(h.document.canUndo());
    PaletteColorWindow::shared().setSavedColors(nullptr);
}


namespace {

// A board filled around the view's centre: a new element is placed clear
// of what is there, which is out of the view unless the view follows.
QList<CanvasElement> filledBoard()
{
    // 13 rows of 13 notes make 169. They are 160 × 96 at steps of 170 and 106, which leaves gaps
    // of 10, too narrow for another card. The middle one is centred on the origin and the board
    // reaches from -1100 to 1100 across and from -684 to 684 down.
    QList<CanvasElement> elements;
    qint64 z = 0;
    for (int row = -6; row <= 6; ++row)
        for (int column = -6; column <= 6; ++column)
            elements.append(noteAt(column * 170.0 - 80, row * 106.0 - 48, 160, 96, z++));
    return elements;
}

// Gives the element's rectangle in view coordinates under the current camera. The id has to be on
// the board, as the result of the search is used directly.
QRectF viewRectOf(const CanvasHarness& h, const QUuid& id)
{
    const auto element = std::find_if(h.document.elements().begin(), h.document.elements().end(),
        [&](const CanvasElement& e) { return e.id == id; });
    return h.view->frame().transform().viewRect(element->rect());
}

// The part of the view no floating bar covers: below the board's path,
// above the tool bar and the zoom controls.
void expectInFreeArea(const CanvasHarness& h, const QRectF& shown)
{
    // The top band is 56 high. At the bottom both bars are checked, since either may reach higher
    // when a narrow view stacks them.
    EXPECT_GE(shown.top(), 56) << "under the top band";
    EXPECT_GE(shown.left(), 0);
    EXPECT_LE(shown.right(), h.view->width());
    EXPECT_LE(shown.bottom(), h.view->toolbar()->geometry().top()) << "under the tool bar";
    EXPECT_LE(shown.bottom(), h.view->zoomControls()->geometry().top()) << "under the zoom controls";
}

} // namespace

TEST(CanvasNewContent, NotesAndPalettesOnAFilledBoardLandInSight)
{
    struct Case {
        const char* name;
        std::function<void(CanvasHarness&)> add;
    };
    const QList<Case> cases{
        {"note", [](CanvasHarness& h) { QTest::keyClick(h.view.get(), Qt::Key_N); }},
        {"palette", [](CanvasHarness& h) { QTest::keyClick(h.view.get(), Qt::Key_C); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasHarness h(filledBoard());
        // The ids are noted before the key is sent, so the new element is found by its id and not
        // by its place in the list.
        const QSet<QUuid> before = [&] {
            QSet<QUuid> ids;
            for (const CanvasElement& e : h.document.elements())
                ids.insert(e.id);
            return ids;
        }();
        c.add(h);
        QApplication::processEvents();
        std::optional<QUuid> added;
        for (const CanvasElement& e : h.document.elements())
            if (!before.contains(e.id))
                added = e.id;
        ASSERT_TRUE(added);
        expectInFreeArea(h, viewRectOf(h, *added));
        // The palette's key opens the shared colour window, which would otherwise stay open into
        // whatever runs next; for the note there is nothing to close. The harness is still alive
        // while the events run.
        PaletteColorWindow::shared().close();
        QApplication::processEvents();
    }
}

TEST(CanvasNewContent, FitAllContentKeepsEveryRowClearOfTheBars)
{
    // Wide and narrow views: the bars side by side, or stacked.
    for (const QSize size : { QSize(1000, 520), QSize(600, 700) }) {
        SCOPED_TRACE(size.width());
        CanvasHarness h(filledBoard(), {}, size);
        h.view->fit(false);
        QApplication::processEvents();
        // The cards are joined into one rectangle: if that lies within the free area, so does
        // every card.
        std::optional<QRectF> all;
        for (const CanvasElement& e : h.document.elements())
            all = all ? all->united(viewRectOf(h, e.id)) : viewRectOf(h, e.id);
        ASSERT_TRUE(all);
        // Half a pixel is taken off each side, so rounding in the fit does not count as touching a
        // bar.
        expectInFreeArea(h, all->adjusted(0.5, 0.5, -0.5, -0.5));
        if (const char* shots = std::getenv("QUORVEL_TEST_SHOTS"))
            h.view->render().save(QStringLiteral("%1/fit-all-%2.png").arg(QString::fromLocal8Bit(shots)).arg(size.width()));
    }
}

// The colour window offers one field for a colour's code: its own hex
// field, not also the dialog's "HTML:" row.
TEST(CanvasColorTool, TheColourWindowHasOneHexField)
{
    CanvasHarness h({});
    QTest::keyClick(h.view.get(), Qt::Key_C);
    QApplication::processEvents();
    PaletteColorWindow& window = PaletteColorWindow::shared();
    ASSERT_TRUE(window.isVisible());
    int codeFields = 0;
    // Fields that exist but are hidden inside the window do not count. Visibility is asked
    // relative to the window, so it does not depend on the window itself being on screen.
    for (QLineEdit* field : window.findChildren<QLineEdit*>()) {
        if (!field->isVisibleTo(&window))
            continue;
        // A field is a code field if it has the window's own accessible name, looks like the
        // colour dialog's code row, or shows text beginning with #. One that meets several of
        // these still counts once.
        const bool code = field->accessibleName() == QStringLiteral("HEX color value")
            || (field->parentWidget() && field->parentWidget()->inherits("QColorDialog") && field->maxLength() == 9)
            || field->text().startsWith(u'#');
        codeFields += code;
    }
    EXPECT_EQ(codeFields, 1);
    // The label is compared with the dialog's own translated text, so the check also works in
    // another language.
    for (QLabel* label : window.findChildren<QLabel*>())
        EXPECT_FALSE(label->isVisibleTo(&window) && label->text() == QColorDialog::tr("&HTML:"));
    saveTestShot(window.grab().toImage(), QStringLiteral("canvas/colour_window.png"));
    // The window is shared by the process and is left closed for the tests after this one.
    window.close();
    QApplication::processEvents();
}
