#include "metadata/metadata_processors.h"
#include "colour/output/metadata_error.h"
#include "metadata/processors/image_text_recognition.h"
#include "metadata/processors/metadata_font.h"
#include "metadata/processors/stable_merge_sort.h"
#include "metadata/processors/video_properties.h"
#include "platform/sha256.h"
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

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// A board asset folder with content files named by their hash.
class Assets {
public:
    TempFolder folder;

    QString store(const QByteArray& bytes)
    {
        const QString hash = sha256Hex(bytes);
        QDir().mkpath(folder.path() + u'/' + hash.left(2));
        writeFileBytes(folder.path() + u'/' + hash.left(2) + u'/' + hash, bytes);
        return hash;
    }
    MetadataInput input(MetadataKind kind, const QString& hash, std::optional<ImageCrop> crop = std::nullopt)
    {
        MetadataInput in;
        in.source.kind = kind;
        in.source.id = toString(kind) + u':' + hash;
        in.source.assetHash = hash;
        in.source.crop = crop;
        in.assetDirectory = folder.path();
        return in;
    }
};

MetadataOutput run(const QString& id, const MetadataInput& input, const QString& configuration = QStringLiteral("default"))
{
    for (MetadataProcessorDescriptor descriptor : MetadataProcessors::descriptors()) {
        if (descriptor.id == id) {
            descriptor.configuration = configuration;
            return MetadataProcessors::processor(descriptor)->extract(input, {}).validated();
        }
    }
    MetadataProcessorDescriptor unknown;
    unknown.id = id;
    return MetadataProcessors::processor(unknown)->extract(input, {});
}

const MetadataField* field(const MetadataOutput& output, const QString& key)
{
    for (const MetadataField& f : output.fields) {
        if (f.key == key)
            return &f;
    }
    return nullptr;
}

QByteArray encoded(const QImage& image, const char* format, const std::function<void(QImageWriter&)>& configure = {})
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (configure)
        configure(writer);
    writer.write(image);
    return bytes;
}

// A JPEG with camera facts and a position written by Exiv2.
QByteArray jpegWithExif()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(qRgb(200, 100, 50));
    const QByteArray jpeg = encoded(image, "jpg");
    Exiv2::Image::AutoPtr target = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), jpeg.size());
    target->readMetadata();
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Quorvel Camera";
    exif["Exif.Photo.BodySerialNumber"] = "SN-1234";
    exif["Exif.Photo.ExposureTime"] = Exiv2::Rational(1, 250);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    exif["Exif.GPSInfo.GPSLatitude"] = "51/1 30/1 0/1";
    target->setExifData(exif);
    target->writeMetadata();
    Exiv2::BasicIo& io = target->io();
    io.open();
    const Exiv2::DataBuf data = io.read(static_cast<long>(io.size()));
    io.close();
    return QByteArray(reinterpret_cast<const char*>(data.pData_), data.size_);
}

} // namespace

TEST(MetadataProcessorRegistry, TwelveBuiltinsInOrderAndUnknownIds)
{
    QStringList ids;
    for (const MetadataProcessorDescriptor& descriptor : MetadataProcessors::descriptors())
        ids.append(descriptor.id);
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
    EXPECT_EQ(run(QStringLiteral("link.text"), link).unavailable, QStringLiteral("Page text unavailable"));
    EXPECT_EQ(run(QStringLiteral("link.typography"), link).unavailable, QStringLiteral("No saved HTML to inspect"));
}

TEST(MetadataProcessorRegistry, SmallExtractors)
{
    MetadataInput note;
    note.source.kind = MetadataKind::Note;
    const MetadataOutput empty = run(QStringLiteral("note.text"), note);
    EXPECT_TRUE(empty.text.empty());
    EXPECT_EQ(empty.provenance, QStringLiteral("User Added"));
    note.source.text = QString(4500, u'x');
    const MetadataOutput long_ = run(QStringLiteral("note.text"), note);
    ASSERT_EQ(long_.text.size(), 3u);
    EXPECT_EQ(long_.text[2].text.size(), 500);
    EXPECT_EQ(long_.text[2].ordinal, 2);

    MetadataInput general;
    EXPECT_THROW(run(QStringLiteral("link.general"), general), MetadataError);
    MetadataOutput page;
    page.provenance = QStringLiteral("Publisher Metadata");
    page.artifacts = {MetadataArtifact{sha256Hex("x"), QStringLiteral("html"), QStringLiteral("text/html"), 1}};
    general.dependency = page;
    const MetadataOutput copy = run(QStringLiteral("link.general"), general);
    EXPECT_EQ(copy.provenance, QStringLiteral("Publisher Metadata"));
    EXPECT_TRUE(copy.artifacts.empty());

    MetadataInput palette;
    palette.dependency = MetadataOutput{};
    const MetadataOutput none = run(QStringLiteral("link.palette"), palette);
    EXPECT_EQ(none.unavailable, QStringLiteral("No palette source"));
    EXPECT_TRUE(none.colors.empty());

    MetadataInput font;
    font.source.kind = MetadataKind::Font;
    font.source.text = QStringLiteral("{\"family\":1}");
    try {
        run(QStringLiteral("font.properties"), font);
        ADD_FAILURE() << "an undecodable record must fail";
    } catch (const MetadataError& error) {
        EXPECT_EQ(error.errorDescription(), QStringLiteral("The extracted metadata exceeded its limits or was invalid."));
    }
}

TEST(MetadataProcessors, ImagePropertiesOfAJpegWithExifAndGps)
{
    Assets assets;
    const QString hash = assets.store(jpegWithExif());
    const MetadataOutput output = run(QStringLiteral("image.properties"), assets.input(MetadataKind::Image, hash));
    EXPECT_EQ(output.provenance, QStringLiteral("Embedded"));
    ASSERT_TRUE(field(output, QStringLiteral("mime")));
    EXPECT_EQ(field(output, QStringLiteral("mime"))->value, QStringLiteral("image/jpeg"));
    EXPECT_EQ(field(output, QStringLiteral("frames"))->value, QStringLiteral("1"));
    EXPECT_EQ(field(output, QStringLiteral("width"))->number, 64);
    EXPECT_EQ(field(output, QStringLiteral("height"))->number, 48);
    ASSERT_TRUE(field(output, QStringLiteral("{TIFF}.Make")));
    EXPECT_EQ(field(output, QStringLiteral("{TIFF}.Make"))->value, QStringLiteral("Quorvel Camera"));
    EXPECT_EQ(field(output, QStringLiteral("{TIFF}.Make"))->label, QStringLiteral("TIFF Make"));
    EXPECT_FALSE(field(output, QStringLiteral("{TIFF}.Make"))->sensitive);
    ASSERT_TRUE(field(output, QStringLiteral("{Exif}.ExposureTime")));
    EXPECT_EQ(field(output, QStringLiteral("{Exif}.ExposureTime"))->value, QStringLiteral("0.004"));
    ASSERT_TRUE(field(output, QStringLiteral("{Exif}.BodySerialNumber")));
    EXPECT_TRUE(field(output, QStringLiteral("{Exif}.BodySerialNumber"))->sensitive);
    ASSERT_TRUE(field(output, QStringLiteral("{GPS}.Latitude")));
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
    const MetadataOutput output = run(QStringLiteral("image.properties"), assets.input(MetadataKind::Image, hash, ImageCrop{0, 0, 0.5, 1}));
    EXPECT_EQ(field(output, QStringLiteral("mime"))->value, QStringLiteral("image/png"));
    EXPECT_EQ(field(output, QStringLiteral("{PNG}.Title"))->value, QStringLiteral("Sunset"));
    EXPECT_EQ(field(output, QStringLiteral("{PNG}.Author"))->value, QStringLiteral("Someone"));
    EXPECT_EQ(field(output, QStringLiteral("alpha"))->value, QStringLiteral("1"));
    EXPECT_EQ(field(output, QStringLiteral("width"))->value, QStringLiteral("100"));
    EXPECT_EQ(field(output, QStringLiteral("crop.source"))->value, QStringLiteral("200 × 100"));
    EXPECT_EQ(field(output, QStringLiteral("crop.rect"))->value, QStringLiteral("x 0, y 0, 100 × 100"));
    EXPECT_EQ(output.coverage, QStringLiteral("Cropped region only"));
    EXPECT_EQ(std::count_if(output.fields.begin(), output.fields.end(), [](const MetadataField& f) { return f.key == QLatin1String("width"); }), 1);

    EXPECT_THROW(run(QStringLiteral("image.properties"), assets.input(MetadataKind::Image, assets.store("not an image"))), MetadataError);
}

TEST(MetadataProcessors, TextRecognitionReadsPrintedText)
{
    Assets assets;
    // Small, plain lines at about the height the recogniser reads at keep
    // the recognition itself short.
    QImage image(420, 130, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(32);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPoint(20, 50), QStringLiteral("HELLO WORLD"));
        painter.drawText(QPoint(20, 105), QStringLiteral("SECOND LINE"));
    }
    const QString hash = assets.store(encoded(image, "png"));
    const MetadataOutput output = run(QStringLiteral("image.ocr"), assets.input(MetadataKind::Image, hash));
    ASSERT_EQ(output.text.size(), 2u);
    EXPECT_EQ(output.text[0].text, QStringLiteral("HELLO WORLD"));
    EXPECT_EQ(output.text[1].text, QStringLiteral("SECOND LINE"));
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
    for (int i = 0; i < 50; ++i)
        observations.push_back(O{1.0 - i * 0.01, 0.6 + i * 0.005, 0.01, 0.01, QStringLiteral("chain"), 0.5});
    const std::vector<MetadataText> segments = ImageTextRecognition::segments(observations);
    EXPECT_EQ(segments[0].text, QStringLiteral("left"));
    EXPECT_EQ(segments[1].text, QStringLiteral("right"));
    EXPECT_EQ(segments[2].text, QStringLiteral("clipped"));
    EXPECT_NEAR(segments[2].box->at(2), 0.1, 1e-9) << "the visible part only";
    EXPECT_EQ(*segments[2].confidence, 0.0);
    for (const MetadataText& segment : segments)
        EXPECT_NE(segment.text, QStringLiteral("outside"));
    EXPECT_EQ(segments.size(), observations.size() - 2) << "the outside word and the chain's first box, on the right edge";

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
    const auto ffmpeg = [](const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + arguments);
        EXPECT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    };
    ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=320x240:rate=25"),
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=44100"),
            QStringLiteral("-t"), QStringLiteral("1"), QStringLiteral("-metadata"), QStringLiteral("location=+51.5074-000.1278/"),
            QStringLiteral("-metadata"), QStringLiteral("title=Clip"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"),
            QStringLiteral("aac"), QStringLiteral("-shortest"), plain});
    // A phone recording in portrait: the picture is stored on its side and
    // the track's transform turns it upright.
    ffmpeg({QStringLiteral("-i"), plain, QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=270"), path});
    const QString hash = assets.store(readFileBytes(path));
    const MetadataOutput output = run(QStringLiteral("video.properties"), assets.input(MetadataKind::Video, hash));
    EXPECT_EQ(field(output, QStringLiteral("mime"))->value, QStringLiteral("video/mp4"));
    EXPECT_NEAR(*field(output, QStringLiteral("duration"))->number, 1.0, 0.1);
    EXPECT_EQ(field(output, QStringLiteral("track.0.type"))->value, QStringLiteral("vide"));
    EXPECT_EQ(field(output, QStringLiteral("track.0.codec"))->value, QStringLiteral("mp4v"));
    EXPECT_EQ(field(output, QStringLiteral("track.0.width"))->value, QStringLiteral("240"));
    EXPECT_EQ(field(output, QStringLiteral("track.0.height"))->value, QStringLiteral("320"));
    EXPECT_EQ(field(output, QStringLiteral("track.0.rotation"))->value, QStringLiteral("90 degrees"));
    EXPECT_EQ(field(output, QStringLiteral("track.0.fps"))->value, QStringLiteral("25.00 fps"));
    EXPECT_EQ(field(output, QStringLiteral("track.1.type"))->value, QStringLiteral("soun"));
    EXPECT_EQ(field(output, QStringLiteral("track.1.codec"))->value, QStringLiteral("mp4a"));
    EXPECT_EQ(field(output, QStringLiteral("track.1.sampleRate"))->value, QStringLiteral("44100.0"));
    EXPECT_EQ(field(output, QStringLiteral("audio"))->value, QStringLiteral("Present"));
    EXPECT_EQ(field(output, QStringLiteral("subtitle"))->value, QStringLiteral("No subtitle track"));
    EXPECT_EQ(field(output, QStringLiteral("embedded.title"))->value, QStringLiteral("Clip"));
    ASSERT_TRUE(field(output, QStringLiteral("embedded.location")));
    EXPECT_TRUE(field(output, QStringLiteral("embedded.location"))->sensitive) << "where a video was made is private";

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
    EXPECT_EQ(field(output, QStringLiteral("fontAxisValues"))->value, QStringLiteral("opsz: 14.0, wght: 400.0"));
    EXPECT_EQ(field(output, QStringLiteral("fontWeight"))->value, QStringLiteral("400.0"));
    EXPECT_EQ(field(output, QStringLiteral("fontSize"))->value, QStringLiteral("12.0"));
    EXPECT_FALSE(field(output, QStringLiteral("fontSource")));
    ASSERT_EQ(output.colors.size(), 2u);
    EXPECT_EQ(output.colors[0].hex, QStringLiteral("#000000"));
    EXPECT_EQ(output.colors[1].coverage, 0.5);
    EXPECT_EQ(output.provenance, QStringLiteral("Font file metadata"));
    EXPECT_EQ(output.text.front().text, QStringLiteral("Sample Sans\nSample Sans"));
    EXPECT_TRUE(output.colorDescriptor && output.colorDescriptor->valid());
    EXPECT_EQ(MetadataFont::hex(NoteColor{1.0, 0.5, 0.0}), QStringLiteral("#FF8000"));

    const MetadataOutput declared = MetadataFont::extract(FontElementData::make(QStringLiteral("Only Name"), {}, std::nullopt, QStringLiteral("cssDeclared")));
    EXPECT_EQ(field(declared, QStringLiteral("fontType"))->value, QStringLiteral("Declared family"));
    EXPECT_EQ(field(declared, QStringLiteral("fontVariable"))->value, QStringLiteral("Unknown"));
    EXPECT_FALSE(field(declared, QStringLiteral("fontWeight")));
}
