// The image decoder, its poster cache, the decode gate and the GIF budget.
#include "media/canvas_gif_budget.h"
#include "media/canvas_image_decoder.h"
#include "media_fixtures.h"

#include <gtest/gtest.h>

#include <QFutureWatcher>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Each call makes a new id, so two assets with the same bytes still get different decode keys; the
// eviction test relies on this.
CanvasImageAsset posterAssetOf(const QByteArray& bytes, std::optional<ImageCrop> crop = std::nullopt)
{
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = bytes;
    asset.crop = crop;
    return asset;
}

// Blocks without running the event loop, so it suits only futures that finish without this
// thread's events. An empty answer means no poster, as after a cancelled load.
std::optional<CanvasImagePoster> wait(QFuture<std::optional<CanvasImagePoster>> future)
{
    future.waitForFinished();
    return future.result();
}

} // namespace

TEST(DecodeKey, ResourceIdentity)
{
    CanvasImageAsset asset = posterAssetOf({});
    asset.id = QUuid(QStringLiteral("{6c3f8a52-1d2e-4b7a-9f00-0a1b2c3d4e5f}"));
    const QString id = QStringLiteral("6C3F8A52-1D2E-4B7A-9F00-0A1B2C3D4E5F");
    // The id appears in upper case without braces. A crop of the full picture leaves it unchanged,
    // so both forms share a cache entry; a partial crop adds its four numbers with six decimals.
    EXPECT_EQ(CanvasImageDecodeKey(asset, 512).resourceID, id);
    asset.crop = ImageCrop{0, 0, 1, 1};
    EXPECT_EQ(CanvasImageDecodeKey(asset, 512).resourceID, id);
    asset.crop = ImageCrop{0.25, 0, 0.5, 1};
    EXPECT_EQ(CanvasImageDecodeKey(asset, 512).resourceID, id + QStringLiteral("#0.250000,0.000000,0.500000,1.000000"));
}

TEST(DecodeKey, PixelTiersHoldAtMostTwiceTheShownPixels)
{
    // The smallest tier that covers a request: never shorter than it, and at
    // most twice its pixels.
    const struct {
        // Requests below 64 get 64, and those above 4096, or not a number, get 4096. In between
        // the limit is rounded up: 65 gives 77, and 77 * 77 = 5929 stays under 2 * 65 * 65 = 8450.
        double requested;
        int tier;
    } tiers[] = {
        {1, 64},      {64, 64},     {65, 77},     {300, 305},   {512, 512},   {560, 609},   {600, 609},
        {1000, 1024}, {1024, 1024}, {1100, 1218}, {2048, 2048}, {2049, 2436}, {4096, 4096}, {9000, 4096},
        {std::nan(""), 4096},
    };
    for (const auto& c : tiers)
        EXPECT_EQ(CanvasImageDecodeKey::initialPixelLimit(c.requested), c.tier) << c.requested;
    // Stays between 64 and 4096, because outside that range the clamped tiers could not meet both
    // bounds. The odd factor lands requests at varied distances from the tiers.
    for (double requested = 64; requested <= 4096; requested *= 1.013) {
        const double tier = CanvasImageDecodeKey::initialPixelLimit(requested);
        EXPECT_GE(tier, requested);
        EXPECT_LE(tier * tier, 2 * requested * requested) << requested;
    }
}

TEST(DecodeKey, PixelTiersKeepTheirPosterThroughSmallZoomChanges)
{
    // The drop from 609 comes between 431 and 430: 609 * 609 = 370881 is within 2 * 431 * 431 =
    // 371522 but above 2 * 430 * 430 = 369800. A current limit above 4096, such as 6144, is kept
    // while it covers the request within the same bound, though a fresh choice would never exceed
    // 4096.
    const struct {
        int current;
        double requested;
        int next;
    } cases[] = {
        {609, 600, 609},   // inside the band
        {609, 431, 609},   // still at most twice the pixels
        {609, 430, 431},   // more than twice: the smallest tier that covers it
        {609, 610, 725},   // past the tier: up at once
        {1024, 1100, 1218}, {2048, 900, 1024}, {4096, 5000, 4096}, {6144, 5000, 6144},
        {512, std::nan(""), 4096}, {512, 0, 64},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CanvasImageDecodeKey::nextPixelLimit(c.current, c.requested), c.next) << c.current << " " << c.requested;
    // A sweep out and back in: the limit always covers the request, holds at
    // most twice its pixels, and changes far less often than the request.
    int limit = CanvasImageDecodeKey::initialPixelLimit(1000);
    int changes = 0;
    int steps = 0;
    auto step = [&](double requested) {
        const int next = CanvasImageDecodeKey::nextPixelLimit(limit, requested);
        changes += next != limit ? 1 : 0;
        ++steps;
        limit = next;
        // Both bounds can hold at every step because the sweep stays between 100 and 1000, clear
        // of the lowest and highest tiers.
        EXPECT_GE(limit, requested);
        EXPECT_LE(double(limit) * limit, 2 * requested * requested) << requested;
    };
    for (double r = 1000; r > 100; r *= 0.98)
        step(r);
    for (double r = 100; r < 1000; r *= 1.02)
        step(r);
    // Requests move by 2 percent a step, so several steps must pass within one tier; fewer than
    // one step in four may change the limit.
    EXPECT_LT(changes * 4, steps) << changes << " of " << steps;
}

TEST(PosterDecode, SizesFlagsAndCost)
{
    const auto png = CanvasImageDecoder::decode(posterAssetOf(pngImage(400, 300)), 100);
    ASSERT_TRUE(png);
    // The limit applies to the longest side and the other follows: 400 by 300 at 100 gives 100 by
    // 75. A limit of 0 still yields one pixel, not an empty picture.
    EXPECT_EQ(png->image.size(), QSize(100, 75));
    EXPECT_EQ(png->fullPixelSize, 400) << "the picture's own longest side, whatever the limit";
    EXPECT_FALSE(png->isAnimatedGIF);
    EXPECT_EQ(CanvasImageDecoder::decode(posterAssetOf(pngImage(40, 30)), 0)->image.size(), QSize(1, 1));

    const QByteArray gif = animatedGIF(400, 300, 10);
    ASSERT_FALSE(gif.isEmpty());
    const auto animated = CanvasImageDecoder::decode(posterAssetOf(gif), 512);
    ASSERT_TRUE(animated);
    EXPECT_TRUE(animated->isAnimatedGIF);
    // The cost covers the decoded frames and the file itself: ten frames of 400 by 300 at four
    // bytes a pixel are 4,800,000 bytes, plus the size of the GIF.
    EXPECT_EQ(animated->animationCost, 400 * 300 * 10 * 4 + gif.size());
    // A cropped GIF is treated as a still picture, and so is one with a single frame.
    EXPECT_FALSE(CanvasImageDecoder::decode(posterAssetOf(gif, ImageCrop{0, 0, 0.5, 0.5}), 512)->isAnimatedGIF);
    EXPECT_FALSE(CanvasImageDecoder::decode(posterAssetOf(animatedGIF(40, 30, 1)), 512)->isAnimatedGIF);

    // Orientation is applied and the crop is measured on the upright image.
    const QByteArray turned = encodedImage(400, 200, "jpeg", Qt::red, QImageIOHandler::TransformationRotate90);
    // Stored as 400 by 200 and turned, the picture is 200 by 400 upright, so a limit of 100 gives
    // 50 by 100. Its upper half is 200 by 200, and the limit of 1000 does not enlarge it.
    EXPECT_EQ(CanvasImageDecoder::decode(posterAssetOf(turned), 100)->image.size(), QSize(50, 100));
    EXPECT_EQ(CanvasImageDecoder::decode(posterAssetOf(turned, ImageCrop{0, 0, 1, 0.5}), 1000)->image.size(), QSize(200, 200));
    EXPECT_EQ(CanvasImageDecoder::decode(posterAssetOf(turned), 100)->fullPixelSize, 400);
    // A quarter of the upright height leaves 200 by 100, so the full size is 200 even though the
    // poster is limited to 50.
    EXPECT_EQ(CanvasImageDecoder::decode(posterAssetOf(turned, ImageCrop{0, 0, 1, 0.25}), 50)->fullPixelSize, 200)
        << "a crop's own longest side";
    EXPECT_FALSE(CanvasImageDecoder::decode(posterAssetOf("not an image"), 100));
}

TEST(PosterCache, IdenticalRequestsShareOneDecode)
{
    OrderedGate gate(2);
    CanvasImageDecoder decoder(gate);
    const CanvasImageAsset asset = posterAssetOf(pngImage(300, 200));
    const CanvasImageDecodeKey key(asset, 512);
    // Hold both slots so the two requests meet while the worker waits.
    ASSERT_TRUE(gate.tryAcquire());
    ASSERT_TRUE(gate.tryAcquire());
    auto first = decoder.load(asset, key);
    auto second = decoder.load(asset, key);
    // The one decode counts as started although its worker still waits for a slot; the second
    // request joined it instead of starting another.
    EXPECT_EQ(decoder.decodesStarted(), 1);
    gate.release();
    gate.release();
    ASSERT_TRUE(wait(first));
    ASSERT_TRUE(wait(second));
    EXPECT_EQ(decoder.cachedEntries(), 1);
    EXPECT_TRUE(decoder.load(asset, CanvasImageDecodeKey(asset, 512)).isFinished()) << "a hit is answered at once";
    // The pixel limit is part of the key, so the same picture at 1024 is decoded again and kept as
    // a second entry.
    ASSERT_TRUE(wait(decoder.load(asset, CanvasImageDecodeKey(asset, 1024))));
    EXPECT_EQ(decoder.cachedEntries(), 2);
    EXPECT_EQ(decoder.decodesStarted(), 2);
}

TEST(PosterCache, CancellationReleasesWaitersAndLeaksNoSlot)
{
    OrderedGate gate(2);
    CanvasImageDecoder decoder(gate);
    const CanvasImageAsset asset = posterAssetOf(pngImage(64, 64));
    const CanvasImageDecodeKey key(asset, 512);
    ASSERT_TRUE(gate.tryAcquire());
    ASSERT_TRUE(gate.tryAcquire());

    // One of two callers cancels: the other still gets the poster.
    auto stays = CancelFlag::make();
    auto leaves = CancelFlag::make();
    auto kept = decoder.load(asset, key, stays);
    auto dropped = decoder.load(asset, key, leaves);
    // Cancelling answers this caller with nothing but leaves the shared work alone, because
    // `stays` still wants it: one worker remains in the queue.
    leaves->cancel();
    EXPECT_FALSE(wait(dropped));
    EXPECT_EQ(gate.waiting(), 1);

    // The only caller of another key cancels: its worker leaves the queue.
    const CanvasImageAsset other = posterAssetOf(pngImage(32, 32));
    auto only = CancelFlag::make();
    auto abandoned = decoder.load(other, CanvasImageDecodeKey(other, 512), only);
    EXPECT_EQ(gate.waiting(), 2);
    // With its last caller gone the worker leaves the queue without ever taking a slot, so the
    // count falls from 2 back to 1.
    only->cancel();
    EXPECT_FALSE(wait(abandoned));
    EXPECT_EQ(gate.waiting(), 1);

    gate.release();
    gate.release();
    EXPECT_TRUE(wait(kept));
    // Waits instead of checking at once, since having the poster does not promise that the worker
    // has already given its slot back.
    ASSERT_TRUE(processEventsUntil([&] { return gate.active() == 0; }));
    EXPECT_FALSE(decoder.isCached(CanvasImageDecodeKey(other, 512)));

    // A caller already cancelled gets nothing, even for a cached key.
    auto cancelled = CancelFlag::make();
    cancelled->cancel();
    EXPECT_FALSE(wait(decoder.load(asset, key, cancelled)));
}

TEST(PosterCache, LeastRecentlyUsedEntryIsEvictedAndHugePostersAreNotCached)
{
    OrderedGate gate(2);
    CanvasImageDecoder decoder(gate);
    // Pictures of 2 by 2 stay far from the byte limit, so the number of entries alone decides the
    // eviction.
    const QByteArray tiny = pngImage(2, 2);
    QList<CanvasImageAsset> assets;
    for (int i = 0; i < CanvasImageDecoder::kEntryLimit; ++i) {
        assets.append(posterAssetOf(tiny));
        ASSERT_TRUE(wait(decoder.load(assets.last(), CanvasImageDecodeKey(assets.last(), 512))));
    }
    EXPECT_EQ(decoder.cachedEntries(), 256);
    // Reading the oldest makes the second oldest the one to go.
    ASSERT_TRUE(wait(decoder.load(assets[0], CanvasImageDecodeKey(assets[0], 512))));
    // One entry over the limit pushes out assets[1]: the load just above made assets[0] the most
    // recently used.
    const CanvasImageAsset newest = posterAssetOf(tiny);
    ASSERT_TRUE(wait(decoder.load(newest, CanvasImageDecodeKey(newest, 512))));
    EXPECT_EQ(decoder.cachedEntries(), 256);
    EXPECT_TRUE(decoder.isCached(CanvasImageDecodeKey(assets[0], 512)));
    EXPECT_FALSE(decoder.isCached(CanvasImageDecodeKey(assets[1], 512)));

    const CanvasImageAsset huge = posterAssetOf(pngImage(4100, 4100, Qt::white));
    // The limit of 4100 keeps the picture at full size, about 67 million bytes at four bytes a
    // pixel. The caller still receives the poster; it is just not stored.
    const auto poster = wait(decoder.load(huge, CanvasImageDecodeKey(huge, 4100)));
    ASSERT_TRUE(poster);
    EXPECT_GT(poster->byteSize(), CanvasImageDecoder::kByteLimit);
    EXPECT_FALSE(decoder.isCached(CanvasImageDecodeKey(huge, 4100)));
    EXPECT_LE(decoder.cachedBytes(), CanvasImageDecoder::kByteLimit);
}

TEST(DecodeGate, ServesWaitersInArrivalOrderAndLetsCancelledOnesLeave)
{
    OrderedGate gate(2);
    EXPECT_TRUE(gate.tryAcquire());
    EXPECT_TRUE(gate.tryAcquire());
    EXPECT_FALSE(gate.tryAcquire()) << "both slots are held";
    QStringList served;
    auto b = CancelFlag::make();
    // A capital letter records a granted slot and a small one a refusal. `served` is checked
    // without waiting, so the callbacks must have run by the time `cancel` or `release` returns.
    gate.acquire([&](bool ok) { served << (ok ? QStringLiteral("A") : QStringLiteral("a")); });
    gate.acquire([&](bool ok) { served << (ok ? QStringLiteral("B") : QStringLiteral("b")); }, b);
    gate.acquire([&](bool ok) { served << (ok ? QStringLiteral("C") : QStringLiteral("c")); });
    b->cancel();
    gate.release();
    gate.release();
    // The refusal of b comes first because cancelling answered it before a slot was free. The two
    // releases then hand their slots to A and C, which leaves both taken.
    EXPECT_EQ(served, (QStringList{QStringLiteral("b"), QStringLiteral("A"), QStringLiteral("C")}));
    EXPECT_EQ(gate.active(), 2);
    b->cancel(); // served or removed: nothing happens twice
    // Two slots are held and three are released: the extra release must leave the count at 0, not
    // below it.
    gate.release();
    gate.release();
    gate.release();
    EXPECT_EQ(gate.active(), 0);
    auto early = CancelFlag::make();
    early->cancel();
    std::optional<bool> grantedEarly;
    gate.acquire([&](bool ok) { grantedEarly = ok; }, early);
    EXPECT_EQ(grantedEarly, false) << "a cancelled caller hears at once and holds nothing";
    EXPECT_EQ(gate.active(), 0);
    // A released slot passes to the next waiter without the count ever reaching 3.
    EXPECT_EQ(gate.peakActive(), 2);
}

TEST(GIFBudget, ReservationsAndLeases)
{
    CanvasGIFBudget budget;
    // Nothing and negative amounts are refused just like an amount over the limit, so a held lease
    // always stands for some bytes.
    EXPECT_FALSE(budget.reserve(0));
    EXPECT_FALSE(budget.reserve(-4));
    EXPECT_FALSE(budget.reserve(CanvasGIFBudget::kByteLimit + 1));
    // 100 MiB and 28 MiB fill the budget of 128 MiB exactly; asking for one byte more than the
    // remaining 28 MiB gets nothing and reserves nothing.
    auto big = budget.reserve(100 * 1024 * 1024);
    ASSERT_TRUE(big);
    EXPECT_FALSE(budget.reserve(28 * 1024 * 1024 + 1));
    auto rest = budget.reserve(28 * 1024 * 1024);
    ASSERT_TRUE(rest);
    EXPECT_EQ(budget.bytes(), CanvasGIFBudget::kByteLimit);
    // Destroying the lease gives its bytes back, so whoever holds it decides how long they stay
    // reserved.
    big.reset();
    EXPECT_EQ(budget.bytes(), 28 * 1024 * 1024);
    EXPECT_TRUE(budget.reserve(50));
}

TEST(GIFBudget, PlaybackLoadHoldsItsLeaseAndFailedLoadsGiveItBack)
{
    CanvasGIFBudget budget;
    const QByteArray gif = animatedGIF(20, 10, 3);
    {
        // Reserves the cost passed in, here 1000, whatever the GIF itself would need. The lease
        // lives as long as `playback`, so the end of this scope brings the budget back to 0.
        auto playback = CanvasGIFPlayback::load(posterAssetOf(gif), 1000, nullptr, budget);
        ASSERT_TRUE(playback);
        EXPECT_EQ(budget.bytes(), 1000);
    }
    EXPECT_EQ(budget.bytes(), 0);
    EXPECT_FALSE(CanvasGIFPlayback::load(posterAssetOf("broken"), 1000, nullptr, budget));
    auto cancelled = CancelFlag::make();
    cancelled->cancel();
    EXPECT_FALSE(CanvasGIFPlayback::load(posterAssetOf(gif), 1000, cancelled, budget));
    // Covers both refusals above: neither the broken file nor the cancelled load may keep its 1000
    // bytes.
    EXPECT_EQ(budget.bytes(), 0);

    CanvasGIFPlaybackPolicy policy{QUuid::createUuid(), true, true, false, false, 5, 0};
    EXPECT_TRUE(policy.allowsPlaying());
    // The unary plus turns each lambda into a plain function pointer; without it the five would
    // have different types and could not share one list. Each spoils one condition on a fresh
    // copy, so a failure belongs to a single field.
    for (auto change : {+[](CanvasGIFPlaybackPolicy& p) { p.visible = false; }, +[](CanvasGIFPlaybackPolicy& p) { p.paused = true; },
                        +[](CanvasGIFPlaybackPolicy& p) { p.reduceMotion = true; }, +[](CanvasGIFPlaybackPolicy& p) { p.animationCost = 0; },
                        +[](CanvasGIFPlaybackPolicy& p) { p.mediaVisible = false; }}) {
        CanvasGIFPlaybackPolicy changed = policy;
        change(changed);
        EXPECT_FALSE(changed.allowsPlaying());
        // Equality must take in each changed field, or a policy that no longer allows playing
        // would compare as unchanged.
        EXPECT_NE(changed, policy);
    }
}
