#include "canvas_view_fixture.h"

#include "media/canvas_image_decoder.h"
#include "media/canvas_image_decode_gate.h"
#include "media/canvas_image_tile.h"
#include "media/pasteboard.h"
#include "media/pasteboard_items.h"
#include "ui/canvas/canvas_media_import.h"

#include <QMimeData>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Thirty pictures on the clipboard as thirty items, each of its own colour.
std::unique_ptr<QMimeData> thirtyPictures()
{
    QList<std::shared_ptr<QMimeData>> items;
    QList<const QMimeData*> raw;
    for (int i = 0; i < 30; ++i) {
        auto item = std::make_shared<QMimeData>();
        item->setData(QStringLiteral("image/png"), pngBytes(640, 480, QColor::fromHsv(i * 12, 200, 220)));
        raw.append(item.get());
        items.append(item);
    }
    return PasteboardItems::combine(raw);
}

} // namespace

// A person who pastes many pictures and then looks at all of them finds
// pictures: those outside the view were decoded while the person looked at
// the ones inside, so the frame that brings them on screen draws them.
TEST(PastedPictures, AFitAfterThePasteShowsEveryPictureInItsFirstFrame)
{
    MemoryPasteboard clipboard;
    ImporterCanvasMediaImport import(&clipboard);
    CanvasDocument document;
    CanvasCamera camera;
    camera.zoom = 0.5;
    document.setCamera(camera);
    InfiniteCanvasView::Options options;
    options.mediaImport = &import;
    options.allowsOverview = false;
    InfiniteCanvasView view(&document, options);
    view.resize(900, 600);
    view.show();
    QApplication::processEvents();

    clipboard.write(thirtyPictures());
    ASSERT_TRUE(view.paste());
    ASSERT_TRUE(processEventsUntil([&] { return view.pendingImports() == 0; }));
    ASSERT_EQ(document.elements().size(), 30);
    // The paste settles: the view shows what it shows, and the background
    // decodes end.
    view.repaint();
    const CanvasImageDecoder& decoder = CanvasImageDecoder::shared();
    ASSERT_TRUE(processEventsUntil([&] { return decoder.runningDecodes() == 0 && CanvasImageDecodeGate::shared().active() == 0; }));

    int outOfView = 0;
    for (const CanvasElement& e : document.elements()) {
        if (!view.imageTileFor(e.id))
            ++outOfView;
    }
    ASSERT_GE(outOfView, 10) << "the test needs pictures that the view has not shown yet";

    view.fit(false);
    view.repaint();
    int spinners = 0;
    for (const CanvasElement& e : document.elements()) {
        const CanvasImageTile* tile = view.imageTileFor(e.id);
        ASSERT_TRUE(tile) << "a fit shows every card";
        if (!tile->hasPoster() && !tile->failed())
            ++spinners;
    }
    EXPECT_EQ(spinners, 0);
    EXPECT_TRUE(saveTestShot(view.grab().toImage(), QStringLiteral("paste-fit-first-frame.png")));
}
