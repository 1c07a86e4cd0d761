/*
 * Checks what the inspector draws on the canvas, mostly by rendering it to an image and reading
 * the pixels. One group sets a metadata highlight on the document and probes for the orange
 * outlines; another drives the selection badge through the model and the document's selection.
 * Both use a harness with one note on a canvas of fixed size, so positions can be worked out by
 * hand. The last test writes pictures to a folder and is skipped when none is given.
 */
#include "inspector_widget_support.h"

#include "ui/canvas/infinite_canvas_view.h"
#include "ui/inspector/metadata_inspector_column.h"
#include "ui/inspector/metadata_region_overlay.h"
#include "ui/inspector/metadata_selection_badge.h"
#include "support/input_driver.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// The ranges leave room for blended edge pixels, yet pure red fails on green, and white and grey
// fail on blue or red.
bool layersOrange(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) > 100 && qGreen(pixel) < 190 && qBlue(pixel) < 80;
}

struct LayersCanvasHarness {
    explicit LayersCanvasHarness(double rotation = 0)
    {
        // The note has no text, so no lettering gets in the way of the pixels probed inside it.
        CanvasElement note(QPointF(0, 0), QSizeF(200, 100), 0, CanvasElementKind::note(QString()));
        note.rotation = rotation;
        elementID = note.id;
        document = std::make_unique<CanvasDocument>(QList<CanvasElement> { note });
        window = std::make_unique<QWidget>();
        // Tall enough that the tool bar and zoom panel stay below the boxes.
        window->resize(400, 600);
        canvas = new InfiniteCanvasView(document.get(), window.get());
        canvas->setGeometry(0, 0, 400, 600);
        window->show();
    }
    void look(double zoom)
    {
        // The camera position lands in the middle of the view, at (200, 300). The note's centre
        // has y 50, which is 150 / zoom above the camera, so it appears at (200, 150) at every
        // zoom. The note then spans x 100 to 300 at zoom 1 and 0 to 400 at zoom 2.
        CanvasCamera camera = document->camera();
        // The element's view rectangle is as in a 400 × 300 view.
        camera.position = QPointF(100, 50 + 150 / zoom);
        camera.zoom = zoom;
        document->setCamera(camera);
    }
    QImage highlight(const QList<QList<double>>& boxes)
    {
        document->setMetadataHighlight(MetadataHighlight { elementID, boxes });
        // At scale 1.0 one pixel is one view point, so the tests can use view positions as pixel
        // positions.
        return canvas->render(1.0);
    }

    QUuid elementID;
    std::unique_ptr<CanvasDocument> document;
    // Declared after the document, so it is destroyed first and takes its child canvas along while
    // the document the canvas points to still exists.
    std::unique_ptr<QWidget> window;
    InfiniteCanvasView* canvas = nullptr;
};

} // namespace

TEST(MetadataCanvasOverlay, BoxesFollowZoomRotationAndSkipMalformedOnes)
{
    struct Probe {
        QPoint at;
        bool orange;
    };
    struct Case {
        const char* name;
        double rotation;
        double zoom;
        // A box is x, y, width and height as fractions of the element. At zoom 2, { 0.25, 0.5,
        // 0.5, 0.25 } covers x 100 to 300 and y 150 to 200 of the view.
        QList<QList<double>> boxes;
        QList<Probe> probes;
    };
    // Probes sit on the outlines, just beyond them and in the middle of boxes, which must stay
    // unpainted. The three-number box would start at (200, 150); it is skipped, and the box after
    // it still shows its left edge at x 280. Turned by 90 degrees about (200, 150), the note's
    // left half becomes its upper half, x 150 to 250 and y 50 to 150, so (149, 100) and (200, 150)
    // lie on its outline.
    const Case cases[] = {
        { "whole element, outline 1 point outside", 0, 1, { { 0, 0, 1, 1 } },
          { { { 99, 150 }, true }, { { 100, 150 }, true }, { { 98, 150 }, false }, { { 200, 99 }, true }, { { 200, 150 }, false }, { { 300, 150 }, true }, { { 301, 150 }, false } } },
        { "zoom 2", 0, 2, { { 0.25, 0.5, 0.5, 0.25 } },
          { { { 100, 175 }, true }, { { 98, 175 }, false }, { { 200, 150 }, true }, { { 200, 175 }, false }, { { 300, 175 }, true }, { { 200, 200 }, true }, { { 302, 175 }, false } } },
        { "three numbers between two boxes", 0, 1, { { 0, 0, 0.1, 0.1 }, { 0.5, 0.5, 0.2 }, { 0.9, 0.9, 0.1, 0.1 } },
          { { { 100, 105 }, true }, { { 200, 160 }, false }, { { 280, 195 }, true }, { { 290, 195 }, false } } },
        { "rotated 90 degrees", 90, 1, { { 0, 0, 0.5, 1 } },
          { { { 149, 100 }, true }, { { 200, 100 }, false }, { { 260, 100 }, false }, { { 200, 150 }, true }, { { 120, 160 }, false } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayersCanvasHarness harness(c.rotation);
        harness.look(c.zoom);
        const QImage image = harness.highlight(c.boxes);
        if (!qEnvironmentVariable("QUORVEL_SHOT_DIR").isEmpty())
            image.save(qEnvironmentVariable("QUORVEL_SHOT_DIR") + QStringLiteral("/overlay-%1.png").arg(QString::fromLatin1(c.name).replace(u' ', u'-')));
        for (const Probe& probe : c.probes)
            EXPECT_EQ(layersOrange(image.pixel(probe.at)), probe.orange) << probe.at.x() << "," << probe.at.y() << " " << std::hex << image.pixel(probe.at);
    }
}

TEST(MetadataCanvasOverlay, NothingWithoutAHighlightOrItsElement)
{
    LayersCanvasHarness harness;
    harness.look(1);
    const QImage before = harness.canvas->render(1.0);
    // A fresh id matches no element in the document, so the whole frame must equal the one drawn
    // with no highlight at all.
    harness.document->setMetadataHighlight(MetadataHighlight { QUuid::createUuid(), { { 0, 0, 1, 1 } } });
    EXPECT_EQ(harness.canvas->render(1.0), before);
}

TEST(MetadataCanvasBadge, CountLineHitRegionAndPressOpens)
{
    LayersCanvasHarness harness;
    MetadataInspectorModel model(MetadataInspectorModel::StoreLookup {});
    int opens = 0;
    MetadataSelectionBadge* badge = harness.canvas->metadataBadge();
    badge->configure(&model, [&] { ++opens; });
    badge->setShown(true);
    // Being shown is not enough: the card also needs a selection, and without one the hit area
    // must not catch presses meant for the canvas.
    EXPECT_FALSE(badge->hasCard()) << "no card for an empty selection";
    EXPECT_FALSE(badge->hitArea()->isVisible());

    harness.document->setSelection({ harness.elementID });
    ASSERT_TRUE(badge->hasCard());
    const auto content = badge->content();
    EXPECT_EQ(content.countLine, QStringLiteral("1 selected item"));
    EXPECT_EQ(content.hint, QStringLiteral("View metadata and processing status"));
    EXPECT_EQ(badge->cardRect().top(), 56);
    EXPECT_EQ(badge->cardRect().right(), 400 - 12);
    EXPECT_EQ(badge->cardRect().width(), 260);
    EXPECT_TRUE(badge->hitArea()->isVisible());

    MetadataOutput palette;
    // Twelve distinct colours, from #000000 to #0000DC in steps of 20, are more than the card
    // takes: it keeps eight swatches.
    for (int i = 0; i < 12; ++i)
        palette.colors.push_back(inspectorColour(QStringLiteral("#%1").arg(i * 20, 6, 16, QLatin1Char('0')).toUpper(), 1.0 / 12));
    // The item carries the selected element's id, which is how the badge finds the palette for the
    // selection.
    model.setItems({ inspectorItem(harness.elementID, MetadataKind::Image, { inspectorRecord(QStringLiteral("image.palette"), MetadataJobState::Succeeded, palette) }) });
    EXPECT_EQ(badge->content().swatches.size(), 8);

    const QPoint centre = badge->hitArea()->rect().center();
    QTest::mousePress(badge->hitArea(), Qt::LeftButton, Qt::NoModifier, centre);
    EXPECT_EQ(opens, 1) << "fires on the press";
    // The release is sent as well, to show that one full click opens the panel once and not twice.
    QTest::mouseRelease(badge->hitArea(), Qt::LeftButton, Qt::NoModifier, centre);
    EXPECT_EQ(opens, 1);

    badge->setShown(false);
    EXPECT_FALSE(badge->hitArea()->isVisible());
}

TEST(MetadataCanvasBadge, PaintedCardFollowsTheModelAndTheSelection)
{
    LayersCanvasHarness harness;
    MetadataInspectorModel model(MetadataInspectorModel::StoreLookup {});
    MetadataSelectionBadge* badge = harness.canvas->metadataBadge();
    badge->configure(&model, [] {});
    badge->setShown(true);
    // The badge's corner of the canvas, away from the note and its selection.
    const auto corner = [&] {
        // The left edge is x 128: the canvas width of 400 less the margin of 12 and the card width
        // of 260.
        return harness.canvas->render(1.0).copy(QRect(400 - 12 - 260, 56, 260, 160));
    };
    // Taken with the badge shown but nothing selected; it is the frame every later state without a
    // card has to match.
    const QImage empty = corner();
    harness.document->setSelection({ harness.elementID });
    const QImage counted = corner();
    EXPECT_NE(counted, empty);
    EXPECT_EQ(corner(), counted) << "a repaint draws the same card";

    MetadataOutput palette;
    for (int i = 0; i < 3; ++i)
        palette.colors.push_back(inspectorColour(QStringLiteral("#%1").arg(i * 0x400000, 6, 16, QLatin1Char('0')).toUpper(), 1.0 / 3));
    model.setItems({ inspectorItem(harness.elementID, MetadataKind::Image, { inspectorRecord(QStringLiteral("image.palette"), MetadataJobState::Succeeded, palette) }) });
    const QImage described = corner();
    EXPECT_NE(described, counted) << "new items show on the next frame";

    harness.document->setSelection({});
    EXPECT_EQ(corner(), empty);
    // The model kept its items while the selection was empty, so selecting again brings back the
    // described card without another setItems.
    harness.document->setSelection({ harness.elementID });
    EXPECT_EQ(corner(), described);
    badge->setShown(false);
    EXPECT_EQ(corner(), empty);
}

// Renders the inspector's screens for people to look at (only when asked).
TEST(MetadataInspectorScreens, SavedWhenAFolderIsGiven)
{
    const QString folder = qEnvironmentVariable("QUORVEL_SHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "set QUORVEL_SHOT_DIR to write the screens";
    QDir().mkpath(folder);
    // Has to stand before the load, which needs the engine's processors in place. Being declared
    // first, it is also destroyed last, after the boards and the model.
    EngineImageProcessors processors;
    InspectorBoards boards;
    auto& board = boards.add(QStringLiteral("Shots"));
    const CanvasElement image = pngElement(twoColourPng(400, 300, 300, qRgb(255, 0, 0), qRgb(0, 0, 255)), { 400, 300 });
    boards.commit(board, { image });
    LayersCanvasHarness canvas;
    // The same element goes to the board and to the canvas, so its id links the loaded metadata
    // with the selection made below.
    canvas.document->setElements({ image });
    MetadataInspectorModel model(boards.lookup());
    ASSERT_TRUE(finished(model.load(board.id)));
    canvas.canvas->metadataBadge()->configure(&model, [] {});
    canvas.canvas->metadataBadge()->setShown(true);
    canvas.document->setSelection({ image.id });
    canvas.look(0.5);
    canvas.canvas->render(1.0).save(folder + QStringLiteral("/badge.png"));

    MetadataInspectorColumn column(&model);
    // The harness still owns the document, so this shared pointer gets a deleter that does
    // nothing; the default one would delete it twice. The column is declared after the harness and
    // is gone before the document is.
    column.setDocument(std::shared_ptr<CanvasDocument>(canvas.document.get(), [](CanvasDocument*) {}));
    column.resize(323, 900);
    column.show();
    QCoreApplication::processEvents();
    column.grab().save(folder + QStringLiteral("/panel.png"));
}
