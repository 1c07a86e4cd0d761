// Video posters: one decode per poster, the byte cap, orientation, the cache
// key and safe poster files.
#include "media/ordered_gate.h"
#include "media/video_poster_decoder.h"
#include "media_fixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <sys/stat.h>
#include <unistd.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Asks `decoder` and waits for the answer.
struct PosterAnswer {
    // Kept apart from the image because a null image is a valid answer, for a failed decode or a
    // cancelled request.
    bool done = false;
    QImage image;
};

// Returns at once, before the answer is in. The callback shares ownership of the answer, so a late
// reply has somewhere to go even if the test has moved on.
std::shared_ptr<PosterAnswer> posterRequest(VideoPosterDecoder& decoder, const QUuid& id, const std::optional<QByteArray>& data,
                                            const std::optional<QUrl>& url, std::shared_ptr<CancelFlag> cancel = {})
{
    auto answer = std::make_shared<PosterAnswer>();
    // The application object is passed as the context for the callback, which suits tests that
    // wait by turning the event loop.
    decoder.image(id, data, url, QCoreApplication::instance(),
                  [answer](QImage image) {
                      answer->done = true;
                      answer->image = image;
                  },
                  std::move(cancel));
    return answer;
}

// Blocks until the answer is in. A null image may mean that the poster was refused, so callers
// check it where that matters.
QImage posterOf(VideoPosterDecoder& decoder, const QUuid& id, const std::optional<QByteArray>& data, const std::optional<QUrl>& url)
{
    auto answer = posterRequest(decoder, id, data, url);
    EXPECT_TRUE(processEventsUntil([&] { return answer->done; }));
    return answer->image;
}

// Needs an image that isn't null. For 64 x 64 it reads pixel (32, 32), well away from the edges.
QColor posterCentre(const QImage& image)
{
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

TEST(VideoPosterDecoder, TwoCallersShareOneDecodeAndTheThirdHitsTheCache)
{
    // Declared before the decoder, which works with this gate, so it is destroyed after it.
    OrderedGate gate(2);
    VideoPosterDecoder decoder(gate);
    const QUuid id = QUuid::createUuid();
    const QByteArray png = pngImage(800, 400);
    auto first = posterRequest(decoder, id, png, std::nullopt);
    // Asked before the event loop has turned, so the first request has not been answered and this
    // one can join it.
    auto second = posterRequest(decoder, id, png, std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(decoder.decodeCount(), 1);
    // The width of 800 is brought to 640, a factor of 0.8, so the height of 400 becomes 320.
    EXPECT_EQ(first->image.size(), QSize(640, 320));
    EXPECT_EQ(first->image, second->image);
    EXPECT_EQ(posterOf(decoder, id, png, std::nullopt).size(), QSize(640, 320));
    // The count is unchanged after the third request, so that image came from the cache.
    EXPECT_EQ(decoder.decodeCount(), 1);
    EXPECT_EQ(decoder.inFlightCount(), 0);
    EXPECT_EQ(decoder.cachedCount(), 1);
}

TEST(VideoPosterDecoder, ByteCapOnBytesAndFiles)
{
    TempFolder folder;
    // The padding brings the file to the exact size while the image in front of it stays
    // decodable, so the size alone separates the two variants.
    const QByteArray atCap = paddedTo(pngImage(100, 50), VideoPosterDecoder::kMaxPosterBytes);
    const QByteArray overCap = paddedTo(pngImage(100, 50), VideoPosterDecoder::kMaxPosterBytes + 1);
    const QString goodFile = folder.file(QStringLiteral("poster-good.png"));
    writeFileBytes(goodFile, pngImage(100, 50));
    const QString capFile = folder.file(QStringLiteral("poster-cap.png"));
    writeFileBytes(capFile, atCap);
    const QString overFile = folder.file(QStringLiteral("poster-over.png"));
    writeFileBytes(overFile, overCap);

    struct Case {
        const char* name;
        std::optional<QByteArray> data;
        std::optional<QUrl> url;
        bool decodes;
    };
    // The second row matters most: data that is too large refuses the poster, and the good file
    // beside it is not used as a fallback.
    const Case cases[] = {
        {"bytes at the cap", atCap, std::nullopt, true},
        {"one byte over, even with a good file", overCap, QUrl::fromLocalFile(goodFile), false},
        {"file at the cap", std::nullopt, QUrl::fromLocalFile(capFile), true},
        {"file one byte over", std::nullopt, QUrl::fromLocalFile(overFile), false},
        {"nothing to decode", std::nullopt, std::nullopt, false},
        {"missing file", std::nullopt, QUrl::fromLocalFile(folder.file(QStringLiteral("none.png"))), false},
        {"undecodable bytes", QByteArray("not an image"), std::nullopt, false},
    };
    OrderedGate gate(2);
    VideoPosterDecoder decoder(gate);
    for (const Case& c : cases) {
        // A new id for each case keeps an earlier result from answering a later one.
        const QImage image = posterOf(decoder, QUuid::createUuid(), c.data, c.url);
        EXPECT_EQ(!image.isNull(), c.decodes) << c.name;
        if (c.decodes) {
            // An image already within 640 pixels keeps its size and is not enlarged.
            EXPECT_EQ(image.size(), QSize(100, 50)) << c.name;
        }
    }
    // The refused cases must return their slot as well; with two slots, two leaks would block the
    // rest.
    EXPECT_EQ(gate.active(), 0);
}

TEST(VideoPosterDecoder, RotatedPosterComesBackUprightWithin640)
{
    // Stored 1600 x 800 with an orientation that turns it a quarter: shown
    // 800 x 1600, so 320 x 640 as a poster, the corner marker moved with it.
    const QByteArray jpeg = encodedImage(1600, 800, "jpeg", QColor(200, 80, 40), QImageIOHandler::TransformationRotate90);
    OrderedGate gate(2);
    VideoPosterDecoder decoder(gate);
    const QImage image = posterOf(decoder, QUuid::createUuid(), jpeg, std::nullopt);
    // Stops here on a failed decode, since the pixel read below needs an image.
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(320, 640));
    // The blue marker of the stored top-left corner is now at the top right.
    const QColor corner = image.pixelColor(image.width() - 1, 0);
    // JPEG is lossy, so the channels are compared instead of an exact colour. The background has
    // red 200 and blue 40, so more blue than red can only be the marker.
    EXPECT_GT(corner.blue(), corner.red());
}

// The id stays the same throughout, so a cache that looked at the id alone would keep returning
// red.
TEST(VideoPosterDecoder, AChangedPosterOfTheSameAssetIsDecodedAgain)
{
    TempFolder folder;
    OrderedGate gate(2);
    VideoPosterDecoder decoder(gate);
    const QUuid id = QUuid::createUuid();

    const QImage red = posterOf(decoder, id, pngImage(64, 64, Qt::red), std::nullopt);
    // Same id and size with other bytes: the key has to take in the data itself.
    const QImage green = posterOf(decoder, id, pngImage(64, 64, Qt::green), std::nullopt);
    EXPECT_EQ(posterCentre(red), QColor(Qt::red));
    EXPECT_EQ(posterCentre(green), QColor(Qt::green));

    const QString file = folder.file(QStringLiteral("poster.png"));
    writeFileBytes(file, pngImage(64, 64, Qt::blue));
    EXPECT_EQ(posterCentre(posterOf(decoder, id, std::nullopt, QUrl::fromLocalFile(file))), QColor(Qt::blue));
    // Rewritten in place with another size: the file's facts change.
    writeFileBytes(file, pngImage(48, 48, Qt::yellow));
    EXPECT_EQ(posterCentre(posterOf(decoder, id, std::nullopt, QUrl::fromLocalFile(file))), QColor(Qt::yellow));
    // Red, green, blue and yellow make four decodes, one for each distinct poster.
    EXPECT_EQ(decoder.decodeCount(), 4);
    // Asked again unchanged: from the cache.
    EXPECT_EQ(posterCentre(posterOf(decoder, id, std::nullopt, QUrl::fromLocalFile(file))), QColor(Qt::yellow));
    EXPECT_EQ(decoder.decodeCount(), 4);
}

// The poster's path may name something other than a plain file in the board's folder. Links are
// judged by where they lead, not refused as such.
TEST(VideoPosterDecoder, PosterFilesAreReadOnlyWhenSafe)
{
    TempFolder outside;
    TempFolder board;
    const QString secret = outside.file(QStringLiteral("secret.png"));
    writeFileBytes(secret, pngImage(40, 40));
    const QString inside = board.file(QStringLiteral("inside.png"));
    writeFileBytes(inside, pngImage(40, 40));
    const QString fifo = board.file(QStringLiteral("fifo.png"));
    // Nothing writes to this FIFO, so an ordinary open for reading would wait without end.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString linkOut = board.file(QStringLiteral("link-out.png"));
    // The target is a valid image, so a refusal can only be due to its place outside the board.
    ASSERT_TRUE(QFile::link(secret, linkOut));
    const QString linkIn = board.file(QStringLiteral("link-in.png"));
    ASSERT_TRUE(QFile::link(inside, linkIn));

    struct Case {
        const char* name;
        QString path;
        bool decodes;
    };
    // /dev/zero opens without trouble but has no end, so reading it whole would not finish.
    const Case cases[] = {
        {"a FIFO", fifo, false},
        {"a device", QStringLiteral("/dev/zero"), false},
        {"a folder", board.path(), false},
        {"a link out of the board", linkOut, false},
        {"a link within the board", linkIn, true},
        {"a regular file", inside, true},
    };
    // One slot only: a FIFO that blocked its decode would hold up every
    // case after it.
    OrderedGate gate(1);
    VideoPosterDecoder decoder(gate);
    for (const Case& c : cases)
        EXPECT_EQ(!posterOf(decoder, QUuid::createUuid(), std::nullopt, QUrl::fromLocalFile(c.path)).isNull(), c.decodes) << c.name;
    EXPECT_EQ(gate.active(), 0);
}

// Two callers wait on one queued decode. It must stay queued while one of them remains, and leave
// the queue with the last.
TEST(VideoPosterDecoder, CallersThatAllLeaveGiveTheSlotBack)
{
    OrderedGate gate(1);
    // Takes the only slot, so the requests below have to queue and can be cancelled before any
    // decoding starts.
    ASSERT_TRUE(gate.tryAcquire()); // someone else's decode is running
    VideoPosterDecoder decoder(gate);
    const QUuid id = QUuid::createUuid();
    const QByteArray png = pngImage(80, 80);
    auto leaveFirst = CancelFlag::make();
    auto leaveSecond = CancelFlag::make();
    auto first = posterRequest(decoder, id, png, std::nullopt, leaveFirst);
    auto second = posterRequest(decoder, id, png, std::nullopt, leaveSecond);
    // Two requests but one place in the queue, because they share the decode.
    EXPECT_EQ(gate.waiting(), 1);

    leaveFirst->cancel();
    EXPECT_EQ(gate.waiting(), 1) << "one caller still waits";
    leaveSecond->cancel();
    // Checked without turning the event loop: the place is given up within the cancel() call.
    EXPECT_EQ(gate.waiting(), 0);
    EXPECT_EQ(decoder.inFlightCount(), 0);
    // Callers that left still get an answer, a null image, so nobody waits for a reply that
    // doesn't come.
    ASSERT_TRUE(processEventsUntil([&] { return first->done && second->done; }));
    EXPECT_TRUE(first->image.isNull());
    EXPECT_TRUE(second->image.isNull());

    // The slot is whole again: a new request decodes once it is free.
    gate.release();
    EXPECT_FALSE(posterOf(decoder, id, png, std::nullopt).isNull());
    // The new request accounts for this one decode; the abandoned one did not run.
    EXPECT_EQ(decoder.decodeCount(), 1);
    EXPECT_EQ(gate.active(), 0);
}

// The counterpart with one caller staying: its image must arrive although the caller that started
// the request has left.
TEST(VideoPosterDecoder, OneCancelledCallerLeavesTheOtherTheImage)
{
    OrderedGate gate(1);
    ASSERT_TRUE(gate.tryAcquire());
    VideoPosterDecoder decoder(gate);
    const QUuid id = QUuid::createUuid();
    auto leave = CancelFlag::make();
    auto cancelled = posterRequest(decoder, id, pngImage(30, 30), std::nullopt, leave);
    // The bytes are built a second time, so the two requests share a decode by equal contents and
    // not by the same buffer.
    auto staying = posterRequest(decoder, id, pngImage(30, 30), std::nullopt);
    // Cancelled while the slot is still taken, so the decode has not begun when the first caller
    // leaves.
    leave->cancel();
    gate.release();
    ASSERT_TRUE(processEventsUntil([&] { return cancelled->done && staying->done; }));
    EXPECT_TRUE(cancelled->image.isNull());
    EXPECT_EQ(staying->image.size(), QSize(30, 30));
    EXPECT_EQ(decoder.decodeCount(), 1);
}

TEST(VideoPosterDecoder, CacheKeepsAtMost128Posters)
{
    OrderedGate gate(2);
    VideoPosterDecoder decoder(gate);
    const QByteArray png = pngImage(16, 16);
    // The bytes are the same each time, but each id gets its own entry. With a limit of 128 this
    // makes 134 posters, so six have to be dropped.
    for (int i = 0; i < VideoPosterDecoder::kCacheCountLimit + 6; ++i)
        ASSERT_FALSE(posterOf(decoder, QUuid::createUuid(), png, std::nullopt).isNull());
    // Equality also shows that the cache fills up to the limit and doesn't clear itself when it is
    // passed.
    EXPECT_EQ(decoder.cachedCount(), VideoPosterDecoder::kCacheCountLimit);
}
