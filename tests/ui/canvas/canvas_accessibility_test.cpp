// Screen readers: the canvas lists its cards on screen with their labels.
#include "canvas_view_fixture.h"

#include "ui/canvas/canvas_accessibility.h"

#include <QAccessible>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

// Runs the label function on bare elements, without a view. Each row pairs a kind and an optional
// image label with the exact text expected.
TEST(CanvasAccessibility, CardLabelsPerKind)
{
    LinkCardData link = LinkCardData::forURL(QUrl(QStringLiteral("https://example.org/a")));
    link.title = QStringLiteral("A page");
    link.siteName = QStringLiteral("Example");
    PaletteData palette;
    palette.name = QStringLiteral("Sea");
    struct Row {
        CanvasElementKind kind;
        // Used by the image rows only: left empty, the label falls back to "Image"; "Animated GIF"
        // replaces that word entirely.
        QString imageLabel;
        QString expected;
    };
    const QList<Row> rows {
        { CanvasElementKind::note(QString()), {}, QStringLiteral("Empty note. Double-click to edit.") },
        { CanvasElementKind::note(QStringLiteral("Buy paint")), {}, QStringLiteral("Buy paint") },
        { CanvasElementKind::link(link), {}, QStringLiteral("Link preview: A page, Example. https://example.org/a") },
        { CanvasElementKind::image(CanvasImageAsset {}), {}, QStringLiteral("Image") },
        { CanvasElementKind::image(CanvasImageAsset {}), QStringLiteral("Animated GIF"), QStringLiteral("Animated GIF") },
        { CanvasElementKind::palette(palette), {}, QStringLiteral("Color palette Sea") },
    };
    for (const Row& row : rows) {
        const CanvasElement element(QPointF(0, 0), QSizeF(100, 100), 0, row.kind);
        EXPECT_EQ(canvasCardAccessibilityLabel(element, row.imageLabel), row.expected);
    }
}

TEST(CanvasAccessibility, TheCanvasListsItsCardsOnScreen)
{
    // Two empty notes near the origin and one at 5000, 5000, which must be missing from the
    // children.
    CanvasHarness h({ noteAt(-200, -50, 160, 96, 0, QString()), noteAt(60, -50, 160, 96, 0, QString()),
        noteAt(5000, 5000, 160, 96, 0, QString()) });
    const QUuid first = h.document.elements()[0].id;
    h.document.setSelection({ first });
    QApplication::processEvents();
    // Qt owns the returned interface, so the test must not delete it.
    QAccessibleInterface* canvas = QAccessible::queryAccessibleInterface(h.view.get());
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->role(), QAccessible::Canvas);
    QStringList names;
    int selected = 0;
    for (int i = 0; i < canvas->childCount(); ++i) {
        QAccessibleInterface* child = canvas->child(i);
        ASSERT_NE(child, nullptr);
        // Child widgets have a QObject behind their interface, while cards are painted by the
        // canvas and have none.
        if (child->object())
            continue; // the floating panels
        names << child->text(QAccessible::Name);
        // The index counts the panels too, so it is compared with i and not with the number of
        // names collected so far.
        EXPECT_EQ(canvas->indexOfChild(child), i);
        // Accessible rectangles are in screen coordinates, so the centre is mapped back before it
        // is compared with the view.
        EXPECT_TRUE(h.view->rect().contains(h.view->mapFromGlobal(child->rect().center())));
        selected += child->state().selected ? 1 : 0;
    }
    // The far card is off screen; the two on screen read their placeholder.
    EXPECT_EQ(names, QStringList(2, QStringLiteral("Empty note. Double-click to edit.")));
    // Only the first note was selected, so the second must not report the state as well.
    EXPECT_EQ(selected, 1);
}
