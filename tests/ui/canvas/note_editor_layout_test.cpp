/*
 * Checks that a note's text looks the same while edited as when drawn on its card, and that mouse
 * and keys follow the same lines. The first test grabs the view before, during and after an edit
 * and compares the pictures by their share of differing pixels. The second takes positions from
 * the editor's text layout and expects the caret to land on them.
 */
#include "canvas_view_fixture.h"

#include "annotations/annotation_text_layout.h"
#include "elements/note_text_layout.h"
#include "ui/canvas/note_text_editor.h"

#include <QDir>
#include <QTextCursor>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// Share of pixels that differ noticeably between two images in a band.
double noteEditorDifference(const QImage& a, const QImage& b, const QRect& band)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    int total = 0;
    // The band must lie inside both images, so callers clip it to the picture first.
    for (int row = band.top(); row <= band.bottom(); ++row) {
        for (int col = band.left(); col <= band.right(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            ++total;
            // The three channel differences are added up: 8 in each gives 24 and still counts as
            // equal, 9 in each gives 27 and differs.
            if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 24)
                ++differing;
        }
    }
    // An empty band reads as no difference, which is why the caller asserts a height before
    // trusting a small result.
    return total == 0 ? 0 : double(differing) / total;
}

TEST(NoteEditorLayout, TextStaysPutWhenEditingStartsAndEnds)
{
    struct Case { const char* what; double zoom; QString text; double wrap; };
    const Case cases[] = {
        { "wrapped at zoom 1", 1.0, QStringLiteral("Every line of this note starts with a letter that must stay whole"), 220 },
        { "three lines at zoom 1.37", 1.37, QStringLiteral("Wrap here\nand here\nthen end"), 180 },
        { "a long word at zoom 0.8", 0.8, QStringLiteral("Supercalifragilisticexpialidocious words wrap anywhere"), 160 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CanvasElement note = noteAt(-200, -150, c.wrap, 96, 0, c.text);
        // Replaces the height of 96 given above with the size the text takes when wrapped, so the
        // card fits its text.
        note.size = NoteTextLayout::size(c.text, note.noteStyle);
        CanvasCamera camera;
        camera.setZoom(c.zoom, QPointF(400, 300), QSizeF(800, 600));
        CanvasHarness h({ note }, camera);
        const QRectF card = *h.view->cardViewRect(note.id);
        const QImage shown = h.view->grab().toImage();

        h.view->beginNoteEditing(note.id);
        NoteTextEditor* editor = h.view->noteEditor();
        ASSERT_NE(editor, nullptr);
        // Compares addresses: the editor must hold the very same layout object, not merely an
        // equal one.
        EXPECT_EQ(editor->textLayout().get(), AnnotationTextLayout::note(c.text, note.noteStyle, note.size.width()).get())
            << "the editor draws with the card's own layout";
        QApplication::processEvents();
        const QImage editing = h.view->grab().toImage();

        // Everything above the last line, where the caret stands at the end.
        const auto layout = editor->textLayout();
        // Moved by the editor's position into the view's coordinates, in which the card's
        // rectangle is given.
        const QRectF caret = editor->caretRect().translated(editor->pos());
        const QRect band = QRectF(card.left(), card.top(), card.width(), caret.top() - card.top()).toAlignedRect()
            & QRect(QPoint(0, 0), shown.size());
        ASSERT_GT(band.height(), 4);
        EXPECT_LT(noteEditorDifference(shown, editing, band), 0.002);

        // Ending the edit leaves the same picture.
        h.view->finishNoteEditing();
        QApplication::processEvents();
        // With the caret gone the whole card can be compared, last line included.
        EXPECT_LT(noteEditorDifference(shown, h.view->grab().toImage(), card.toAlignedRect() & QRect(QPoint(0, 0), shown.size())), 0.002);

        // Pictures to look at, only where QUORVEL_SHOTS_DIR names.
        if (const QString folder = qEnvironmentVariable("QUORVEL_SHOTS_DIR"); c.zoom == 1.37 && !folder.isEmpty()) {
            QDir().mkpath(folder);
            shown.save(QDir(folder).filePath(QStringLiteral("note-shown.png")));
            editing.save(QDir(folder).filePath(QStringLiteral("note-editing.png")));
        }
    }
}

TEST(NoteEditorLayout, ClicksAndArrowsFollowTheDrawnLines)
{
    const QString text = QStringLiteral("alpha beta gamma delta epsilon zeta eta theta");
    CanvasElement note = noteAt(-200, -150, 150, 96, 0, text);
    note.size = NoteTextLayout::size(text, note.noteStyle);
    CanvasHarness h({ note });
    h.view->beginNoteEditing(note.id);
    NoteTextEditor* editor = h.view->noteEditor();
    ASSERT_NE(editor, nullptr);
    const auto layout = editor->textLayout();
    // A click just right of the first glyphs puts the caret there.
    const QRectF first = layout->rects({ 0, 5 }).value(0);
    ASSERT_FALSE(first.isEmpty());
    // Half a pixel past "alpha" is nearest the boundary after its fifth letter, hence position 5.
    // Layout coordinates go in unscaled, which suits the harness's default camera.
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, QPointF(first.right() + 0.5, first.center().y()).toPoint());
    EXPECT_EQ(editor->textCursor().position(), 5);
    // Down moves to the drawn second line, Home and End to its ends.
    QTest::keyClick(editor, Qt::Key_Down);
    const qsizetype down = editor->textCursor().position();
    EXPECT_GT(down, 5);
    // The caret shares its top with the start of its line, so it stands on the line that
    // lineBounds reports; the next check puts that line below the first.
    EXPECT_EQ(layout->caretRect(down).top(), layout->caretRect(layout->lineBounds(down).first).top());
    EXPECT_GT(layout->caretRect(down).top(), layout->caretRect(5).top());
    QTest::keyClick(editor, Qt::Key_Home);
    EXPECT_EQ(editor->textCursor().position(), layout->lineBounds(down).first);
    // Typing still reaches the note as the whole text.
    QTest::keyClicks(editor, QStringLiteral("X"));
    // The original text has no X, so finding one proves that the keystroke reached the document.
    EXPECT_TRUE(find(h.document, note.id)->kind.noteText()->contains(QStringLiteral("X")));
}

} // namespace
} // namespace quorvel::testing
