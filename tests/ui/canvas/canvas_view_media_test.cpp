/*
 * Follows pictures on the canvas from their bytes to the drawn card: dropped files, video posters,
 * link pictures, the size each is decoded at, and cropping. Decoding runs off the main thread, so
 * a typical test renders once to make the view ask for what it lacks, processes events until the
 * decoder has answered, and then renders again or reads the tile. The decoder, the card picture
 * source and the tooltip controller are shared by the whole process, so decode counts are compared
 * with a count taken earlier in the same test. The crop tests enter through beginCrop(), drag on
 * the overlay and read the stored crop from the document.
 */
#include "canvas_view_fixture.h"

#include "ui/canvas/card_picture_source.h"
#include "media/canvas_image_decoder.h"
#include "media/canvas_image_tile.h"
#include "media/image_crop_overlay.h"
#include "media/image_crop_session.h"
#include "media/ordered_gate.h"
#include "ui/controls/quorvel_tooltip_controller.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Compares channel by channel, leaving out alpha: with the default tolerance 200 matches 206 but
// not 207. Scaling and blending may shift a drawn colour slightly, so an exact match would be too
// strict.
bool near(QColor a, QColor b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

TEST(CanvasMedia, DroppedPngFileBecomesAnImageCardDrawnFromItsPoster)
{
    const QColor colour(200, 40, 90);
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("swatch.png"));
    writeFileBytes(path, pngBytes(240, 160, colour));

    CanvasHarness h({});
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(path) });
    const QPointF at(400, 300);
    // The enter event goes first, as in a real drag, where a widget gets the drop only after it
    // has accepted the drag.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(h.view.get(), &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(h.view.get(), &drop);
    // The import finishes while events are processed. A count of zero says only that nothing is
    // pending, so the error is checked before the elements are.
    ASSERT_TRUE(processEventsUntil([&] { return h.view->pendingImports() == 0; }));
    ASSERT_FALSE(h.view->importError()) << h.view->importError()->toStdString();
    ASSERT_EQ(h.document.elements().size(), 1);
    // A copy, because the events processed below could change the document's list.
    const CanvasElement element = h.document.elements().front();
    ASSERT_TRUE(element.kind.is(CanvasElementKind::Case::Image));
    EXPECT_EQ(element.kind.imageAsset()->pixelSize, QSizeF(240, 160));

    // The first paint asks for the poster; it is decoded off the main thread.
    h.view->render();
    ASSERT_TRUE(processEventsUntil([&] {
        // A failed tile ends the wait as well, so a broken decode is reported by the next check at
        // once and not after the full timeout.
        const CanvasImageTile* tile = h.view->imageTileFor(element.id);
        return tile && (tile->hasPoster() || tile->failed());
    }));
    ASSERT_TRUE(h.view->imageTileFor(element.id)->hasPoster());
    const QImage shot = h.view->render();
    const auto card = h.view->cardViewRect(element.id);
    ASSERT_TRUE(card);
    // The swatch has one colour throughout, so a single pixel at the card's centre is enough.
    EXPECT_TRUE(near(shot.pixelColor(card->center().toPoint()), colour))
        << shot.pixelColor(card->center().toPoint()).name().toStdString();
}

// A screenshot tool or a short-lived picker removes its file as soon as it
// quits, right after the drop: the drop's files are read while it lasts.
TEST(CanvasMedia, DroppedFileRemovedRightAfterTheDropStillImports)
{
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("shot.png"));
    writeFileBytes(path, pngBytes(120, 80, QColor(10, 120, 200)));

    CanvasHarness h({});
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(path) });
    const QPointF at(400, 300);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(h.view.get(), &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(h.view.get(), &drop);
    // No events have been processed since the drop was handled, so an import that only opened the
    // file later, from the event loop, would find it gone.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(processEventsUntil([&] { return h.view->pendingImports() == 0; }));
    ASSERT_FALSE(h.view->importError()) << h.view->importError()->toStdString();
    ASSERT_EQ(h.document.elements().size(), 1);
    const CanvasElement element = h.document.elements().front();
    ASSERT_TRUE(element.kind.is(CanvasElementKind::Case::Image));
    EXPECT_EQ(element.kind.imageAsset()->pixelSize, QSizeF(120, 80));
    // The card still names the file it came from.
    ASSERT_TRUE(element.pasteOrigin);
    EXPECT_EQ(element.pasteOrigin->sourceFile, path);
}

TEST(CanvasMedia, VideoPostersAndLinkPicturesComeFromTheDecoderAndRedrawTheirCards)
{
    const QColor posterColour(230, 120, 20);
    const QColor pictureColour(40, 170, 120);
    CanvasVideoAsset video;
    video.id = QUuid::createUuid();
    // No such file exists, so the colour on the card can only come from the poster bytes set
    // below.
    video.fileURL = QUrl::fromLocalFile(QStringLiteral("/nonexistent/clip.mp4"));
    video.pixelSize = QSizeF(320, 180);
    video.duration = 12;
    video.posterData = pngBytes(320, 180, posterColour);
    LinkCardData link = LinkCardData::forURL(QUrl(QStringLiteral("https://example.org/page")));
    link.title = QStringLiteral("Example");
    link.state = LinkPreviewState::Ready;
    link.imageData = pngBytes(300, 160, pictureColour);
    CanvasHarness h({ CanvasElement(QPointF(-360, -90), QSizeF(320, 180), 0, CanvasElementKind::video(video)),
        CanvasElement(QPointF(40, -150), QSizeF(300, 300), 0, CanvasElementKind::link(link)) });
    // The document keeps the order of the list it was given: the video first, then the link.
    const QUuid videoID = h.document.elements()[0].id;
    const QUuid linkID = h.document.elements()[1].id;
    const QRectF videoCard = *h.view->cardViewRect(videoID);
    const QRectF linkCard = *h.view->cardViewRect(linkID);
    // On a 320 × 180 card this is 64 points right and 54 down from the corner. The link's point is
    // 75 right and 30 down, inside the picture at the top of that card.
    const QPoint posterPoint = (videoCard.topLeft() + QPointF(videoCard.width() * 0.2, videoCard.height() * 0.3)).toPoint();
    const QPoint picturePoint = (linkCard.topLeft() + QPointF(linkCard.width() * 0.25, 30)).toPoint();

    // A frame asks for the pictures it lacks; the decoder may already have
    // answered the harness's first frame, so only the result is checked.
    h.view->render();
    // Waits for the source's whole queue, so both pictures are in before the second render.
    ASSERT_TRUE(processEventsUntil([] { return !CardPictureSource::shared().isDecoding(); }));
    const QImage second = h.view->render();
    EXPECT_TRUE(near(second.pixelColor(posterPoint), posterColour)) << second.pixelColor(posterPoint).name().toStdString();
    EXPECT_TRUE(near(second.pixelColor(picturePoint), pictureColour)) << second.pixelColor(picturePoint).name().toStdString();
}

TEST(CanvasMedia, BrokenPicturesAreDecodedOnce)
{
    CanvasVideoAsset video;
    video.id = QUuid::createUuid();
    video.fileURL = QUrl::fromLocalFile(QStringLiteral("/nonexistent/clip.mp4"));
    video.pixelSize = QSizeF(320, 180);
    // The random id makes these bytes unique, so nothing the shared source remembers from another
    // picture can answer for them.
    video.posterData = QByteArray("not a picture ") + QUuid::createUuid().toByteArray();
    CanvasHarness h({ CanvasElement(QPointF(-160, -90), QSizeF(320, 180), 0, CanvasElementKind::video(video)) });
    h.view->render();
    ASSERT_TRUE(processEventsUntil([] { return !CardPictureSource::shared().isDecoding(); }));
    // Taken after the first attempt has ended; whatever is started from here on would be a repeat.
    const qint64 started = CanvasImageDecoder::shared().decodesStarted();
    // Another zoom changes the size the card is drawn at, which could look like a reason to ask
    // again. The bytes are still broken, so neither this nor the two renders may start a decode.
    h.document.setCamera(CanvasCamera { QPointF(0, 0), 0.9 });
    QApplication::processEvents();
    h.view->render();
    h.view->render();
    EXPECT_EQ(CanvasImageDecoder::shared().decodesStarted(), started);
}

TEST(CanvasMedia, ImageTilesDecodeForTheScreensOwnPixels)
{
    // On a screen of scale 1 a 300 × 200 card at zoom 1 shows 300 pixels:
    // its poster needs the tier just above that, not the one a scale of 2
    // needs.
    CanvasHarness h({ imageAt(0, 0, 300, 200) });
    // The limit expected below holds only at this scale; at 2 the card would show 600 pixels
    // across.
    ASSERT_EQ(h.view->devicePixelRatioF(), 1.0);
    const QUuid id = h.document.elements().front().id;
    h.view->render();
    // The asset has no bytes to decode, yet the tile and its limit exist as soon as the card has
    // been rendered.
    ASSERT_NE(h.view->imageTileFor(id), nullptr);
    EXPECT_EQ(h.view->imageTileFor(id)->pixelLimit(), 305);
}

TEST(CanvasMedia, ImageCardPostersFollowWhatTheCardShows)
{
    // A photograph on a card 560 points wide at zoom 1: its poster covers
    // the 560 pixels shown and holds at most twice as many.
    CanvasElement photo = imageAt(-280, -187, 560, 373);
    CanvasImageAsset asset = *photo.kind.imageAsset();
    // 1500 × 1000 is far larger than the card, so the poster's size is set by what is shown and
    // not by the source running out of pixels.
    asset.data = jpegBytes(1500, 1000, QColor(60, 110, 170));
    asset.pixelSize = QSizeF(1500, 1000);
    photo.kind = CanvasElementKind::image(asset);
    CanvasHarness h({ photo });
    const QUuid id = h.document.elements().front().id;
    // Zero stands for no tile as well as for a tile without a poster, so the waits below need only
    // one test.
    auto posterWidth = [&] {
        const CanvasImageTile* tile = h.view->imageTileFor(id);
        return tile ? tile->posterPixelSize().width() : 0;
    };
    h.view->render();
    ASSERT_TRUE(processEventsUntil([&] { return posterWidth() > 0; }));
    EXPECT_GE(posterWidth(), 560);
    // The poster keeps the photograph's proportions, so twice the pixels means twice the squared
    // width. The bound is 560 × √2, or about 791 pixels across.
    EXPECT_LE(posterWidth() * posterWidth(), 2 * 560 * 560);
    const qint64 decodes = CanvasImageDecoder::shared().decodesStarted();
    // The card now shows 504, 448 and 588 pixels in turn. The poster decoded for 560 has to serve
    // all three, the slightly larger one included.
    for (double zoom : { 0.9, 0.8, 1.05 }) {
        h.document.setCamera(CanvasCamera { QPointF(0, 0), zoom });
        QApplication::processEvents();
        h.view->render();
        EXPECT_EQ(CanvasImageDecoder::shared().decodesStarted(), decodes) << zoom;
    }
    // Zooming in past it: a larger poster, and until it arrives the card
    // keeps the one it had.
    h.document.setCamera(CanvasCamera { QPointF(0, 0), 1.25 });
    QApplication::processEvents();
    h.view->render();
    EXPECT_GT(posterWidth(), 0);
    // 560 points at zoom 1.25 show 700 pixels, which is what the new poster must cover.
    ASSERT_TRUE(processEventsUntil([&] { return posterWidth() >= 700; }));
    EXPECT_LE(posterWidth() * posterWidth(), 2 * 700 * 700);
    // The whole change of zoom costs one decode, not one for each frame drawn while waiting.
    EXPECT_EQ(CanvasImageDecoder::shared().decodesStarted(), decodes + 1);
}

TEST(CanvasMedia, ImageTilesLeaveWithTheirCards)
{
    CanvasHarness h({ imageAt(0, 0) });
    const QUuid id = h.document.elements().front().id;
    h.view->render();
    ASSERT_NE(h.view->imageTileFor(id), nullptr);
    h.document.setSelection({ id });
    // Deletion works on the selection, so the card had to be selected first.
    h.document.deleteSelection();
    QApplication::processEvents();
    // The tile belongs to the view and is dropped once the deletion has been processed, so a tile
    // pointer must not be kept across events.
    EXPECT_EQ(h.view->imageTileFor(id), nullptr);
}

TEST(CanvasMedia, CropModeShowsTheOverlayOverTheImage)
{
    const QColor colour(30, 150, 200);
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = pngBytes(300, 200, colour);
    asset.pixelSize = QSizeF(300, 200);
    CanvasHarness h({ CanvasElement(QPointF(-150, -100), QSizeF(300, 200), 0, CanvasElementKind::image(asset)) });
    const QUuid id = h.document.elements().front().id;
    // Rendered before crop mode starts, to have something to compare with the dimmed canvas.
    const QImage before = h.view->render();

    ASSERT_TRUE(h.view->beginCrop(id));
    ASSERT_TRUE(h.view->cropOverlay()->active());
    EXPECT_EQ(h.view->cropSession()->elementID(), id);
    const QImage during = h.view->render();
    // The overlay dims the canvas around the image and draws its frame and bar.
    EXPECT_NE(before, during);
    const QRectF frame = h.view->cropOverlay()->frameRect();
    EXPECT_FALSE(frame.isEmpty());

    // A non-image element never enters crop mode.
    CanvasHarness notes({ noteAt(0, 0) });
    EXPECT_FALSE(notes.view->beginCrop(notes.document.elements().front().id));
    EXPECT_FALSE(notes.view->cropOverlay()->active());
}

namespace {

// A canvas with a single 300 × 200 image card centred on the canvas origin, ready for beginCrop().
// `card` is its place in the view, measured once when the rig is built, so it holds only while the
// camera and the card stay put.
struct CropRig {
    CropRig()
    {
        CanvasImageAsset asset;
        asset.id = QUuid::createUuid();
        asset.data = pngBytes(300, 200, QColor(30, 150, 200));
        asset.pixelSize = QSizeF(300, 200);
        h = std::make_unique<CanvasHarness>(
            QList<CanvasElement> { CanvasElement(QPointF(-150, -100), QSizeF(300, 200), 0, CanvasElementKind::image(asset)) });
        id = h->document.elements().front().id;
        card = *h->view->cardViewRect(id);
    }
    // No button is held, unlike in the harness's move(), so the view sees a passing pointer and
    // not a drag.
    void hover(QPointF p)
    {
        QMouseEvent event(QEvent::MouseMove, p, h->view->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(h->view.get(), &event);
    }
    // The overlay supplies the rectangle. The tests render after beginCrop() before they ask for
    // it.
    QPoint barItem(ImageCropOverlay::BarItem item) const
    {
        return h->view->cropOverlay()->barItemRect(item).center().toPoint();
    }
    // Reads the crop stored in the document, not the frame being dragged, and is empty while the
    // image has none.
    std::optional<ImageCrop> crop() const { return find(h->document, id)->kind.imageAsset()->crop; }

    std::unique_ptr<CanvasHarness> h;
    QUuid id;
    QRectF card;
};

} // namespace

TEST(CanvasCropMode, ThePointerShowsWhatAPressWouldDo)
{
    CropRig rig;
    ASSERT_TRUE(rig.h->view->beginCrop(rig.id));
    rig.h->view->render();
    const QRectF c = rig.card;
    struct Case {
        QPointF at;
        Qt::CursorShape cursor;
    };
    // Three edges, the middle of the frame and a spot far outside it. The edges resize along one
    // axis, the inside can be dragged, and outside the pointer stays a plain arrow.
    const QList<Case> cases {
        { QPointF(c.left(), c.center().y()), Qt::SizeHorCursor },
        { QPointF(c.right(), c.center().y()), Qt::SizeHorCursor },
        { QPointF(c.center().x(), c.top()), Qt::SizeVerCursor },
        { c.center(), Qt::OpenHandCursor },
        { QPointF(20, 580), Qt::ArrowCursor },
    };
    for (const Case& each : cases) {
        rig.hover(each.at);
        EXPECT_EQ(rig.h->view->cursor().shape(), each.cursor) << each.at.x() << "," << each.at.y();
    }
    // The bar's buttons explain themselves in the application's tooltip,
    // with the key that does the same.
    auto clock = std::make_shared<ManualClock>();
    QuorvelTooltipController& tips = QuorvelTooltipController::shared();
    tips.setClock(clock);
    struct Tip {
        ImageCropOverlay::BarItem item;
        QuorvelTooltipContent content;
    };
    const Tip shown[] = {
        { ImageCropOverlay::BarItem::Done,
          QuorvelTooltipContent(QStringLiteral("Apply the crop. The original image is kept, so it can be changed or reset later."),
              QStringLiteral(u"↩")) },
        { ImageCropOverlay::BarItem::Cancel, QuorvelTooltipContent(QStringLiteral("Discard changes"), QStringLiteral(u"⎋")) },
    };
    for (const Tip& tip : shown) {
        rig.hover(rig.barItem(tip.item));
        EXPECT_EQ(rig.h->view->cursor().shape(), Qt::ArrowCursor);
        // Exactly the cold delay is enough for the tip to show; the events processed next let it
        // appear.
        clock->advance(QuorvelTooltipController::kColdDelay);
        QApplication::processEvents();
        EXPECT_TRUE(tips.isVisible());
        EXPECT_EQ(tips.shownContent(), tip.content);
    }
    // The loop ended on Cancel, so this is its content: the key given as ⎋ is listed by name.
    EXPECT_EQ(tips.shownContent().keys, QStringList { QStringLiteral("Esc") });
    EXPECT_TRUE(rig.h->view->toolTip().isEmpty()) << "never Qt's own tooltip";

    // Leaving crop mode gives the canvas its own pointer back.
    rig.h->press(rig.barItem(ImageCropOverlay::BarItem::Cancel));
    rig.h->release(rig.barItem(ImageCropOverlay::BarItem::Cancel));
    EXPECT_FALSE(rig.h->view->cropOverlay()->active());
    EXPECT_EQ(rig.h->view->cursor().shape(), Qt::ArrowCursor);
    // Later tests use the same controller, so the tip is taken down and the system clock put back.
    tips.cancel();
    tips.setClock(Clock::system());
}

TEST(CanvasCropMode, DoneAppliesTheFrameAndCancelDiscardsIt)
{
    CropRig rig;
    const QRectF c = rig.card;
    const auto dragLeftEdge = [&](double by) {
        // Moves the frame's left edge by `by` view points at mid height, which stays clear of the
        // corners.
        rig.h->drag(QPointF(c.left(), c.center().y()).toPoint(), QPointF(c.left() + by, c.center().y()).toPoint());
    };

    // Cancel: the frame moved, nothing stored, no undo step.
    ASSERT_TRUE(rig.h->view->beginCrop(rig.id));
    rig.h->view->render();
    dragLeftEdge(60);
    rig.h->press(rig.barItem(ImageCropOverlay::BarItem::Cancel));
    rig.h->release(rig.barItem(ImageCropOverlay::BarItem::Cancel));
    EXPECT_FALSE(rig.h->view->cropOverlay()->active());
    EXPECT_FALSE(rig.crop());
    // Dragging the frame is no edit of the document, so after Cancel there is nothing to undo.
    EXPECT_FALSE(rig.h->document.canUndo());

    // Done: the left fifth is cut off, in one undo step.
    ASSERT_TRUE(rig.h->view->beginCrop(rig.id));
    rig.h->view->render();
    // The same drag again: the cancelled 60 points must not linger, or the crop would come out
    // different from one fifth.
    dragLeftEdge(60);
    rig.h->press(rig.barItem(ImageCropOverlay::BarItem::Done));
    rig.h->release(rig.barItem(ImageCropOverlay::BarItem::Done));
    EXPECT_FALSE(rig.h->view->cropOverlay()->active());
    ASSERT_TRUE(rig.crop());
    // The crop is stored as fractions of the image: 60 of 300 points is 0.2, which leaves 0.8 of
    // the width and the full height. The tolerance of 0.01 is 3 points and absorbs rounding to
    // whole pixels.
    EXPECT_NEAR(rig.crop()->x, 0.2, 0.01);
    EXPECT_NEAR(rig.crop()->width, 0.8, 0.01);
    EXPECT_NEAR(rig.crop()->height, 1.0, 0.01);
    ASSERT_TRUE(rig.h->document.canUndo());
    rig.h->document.undo();
    // Undo takes the crop away altogether and doesn't leave one that covers the full image.
    EXPECT_FALSE(rig.crop());
}

// Renders a board of image cards at zoom 1 for a person to look at; runs only
// when QUORVEL_SHOTS_DIR names a folder.
TEST(CanvasMediaShots, ImageBoardAtZoomOne)
{
    const QString folder = qEnvironmentVariable("QUORVEL_SHOTS_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "QUORVEL_SHOTS_DIR not set";
    QList<CanvasElement> elements;
    const QList<QColor> colours { QColor(200, 40, 90), QColor(30, 150, 200), QColor(240, 190, 40), QColor(60, 160, 90) };
    for (int i = 0; i < colours.size(); ++i) {
        // The heights run from 200 to 260, so the board shows cards of different proportions.
        QImage image(320, 200 + 20 * i, QImage::Format_RGB32);
        image.fill(colours[i]);
        QPainter p(&image);
        p.setPen(Qt::white);
        p.drawLine(0, 0, image.width(), image.height());
        p.drawEllipse(image.rect().adjusted(40, 30, -40, -30));
        // The painter has to finish before the image is saved.
        p.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        CanvasImageAsset asset;
        asset.id = QUuid::createUuid();
        asset.data = bytes;
        asset.pixelSize = QSizeF(image.size());
        // Two columns 360 apart and two rows 260 apart, using whole-number division: i = 3 lands
        // at (20, 10).
        elements << CanvasElement(QPointF(-340 + (i % 2) * 360, -250 + (i / 2) * 260), QSizeF(image.size()), i,
            CanvasElementKind::image(asset));
    }
    elements << noteAt(-340, 290, 160, 60, 9, QStringLiteral("Images above"));
    CanvasHarness h(elements, {}, QSize(1000, 760));
    h.view->render();
    // Every image card must have its poster before the picture is taken. The note has no image
    // asset and is passed over.
    ASSERT_TRUE(processEventsUntil([&] {
        for (const CanvasElement& e : h.document.elements()) {
            const CanvasImageTile* tile = h.view->imageTileFor(e.id);
            if (e.kind.imageAsset() && !(tile && tile->hasPoster()))
                return false;
        }
        return true;
    }));
    // Creates the folder, with any parents it lacks, because saving an image doesn't.
    QDir().mkpath(folder);
    EXPECT_TRUE(h.view->render().save(folder + QStringLiteral("/image-board-zoom1.png")));
    ASSERT_TRUE(h.view->beginCrop(h.document.elements().front().id));
    EXPECT_TRUE(h.view->render().save(folder + QStringLiteral("/image-board-crop.png")));
}

TEST(CanvasMedia, CardPicturesKeepTheSizeShownWhileAnotherDecodes)
{
    // The test has its own gate, decoder and source, so other tests' pictures can't change the
    // counts. The gate's two slots are what a decode has to wait for.
    OrderedGate gate(2);
    CanvasImageDecoder decoder(gate);
    CardPictureSource pictures(decoder);
    const QByteArray poster = jpegBytes(1600, 900, QColor(200, 150, 30));
    const QString key = CardPictureSource::contentKey(QStringLiteral("video-poster-"), poster, std::nullopt);
    auto picture = [&](int pixels) { return pictures.picture(key, poster, std::nullopt, pixels); };
    // The test holds the decoder's slots while it asks, so a decode is still
    // waiting when the answer comes, however soon a free thread would end it.
    const auto holdDecodes = [&] {
        // Both slots must be free at this point, so each earlier decode has to be over. A failed
        // check here leaves only the lambda, not the test.
        ASSERT_TRUE(gate.tryAcquire());
        ASSERT_TRUE(gate.tryAcquire());
    };
    // Gives back exactly the two slots taken above; without this call a waiting decode would never
    // start.
    const auto letDecodesRun = [&] {
        gate.release();
        gate.release();
    };
    holdDecodes();
    // Nothing has been decoded for this key yet, so there is no smaller picture to stand in and
    // the answer is empty.
    EXPECT_FALSE(picture(512));
    letDecodesRun();
    ASSERT_TRUE(processEventsUntil([&] { return !pictures.isDecoding(); }));
    ASSERT_TRUE(picture(512));
    EXPECT_EQ(picture(512)->width(), 512);
    // Asked a little smaller: the picture shown holds at most twice the
    // pixels, so nothing is decoded.
    const qint64 decodes = decoder.decodesStarted();
    // 512 squared is 262144, under twice 400 squared, which is 320000, so the picture at hand will
    // do.
    EXPECT_EQ(picture(400)->width(), 512);
    EXPECT_EQ(decoder.decodesStarted(), decodes);
    // Asked larger: the 512 one stands in, counted as a miss so the card is
    // drawn again, until the larger one arrives.
    const quint64 misses = pictures.misses();
    holdDecodes();
    ASSERT_TRUE(picture(1024));
    // The request is repeated while its decode is still held back, and the 512 picture answers
    // again.
    EXPECT_EQ(picture(1024)->width(), 512);
    EXPECT_GT(pictures.misses(), misses);
    letDecodesRun();
    ASSERT_TRUE(processEventsUntil([&] { return !pictures.isDecoding(); }));
    EXPECT_EQ(picture(1024)->width(), 1024);
    // The size was asked for several times, twice of them while it was waiting, yet only one
    // decode was started for it.
    EXPECT_EQ(decoder.decodesStarted(), decodes + 1);
}
