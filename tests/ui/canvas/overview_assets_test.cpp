#include "ui/canvas/canvas_overview_assets.h"
#include "media/canvas_image_decode_gate.h"
#include "media/canvas_image_decoder.h"
#include "support/png_writer.h"
#include "support/test_support.h"
#include "platform/process_pools.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using AssetSource = CanvasOverviewAssets::Source;

QByteArray pngBytes(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

CanvasElement imageElement(const QByteArray& bytes, std::optional<ImageCrop> crop = std::nullopt)
{
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = bytes;
    asset.crop = crop;
    asset.pixelSize = QSizeF(64, 48);
    return CanvasElement(QPointF(0, 0), QSizeF(64, 48), 0, CanvasElementKind::image(asset));
}

CanvasElement noteElement() { return CanvasElement(QPointF(0, 0), QSizeF(10, 10), 0, CanvasElementKind::note("n")); }

bool finish(const CanvasOverviewAssets::Pass& pass)
{
    return testing::processEventsUntil([&] { return pass.done.isFinished(); });
}

void expectConsistent(const CanvasOverviewAssets& assets)
{
    EXPECT_EQ(assets.images().size(), assets.order().size());
    EXPECT_EQ(assets.sources().size(), assets.order().size());
    qint64 bytes = 0;
    for (const QUuid& id : assets.order()) {
        ASSERT_TRUE(assets.images().contains(id));
        EXPECT_TRUE(assets.sources().contains(id));
        bytes += assets.images()[id].bytesPerLine() * assets.images()[id].height();
    }
    EXPECT_EQ(bytes, assets.residentBytes());
}

CanvasOverviewAssets::Result resultOf(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return {QUuid::createUuid(), image, AssetSource{AssetSource::Kind::Asset, QStringLiteral("x"), std::nullopt}};
}

TEST(OverviewAssetsCandidates, NotesPalettesAndMediaWithoutPicturesQueueNothing)
{
    CanvasOverviewAssets assets;
    CanvasVideoAsset video;
    video.id = QUuid::createUuid();
    LinkCardData link = LinkCardData::forURL(QUrl("https://example.com"));
    const QList<CanvasElement> elements{noteElement(),
        CanvasElement(QPointF(), QSizeF(10, 10), 1, CanvasElementKind::palette(PaletteData::make("p", {}))),
        CanvasElement(QPointF(), QSizeF(10, 10), 2, CanvasElementKind::video(video)),
        CanvasElement(QPointF(), QSizeF(10, 10), 3, CanvasElementKind::link(link))};
    const auto pass = assets.load(elements);
    EXPECT_EQ(pass.queued, 0);
    ASSERT_TRUE(finish(pass));
    EXPECT_EQ(assets.revision(), 0);
}

TEST(OverviewAssetsCandidates, OnlyTheLastCandidatesUpToTheCapLoad)
{
    CanvasOverviewAssets assets;
    QList<CanvasElement> elements;
    const QByteArray bytes = pngBytes(QSize(4, 4), Qt::blue);
    const int count = CanvasOverviewAssets::entryCap + 1000;
    for (int i = 0; i < count; ++i)
        elements.push_back(imageElement(bytes));
    const auto items = assets.pendingItems(elements);
    ASSERT_EQ(items.size(), CanvasOverviewAssets::entryCap);
    EXPECT_EQ(items.front().id, elements[count - CanvasOverviewAssets::entryCap].id);
    EXPECT_EQ(items.back().id, elements.back().id);
}

TEST(OverviewAssetsCandidates, CropChangesChangeTheSource)
{
    const QByteArray bytes = pngBytes(QSize(64, 48), Qt::green);
    const CanvasElement plain = imageElement(bytes);
    const auto sourceOf = [](const CanvasElement& e) { return CanvasOverviewAssets::loadItem(e)->source; };
    CanvasElement cropped = plain;
    cropped.kind = CanvasElementKind::image(plain.kind.imageAsset()->cropped(ImageCrop{0.25, 0, 0.5, 1}));
    CanvasElement otherCrop = plain;
    otherCrop.kind = CanvasElementKind::image(plain.kind.imageAsset()->cropped(ImageCrop{0, 0, 0.5, 0.5}));
    CanvasElement whole = plain;
    CanvasImageAsset wholeAsset = *plain.kind.imageAsset();
    wholeAsset.crop = ImageCrop{0, 0, 1, 1};
    whole.kind = CanvasElementKind::image(wholeAsset);

    EXPECT_EQ(sourceOf(cropped).kind, AssetSource::Kind::CroppedImage);
    EXPECT_NE(sourceOf(cropped), sourceOf(otherCrop));
    EXPECT_EQ(sourceOf(whole), sourceOf(plain));
    EXPECT_EQ(sourceOf(plain).kind, AssetSource::Kind::Asset);

    CanvasOverviewAssets assets;
    ASSERT_TRUE(finish(assets.load({cropped})));
    ASSERT_EQ(assets.images().size(), 1);
    EXPECT_TRUE(assets.pendingItems({cropped}).isEmpty());
    EXPECT_EQ(assets.pendingItems({otherCrop}).size(), 1);
    EXPECT_EQ(assets.pendingItems({whole}).size(), 1);
    // Found current once, the same content stays current; a copy whose
    // crop is edited in place is queued again.
    EXPECT_TRUE(assets.pendingItems({cropped}).isEmpty());
    CanvasElement edited = cropped;
    std::get<CanvasImageAsset>(edited.kind.payload()).crop = ImageCrop{0, 0, 0.5, 0.5};
    EXPECT_EQ(assets.pendingItems({edited}).size(), 1);
    EXPECT_TRUE(assets.pendingItems({cropped}).isEmpty());
}

TEST(OverviewAssetsLoading, DecodesOnceAtMost32PixelsAndBumpsRevisionPerBatch)
{
    CanvasOverviewAssets assets;
    QList<CanvasElement> elements;
    for (int i = 0; i < 70; ++i)
        elements.push_back(imageElement(pngBytes(QSize(300, 120), QColor(i, 0, 0))));
    elements.push_back(noteElement());
    const auto first = assets.load(elements);
    EXPECT_EQ(first.queued, 70);
    ASSERT_TRUE(finish(first));
    EXPECT_EQ(assets.images().size(), 70);
    EXPECT_EQ(assets.revision(), 2); // batches of 64 and 6
    const QImage& picture = assets.images()[elements[0].id];
    EXPECT_EQ(picture.width(), 32);
    EXPECT_LE(picture.height(), 32);
    expectConsistent(assets);

    const auto second = assets.load(elements);
    EXPECT_EQ(second.queued, 0);
    ASSERT_TRUE(finish(second));
    EXPECT_EQ(assets.revision(), 2);
}

// A solid PNG of each colour type and bit depth: the overview's small
// picture shows the colour the file holds, whatever the decoder meets.
struct PngKind {
    const char* name;
    int colourType;
    int bitDepth;
    QList<int> samples;
    QList<QRgb> palette;
};

class OverviewPicturesOfPngKinds : public ::testing::TestWithParam<PngKind> {};

TEST_P(OverviewPicturesOfPngKinds, CentrePixelIsTheSourceColour)
{
    const PngKind& kind = GetParam();
    const QByteArray bytes
        = testing::png::solid(256, 256, kind.colourType, kind.bitDepth, kind.samples, kind.palette);
    const QImage source = QImage::fromData(bytes, "PNG");
    ASSERT_FALSE(source.isNull());
    const QRgb expected = source.pixel(128, 128);

    CanvasOverviewAssets assets;
    const CanvasElement element = imageElement(bytes);
    ASSERT_TRUE(finish(assets.load({element})));
    ASSERT_TRUE(assets.images().contains(element.id));
    const QImage picture = assets.images()[element.id];
    EXPECT_EQ(std::max(picture.width(), picture.height()), CanvasOverviewAssets::maxPixel);
    const QRgb centre = picture.pixel(picture.width() / 2, picture.height() / 2);
    EXPECT_EQ(QColor(centre).name(QColor::HexArgb), QColor(expected).name(QColor::HexArgb));
    const QRgb corner = picture.pixel(1, 1);
    EXPECT_EQ(QColor(corner).name(QColor::HexArgb), QColor(expected).name(QColor::HexArgb));
}

const QRgb kTeal = qRgb(0, 128, 128);

INSTANTIATE_TEST_SUITE_P(ColourTypesAndDepths, OverviewPicturesOfPngKinds,
    ::testing::Values(PngKind{"Palette1OneColour", 3, 1, {0}, {kTeal}},
        PngKind{"Palette1SecondColour", 3, 1, {1}, {qRgb(0, 0, 0), kTeal}},
        PngKind{"Palette2", 3, 2, {2}, {qRgb(0, 0, 0), qRgb(255, 0, 0), kTeal}},
        PngKind{"Palette4", 3, 4, {0}, {kTeal}},
        PngKind{"Palette8", 3, 8, {0}, {kTeal}},
        PngKind{"Grey1White", 0, 1, {1}, {}},
        PngKind{"Grey1Black", 0, 1, {0}, {}},
        PngKind{"Grey2", 0, 2, {2}, {}},
        PngKind{"Grey4", 0, 4, {9}, {}},
        PngKind{"Grey8", 0, 8, {100}, {}},
        PngKind{"Grey16", 0, 16, {30000}, {}},
        PngKind{"Rgb8", 2, 8, {0, 128, 128}, {}},
        PngKind{"Rgb16", 2, 16, {0, 32896, 32896}, {}},
        PngKind{"GreyAlpha8", 4, 8, {100, 255}, {}},
        PngKind{"GreyAlpha16", 4, 16, {30000, 65535}, {}},
        PngKind{"Rgba8", 6, 8, {0, 128, 128, 255}, {}},
        PngKind{"Rgba16", 6, 16, {0, 32896, 32896, 65535}, {}}),
    [](const ::testing::TestParamInfo<PngKind>& info) { return std::string(info.param.name); });

TEST(OverviewAssetsLoading, FailedPicturesLeaveRevisionAndAreQueuedAgain)
{
    CanvasOverviewAssets assets;
    const QList<CanvasElement> elements{imageElement(QByteArray("not a picture")), imageElement(QByteArray())};
    ASSERT_TRUE(finish(assets.load(elements)));
    EXPECT_EQ(assets.revision(), 0);
    EXPECT_TRUE(assets.images().isEmpty());
    EXPECT_EQ(assets.pendingItems(elements).size(), 2);
}

TEST(OverviewAssetsLoading, CancellingWhileABatchWaitsStoresNothing)
{
    OrderedGate& gate = CanvasImageDecodeGate::shared();
    ASSERT_TRUE(gate.tryAcquire());
    ASSERT_TRUE(gate.tryAcquire());
    CanvasOverviewAssets assets;
    auto cancel = CancelFlag::make();
    const auto pass = assets.load({imageElement(pngBytes(QSize(8, 8), Qt::red))}, cancel);
    EXPECT_TRUE(testing::processEventsUntil([&] { return gate.waiting() == 1; }));
    cancel->cancel();
    gate.release();
    gate.release();
    ASSERT_TRUE(finish(pass));
    EXPECT_TRUE(assets.images().isEmpty());
    EXPECT_EQ(assets.revision(), 0);
    EXPECT_EQ(gate.active(), 0);
}

// The background pool cut down to a machine's few cores for one test.
class SmallPool {
public:
    explicit SmallPool(int threads)
        : previous_(ProcessPools::background()->maxThreadCount())
    {
        ProcessPools::background()->setMaxThreadCount(threads);
    }
    ~SmallPool() { ProcessPools::background()->setMaxThreadCount(previous_); }
    SmallPool(const SmallPool&) = delete;
    SmallPool& operator=(const SmallPool&) = delete;

private:
    int previous_;
};

class DecodeGateOnSmallPools : public ::testing::TestWithParam<int> {};

// Zoomed-out canvases (one overview per pool thread) and posters meet at the
// decode gate while both its slots are taken: once the slots come back every
// poster arrives and every overview pass ends, however few threads the pool
// has. Posters are granted first, so their decodes queue on the pool while
// the overview batches are still waiting for the gate.
TEST_P(DecodeGateOnSmallPools, PostersAndOverviewBatchesStillArrive)
{
    const int threads = GetParam();
    const SmallPool pool(threads);
    OrderedGate& gate = CanvasImageDecodeGate::shared();
    CanvasImageDecoder decoder(gate);
    ASSERT_TRUE(gate.tryAcquire());
    ASSERT_TRUE(gate.tryAcquire());

    std::vector<QFuture<std::optional<CanvasImagePoster>>> posters;
    for (int index = 0; index < 2; ++index) {
        CanvasImageAsset asset;
        asset.id = QUuid::createUuid();
        asset.data = pngBytes(QSize(300, 200), index == 0 ? Qt::red : Qt::blue);
        posters.push_back(decoder.load(asset, CanvasImageDecodeKey(asset, 512)));
    }
    std::vector<std::unique_ptr<CanvasOverviewAssets>> overviews;
    std::vector<std::shared_ptr<CancelFlag>> cancels;
    std::vector<CanvasOverviewAssets::Pass> passes;
    for (int index = 0; index < threads; ++index) {
        QList<CanvasElement> elements;
        for (int item = 0; item < CanvasOverviewAssets::batchSize + 3; ++item)
            elements.append(imageElement(pngBytes(QSize(16, 16), QColor::fromHsv(item * 5, 200, 200))));
        overviews.push_back(std::make_unique<CanvasOverviewAssets>());
        cancels.push_back(CancelFlag::make());
        passes.push_back(overviews.back()->load(elements, cancels.back()));
    }
    // Should the batches ever hold pool threads while they wait, cancelling
    // them lets this test end either way.
    struct CancelPasses {
        std::vector<std::shared_ptr<CancelFlag>>& cancels;
        ~CancelPasses()
        {
            for (const auto& cancel : cancels)
                cancel->cancel();
        }
    } cancelPasses{cancels};
    ASSERT_TRUE(testing::processEventsUntil([&] { return gate.waiting() == 2 + threads; }));

    gate.release();
    gate.release();
    for (const auto& poster : posters) {
        ASSERT_TRUE(testing::processEventsUntil([&] { return poster.isFinished(); })) << threads << " pool threads";
        EXPECT_TRUE(poster.result()) << threads << " pool threads";
    }
    for (std::size_t index = 0; index < passes.size(); ++index) {
        ASSERT_TRUE(finish(passes[index])) << threads << " pool threads";
        EXPECT_EQ(overviews[index]->images().size(), CanvasOverviewAssets::batchSize + 3);
    }
    ASSERT_TRUE(testing::processEventsUntil([&] { return gate.active() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(PoolThreads, DecodeGateOnSmallPools, ::testing::Values(1, 2));

TEST(OverviewAssetsBudget, The2049thPictureEvictsTheOldest)
{
    CanvasOverviewAssets assets;
    QList<CanvasOverviewAssets::Result> results;
    for (int i = 0; i < 2049; ++i)
        results.push_back(resultOf(QSize(2, 2)));
    assets.apply(results.mid(0, 2048));
    EXPECT_EQ(assets.images().size(), 2048);
    assets.apply(results.mid(2048));
    EXPECT_EQ(assets.images().size(), 2048);
    EXPECT_FALSE(assets.images().contains(results[0].id));
    EXPECT_EQ(assets.order().front(), results[1].id);
    EXPECT_EQ(assets.order().back(), results[2048].id);
    EXPECT_EQ(assets.revision(), 2);
    expectConsistent(assets);
}

TEST(OverviewAssetsBudget, BytesEvictOldestAndOversizedPicturesAreNeverStored)
{
    CanvasOverviewAssets assets;
    // 1024 × 1024 × 4 bytes: two fit the 8 MiB budget exactly, a third evicts.
    const auto a = resultOf(QSize(1024, 1024));
    const auto b = resultOf(QSize(1024, 1024));
    const auto c = resultOf(QSize(1024, 1024));
    assets.apply({a, b});
    EXPECT_EQ(assets.residentBytes(), CanvasOverviewAssets::byteLimit);
    assets.apply({c});
    EXPECT_EQ(assets.order(), (QList<QUuid>{b.id, c.id}));

    // A replaced picture moves to the end of the order.
    auto again = b;
    assets.apply({again});
    EXPECT_EQ(assets.order(), (QList<QUuid>{c.id, b.id}));

    const auto huge = resultOf(QSize(2048, 1025));
    assets.apply({huge});
    EXPECT_FALSE(assets.images().contains(huge.id));
    expectConsistent(assets);
}

// The budget follows what the latest pass wants: more pictures than the
// least budget all stay while wanted; once fewer are wanted the store
// shrinks back, keeping the wanted ones and dropping the least recently
// wanted.
TEST(OverviewAssetsBudget, GrowsToTheWantedPicturesAndShrinksBack)
{
    const QByteArray png = pngBytes(QSize(8, 6), QColor(20, 120, 200));
    QList<CanvasElement> elements;
    for (int i = 0; i < CanvasOverviewAssets::entryLimit + 700; ++i)
        elements.push_back(imageElement(png));
    CanvasOverviewAssets assets;
    ASSERT_TRUE(finish(assets.load(elements)));
    EXPECT_EQ(assets.capacity(), elements.size());
    EXPECT_EQ(assets.images().size(), elements.size());
    EXPECT_TRUE(assets.pendingItems(elements).isEmpty());

    // Wanted again later, the first hundred are kept when the store shrinks.
    const QList<CanvasElement> few = elements.mid(0, 100);
    ASSERT_TRUE(finish(assets.load(few)));
    EXPECT_EQ(assets.capacity(), CanvasOverviewAssets::entryLimit);
    EXPECT_EQ(assets.images().size(), CanvasOverviewAssets::entryLimit);
    EXPECT_LE(assets.residentBytes(), CanvasOverviewAssets::byteLimit);
    for (const CanvasElement& e : few)
        EXPECT_TRUE(assets.images().contains(e.id));
    EXPECT_FALSE(assets.images().contains(elements[100].id)) << "the least recently wanted leave first";
    expectConsistent(assets);

    // A want beyond the cap holds at the cap.
    QList<const CanvasElement*> pointers;
    for (int i = 0; i < CanvasOverviewAssets::entryCap + 5; ++i)
        pointers.push_back(&elements[i % elements.size()]);
    const auto stop = CancelFlag::make();
    const CanvasOverviewAssets::Pass pass = assets.load(pointers, stop);
    EXPECT_EQ(assets.capacity(), CanvasOverviewAssets::entryCap);
    EXPECT_EQ(assets.byteBudget(), CanvasOverviewAssets::entryCap * CanvasOverviewAssets::pictureBytes);
    stop->cancel();
    EXPECT_TRUE(finish(pass));
    // No batch outlives the test.
    ProcessPools::background()->waitForDone();
    QApplication::processEvents();
}

// A pan changes what is wanted by a few elements at a time: the pictures
// of those that left become the least recently wanted and go first when
// the budget, sized to what is still wanted, runs short; a picture that
// arrives for an element no longer wanted displaces none that is.
TEST(OverviewAssetsBudget, StepsKeepEveryWantedPictureAheadOfTheRest)
{
    const QByteArray png = pngBytes(QSize(8, 6), QColor(200, 120, 20));
    QList<CanvasElement> elements;
    for (int i = 0; i < CanvasOverviewAssets::entryLimit + 300; ++i)
        elements.push_back(imageElement(png));
    QList<const CanvasElement*> pointers;
    for (const CanvasElement& e : elements)
        pointers.push_back(&e);
    const int shown = CanvasOverviewAssets::entryLimit + 150;
    CanvasOverviewAssets assets;
    EXPECT_FALSE(assets.loadStep(pointers.mid(0, 1), {}, nullptr, {})) << "a step needs a load first";
    ASSERT_TRUE(finish(assets.load(pointers.mid(0, shown))));
    ASSERT_EQ(assets.images().size(), shown);

    // The first 150 leave, the next 150 come; the notes that come and go
    // change nothing.
    const CanvasElement noteIn = noteElement();
    const CanvasElement noteOut = noteElement();
    QList<const CanvasElement*> entered = pointers.mid(shown, 150);
    QList<const CanvasElement*> left = pointers.mid(0, 150);
    entered << &noteIn;
    left << &noteOut;
    QSet<QUuid> wanted;
    for (const CanvasElement* e : pointers.mid(150, shown))
        wanted.insert(e->id);
    const auto stillWanted = [&wanted](const QUuid& id) { return wanted.contains(id); };
    // Holding the decode gate keeps a step's pictures from arriving before
    // the checks of what stands before them.
    OrderedGate& gate = CanvasImageDecodeGate::shared();
    const auto holdGate = [&gate] {
        int held = 0;
        while (gate.tryAcquire())
            ++held;
        return held;
    };
    const auto releaseGate = [&gate](int held) {
        for (int i = 0; i < held; ++i)
            gate.release();
    };
    int held = holdGate();
    ASSERT_GT(held, 0);
    const auto step = assets.loadStep(entered, left, nullptr, stillWanted);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->queued, 150);
    EXPECT_EQ(assets.capacity(), shown);
    // Until the new pictures arrive the old ones stay, least recently
    // wanted first.
    EXPECT_EQ(assets.order().mid(0, 150).size(), 150);
    for (const QUuid& id : assets.order().mid(0, 150))
        EXPECT_FALSE(wanted.contains(id));
    releaseGate(held);
    ASSERT_TRUE(finish(*step));
    EXPECT_EQ(assets.images().size(), shown);
    for (const QUuid& id : std::as_const(wanted))
        EXPECT_TRUE(assets.images().contains(id));
    expectConsistent(assets);

    // A late picture of an element that left: no room, so not kept.
    CanvasOverviewAssets::Result late = resultOf(QSize(4, 4));
    late.id = elements[100].id;
    assets.apply({late}, stillWanted);
    EXPECT_FALSE(assets.images().contains(late.id));
    EXPECT_EQ(assets.images().size(), shown);
    for (const QUuid& id : std::as_const(wanted))
        EXPECT_TRUE(assets.images().contains(id));

    // Fewer wanted: the store shrinks to them.
    const QList<const CanvasElement*> leaving = pointers.mid(shown + 100, 50);
    for (const CanvasElement* e : leaving)
        wanted.remove(e->id);
    ASSERT_TRUE(assets.loadStep({}, leaving, nullptr, stillWanted));
    EXPECT_EQ(assets.capacity(), shown - 50);
    EXPECT_EQ(assets.images().size(), shown - 50);
    for (const QUuid& id : std::as_const(wanted))
        EXPECT_TRUE(assets.images().contains(id));

    // While the pictures of newly wanted elements are still to come there
    // is room: the late picture is kept as the least recently wanted, and
    // is what goes when they arrive.
    held = holdGate();
    ASSERT_GT(held, 0);
    const QList<const CanvasElement*> back = pointers.mid(0, 50);
    for (const CanvasElement* e : back)
        wanted.insert(e->id);
    const auto more = assets.loadStep(back, {}, nullptr, stillWanted);
    ASSERT_TRUE(more);
    assets.apply({late}, stillWanted);
    EXPECT_EQ(assets.order().front(), late.id);
    releaseGate(held);
    ASSERT_TRUE(finish(*more));
    EXPECT_FALSE(assets.images().contains(late.id));
    for (const QUuid& id : std::as_const(wanted))
        EXPECT_TRUE(assets.images().contains(id));
    expectConsistent(assets);

    // A step that would want more than the cap is refused: only a full
    // load chooses among that many.
    QList<const CanvasElement*> many;
    for (int i = 0; i < CanvasOverviewAssets::entryCap; ++i)
        many.push_back(pointers[i % pointers.size()]);
    EXPECT_FALSE(assets.loadStep(many, {}, nullptr, stillWanted));
    ProcessPools::background()->waitForDone();
    QApplication::processEvents();
}

TEST(OverviewAssetsBudget, PruneDropsGoneElementsWithOneRevision)
{
    CanvasOverviewAssets assets;
    const auto a = resultOf(QSize(2, 2));
    const auto b = resultOf(QSize(2, 2));
    const auto c = resultOf(QSize(2, 2));
    assets.apply({a, b, c});
    const int before = assets.revision();
    assets.prune([&](const QUuid& id) { return id == b.id; });
    EXPECT_EQ(assets.order(), QList<QUuid>{b.id});
    EXPECT_EQ(assets.revision(), before + 1);
    assets.prune([](const QUuid&) { return true; });
    EXPECT_EQ(assets.revision(), before + 1);
    expectConsistent(assets);
}

} // namespace
} // namespace quorvel
