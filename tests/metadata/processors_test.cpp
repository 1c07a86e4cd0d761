/*
 * Runs the built-in metadata processors the way the program reaches them, by looking up an id in
 * the registry, and checks the fields, text, colours and errors they produce. Most tests store
 * generated bytes through Assets, pass the resulting input to run() and pick single fields out
 * with field(). A few call a processor's own helpers directly, for reading order, container types
 * and colour formatting. The video test starts the ffmpeg program, and the recognition tests need
 * an installed English language.
 */
#include "metadata/metadata_processors.h"
#include "colour/output/metadata_error.h"
#include "metadata/processors/image_text_recognition.h"
#include "metadata/processors/metadata_font.h"
#include "metadata/processors/stable_merge_sort.h"
#include "metadata/processors/video_properties.h"
#include "platform/sha256.h"
#include "processor_fixtures.h"
#include "support/png_writer.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>

#include <exiv2/exiv2.hpp>

#include <thread>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Finds the descriptor by id, sets the configuration and returns the output after validated(), so
// a test that uses a listed processor also checks that its result is within the limits.
MetadataOutput run(const QString& id, const MetadataInput& input, const QString& configuration = QStringLiteral("default"))
{
    // Each descriptor is taken by value, so setting the configuration changes only this copy.
    for (MetadataProcessorDescriptor descriptor : MetadataProcessors::descriptors()) {
        if (descriptor.id == id) {
            descriptor.configuration = configuration;
            return MetadataProcessors::processor(descriptor)->extract(input, {}).validated();
        }
    }
    // An id that is not listed still goes to the registry, in a descriptor that carries nothing
    // else. This lets a test observe how the registry itself answers an unknown id.
    MetadataProcessorDescriptor unknown;
    unknown.id = id;
    return MetadataProcessors::processor(unknown)->extract(input, {});
}

// Returns the first field with the key, or null. The pointer refers into the output, so the output
// must outlive it. Tests that follow it without a null check rely on the field being there, which
// is why several assert its presence first.
const MetadataField* field(const MetadataOutput& output, const QString& key)
{
    for (const MetadataField& f : output.fields) {
        if (f.key == key)
            return &f;
    }
    return nullptr;
}

} // namespace

TEST(MetadataProcessorRegistry, TwelveBuiltinsInOrderAndUnknownIds)
{
    QStringList ids;
    for (const MetadataProcessorDescriptor& descriptor : MetadataProcessors::descriptors())
        ids.append(descriptor.id);
    // The comparison is ordered, so adding, removing or moving a processor means changing this
    // list as well.
    EXPECT_EQ(ids, QStringList({QStringLiteral("image.properties"), QStringLiteral("image.palette"), QStringLiteral("image.ocr"),
                                QStringLiteral("link.fetch"), QStringLiteral("link.general"), QStringLiteral("link.text"),
                                QStringLiteral("link.palette"), QStringLiteral("video.properties"), QStringLiteral("note.text"),
                                QStringLiteral("font.properties"), QStringLiteral("link.typography"), QStringLiteral("palette.properties")}));
    EXPECT_THROW(run(QStringLiteral("nothing.known"), MetadataInput{}), MetadataError);
    // The web processors run through the guard: a local address is refused
    // before anything is sent; a link without a snapshot has no page text.
    MetadataInput link;
    link.source.kind = MetadataKind::Link;
    link.source.url = QStringLiteral("http://localhost/");
    EXPECT_THROW(run(QStringLiteral("link.fetch"), link), MetadataError);
    // The same link gives two kinds of answer: fetching throws, while the processors that read a
    // saved page return an ordinary output with a reason in unavailable.
    EXPECT_EQ(run(QStringLiteral("link.text"), link).unavailable, QStringLiteral("Page text unavailable"));
    EXPECT_EQ(run(QStringLiteral("link.typography"), link).unavailable, QStringLiteral("No saved HTML to inspect"));
}

TEST(MetadataProcessorRegistry, SmallExtractors)
{
    MetadataInput note;
    note.source.kind = MetadataKind::Note;
    // A note without text is a valid, empty result that still names its provenance; it is not an
    // error and yields no blank segment.
    const MetadataOutput empty = run(QStringLiteral("note.text"), note);
    EXPECT_TRUE(empty.text.empty());
    EXPECT_EQ(empty.provenance, QStringLiteral("User Added"));
    // 4,500 characters become three segments. The last holds 500, so the first two share 4,000,
    // and ordinals start at 0, which makes the last one 2.
    note.source.text = QString(4500, u'x');
    const MetadataOutput long_ = run(QStringLiteral("note.text"), note);
    ASSERT_EQ(long_.text.size(), 3u);
    EXPECT_EQ(long_.text[2].text.size(), 500);
    EXPECT_EQ(long_.text[2].ordinal, 2);

    MetadataInput general;
    // This processor works from the output of an earlier one, handed over as the dependency.
    // Without it there is nothing to read and the run throws.
    EXPECT_THROW(run(QStringLiteral("link.general"), general), MetadataError);
    MetadataOutput page;
    page.provenance = QStringLiteral("Publisher Metadata");
    // The artifact is there to be dropped: the copy keeps the provenance of the page but must not
    // claim its files as its own.
    page.artifacts = {MetadataArtifact{sha256Hex("x"), QStringLiteral("html"), QStringLiteral("text/html"), 1}};
    general.dependency = page;
    const MetadataOutput copy = run(QStringLiteral("link.general"), general);
    EXPECT_EQ(copy.provenance, QStringLiteral("Publisher Metadata"));
    EXPECT_TRUE(copy.artifacts.empty());

    MetadataInput palette;
    // Here the dependency exists but is empty, which gives a reason in unavailable, unlike the
    // missing dependency above, which throws.
    palette.dependency = MetadataOutput{};
    const MetadataOutput none = run(QStringLiteral("link.palette"), palette);
    EXPECT_EQ(none.unavailable, QStringLiteral("No palette source"));
    EXPECT_TRUE(none.colors.empty());

    MetadataInput font;
    font.source.kind = MetadataKind::Font;
    // Valid JSON with a number where the family name should be text, so the failure comes from
    // decoding the record and not from parsing the JSON.
    font.source.text = QStringLiteral("{\"family\":1}");
    // A plain try block is used because the message is checked too, and EXPECT_THROW would only
    // check the type.
    try {
        run(QStringLiteral("font.properties"), font);
        ADD_FAILURE() << "an undecodable record must fail";
    } catch (const MetadataError& error) {
        EXPECT_EQ(error.errorDescription(), QStringLiteral("The extracted metadata exceeded its limits or was invalid."));
    }
}

// Follows the facts written by jpegWithExif() through to their fields, whose keys put the metadata
// group in braces before the name.
TEST(MetadataProcessors, ImagePropertiesOfAJpegWithExifAndGps)
{
    Assets assets;
    const QString hash = assets.store(jpegWithExif());
    const MetadataOutput output = run(QStringLiteral("image.properties"), assets.input(MetadataKind::Image, hash));
    EXPECT_EQ(output.provenance, QStringLiteral("Embedded"));
    ASSERT_TRUE(field(output, QStringLiteral("mime")));
    EXPECT_EQ(field(output, QStringLiteral("mime"))->value, QStringLiteral("image/jpeg"));
    EXPECT_EQ(field(output, QStringLiteral("frames"))->value, QStringLiteral("1"));
    // Width and height are also held as numbers, so they can be compared without parsing the
    // displayed text.
    EXPECT_EQ(field(output, QStringLiteral("width"))->number, 64);
    EXPECT_EQ(field(output, QStringLiteral("height"))->number, 48);
    ASSERT_TRUE(field(output, QStringLiteral("{TIFF}.Make")));
    EXPECT_EQ(field(output, QStringLiteral("{TIFF}.Make"))->value, QStringLiteral("Quorvel Camera"));
    EXPECT_EQ(field(output, QStringLiteral("{TIFF}.Make"))->label, QStringLiteral("TIFF Make"));
    EXPECT_FALSE(field(output, QStringLiteral("{TIFF}.Make"))->sensitive);
    ASSERT_TRUE(field(output, QStringLiteral("{Exif}.ExposureTime")));
    // The exposure was stored as the fraction 1/250 and is shown as a decimal: 1 / 250 = 0.004.
    EXPECT_EQ(field(output, QStringLiteral("{Exif}.ExposureTime"))->value, QStringLiteral("0.004"));
    ASSERT_TRUE(field(output, QStringLiteral("{Exif}.BodySerialNumber")));
    // A serial number identifies one particular camera, so it is marked sensitive, while the
    // maker's name above is not.
    EXPECT_TRUE(field(output, QStringLiteral("{Exif}.BodySerialNumber"))->sensitive);
    ASSERT_TRUE(field(output, QStringLiteral("{GPS}.Latitude")));
    // The three stored parts 51, 30 and 0 are joined into one decimal value, 51 + 30/60 = 51.5.
    // Both the value and its N or S reference are marked sensitive.
    EXPECT_EQ(field(output, QStringLiteral("{GPS}.Latitude"))->value, QStringLiteral("51.5"));
    EXPECT_TRUE(field(output, QStringLiteral("{GPS}.Latitude"))->sensitive);
    EXPECT_TRUE(field(output, QStringLiteral("{GPS}.LatitudeRef"))->sensitive);
    ASSERT_TRUE(field(output, QStringLiteral("{JFIF}.XDensity")));
}

TEST(MetadataProcessors, ImagePropertiesOfAPngWithTextAndACrop)
{
    Assets assets;
    QImage image(200, 100, QImage::Format_ARGB32);
    image.fill(qRgba(0, 0, 255, 128));
    const QString hash = assets.store(encoded(image, "png", [](QImageWriter& writer) {
        writer.setText(QStringLiteral("Title"), QStringLiteral("Sunset"));
        writer.setText(QStringLiteral("Author"), QStringLiteral("Someone"));
    }));
    // The crop is given as fractions of the picture: half of 200 pixels wide and all of 100 pixels
    // high, hence a region of 100 × 100 starting at the top left corner.
    const MetadataOutput output = run(QStringLiteral("image.properties"), assets.input(MetadataKind::Image, hash, ImageCrop{0, 0, 0.5, 1}));
    EXPECT_EQ(field(output, QStringLiteral("mime"))->value, QStringLiteral("image/png"));
    EXPECT_EQ(field(output, QStringLiteral("{PNG}.Title"))->value, QStringLiteral("Sunset"));
    EXPECT_EQ(field(output, QStringLiteral("{PNG}.Author"))->value, QStringLiteral("Someone"));
    EXPECT_EQ(field(output, QStringLiteral("alpha"))->value, QStringLiteral("1"));
    // With a crop, width means the cropped region; the full size moves to crop.source.
    EXPECT_EQ(field(output, QStringLiteral("width"))->value, QStringLiteral("100"));
    EXPECT_EQ(field(output, QStringLiteral("crop.source"))->value, QStringLiteral("200 × 100"));
    EXPECT_EQ(field(output, QStringLiteral("crop.rect"))->value, QStringLiteral("x 0, y 0, 100 × 100"));
    EXPECT_EQ(output.coverage, QStringLiteral("Cropped region only"));
    // The cropped width must take the place of the full one. If both were added, field() would
    // return whichever came first and hide the duplicate.
    EXPECT_EQ(std::count_if(output.fields.begin(), output.fields.end(), [](const MetadataField& f) { return f.key == QLatin1String("width"); }), 1);

    // Bytes that are no image throw, in contrast to the processors above that answer missing input
    // with a reason in unavailable.
    EXPECT_THROW(run(QStringLiteral("image.properties"), assets.input(MetadataKind::Image, assets.store("not an image"))), MetadataError);
}

// Has Alpha follows what the file can hold: a tRNS chunk makes palette
// entries or one grey or RGB value transparent; and the palette is the
// file's colour whatever its bit depth.
TEST(MetadataProcessors, ImagePropertiesAndPaletteOfPngKinds)
{
    // One row is a PNG of a single colour: its colour type and bit depth, the sample values of a
    // pixel, the palette and tRNS bytes if it has them, and the two expected results.
    struct Case {
        const char* name;
        int colourType;
        int bitDepth;
        QList<int> samples;
        QList<QRgb> palette;
        QByteArray trns;
        QString alpha;
        QString hex;
    };
    const QRgb teal = qRgb(0, 128, 128);
    // In the grey and RGB rows the transparent value matches no pixel: the grey one names 7 while
    // the pixels are 100. Alpha is still "1", because the answer depends on the chunk being
    // present and not on the pixels. The colours are plain hexadecimal: 128 is 80, and grey 100 is
    // 64, giving #646464.
    const QList<Case> cases{
        {"1-bit palette", 3, 1, {0}, {teal}, {}, "0", "#008080"},
        {"1-bit palette with tRNS", 3, 1, {0}, {teal}, QByteArray(1, char(128)), "1", "#008080"},
        {"8-bit palette", 3, 8, {0}, {teal}, {}, "0", "#008080"},
        {"8-bit palette with tRNS", 3, 8, {0}, {teal}, QByteArray(1, char(200)), "1", "#008080"},
        {"grey with tRNS", 0, 8, {100}, {}, QByteArray("\0\x07", 2), "1", "#646464"},
        {"RGB", 2, 8, {0, 128, 128}, {}, {}, "0", "#008080"},
        {"RGB with tRNS", 2, 8, {0, 128, 128}, {}, QByteArray("\0\0\0\0\0\0", 6), "1", "#008080"},
        {"RGBA", 6, 8, {0, 128, 128, 255}, {}, {}, "1", "#008080"},
    };
    Assets assets;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString hash = assets.store(
            quorvel::testing::png::solid(256, 256, c.colourType, c.bitDepth, c.samples, c.palette, c.trns));
        const MetadataOutput properties
            = run(QStringLiteral("image.properties"), assets.input(MetadataKind::Image, hash));
        ASSERT_TRUE(field(properties, QStringLiteral("alpha")));
        EXPECT_EQ(field(properties, QStringLiteral("alpha"))->value, c.alpha);
        const MetadataOutput palette = run(QStringLiteral("image.palette"), assets.input(MetadataKind::Image, hash));
        // front() needs an entry, so an empty palette ends the test here.
        ASSERT_FALSE(palette.colors.empty());
        EXPECT_EQ(palette.colors.front().hex, c.hex);
    }
}

TEST(MetadataProcessors, TextRecognitionReadsPrintedText)
{
    Assets assets;
    const QString hash = assets.store(printedLines(QStringLiteral("HELLO WORLD"), QStringLiteral("SECOND LINE")));
    const MetadataOutput output = run(QStringLiteral("image.ocr"), assets.input(MetadataKind::Image, hash));
    ASSERT_EQ(output.text.size(), 2u);
    EXPECT_EQ(output.text[0].text, QStringLiteral("HELLO WORLD"));
    EXPECT_EQ(output.text[1].text, QStringLiteral("SECOND LINE"));
    // The second number of a box is its vertical position and grows downwards, so the line printed
    // first has the smaller one.
    EXPECT_LT(output.text[0].box->at(1), output.text[1].box->at(1));
    EXPECT_GT(*output.text[0].confidence, 0.5);
    EXPECT_EQ(output.provenance, QStringLiteral("Recognized"));
    EXPECT_EQ(output.coverage, QStringLiteral("First displayed frame; recognition bounded to 2400 pixels"));

    // Languages: installed ones in the recognizer's form; anything else is unsupported.
    for (const char* configuration : {"en-US, eng", "xx-XX", ",", "eng,eng,eng,eng,eng,eng"})
        EXPECT_THROW(run(QStringLiteral("image.ocr"), assets.input(MetadataKind::Image, hash), QString::fromLatin1(configuration)), MetadataError)
            << configuration;
    EXPECT_TRUE(ImageTextRecognition::supportedLanguages().contains(QStringLiteral("en-US")));
}

// Each recognising thread starts one engine and keeps it for every later
// image, and the reused engine reads each image as a fresh one would.
TEST(MetadataProcessors, TextRecognitionKeepsOneEnginePerThread)
{
    Assets assets;
    const QStringList firstLines{QStringLiteral("HELLO WORLD"), QStringLiteral("SECOND LINE")};
    const QStringList otherLines{QStringLiteral("QUIET MORNING"), QStringLiteral("LIGHT RAIN")};
    const QString first = assets.store(printedLines(firstLines[0], firstLines[1]));
    const QString other = assets.store(printedLines(otherLines[0], otherLines[1]));
    // Recognition runs on the thread that calls this lambda, which is what lets the test decide
    // which thread an engine belongs to.
    const auto linesOf = [&](const QString& hash) {
        QStringList lines;
        for (const MetadataText& segment : run(QStringLiteral("image.ocr"), assets.input(MetadataKind::Image, hash)).text)
            lines.append(segment.text);
        return lines;
    };
    // The counter covers the whole process and earlier tests may have raised it, so only the
    // difference is compared.
    const int before = ImageTextRecognition::enginesStarted();
    // Sized before the threads start, so each one only assigns to its own slots and the vector
    // never grows under them.
    std::vector<QStringList> read(6);
    std::thread one([&] {
        for (int index = 0; index < 3; ++index)
            read[index] = linesOf(index % 2 == 0 ? first : other);
    });
    // The first thread ends before the second begins, so the second cannot pick up its engine by
    // running beside it; six readings on two threads must start exactly two engines.
    one.join();
    std::thread two([&] {
        // Indices 3 to 5 read the images as other, first, other, where the first thread read
        // first, other, first. Each engine therefore changes picture twice, and text left over
        // from the previous image would show up.
        for (int index = 3; index < 6; ++index)
            read[index] = linesOf(index % 2 == 0 ? first : other);
    });
    two.join();
    EXPECT_EQ(ImageTextRecognition::enginesStarted() - before, 2) << "one engine for each of the two threads";
    for (int index = 0; index < 6; ++index)
        EXPECT_EQ(read[index], index % 2 == 0 ? firstLines : otherLines) << index;
}

TEST(MetadataProcessors, ReadingOrderNeedsOnlyComesBefore)
{
    using O = ImageTextRecognition::Observation;
    // Two words of one line, a lower line, and a chain of boxes within 0.015
    // of each other in height, which no strict weak ordering describes.
    std::vector<O> observations = {
        O{0.5, 0.50, 0.1, 0.02, QStringLiteral("lower"), 0.9},  O{0.6, 0.100, 0.1, 0.02, QStringLiteral("right"), 0.9},
        O{0.1, 0.105, 0.1, 0.02, QStringLiteral("left"), 0.9},  O{1.2, 0.8, 0.1, 0.02, QStringLiteral("outside"), 0.9},
        O{0.9, 0.30, 0.2, 0.02, QStringLiteral("clipped"), NAN},
    };
    // Neighbours differ by 0.005 in height. Boxes 0 and 3 are 0.015 apart and boxes 0 and 6 are
    // 0.030 apart, so "same line" holds between near boxes but not along the whole chain.
    for (int i = 0; i < 50; ++i)
        observations.push_back(O{1.0 - i * 0.01, 0.6 + i * 0.005, 0.01, 0.01, QStringLiteral("chain"), 0.5});
    const std::vector<MetadataText> segments = ImageTextRecognition::segments(observations);
    // "right" sits slightly higher, at 0.100 against 0.105, but the gap of 0.005 counts as one
    // line, so the horizontal position decides and "left" comes first.
    EXPECT_EQ(segments[0].text, QStringLiteral("left"));
    EXPECT_EQ(segments[1].text, QStringLiteral("right"));
    EXPECT_EQ(segments[2].text, QStringLiteral("clipped"));
    // The box starts at 0.9 and is 0.2 wide, so it passes the right edge at 1.0 and only 0.1 of it
    // remains.
    EXPECT_NEAR(segments[2].box->at(2), 0.1, 1e-9) << "the visible part only";
    // The confidence went in as NaN and must come out as 0, a number that can be compared and
    // stored.
    EXPECT_EQ(*segments[2].confidence, 0.0);
    for (const MetadataText& segment : segments)
        EXPECT_NE(segment.text, QStringLiteral("outside"));
    // 55 observations give 53 segments. "outside" starts at 1.2, and the first chain box starts at
    // 1.0, so neither has any visible width.
    EXPECT_EQ(segments.size(), observations.size() - 2) << "the outside word and the chain's first box, on the right edge";

    // The tags record the starting positions. The comparison looks only at the values, so equal
    // values must keep their tags in rising order: the threes 1 then 4, the fives 0 then 2.
    std::vector<int> values = {5, 3, 5, 1, 3};
    std::vector<int> tags = {0, 1, 2, 3, 4};
    std::vector<std::pair<int, int>> pairs;
    for (std::size_t i = 0; i < values.size(); ++i)
        pairs.emplace_back(values[i], tags[i]);
    stableMergeSort(pairs, [](const auto& a, const auto& b) { return a.first < b.first; });
    EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{1, 3}, {3, 1}, {3, 4}, {5, 0}, {5, 2}}));
}

TEST(MetadataProcessors, VideoPropertiesOfARotatedClipWithSound)
{
    Assets assets;
    const QString plain = assets.folder.file(QStringLiteral("plain.mp4"));
    const QString path = assets.folder.file(QStringLiteral("clip.mp4"));
    // Runs ffmpeg so that it prints only errors and overwrites its output file, waits up to 30
    // seconds and shows the error text if the exit code is not 0.
    const auto ffmpeg = [](const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + arguments);
        EXPECT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    };
    // One second of a 320 × 240 test picture at 25 frames a second with a tone, plus a title and a
    // location to be found again as embedded fields.
    ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=320x240:rate=25"),
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=44100"),
            QStringLiteral("-t"), QStringLiteral("1"), QStringLiteral("-metadata"), QStringLiteral("location=+51.5074-000.1278/"),
            QStringLiteral("-metadata"), QStringLiteral("title=Clip"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"),
            QStringLiteral("aac"), QStringLiteral("-shortest"), plain});
    // A phone recording in portrait: the picture is stored on its side and
    // the track's transform turns it upright.
    ffmpeg({QStringLiteral("-i"), plain, QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=270"), path});
    // The rotated clip is stored as an asset like any other, so the processor finds it by its hash
    // and not by the .mp4 name.
    const QString hash = assets.store(readFileBytes(path));
    const MetadataOutput output = run(QStringLiteral("video.properties"), assets.input(MetadataKind::Video, hash));
    EXPECT_EQ(field(output, QStringLiteral("mime"))->value, QStringLiteral("video/mp4"));
    // Sound and picture are coded in frames that need not end exactly on the second, hence the
    // tolerance.
    EXPECT_NEAR(*field(output, QStringLiteral("duration"))->number, 1.0, 0.1);
    // Track types and codecs are reported as the four-character codes of the MP4 container, not as
    // readable names.
    EXPECT_EQ(field(output, QStringLiteral("track.0.type"))->value, QStringLiteral("vide"));
    EXPECT_EQ(field(output, QStringLiteral("track.0.codec"))->value, QStringLiteral("mp4v"));
    // Width and height are those of the upright picture: the stored 320 × 240 is reported as 240 ×
    // 320, with the turn in a field of its own.
    EXPECT_EQ(field(output, QStringLiteral("track.0.width"))->value, QStringLiteral("240"));
    EXPECT_EQ(field(output, QStringLiteral("track.0.height"))->value, QStringLiteral("320"));
    EXPECT_EQ(field(output, QStringLiteral("track.0.rotation"))->value, QStringLiteral("90 degrees"));
    EXPECT_EQ(field(output, QStringLiteral("track.0.fps"))->value, QStringLiteral("25.00 fps"));
    EXPECT_EQ(field(output, QStringLiteral("track.1.type"))->value, QStringLiteral("soun"));
    EXPECT_EQ(field(output, QStringLiteral("track.1.codec"))->value, QStringLiteral("mp4a"));
    EXPECT_EQ(field(output, QStringLiteral("track.1.sampleRate"))->value, QStringLiteral("44100"));
    EXPECT_EQ(field(output, QStringLiteral("audio"))->value, QStringLiteral("Present"));
    // A missing kind of track is stated in words, so the field is present even when the track is
    // not.
    EXPECT_EQ(field(output, QStringLiteral("subtitle"))->value, QStringLiteral("No subtitle track"));
    EXPECT_EQ(field(output, QStringLiteral("embedded.title"))->value, QStringLiteral("Clip"));
    ASSERT_TRUE(field(output, QStringLiteral("embedded.location")));
    EXPECT_TRUE(field(output, QStringLiteral("embedded.location"))->sensitive) << "where a video was made is private";

    // The literal is split after \x14 because the f of "ftyp" is a hexadecimal digit and would be
    // read as part of the escape. The length 12 is given because the data starts with zero bytes,
    // where a plain C string would end.
    EXPECT_EQ(VideoProperties::containerType(QByteArray("\0\0\0\x14" "ftypqt  ", 12)), QStringLiteral("video/quicktime"));
    EXPECT_EQ(VideoProperties::containerType("RIFF...."), QStringLiteral("application/octet-stream"));
    EXPECT_THROW(run(QStringLiteral("video.properties"), assets.input(MetadataKind::Video, assets.store("not a video"))), MetadataError);
}

TEST(MetadataProcessors, FontProperties)
{
    FontFace face;
    face.hash = sha256Hex("font");
    face.family = QStringLiteral("Sample Sans");
    face.style = QStringLiteral("Regular");
    face.postScriptName = QStringLiteral("SampleSans-Regular");
    face.version = QStringLiteral("1.0");
    face.license = QStringLiteral("SIL Open Font License");
    face.mime = QStringLiteral("font/ttf");
    // Each axis has a tag, a name, the lowest and highest value and the default. The last number
    // is the one that reappears below, as "wght: 400.0" and "opsz: 14.0".
    face.axes = {FontAxis{QStringLiteral("wght"), QStringLiteral("Weight"), 100, 900, 400},
                 FontAxis{QStringLiteral("opsz"), QStringLiteral("Optical size"), 14, 32, 14}};
    FontSpecimenSettings settings = FontSpecimenSettings::defaults(QStringLiteral("Sample Sans"));
    settings.size = 12;
    settings.foreground = NoteColor{0, 0, 0};
    settings.background = NoteColor{1, 1, 1};
    const FontElementData record = FontElementData::make(QStringLiteral("Sample Sans"), {face}, settings, QStringLiteral("fontFile"));
    const MetadataOutput output = MetadataFont::extract(record);
    EXPECT_EQ(field(output, QStringLiteral("fontType"))->value, QStringLiteral("Variable font"));
    EXPECT_EQ(field(output, QStringLiteral("fontFormats"))->value, QStringLiteral("TTF"));
    // The axes went in as wght, opsz and come out as opsz, wght, so the text does not follow the
    // order of the record.
    EXPECT_EQ(field(output, QStringLiteral("fontAxisValues"))->value, QStringLiteral("opsz: 14.0, wght: 400.0"));
    EXPECT_EQ(field(output, QStringLiteral("fontWeight"))->value, QStringLiteral("400.0"));
    EXPECT_EQ(field(output, QStringLiteral("fontSize"))->value, QStringLiteral("12.0"));
    EXPECT_FALSE(field(output, QStringLiteral("fontSource")));
    // The two colours are the foreground and background of the specimen, in that order.
    ASSERT_EQ(output.colors.size(), 2u);
    EXPECT_EQ(output.colors[0].hex, QStringLiteral("#000000"));
    EXPECT_EQ(output.colors[1].coverage, 0.5);
    EXPECT_EQ(output.provenance, QStringLiteral("Font file metadata"));
    EXPECT_EQ(output.text.front().text, QStringLiteral("Sample Sans\nSample Sans"));
    EXPECT_TRUE(output.colorDescriptor && output.colorDescriptor->valid());
    // Channels run from 0 to 1 and are scaled to 255 and rounded: 0.5 gives 127.5, which becomes
    // 128, or 80 in hexadecimal.
    EXPECT_EQ(MetadataFont::hex(NoteColor{1.0, 0.5, 0.0}), QStringLiteral("#FF8000"));

    // A family known by name only, with no font file or settings. Whether it is variable cannot be
    // told, so that field says "Unknown", and the weight is left out instead of being given a
    // default.
    const MetadataOutput declared = MetadataFont::extract(FontElementData::make(QStringLiteral("Only Name"), {}, std::nullopt, QStringLiteral("cssDeclared")));
    EXPECT_EQ(field(declared, QStringLiteral("fontType"))->value, QStringLiteral("Declared family"));
    EXPECT_EQ(field(declared, QStringLiteral("fontVariable"))->value, QStringLiteral("Unknown"));
    EXPECT_FALSE(field(declared, QStringLiteral("fontWeight")));
}
