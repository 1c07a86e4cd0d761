// The video facts of a board's stored video, when the stored file is hostile:
// a board from elsewhere can hold any bytes under a video's name.
#include "media/crafted_video.h"
#include "colour/output/metadata_error.h"
#include "metadata/processors/video_properties.h"
#include "platform/sha256.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Stores `bytes` as a content file named by its hash and returns the input
// that names it.
MetadataInput storedVideoInput(const TempFolder& assets, const QByteArray& bytes)
{
    const QString hash = sha256Hex(bytes);
    QDir().mkpath(assets.path() + u'/' + hash.left(2));
    writeFileBytes(assets.path() + u'/' + hash.left(2) + u'/' + hash, bytes);
    MetadataInput input;
    input.source.kind = MetadataKind::Video;
    input.source.id = QStringLiteral("video:") + hash;
    input.source.assetHash = hash;
    input.assetDirectory = assets.path();
    return input;
}

const MetadataField* factField(const MetadataOutput& output, const QString& key)
{
    for (const MetadataField& f : output.fields) {
        if (f.key == key)
            return &f;
    }
    return nullptr;
}

} // namespace

TEST(VideoPropertiesBounds, OnlyBoundedMP4AndQuickTimeContentIsRead)
{
    TempFolder assets;
    TempFolder scratch;
    const QString local = scratch.file(QStringLiteral("private.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                                            QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=64x48:rate=4"),
                                            QStringLiteral("-t"), QStringLiteral("1"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"), local});
    ASSERT_TRUE(ffmpeg.waitForFinished(30000));
    ASSERT_EQ(ffmpeg.exitCode(), 0);
    const QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + QFile::encodeName(local) + "\n#EXT-X-ENDLIST\n";
    const QString huge = scratch.file(QStringLiteral("huge.mov"));
    ASSERT_TRUE(writeMJPEGMovie(huge, 16000, 16000));
    const QString largest = scratch.file(QStringLiteral("largest.mov"));
    ASSERT_TRUE(writeMJPEGMovie(largest, 10000, 10000));

    // A playlist naming another local file is not read, nor is the file.
    EXPECT_THROW(VideoProperties::extract(storedVideoInput(assets, playlist), {}), MetadataError);
    // A frame larger than an image may be is never decoded to learn its format.
    EXPECT_THROW(VideoProperties::extract(storedVideoInput(assets, readFileBytes(huge)), {}), MetadataError);
    const MetadataOutput largestFacts = VideoProperties::extract(storedVideoInput(assets, readFileBytes(largest)), {});
    ASSERT_TRUE(factField(largestFacts, QStringLiteral("track.0.width")));
    EXPECT_EQ(factField(largestFacts, QStringLiteral("track.0.width"))->value, QStringLiteral("10000"));
    const MetadataOutput clip = VideoProperties::extract(storedVideoInput(assets, readFileBytes(local)), {});
    EXPECT_EQ(factField(clip, QStringLiteral("track.0.width"))->value, QStringLiteral("64"));
}
