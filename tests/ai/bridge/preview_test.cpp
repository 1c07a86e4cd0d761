/*
 * Turns references into small JPEG previews and checks the result pixel by pixel: notes, palettes
 * and fonts are drawn, while image files are decoded and scaled. Tests fill a ReferenceRecord,
 * join it with an asset folder, an edge length and an optional crop, and hand that to produce; one
 * test uses make instead to see which thread does the work. Having nothing to show is an empty
 * optional, whereas a path outside the folder or an unusable crop is thrown as QuorvelMCPFailure,
 * so the two are asserted differently. Pictures pass through decoded, which checks the encoding
 * before a test looks at size or colour.
 */
#include "ai/bridge/quorvel_mcp_failure.h"
#include "ai/bridge/quorvel_mcp_preview.h"

#include "media/media_fixtures.h"
#include "support/test_support.h"
#include "platform/process_pools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <unistd.h>

namespace quorvel {
namespace {

// Undoes the base64 and JPEG encoding, and checks that the width and height announced beside the
// data match the real picture. The checks are EXPECT because ASSERT cannot be used in a function
// that returns a value.
QImage decoded(const QuorvelMCPImage& image)
{
    EXPECT_EQ(image.mimeType, QStringLiteral("image/jpeg"));
    const QByteArray bytes = QByteArray::fromBase64(image.data.toLatin1());
    // FF D8 is the marker that opens a JPEG, so the bytes must match the announced type.
    EXPECT_TRUE(bytes.startsWith("\xff\xd8"));
    QImage result = QImage::fromData(bytes, "jpeg");
    EXPECT_EQ(result.width(), image.width);
    EXPECT_EQ(result.height(), image.height);
    return result;
}

// Ids are random for each call and no preview path is set; tests that need a file add the path
// themselves.
ReferenceRecord referenceOfKind(const QString& kind)
{
    ReferenceRecord reference;
    reference.boardID = QUuid::createUuid();
    reference.elementID = QUuid::createUuid();
    reference.kind = kind;
    reference.title = QStringLiteral("A note about quiet reading apps");
    return reference;
}

class Preview : public ::testing::Test {
protected:
    testing::TempFolder folder;
    // Initialised from folder, so it must stay declared after it.
    QString assets = folder.file(QStringLiteral("Board.quorvel/assets"));

    void SetUp() override { ASSERT_TRUE(QDir().mkpath(assets + QStringLiteral("/ab"))); }

    // Only builds the input: the file need not exist, which lets tests pass bad paths too.
    QuorvelMCPPreview::Input imageInput(const QString& file, int edge = 384)
    {
        ReferenceRecord reference = referenceOfKind(QStringLiteral("image"));
        reference.previewPath = file;
        return {reference, assets, edge, std::nullopt};
    }

    // "none" means that nothing was thrown, which covers both a picture and an empty result.
    // Exceptions of other types pass through and fail the test.
    std::string failureCode(const QuorvelMCPPreview::Input& input)
    {
        try {
            QuorvelMCPPreview::produce(input);
            return "none";
        } catch (const QuorvelMCPFailure& failure) {
            return failure.code.toStdString();
        }
    }
};

TEST_F(Preview, DrawsNotesOnAWhiteCanvasHalfAsTallAsWide)
{
    // The height is half the edge but not below 128: 384 gives 192, while 200 would give 100 and
    // is raised to 128.
    const std::pair<int, int> sizes[] = {{384, 192}, {1024, 512}, {200, 128}};
    for (const auto& [edge, height] : sizes) {
        const QuorvelMCPPreview::Input input{referenceOfKind(QStringLiteral("note")), std::nullopt, edge, std::nullopt};
        const std::optional<QuorvelMCPImage> image = QuorvelMCPPreview::produce(input);
        ASSERT_TRUE(image);
        const QImage pixels = decoded(*image);
        EXPECT_EQ(pixels.size(), QSize(edge, height));
        // Looks near the bottom right corner, where the background should show, and allows a
        // little below 255 because JPEG is lossy.
        EXPECT_GT(qGray(pixels.pixel(edge - 3, height - 3)), 245);
        EXPECT_EQ(image->referenceID, input.reference.id());
        EXPECT_FALSE(image->fallbackFonts.has_value());
    }
}

// Twenty colours are given and sixteen may be drawn, each 384 / 16 = 24 pixels wide. Were all
// twenty drawn at 19.2 pixels, the sample for i = 4 at x = 108 would land in stripe 5, which is
// blue where red is expected.
TEST_F(Preview, DrawsAtMostSixteenPaletteStripesAndLeavesBadColoursWhite)
{
    ReferenceRecord palette = referenceOfKind(QStringLiteral("palette"));
    for (int i = 0; i < 20; ++i)
        palette.colors.push_back({i == 1 ? QStringLiteral("#zz0000") : (i % 2 ? QStringLiteral("#0000ff") : QStringLiteral("#ff0000")), 0.05, {}});
    const std::optional<QuorvelMCPImage> image = QuorvelMCPPreview::produce({palette, std::nullopt, 384, std::nullopt});
    ASSERT_TRUE(image);
    const QImage pixels = decoded(*image);
    // Stripe i spans 24 pixels from i * 24; sample each one's middle.
    for (int i = 0; i < 16; ++i) {
        // The bad colour is tested by lightness because white also has full red and blue; pure red
        // or blue has only about half the full lightness.
        const QColor colour = pixels.pixelColor(i * 24 + 12, 96);
        if (i == 1)
            EXPECT_GT(colour.lightness(), 240) << i;
        else if (i % 2)
            EXPECT_GT(colour.blue(), 200) << i;
        else
            EXPECT_GT(colour.red(), 200) << i;
    }
}

TEST_F(Preview, DecodesPreviewFilesUprightAndBounded)
{
    const QString rotated = assets + QStringLiteral("/ab/rotated.jpg");
    // Stored as 80 x 40 with a quarter turn in its metadata, so the upright picture is 40 x 80. It
    // is smaller than the edge of 384 and must not be enlarged.
    testing::writeFileBytes(rotated, testing::encodedImage(80, 40, "jpeg", QColor(200, 80, 40), QImageIOHandler::TransformationRotate90));
    const std::optional<QuorvelMCPImage> upright = QuorvelMCPPreview::produce(imageInput(rotated));
    ASSERT_TRUE(upright);
    EXPECT_EQ(decoded(*upright).size(), QSize(40, 80));

    const QString large = assets + QStringLiteral("/ab/large.png");
    // The longer side is brought down to the edge and the other follows: 1600 x 800 becomes 384 x
    // 192.
    testing::writeFileBytes(large, testing::pngImage(1600, 800));
    const std::optional<QuorvelMCPImage> bounded = QuorvelMCPPreview::produce(imageInput(large, 384));
    ASSERT_TRUE(bounded);
    EXPECT_EQ(decoded(*bounded).size(), QSize(384, 192));

    // A crop of one ten-thousandth still keeps a whole pixel; one outside fails.
    QuorvelMCPPreview::Input tiny = imageInput(large, 384);
    // Crop values are fractions of the picture. Here they give 0.16 x 0.08 pixels, which would
    // round to nothing without a minimum of one.
    tiny.crop = QuorvelMCPPreview::Crop{0, 0, 0.0001, 0.0001};
    EXPECT_EQ(decoded(*QuorvelMCPPreview::produce(tiny)).size(), QSize(1, 1));
    QuorvelMCPPreview::Input outside = imageInput(large, 384);
    // Starts at the right edge, so no part of the picture is left to crop.
    outside.crop = QuorvelMCPPreview::Crop{1, 0, 0.5, 0.5};
    EXPECT_EQ(failureCode(outside), "INVALID_ARGUMENT");
}

TEST_F(Preview, RefusesFilesOutsideTheAssetFolder)
{
    // The name assets2 begins with the asset folder's own path, so comparing plain text prefixes
    // would wrongly accept it.
    const QString sibling = folder.file(QStringLiteral("Board.quorvel/assets2/x.png"));
    QDir().mkpath(QFileInfo(sibling).path());
    testing::writeFileBytes(sibling, testing::pngImage(10, 10));
    const QString inside = assets + QStringLiteral("/ab/real.png");
    testing::writeFileBytes(inside, testing::pngImage(10, 10));
    // The link's target lies inside the folder, yet the link must still be refused.
    const QString link = assets + QStringLiteral("/ab/link.png");
    ASSERT_TRUE(QFile::link(inside, link));
    const QString outsideTarget = folder.file(QStringLiteral("elsewhere"));
    QDir().mkpath(outsideTarget);
    testing::writeFileBytes(outsideTarget + QStringLiteral("/y.png"), testing::pngImage(10, 10));
    // Here the file itself is ordinary but its parent folder is a link that leads out, so checking
    // just the last path component would not be enough.
    ASSERT_TRUE(QFile::link(outsideTarget, assets + QStringLiteral("/cd")));

    EXPECT_EQ(failureCode(imageInput(sibling)), "ACCESS_DENIED");
    EXPECT_EQ(failureCode(imageInput(link)), "ACCESS_DENIED");
    EXPECT_EQ(failureCode(imageInput(assets)), "ACCESS_DENIED");
    EXPECT_EQ(failureCode(imageInput(assets + QStringLiteral("/cd/y.png"))), "ACCESS_DENIED");
    // The two steps up lead to Board.quorvel/x.png, one level above assets. No such file exists,
    // and the answer must still be the refusal.
    EXPECT_EQ(failureCode(imageInput(assets + QStringLiteral("/ab/../../x.png"))), "ACCESS_DENIED");
    // The counterpart to the refusals: an ordinary file in the same folder passes.
    EXPECT_EQ(failureCode(imageInput(inside)), "none");
}

TEST_F(Preview, GivesNoPreviewForWhatItCannotOrMustNotRead)
{
    // A sparse file of 300 MB: refused by its size, never read.
    const QString huge = assets + QStringLiteral("/ab/huge.jpg");
    // Starts as a valid JPEG and is then extended with zeros, so its size is the reason to refuse
    // it, not its opening bytes.
    testing::writeFileBytes(huge, testing::encodedImage(20, 20, "jpeg"));
    ASSERT_EQ(::truncate(QFile::encodeName(huge).constData(), 300'000'000), 0);
    EXPECT_FALSE(QuorvelMCPPreview::produce(imageInput(huge)).has_value());

    const QString garbage = assets + QStringLiteral("/ab/garbage.jpg");
    testing::writeFileBytes(garbage, "not an image");
    EXPECT_FALSE(QuorvelMCPPreview::produce(imageInput(garbage)).has_value());
    // A folder inside assets gives an empty result, unlike the asset folder itself, which is
    // refused with ACCESS_DENIED.
    EXPECT_FALSE(QuorvelMCPPreview::produce(imageInput(assets + QStringLiteral("/ab"))).has_value());

    ReferenceRecord link = referenceOfKind(QStringLiteral("link"));
    EXPECT_FALSE(QuorvelMCPPreview::produce({link, assets, 384, std::nullopt}).has_value());
    ReferenceRecord unlisted = referenceOfKind(QStringLiteral("image"));
    unlisted.previewPath = garbage;
    // With no boards listed and no other folder given, the asset folder cannot be found, and
    // without it produce must not fall back on the record's own path.
    EXPECT_FALSE(QuorvelMCPPreview::assetFolder(unlisted, {}, std::nullopt).has_value());
    EXPECT_FALSE(QuorvelMCPPreview::produce({unlisted, std::nullopt, 384, std::nullopt}).has_value());
}

TEST_F(Preview, RunsOffTheCallingThread)
{
    const QString file = assets + QStringLiteral("/ab/a.png");
    testing::writeFileBytes(file, testing::pngImage(64, 32));
    ReferenceRecord reference = referenceOfKind(QStringLiteral("image"));
    reference.previewPath = file;
    reference.cachedID = QStringLiteral("cached-id");
    BoardInfo board{reference.boardID, QStringLiteral("Board"), folder.file(QStringLiteral("Board.quorvel")), std::nullopt, false};
    const auto folderOf = QuorvelMCPPreview::assetFolder(reference, {{board.id, board}}, std::nullopt);
    ASSERT_EQ(folderOf, assets);
    // The pool's one thread is held until the continuation is in place, so
    // the continuation runs on the thread that did the work.
    QThreadPool& pool = *ProcessPools::background();
    // The pool is shared by the process, so its thread count is kept here and put back once the
    // work is done.
    const int threads = pool.maxThreadCount();
    pool.setMaxThreadCount(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    // Two promises steer this task: holding reports that it occupies the only thread, and release
    // lets it go. Waiting on holding first ensures that the work from make queues up behind it.
    pool.start([released, &holding] {
        holding.set_value();
        released.wait();
    });
    holding.get_future().wait();
    QFuture<std::optional<QuorvelMCPImage>> future = QuorvelMCPPreview::make({reference, folderOf, 384, std::nullopt});
    QThread* worker = nullptr;
    // A Sync continuation runs on the thread that finishes the future, but on the attaching thread
    // if the future is already finished. Without the hold, worker could therefore be the test
    // thread.
    QFuture<void> observed = future.then(QtFuture::Launch::Sync, [&worker](const std::optional<QuorvelMCPImage>&) {
        worker = QThread::currentThread();
    });
    release.set_value();
    observed.waitForFinished();
    pool.setMaxThreadCount(threads);
    ASSERT_NE(worker, nullptr);
    EXPECT_NE(worker, QThread::currentThread()) << "the preview was made on a worker thread";
    const std::optional<QuorvelMCPImage> image = future.result();
    ASSERT_TRUE(image);
    // The id set in cachedID is reported, not one made from the random element id.
    EXPECT_EQ(image->referenceID, QStringLiteral("cached-id"));
    EXPECT_EQ(decoded(*image).size(), QSize(64, 32));
}

TEST_F(Preview, AFontIsItsSpecimenRenderedFromTheBoardsFontFile)
{
    // Read from the system's font folder, so the test needs DejaVu Sans installed at this path.
    const QByteArray bytes = testing::readFileBytes(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    FontFace face;
    face.hash = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    face.family = QStringLiteral("DejaVu Sans");
    face.style = QStringLiteral("Book");
    face.postScriptName = QStringLiteral("DejaVuSans");
    face.mime = QStringLiteral("font/ttf");
    FontSpecimenSettings settings = FontSpecimenSettings::defaults(face.family);
    settings.faceID = face.id();
    const FontElementData font = FontElementData::make(face.family, {face}, settings, QStringLiteral("fontFile"));
    // Font files lie under the first two characters of their SHA-256 in hex, then the full hash,
    // without an extension.
    const QString file = assets + u'/' + face.hash.left(2) + u'/' + face.hash;
    testing::writeFileBytes(file, bytes);

    struct Case {
        int edge;
        QSize size;
    };
    // The height is two thirds of the edge, cut to a whole number and not below 128: 1024 gives
    // 682, and 150 would give 100 and becomes 128.
    const Case cases[] = {{384, QSize(384, 256)}, {150, QSize(150, 128)}, {1024, QSize(1024, 682)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edge);
        ReferenceRecord reference = referenceOfKind(QStringLiteral("font"));
        reference.previewPath = file;
        reference.font = font.publicData(); // as the index holds it: no files, no folder
        const std::optional<QuorvelMCPImage> image = QuorvelMCPPreview::produce({reference, assets, c.edge, std::nullopt});
        ASSERT_TRUE(image) << "a rendered specimen";
        const QImage picture = decoded(*image);
        EXPECT_EQ(picture.size(), c.size);
        // For a font the list is present even when empty; a drawn note leaves it unset.
        EXPECT_TRUE(image->fallbackFonts.has_value()) << "the families the render borrowed (none here)";
        // Samples every second pixel in both directions. A blank specimen would count none, so
        // more than 20 shows that glyphs were drawn.
        int dark = 0;
        for (int y = 0; y < picture.height(); y += 2) {
            for (int x = 0; x < picture.width(); x += 2)
                dark += qGray(picture.pixel(x, y)) < 128 ? 1 : 0;
        }
        EXPECT_GT(dark, 20) << "letters are drawn";
        if (c.edge == 384) {
            testing::saveTestShot(picture, QStringLiteral("fonts/ai_font_preview.png"));
        }
    }

    // The font's files gone from the folder: nothing to show.
    ReferenceRecord missing = referenceOfKind(QStringLiteral("font"));
    FontFace other = face;
    // Has the length of a SHA-256 in hex and begins with cc, so it fits the folder used below. A
    // file does stand at that path, but its bytes are no font, and produce must give an empty
    // result.
    other.hash = QString(64, u'c');
    const QString otherFile = assets + QStringLiteral("/cc/") + other.hash;
    testing::writeFileBytes(otherFile, "not a font");
    FontSpecimenSettings otherSettings = settings;
    otherSettings.faceID = other.id();
    missing.previewPath = otherFile;
    missing.font = FontElementData::make(face.family, {other}, otherSettings, QStringLiteral("fontFile")).publicData();
    EXPECT_FALSE(QuorvelMCPPreview::produce({missing, assets, 384, std::nullopt}));
}

} // namespace
} // namespace quorvel
