/*
 * Covers the values that media and links pass through on their way to the canvas: crops, video
 * assets, imported content, import limits and web addresses. The crop tests move from validity to
 * pixels and then to annotation positions inside the crop. The link tests follow an address from
 * recognition, through the parsing of its start time, to the addresses built from the result. Most
 * limits are probed from both sides in tables, so moving a limit means changing the neighbouring
 * rows together.
 */
#include "values/web_address.h"
#include "values/canvas_imported_content.h"
#include "values/canvas_video_asset.h"
#include "values/image_crop.h"
#include "values/import_limits.h"
#include "values/youtube_video.h"
#include "values/stored_decoding_error.h"
#include "support/test_support.h"

#include <QDir>
#include <gtest/gtest.h>
#include <limits>

using namespace quorvel;

TEST(MediaImageCrop, ValidityAndWholeImage)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Validity and covering the whole image are separate questions. A width of 1.0000005 is within
    // tolerance and passes, while 1.0000011 is invalid and still counts as whole. In the fifth row
    // 0.5 + 0.6 = 1.1 runs past the right edge. NaN, infinity, negative origins and zero sizes all
    // fail.
    struct Case {
        ImageCrop crop;
        bool valid;
        bool whole;
    } cases[] = {
        {{0, 0, 1, 1}, true, true},
        {{0.0000005, 0, 0.9999995, 1}, true, true},
        {{0, 0, 1.0000005, 1}, true, true},
        {{0, 0, 1.0000011, 1}, false, true},
        {{0.5, 0.5, 0.6, 0.5}, false, false},
        {{nan, 0, 0.5, 0.5}, false, false},
        {{0, 0, inf, 0.5}, false, false},
        {{-0.1, 0, 0.5, 0.5}, false, false},
        {{0, 0, 0, 0.5}, false, false},
        {{0.1, 0.1, 0.5, 0.5}, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.crop.valid(), c.valid) << c.crop.x << "," << c.crop.width;
        EXPECT_EQ(c.crop.isWholeImage(), c.whole) << c.crop.x << "," << c.crop.width;
        // A crop takes effect only when it is valid and smaller than the image; of these rows only
        // the last one qualifies.
        EXPECT_EQ(ImageCrop::effective(c.crop).has_value(), c.valid && !c.whole);
    }
}

TEST(MediaImageCrop, PixelRectAndSnapping)
{
    // An image less than one pixel wide cannot be cropped to whole pixels, so the full image comes
    // back.
    EXPECT_EQ((ImageCrop{0.2, 0.2, 0.5, 0.5}).pixelRect(QSizeF(0.5, 10)), QRectF(0, 0, 0.5, 10));
    // The crop starts at pixel 999 and is 0.1 pixel wide, which would round to nothing; the width
    // is held at one pixel.
    EXPECT_EQ((ImageCrop{0.999, 0, 0.0001, 1}).pixelRect(QSizeF(1000, 1000)), QRectF(999, 0, 1, 1000));
    // Snapping enforces at least 8 pixels: 0.001 * 1000 is 1 pixel, raised to 8, which is 0.008 of
    // the image.
    EXPECT_EQ((ImageCrop{0.5, 0.5, 0.001, 0.001}).snapped(QSizeF(1000, 1000)), (ImageCrop{0.5, 0.5, 0.008, 0.008}));
    // Eight pixels do not fit to the right of 999, so the crop moves left to 992 and stays inside
    // the image.
    EXPECT_EQ((ImageCrop{0.999, 0, 0.001, 1}).snapped(QSizeF(1000, 1000)), (ImageCrop{0.992, 0, 0.008, 1}));
    // The image has only 5 pixels a side, fewer than the minimum, so the crop becomes the whole
    // image.
    EXPECT_EQ((ImageCrop{0, 0, 0.1, 0.1}).snapped(QSizeF(5, 5)), (ImageCrop{0, 0, 1, 1}));
    const ImageCrop tiny{0.3, 0.3, 0.2, 0.2};
    EXPECT_EQ(tiny.snapped(QSizeF(0.5, 5)), tiny);
    // Halves round away from zero: 0.25 * 10 = 2.5 -> 3.
    EXPECT_EQ((ImageCrop{0.25, 0, 0.5, 1}).pixelRect(QSizeF(10, 10)).left(), 3);
}

TEST(MediaImageCrop, ToDisplay)
{
    const ImageCrop crop{0.25, 0.25, 0.5, 0.5};
    // Translates from the full image to the crop: (0.25 - 0.25) / 0.5 = 0 and (0.75 - 0.25) / 0.5
    // = 1. A point lying exactly on the crop's edge is kept.
    EXPECT_EQ(crop.toDisplay({0.25, 0.75, 0, 0}), (AnnotationRegion{0, 1, 0, 0}));
    EXPECT_FALSE(crop.toDisplay({0.2499, 0.5, 0, 0}));
    // Only the overlap is kept. The region spans 0 to 0.5 and the crop starts at 0.25, leaving
    // 0.25, which is half of the crop's width of 0.5.
    EXPECT_EQ(crop.toDisplay({0, 0, 0.5, 0.5}), (AnnotationRegion{0, 0, 0.5, 0.5}));
    // Unlike a point, a region that merely touches the crop's corner has no overlap and yields
    // nothing.
    EXPECT_FALSE(crop.toDisplay({0, 0, 0.25, 0.25}));
}

TEST(MediaImageCrop, JsonRequiresAllFour)
{
    const ImageCrop crop{0.1, 0.2, 0.3, 0.4};
    EXPECT_EQ(ImageCrop::fromJson(crop.toJson()), crop);
    EXPECT_THROW(ImageCrop::fromJson({{"x", 0}, {"y", 0}, {"width", 1}}), StoredDecodingError);
    // Decoding does not validate.
    EXPECT_NO_THROW(ImageCrop::fromJson({{"x", -5}, {"y", 0}, {"width", 9}, {"height", 1}}));
}

TEST(MediaVideoAsset, ValidityLabelAndEquality)
{
    CanvasVideoAsset asset;
    asset.id = QUuid::createUuid();
    asset.fileURL = QUrl::fromLocalFile(QStringLiteral("/tmp/v.mp4"));
    // 100000 is the largest accepted width; the loop below tries one more, as well as zero, a
    // negative width and NaN.
    asset.pixelSize = QSizeF(100000, 10);
    asset.duration = 1e9;
    EXPECT_TRUE(asset.isValid());
    for (double width : {100001.0, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        CanvasVideoAsset bad = asset;
        bad.pixelSize.setWidth(width);
        EXPECT_FALSE(bad.isValid()) << width;
    }
    CanvasVideoAsset web = asset;
    web.fileURL = QUrl(QStringLiteral("https://example.com/v.mp4"));
    EXPECT_FALSE(web.isValid());
    CanvasVideoAsset zero = asset;
    zero.duration = 0;
    EXPECT_FALSE(zero.isValid());
    EXPECT_EQ(zero, asset); // only the id counts

    // Fractions of a second are cut off, so 59.99 stays "0:59". From 3600 on, hours appear and
    // minutes gain a leading zero: 3725 is 1 hour, 2 minutes and 5 seconds.
    const std::pair<double, const char*> labels[] = {
        {59.99, "0:59"}, {60, "1:00"}, {65.9, "1:05"}, {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"}, {36000, "10:00:00"},
    };
    for (const auto& [seconds, text] : labels) {
        asset.duration = seconds;
        EXPECT_EQ(asset.durationLabel(), QString::fromLatin1(text));
    }
}

TEST(MediaVideoAsset, LeaseRemovesItsFolderWithTheLastHolder)
{
    quorvel::testing::TempFolder folder;
    const QString leased = folder.file(QStringLiteral("lease"));
    QDir().mkpath(leased + QStringLiteral("/inner"));
    // A file in a nested folder means that the cleanup has to be recursive; removing an empty
    // folder would not be enough.
    quorvel::testing::writeFileBytes(leased + QStringLiteral("/inner/file"), "x");
    CanvasVideoAsset asset;
    asset.temporaryLease = std::make_shared<CanvasVideoFileLease>(leased);
    // Copying the asset shares the lease. The folder must outlive the first reset below and vanish
    // with the second, when the last shared pointer goes.
    CanvasVideoAsset copy = asset;
    asset.temporaryLease.reset();
    EXPECT_TRUE(QDir(leased).exists());
    copy.temporaryLease.reset();
    EXPECT_FALSE(QDir(leased).exists());
}

TEST(MediaImportedContent, WrappersAndAccessors)
{
    CanvasPasteOrigin origin;
    origin.title = QStringLiteral("Source");
    ElementAnnotation note;
    note.id = QUuid::createUuid();
    note.body = QStringLiteral("b");
    // The origin wraps the annotations, which wrap the note. Each accessor has to look through the
    // layers: content() arrives at the note, and the annotations are found beneath the origin.
    const auto wrapped = CanvasImportedContent::withOrigin(
        CanvasImportedContent::withAnnotations(CanvasImportedContent::note(QStringLiteral("text")), {note}), origin);
    EXPECT_EQ(wrapped.content().kindCase(), CanvasImportedContent::Case::Note);
    EXPECT_EQ(std::get<CanvasImportedContent::Note>(wrapped.content().payload()).text, QStringLiteral("text"));
    EXPECT_EQ(wrapped.annotations().size(), 1);
    EXPECT_EQ(wrapped.pasteOrigin(), origin);
    EXPECT_FALSE(wrapped.imageBytes());

    const auto palette = CanvasImportedContent::palette({Color::black()});
    EXPECT_TRUE(palette.annotations().isEmpty());
    EXPECT_FALSE(palette.pasteOrigin());
    EXPECT_FALSE(palette.imageBytes());

    const auto named = CanvasImportedContent::withOrigin(
        CanvasImportedContent::namedImage(QByteArray(1234, 'x'), QSizeF(2, 2), QStringLiteral("a.png")), origin);
    // The byte count is found through the wrapper too. For notes and palettes there is no count,
    // rather than a count of 0.
    EXPECT_EQ(named.imageBytes(), 1234);
}

TEST(MediaImportLimits, BudgetAndMessages)
{
    // Limit 100 with 40 already used: 60 fits exactly. A refused request leaves the total as it
    // was, and a negative one is refused, so reserving cannot be used to hand bytes back.
    ImageImportByteBudget budget{100, 40};
    EXPECT_TRUE(budget.reserve(60));
    EXPECT_EQ(budget.used, 100);
    EXPECT_FALSE(budget.reserve(1));
    EXPECT_FALSE(budget.reserve(-1));
    EXPECT_EQ(budget.used, 100);
    EXPECT_EQ(ImportLimits::pasteCountMessage(), QStringLiteral("Paste up to 64 items at once. Additional items were skipped."));
    EXPECT_EQ(ImportLimits::dropCountMessage(), QStringLiteral("Drop up to 64 items at once."));
    EXPECT_EQ(ImportLimits::fileCountMessage(), QStringLiteral("Import up to 64 items at once."));
    // Timeouts that are not finite fall back to 30, and 0 is raised to 0.001, so a wait is neither
    // endless nor zero.
    EXPECT_EQ(ImportLimits::itemTimeout(std::numeric_limits<double>::infinity()), 30);
    EXPECT_EQ(ImportLimits::itemTimeout(0), 0.001);
    EXPECT_EQ(ImportLimits::itemTimeout(5), 5);
}

TEST(MediaWebAddress, ValidWebURL)
{
    // White space around the address is trimmed, but inside it leads to refusal, even a line break
    // within the host. A null second entry means that no address is expected.
    const std::pair<const char*, const char*> cases[] = {
        {"  https://example.com/a \n", "https://example.com/a"},
        {"HTTP://example.com", "http://example.com"},
        {"https://exa\nmple.com", nullptr},
        {"https://example.com/a b", nullptr},
        {"file:///etc/hosts", nullptr},
        {"ftp://example.com", nullptr},
        {"mailto:a@example.com", nullptr},
        {"example.com", nullptr},
        {"http://", nullptr},
        {"", nullptr},
    };
    for (const auto& [text, expected] : cases) {
        const auto url = validWebURL(QString::fromUtf8(text));
        // value_or turns a refusal into an empty address, so a wrong result is reported as a
        // mismatch and the optional is never read while empty.
        if (expected)
            EXPECT_EQ(url.value_or(QUrl()).toString(), QString::fromLatin1(expected)) << text;
        else
            EXPECT_FALSE(url) << text;
    }
}

TEST(MediaVideoLinks, Recognition)
{
    const QString id = QStringLiteral("dQw4w9WgXcQ");
    // The id must have exactly 11 characters, so 10 or 12 fail. Host and scheme ignore case, but
    // "/Shorts/" is not "/shorts/". Of t and start, the one that comes first in the query wins.
    // The fragment's time is used when t has no value, whereas an unreadable "t=xx" still takes
    // precedence and gives 0.
    struct Case {
        QString url;
        std::optional<qint64> start; // nothing: not recognised
    } cases[] = {
        {"https://www.youtube.com/watch?v=" + id + "&t=1m30s", 90},
        {"HTTPS://WWW.YOUTUBE.COM/watch?v=" + id, 0},
        {"https://youtu.be/" + id + "?t=45", 45},
        {"https://youtu.be/" + id + "/x", std::nullopt},
        {"https://youtu.be/" + id.left(10), std::nullopt},
        {"https://youtu.be/" + id + "Z", std::nullopt},
        {"https://youtu.be/dQw4w9WgX.Q", std::nullopt},
        {"https://m.youtube.com/shorts/" + id, 0},
        {"https://music.youtube.com/Shorts/" + id, std::nullopt},
        {"https://www.youtube.com/videos/" + id, std::nullopt},
        {"https://www.youtube-nocookie.com/embed/" + id + "?start=30", 30},
        {"https://user@www.youtube.com/watch?v=" + id, std::nullopt},
        {"ftp://www.youtube.com/watch?v=" + id, std::nullopt},
        {"https://www.youtube.com/watch?v", std::nullopt},
        {"https://www.youtube.com/watch?v=" + id + "&t#t=45", 45},
        {"https://www.youtube.com/watch?v=" + id + "&t=xx#t=45", 0},
        {"https://www.youtube.com/watch?v=" + id + "&start=10&t=20", 10},
        {"https://www.youtube.com/watch?t=20&v=" + id + "&start=10", 20},
        {"https://example.com/watch?v=" + id, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto video = YouTubeVideo::fromURL(QUrl(c.url));
        // Stops the test on a mismatch, because the lines below dereference both optionals on the
        // strength of this check.
        ASSERT_EQ(video.has_value(), c.start.has_value()) << c.url.toStdString();
        if (video) {
            EXPECT_EQ(video->id, id);
            EXPECT_EQ(video->startSeconds, *c.start) << c.url.toStdString();
        }
    }
}

TEST(MediaVideoLinks, StartTimes)
{
    // A bare number means seconds. Units must come in the order h, m, s, each at most once and
    // each number with its unit, so "1m30" is refused. "1h30s" is 3600 + 30 = 3630. The ceiling is
    // 168 hours, 168 * 3600 = 604800, and that value itself is allowed. A number too large for 64
    // bits is refused, not wrapped.
    const std::pair<const char*, std::optional<qint64>> cases[] = {
        {"90", 90}, {"+90", 90}, {"1h", 3600}, {"1h30s", 3630}, {"2m5s", 125}, {"168h", 604800},
        {"604801", std::nullopt}, {"168h1s", std::nullopt}, {"-5", std::nullopt}, {"1m1m", std::nullopt},
        {"30s1m", std::nullopt}, {"1.5m", std::nullopt}, {"1H", std::nullopt}, {"90 s", std::nullopt},
        {"1m30", std::nullopt}, {"", std::nullopt}, {"99999999999999999999", std::nullopt}, {"s", std::nullopt},
        // Leading zeros do not make a number larger.
        {"0000000090", 90}, {"+00000000604800", 604800}, {"00000000604801", std::nullopt}, {"0000000001h2m", 3720},
    };
    for (const auto& [text, seconds] : cases)
        EXPECT_EQ(YouTubeVideo::parseTime(QString::fromLatin1(text)), seconds) << text;
}

TEST(MediaVideoLinks, Addresses)
{
    const YouTubeVideo atStart{QStringLiteral("dQw4w9WgXcQ"), 0};
    // At zero the canonical address leaves the time out, while the embed address always states it,
    // here as start=0.
    EXPECT_FALSE(atStart.canonicalURL().toString().contains("&t="));
    EXPECT_TRUE(atStart.embedURL().toString().contains("start=0"));
    EXPECT_EQ(atStart.embedURL().toString(),
              QStringLiteral("https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?playsinline=1&autoplay=0&start=0&origin=https://com.quorvel.canvas"));
    const YouTubeVideo later{QStringLiteral("dQw4w9WgXcQ"), 90};
    EXPECT_TRUE(later.canonicalURL().toString().endsWith("&t=90s"));
}
