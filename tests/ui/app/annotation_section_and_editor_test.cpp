// The inspector's annotation section and the annotation body editor.

#include "annotations/annotation_session.h"
#include "ui/app/annotation_body_editor.h"
#include "ui/app/annotation_metadata_section.h"
#include "document/canvas_document.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace quorvel {
namespace {

// Makes an annotation with a new random id, so several built in one test stay distinct. Without an
// anchor argument it carries a default-constructed one.
ElementAnnotation note(const QString& body, const AnnotationAnchor& anchor = {})
{
    ElementAnnotation a;
    a.id = QUuid::createUuid();
    a.body = body;
    a.anchor = anchor;
    return a;
}

CanvasElement croppedImage()
{
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.pixelSize = QSizeF(800, 300);
    // The crop keeps the left half of the asset, 0 to 0.5 of its width. That is 400 of 800 pixels
    // and matches the 400 wide element.
    asset.crop = ImageCrop { 0, 0, 0.5, 1 };
    CanvasElement image(QPointF(0, 0), QSizeF(400, 300), 0, CanvasElementKind::image(asset));
    AnnotationAnchor outside;
    outside.target = QStringLiteral("image");
    // toString writes lower-case hex, so the upper-cased source names the same asset in different
    // text. The row must still read "Outside crop", so matching the source may not hinge on letter
    // case.
    outside.source = asset.id.toString(QUuid::WithoutBraces).toUpper();
    // A region of zero width and height is a point, hence the label "Image point". Its x of 0.75
    // lies past the crop's right edge at 0.5.
    outside.region = AnnotationRegion { 0.75, 0.5, 0, 0 };
    AnnotationAnchor lostText;
    lostText.target = QStringLiteral("text");
    lostText.extra.insert(QStringLiteral("unresolved"), true);
    ElementAnnotation byAI = note(QStringLiteral("From a tool"));
    byAI.author = QStringLiteral("ai");
    ElementAnnotation byUpperAI = note(QStringLiteral("Not marked"));
    // The author is compared exactly: "ai" earns the badge in row 2, "AI" does not in row 3.
    byUpperAI.author = QStringLiteral("AI");
    image.annotations = { note(QStringLiteral("Outside"), outside), note(QStringLiteral("Lost"), lostText), byAI,
        byUpperAI };
    return image;
}

TEST(AnnotationMetadataSection, RowsLabelsAndWarnings)
{
    const CanvasElement image = croppedImage();
    CanvasDocument document({ image });
    // The last argument decides whether there is an add button: true here, false in the next test.
    AnnotationMetadataSection section(&document, image.id, true);
    EXPECT_EQ(section.title(), QStringLiteral("Annotations \u00B7 4"));
    const auto rows = section.rows();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].status, QStringLiteral("Outside crop"));
    EXPECT_EQ(rows[0].label, QStringLiteral("Image point"));
    EXPECT_EQ(rows[1].status, QStringLiteral("Needs attention"));
    EXPECT_EQ(rows[2].badgeDescription, QStringLiteral("Written by an AI tool"));
    EXPECT_TRUE(rows[3].badgeDescription.isEmpty());

    ASSERT_TRUE(section.addButton());
    section.addButton()->click();
    // The session belongs to the document, so the one fetched here is the one the section's button
    // has just changed. Placing is limited to this element.
    AnnotationSession& session = AnnotationSession::of(document);
    EXPECT_TRUE(session.placing());
    EXPECT_EQ(session.restrictedOwner(), image.id);

    session.close();
    // Row widgets run parallel to rows(), so index 2 is the note "From a tool". Clicking it opens
    // that note as the session's draft and selects the element.
    QTest::mouseClick(section.rowWidgets()[2], Qt::LeftButton);
    ASSERT_TRUE(session.draft());
    EXPECT_EQ(session.draft()->value.body, QStringLiteral("From a tool"));
    EXPECT_EQ(document.selection(), QSet { image.id });

    document.setElements({}); // deleted while shown
    // The section was given the element's id, which now finds nothing. It must report no rows
    // rather than the old four.
    EXPECT_TRUE(section.rows().isEmpty());
}

TEST(AnnotationMetadataSection, ReadOnlyAndEmpty)
{
    CanvasElement bare(QPointF(0, 0), QSizeF(100, 100), 0, CanvasElementKind::note(QStringLiteral("x")));
    CanvasDocument document({ bare });
    AnnotationMetadataSection section(&document, bare.id, false);
    EXPECT_EQ(section.title(), QStringLiteral("Annotations \u00B7 0"));
    EXPECT_FALSE(section.addButton());
    EXPECT_TRUE(section.rowWidgets().isEmpty());
}

TEST(AnnotationBodyEditor, SaveAndCancelKeys)
{
    // Control with the main Return saves, also with Shift or Alt held. Return alone or with Shift
    // breaks the line, and so does the keypad's Enter, even with Control. Escape cancels with or
    // without modifiers.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool saves;
        bool cancels;
        bool breaksLine;
    } cases[] = {
        { Qt::Key_Return, Qt::ControlModifier, true, false, false },
        { Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, true, false, false },
        { Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier, true, false, false },
        { Qt::Key_Return, Qt::NoModifier, false, false, true },
        { Qt::Key_Return, Qt::ShiftModifier, false, false, true },
        { Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, false, false, true },
        { Qt::Key_Escape, Qt::NoModifier, false, true, false },
        { Qt::Key_Escape, Qt::ShiftModifier | Qt::ControlModifier, false, true, false },
    };
    for (const auto& c : cases) {
        AnnotationBodyEditor editor;
        QSignalSpy saves(&editor, &AnnotationBodyEditor::saveRequested);
        QSignalSpy cancels(&editor, &AnnotationBodyEditor::cancelRequested);
        editor.setBody(QStringLiteral("ab"));
        QTest::keyClick(&editor, c.key, c.modifiers);
        EXPECT_EQ(saves.count(), c.saves ? 1 : 0) << int(c.key) << " " << int(c.modifiers);
        EXPECT_EQ(cancels.count(), c.cancels ? 1 : 0);
        EXPECT_EQ(editor.body().contains(QLatin1Char('\n')), c.breaksLine);
    }
}

TEST(AnnotationBodyEditor, BindingAndPlainPaste)
{
    AnnotationBodyEditor editor;
    QSignalSpy edits(&editor, &AnnotationBodyEditor::bodyEdited);
    QTest::keyClicks(&editor, QStringLiteral(" a b "));
    EXPECT_EQ(edits.last().first().toString(), QStringLiteral(" a b "));
    edits.clear();
    editor.setBody(QStringLiteral(" a b ")); // same text: nothing rewritten
    EXPECT_EQ(edits.count(), 0);
    // Setting a document's plain text anew clears its undo history in Qt, so a remaining undo step
    // shows that setBody left equal text alone.
    EXPECT_TRUE(editor.document()->isUndoAvailable());

    auto* styled = new QMimeData;
    styled->setHtml(QStringLiteral("<b>bold</b>"));
    styled->setText(QStringLiteral("bold"));
    // The clipboard takes ownership of the mime data, so the test must not delete it. With both
    // forms on offer, the body must end up as the plain word.
    QApplication::clipboard()->setMimeData(styled);
    editor.selectAll();
    editor.paste();
    EXPECT_EQ(editor.body(), QStringLiteral("bold"));
}

TEST(AnnotationBodyEditor, InputStopsAtTheByteLimitAsItArrives)
{
    constexpr qsizetype limit = 8192;
    // Three emoji of four UTF-8 bytes and two joiners of three: 12 + 6 = 18.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one grapheme, 18 bytes
    struct Case {
        const char* name;
        QString before;
        QString pasted;
        QString expected;
        bool cut;
    };
    // The free room decides each case. With 3 bytes free, the first é takes 2 and the second does
    // not fit in the 1 left. With 10 free, "b" leaves 9, less than the 18 of the family; its first
    // emoji alone would fit, yet no part of it goes in. With 5 free, the 4 bytes of "bcde" fit and
    // no cut is reported.
    const QList<Case> cases{
        {"a mebibyte pasted into an empty body keeps its first 8 KiB", QString(),
            QString(1 << 20, QLatin1Char('x')), QString(limit, QLatin1Char('x')), true},
        {"two-byte letters are never split", QString(limit - 3, QLatin1Char('a')), QStringLiteral("\u00E9\u00E9\u00E9"),
            QString(limit - 3, QLatin1Char('a')) + QStringLiteral("\u00E9"), true},
        {"a grapheme that does not fit is left out whole", QString(limit - 10, QLatin1Char('a')), QStringLiteral("b") + family,
            QString(limit - 10, QLatin1Char('a')) + QStringLiteral("b"), true},
        {"what fits goes in untouched", QString(limit - 5, QLatin1Char('a')), QStringLiteral("bcde"),
            QString(limit - 5, QLatin1Char('a')) + QStringLiteral("bcde"), false},
    };
    for (const Case& c : cases) {
        AnnotationBodyEditor editor;
        editor.setByteLimit(limit);
        editor.setBody(c.before);
        editor.moveCursor(QTextCursor::End);
        QSignalSpy cuts(&editor, &AnnotationBodyEditor::inputCut);
        auto* data = new QMimeData;
        data->setText(c.pasted);
        QApplication::clipboard()->setMimeData(data);
        editor.paste();
        EXPECT_EQ(editor.body(), c.expected) << c.name;
        EXPECT_EQ(cuts.count(), c.cut ? 1 : 0) << c.name;
    }

    // At the limit a typed key and a line break type nothing; a selection
    // makes room for what replaces it; an input method's commit is cut too.
    AnnotationBodyEditor editor;
    editor.setByteLimit(limit);
    editor.setBody(QString(limit, QLatin1Char('a')));
    editor.moveCursor(QTextCursor::End);
    QSignalSpy cuts(&editor, &AnnotationBodyEditor::inputCut);
    QTest::keyClick(&editor, Qt::Key_B);
    QTest::keyClick(&editor, Qt::Key_Return);
    EXPECT_EQ(editor.body(), QString(limit, QLatin1Char('a')));
    EXPECT_EQ(cuts.count(), 2);
    // Selects the last "a", so typing "b" swaps one byte for one and the body stays at 8192
    // without a further cut.
    editor.moveCursor(QTextCursor::Left, QTextCursor::KeepAnchor);
    QTest::keyClick(&editor, Qt::Key_B);
    EXPECT_EQ(editor.body(), QString(limit - 1, QLatin1Char('a')) + QStringLiteral("b"));
    // The first Backspace removes the "b" and the second an "a", leaving 8190 bytes and room for
    // two.
    QTest::keyClick(&editor, Qt::Key_Backspace);
    QTest::keyClick(&editor, Qt::Key_Backspace);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u3042\u3044")); // three bytes each, two free
    QApplication::sendEvent(&editor, &commit);
    EXPECT_EQ(editor.body(), QString(limit - 2, QLatin1Char('a')));
    // Both characters are dropped, but one commit counts as one cut, which brings the total from 2
    // to 3.
    EXPECT_EQ(cuts.count(), 3);
}

} // namespace
} // namespace quorvel

namespace quorvel {
namespace {

TEST(AnnotationBodyEditor, EscapeCancelsWhileAnInputMethodComposes)
{
    AnnotationBodyEditor editor;
    editor.show();
    editor.setFocus();
    QSignalSpy cancels(&editor, &AnnotationBodyEditor::cancelRequested);
    editor.setBody(QStringLiteral("ab"));

    // Sends marked text with no commit string, which is how an input method shows unfinished
    // input. The marked text is not part of body().
    QInputMethodEvent composing(QStringLiteral("\u306b"), {});
    QApplication::sendEvent(&editor, &composing);
    ASSERT_TRUE(editor.composing());
    // The host's text does not replace what is being composed.
    editor.setBody(QStringLiteral("from the host"));
    EXPECT_EQ(editor.body(), QStringLiteral("ab"));

    QTest::keyClick(&editor, Qt::Key_Escape);
    EXPECT_EQ(cancels.count(), 1) << "Escape cancels even while marked text shows";
    EXPECT_FALSE(editor.composing());
    EXPECT_EQ(editor.body(), QStringLiteral("ab")) << "the marked text was never committed";

    // A composition that commits types its text.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u306b"));
    QApplication::sendEvent(&editor, &commit);
    EXPECT_FALSE(editor.composing());
    EXPECT_TRUE(editor.body().contains(QStringLiteral("\u306b")));
}

} // namespace
} // namespace quorvel
