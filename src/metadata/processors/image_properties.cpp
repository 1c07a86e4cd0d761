/*
 * Describes a stored image as a list of fields without decoding its pixels. extract() first
 * gathers embedded entries into named dictionaries: Exiv2 supplies Exif, TIFF, GPS and IPTC
 * through collect(), while the PNG texts come from the image reader and the JFIF header from a
 * small segment walk. It then appends the main fields, such as type, size and depth, adjusts them
 * for a crop, and last flattens the dictionaries in a fixed order with a limit for each. A file
 * the reader cannot open is refused, but one that Exiv2 cannot read still gets its main fields.
 */
#include "metadata/processors/image_properties.h"

#include "colour/output/metadata_error.h"
#include "metadata/processors/builtin_metadata_processor.h"
#include "metadata/processors/metadata_image.h"
#include "metadata/processors/metadata_numbers.h"

#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMap>
#include <QMimeDatabase>

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <variant>

namespace quorvel {

namespace {

// One embedded entry: a text, a number, or a value that is neither (a list,
// binary data), which still takes its place among the first 25 keys.
using EntryValue = std::variant<std::monostate, QString, double>;
using Dictionary = QMap<QString, EntryValue>;

// Exiv2 tag names that the image dictionaries know by another name.
const QMap<QString, QString>& renamedTags()
{
    // The keys are full Exiv2 keys, so a rename touches one tag of one group. Entries whose new
    // name equals the tag name still matter to dictionaryEntry(), which takes the dictionary from
    // the key's prefix: Iptc. leads to {IPTC}, the rest to {Exif}.
    static const QMap<QString, QString> table = {
        {QStringLiteral("Iptc.Application2.Byline"), QStringLiteral("By-line")},
        {QStringLiteral("Iptc.Application2.BylineTitle"), QStringLiteral("By-lineTitle")},
        {QStringLiteral("Iptc.Application2.Caption"), QStringLiteral("Caption/Abstract")},
        {QStringLiteral("Iptc.Application2.Copyright"), QStringLiteral("CopyrightNotice")},
        {QStringLiteral("Iptc.Application2.CountryName"), QStringLiteral("Country/PrimaryLocationName")},
        {QStringLiteral("Iptc.Application2.CountryCode"), QStringLiteral("Country/PrimaryLocationCode")},
        {QStringLiteral("Iptc.Application2.ProvinceState"), QStringLiteral("Province/State")},
        {QStringLiteral("Iptc.Application2.SubLocation"), QStringLiteral("SubLocation")},
        {QStringLiteral("Iptc.Application2.Writer"), QStringLiteral("Writer/Editor")},
        {QStringLiteral("Exif.Photo.ISOSpeedRatings"), QStringLiteral("ISOSpeedRatings")},
        {QStringLiteral("Exif.Photo.PixelXDimension"), QStringLiteral("PixelXDimension")},
        {QStringLiteral("Exif.Photo.PixelYDimension"), QStringLiteral("PixelYDimension")},
    };
    return table;
}

// The dictionary and entry name of an Exiv2 key, or none for entries the
// image dictionaries do not carry (pointers to other directories, maker notes).
std::optional<std::pair<QString, QString>> dictionaryEntry(const QString& key, const QString& group, const QString& tag)
{
    // Renames go first, because the prefix and group tests below would accept the same keys and
    // return them under Exiv2's own tag name.
    if (renamedTags().contains(key)) {
        const QString dictionary = key.startsWith(QLatin1String("Iptc.")) ? QStringLiteral("{IPTC}") : QStringLiteral("{Exif}");
        return std::pair{dictionary, renamedTags().value(key)};
    }
    if (key.startsWith(QLatin1String("Iptc.Application2.")))
        return std::pair{QStringLiteral("{IPTC}"), tag};
    if (group == QLatin1String("Photo"))
        return std::pair{QStringLiteral("{Exif}"), tag};
    if (group == QLatin1String("GPSInfo")) {
        // The dictionary already says GPS, so GPSLatitude becomes Latitude. entryValue() compares
        // against this shortened name, so the two must change together.
        QString name = tag;
        if (name.startsWith(QLatin1String("GPS")))
            name = name.mid(3);
        return std::pair{QStringLiteral("{GPS}"), name};
    }
    if (group == QLatin1String("Image")) {
        if (tag == QLatin1String("ExifTag") || tag == QLatin1String("GPSTag") || tag == QLatin1String("XMLPacket"))
            return std::nullopt;
        return std::pair{QStringLiteral("{TIFF}"), tag};
    }
    return std::nullopt;
}

// A zero denominator, which cameras write for unknown values, gives 0 instead of infinity or NaN.
// An exposure time of 1/200 gives 0.005.
double rationalValue(const Exiv2::Value& value, long index)
{
    const Exiv2::Rational r = value.toRational(index);
    return r.second == 0 ? 0.0 : static_cast<double>(r.first) / static_cast<double>(r.second);
}

// Degrees, minutes and seconds as one decimal number of degrees.
std::optional<double> coordinate(const Exiv2::Value& value)
{
    // Needs exactly three parts: 48, 51 and 30 give 48 + 0.85 + 0.00833, about 48.85833. The
    // result carries no hemisphere, which Exif keeps in the separate LatitudeRef and LongitudeRef
    // entries.
    if (value.count() != 3)
        return std::nullopt;
    return rationalValue(value, 0) + rationalValue(value, 1) / 60.0 + rationalValue(value, 2) / 3600.0;
}

// Reduces an Exiv2 value to one of the three EntryValue states by its stored type. Numbers count
// only when there is exactly one; the exception is a GPS latitude or longitude, whose three
// rationals are joined by coordinate().
EntryValue entryValue(const Exiv2::Metadatum& datum, const QString& dictionary, const QString& name)
{
    const Exiv2::Value& value = datum.value();
    switch (value.typeId()) {
    case Exiv2::asciiString:
    case Exiv2::string:
    case Exiv2::date:
    case Exiv2::time:
    case Exiv2::comment:
    case Exiv2::xmpText: {
        QString text = QString::fromStdString(value.toString());
        // Exif texts are often padded with NUL characters to a fixed length; left in, they would
        // end up in the field's value.
        while (text.endsWith(QChar(0)))
            text.chop(1);
        return text;
    }
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
        if (value.count() == 1)
            return static_cast<double>(value.toLong(0));
        return std::monostate{};
    case Exiv2::unsignedRational:
    case Exiv2::signedRational:
        if (value.count() == 1)
            return rationalValue(value, 0);
        if (dictionary == QLatin1String("{GPS}") && (name == QLatin1String("Latitude") || name == QLatin1String("Longitude"))) {
            if (const std::optional<double> degrees = coordinate(value))
                return *degrees;
        }
        return std::monostate{};
    default:
        return std::monostate{};
    }
}

// A template because Exiv2's Exif and IPTC containers are separate types whose entries offer the
// same calls. It may run several times on the same dictionaries, each run adding to what is there.
template <typename Data>
void collect(const Data& data, QMap<QString, Dictionary>& dictionaries)
{
    for (const auto& datum : data) {
        const QString key = QString::fromStdString(datum.key());
        const auto entry = dictionaryEntry(key, QString::fromStdString(datum.groupName()), QString::fromStdString(datum.tagName()));
        // The first value of a name stays. IPTC allows a tag such as Keywords to repeat, and of
        // such a series only the first entry is kept.
        if (!entry || dictionaries[entry->first].contains(entry->second))
            continue;
        dictionaries[entry->first].insert(entry->second, entryValue(datum, entry->first, entry->second));
    }
}

// The JFIF header of a JPEG: density, its unit, and whether the scan is
// progressive. Reads only segment headers.
Dictionary jfifDictionary(const QString& path)
{
    Dictionary dictionary;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return dictionary;
    const QByteArray start = file.read(2);
    if (start != QByteArray("\xFF\xD8", 2))
        return dictionary;
    bool sawJfif = false;
    // The cap on segments bounds the work on a damaged or unusual file; what was found up to then
    // is returned.
    for (int segments = 0; segments < 64; ++segments) {
        const QByteArray header = file.read(4);
        if (header.size() < 4 || static_cast<unsigned char>(header[0]) != 0xFF)
            break;
        const unsigned char marker = static_cast<unsigned char>(header[1]);
        // The length is big-endian and counts its own two bytes, so a value below 2 is impossible.
        // The bytes 00 10 mean 16, which leaves 14 bytes of body.
        const int length = (static_cast<unsigned char>(header[2]) << 8) | static_cast<unsigned char>(header[3]);
        if (length < 2)
            break;
        // E0 is the APP0 marker. In the body the five bytes of the name with its NUL come first,
        // then two for the version, so the unit sits at 7 and the densities at 8 and 10, each two
        // bytes wide with the high byte first.
        if (marker == 0xE0 && length >= 16) {
            const QByteArray body = file.read(length - 2);
            if (body.startsWith(QByteArray("JFIF\0", 5))) {
                sawJfif = true;
                // The version is noted as a value without text or number, so it takes a place in
                // the dictionary but never becomes a field.
                dictionary.insert(QStringLiteral("JFIFVersion"), std::monostate{});
                dictionary.insert(QStringLiteral("DensityUnit"), static_cast<double>(static_cast<unsigned char>(body[7])));
                dictionary.insert(QStringLiteral("XDensity"),
                                  static_cast<double>((static_cast<unsigned char>(body[8]) << 8) | static_cast<unsigned char>(body[9])));
                dictionary.insert(QStringLiteral("YDensity"),
                                  static_cast<double>((static_cast<unsigned char>(body[10]) << 8) | static_cast<unsigned char>(body[11])));
            }
            // Reading the body has already moved the file to the next segment, so the seek at the
            // end of the loop must be left out here.
            continue;
        }
        // C0 to CF are the frame headers, except C4 (Huffman tables), C8 (reserved) and CC
        // (arithmetic coding tables). The frame header ends the walk, as nothing after it is
        // needed, and without an earlier JFIF segment the dictionary stays empty.
        if ((marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (sawJfif)
                dictionary.insert(QStringLiteral("IsProgressive"), marker == 0xC2 ? 1.0 : 0.0);
            break;
        }
        if (!file.seek(file.pos() + length - 2))
            break;
    }
    return dictionary;
}

Dictionary pngDictionary(QImageReader& reader)
{
    Dictionary dictionary;
    if (reader.format() != "png")
        return dictionary;
    for (const QString& key : reader.textKeys()) {
        // Names lose their spaces, so "Creation Time" becomes CreationTime, in line with the names
        // of the other dictionaries. Should two keys become equal this way, the later one replaces
        // the earlier.
        QString name = key;
        name.remove(u' ');
        dictionary.insert(name, reader.text(key));
    }
    return dictionary;
}

QString describe(const EntryValue& value)
{
    if (const auto* text = std::get_if<QString>(&value))
        return *text;
    // Must not be called with an empty entry: std::get would throw. The loop in extract() skips
    // those before it gets here.
    return shortestNumber(std::get<double>(value));
}

void appendMain(std::vector<MetadataField>& fields, const char* key, const char* label, const QString& value, std::optional<double> number)
{
    fields.push_back(MetadataField{QString::fromLatin1(key), QString::fromLatin1(label), value, number, false});
}

// A PNG's tRNS chunk makes palette entries, or one grey or RGB value,
// transparent; the reader names the pixel format before it reads that
// chunk, so the format alone says such a file has no alpha. The chunks
// before the pixel data are walked instead (a few dozen bytes each).
bool pngHasTransparencyChunk(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.read(8) != QByteArray("\x89PNG\r\n\x1a\n", 8))
        return false;
    for (;;) {
        // A chunk starts with a four-byte length and a four-byte type. A short read means the file
        // has ended, which also stops the walk after a length that pointed past the end.
        const QByteArray head = file.read(8);
        if (head.size() != 8)
            return false;
        const QByteArray type = head.mid(4, 4);
        if (type == "tRNS")
            return true;
        if (type == "IDAT" || type == "IEND")
            return false;
        const quint32 length = (quint32(quint8(head[0])) << 24) | (quint32(quint8(head[1])) << 16)
            | (quint32(quint8(head[2])) << 8) | quint32(quint8(head[3]));
        // The length covers the data alone, so the four bytes of checksum after it are added: a
        // PLTE chunk of 768 bytes is passed by moving 772.
        if (!file.seek(file.pos() + qint64(length) + 4))
            return false;
    }
}

// Bits per channel, not per pixel: a 32-bit RGB image gives 8 and RGBA64 gives 16. Formats not
// listed report 8.
int bitDepth(QImage::Format format)
{
    switch (format) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: return 1;
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied: return 16;
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied: return 16;
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied: return 32;
    default: return 8;
    }
}

} // namespace

// Matches parts of names, with case, so BodySerialNumber, CameraOwnerName and ImageUniqueID all
// count. GPS entries are not covered here; extract() marks that whole dictionary itself.
bool ImageProperties::isSensitiveKey(const QString& key)
{
    return key.contains(QLatin1String("Serial")) || key.contains(QLatin1String("Owner")) || key.contains(QLatin1String("UniqueID"));
}

MetadataOutput ImageProperties::extract(const MetadataInput& input)
{
    const QString path = BuiltinMetadataProcessor::contentPath(input);
    QImageReader reader(path);
    // Width and height are those stored in the file, before any rotation; the orientation is
    // reported as a field of its own.
    reader.setAutoTransform(false);
    const QSize stored = reader.size();
    if (!QFileInfo(path).isFile() || !reader.canRead() || !stored.isValid())
        throw MetadataError::unsupported();

    // Declared outside the try, so whatever was collected before Exiv2 threw is still used.
    QMap<QString, Dictionary> dictionaries;
    std::optional<int> orientation;
    QByteArray iccProfile;
    try {
        const std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString()).release());
        // Exiv2's containers stay empty until this call, so it has to come before the collect()
        // calls.
        image->readMetadata();
        collect(image->exifData(), dictionaries);
        collect(image->iptcData(), dictionaries);
        // collect() has also put this tag into {TIFF}; here it is taken separately as a main
        // field, and only when it holds a single value.
        const auto found = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (found != image->exifData().end() && found->count() == 1)
            orientation = static_cast<int>(found->toLong(0));
        // The bytes are copied, because the profile is used after the image, and the buffer it
        // owns, are gone.
        if (image->iccProfileDefined())
            iccProfile = QByteArray(reinterpret_cast<const char*>(image->iccProfile()->pData_), static_cast<qsizetype>(image->iccProfile()->size_));
    } catch (const std::exception&) {
        // A format Exiv2 does not read still has its header facts. (Every
        // Exiv2 error is a std::exception; naming Exiv2's own error type here
        // would tie this file to data inside the library, which is opened
        // only on its first call.)
    }
    // Filled outside the try, so both are present even when Exiv2 gave up. collect() never writes
    // to these two names, so nothing is overwritten.
    dictionaries.insert(QStringLiteral("{PNG}"), pngDictionary(reader));
    dictionaries.insert(QStringLiteral("{JFIF}"), jfifDictionary(path));

    MetadataOutput output;
    output.provenance = QStringLiteral("Embedded");
    std::vector<MetadataField>& fields = output.fields;
    // Content files are named by their hash and have no extension, so the type is judged by
    // content alone. Qt's default type stands for no match and is shown as unknown.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchContent);
    appendMain(fields, "mime", "Type", mime.isValid() && !mime.isDefault() ? mime.name() : QStringLiteral("unknown"), std::nullopt);
    // The reader returns 0 when the format cannot tell its number of images; such a file counts as
    // one frame.
    const int frames = std::max(1, reader.imageCount());
    appendMain(fields, "frames", "Frames", QString::number(frames), frames);
    const qint64 bytes = QFileInfo(path).size();
    appendMain(fields, "bytes", "Bytes", QString::number(bytes), static_cast<double>(bytes));

    const QImage::Format format = reader.imageFormat();
    appendMain(fields, "width", "Width (px)", QString::number(stored.width()), stored.width());
    appendMain(fields, "height", "Height (px)", QString::number(stored.height()), stored.height());
    if (orientation)
        appendMain(fields, "orientation", "Orientation", QString::number(*orientation), *orientation);
    // Without a known pixel format, depth, alpha and colour model are left out rather than
    // guessed.
    if (format != QImage::Format_Invalid) {
        const int depth = bitDepth(format);
        appendMain(fields, "depth", "Bit Depth", QString::number(depth), depth);
        // The chunk walk opens the file again, so it runs only for a PNG whose pixel format shows
        // no alpha.
        const bool alpha = QImage::toPixelFormat(format).alphaUsage() == QPixelFormat::UsesAlpha
            || (reader.format() == "png" && pngHasTransparencyChunk(path));
        appendMain(fields, "alpha", "Has Alpha", alpha ? QStringLiteral("1") : QStringLiteral("0"), alpha ? 1.0 : 0.0);
    }
    if (!iccProfile.isEmpty()) {
        // A profile Qt cannot parse has an empty description and so adds no field.
        const QString description = QColorSpace::fromIccProfile(iccProfile).description();
        if (!description.isEmpty())
            appendMain(fields, "profile", "Color Profile", description, std::nullopt);
    }
    if (format != QImage::Format_Invalid) {
        const bool gray = format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16 || format == QImage::Format_Mono
                          || format == QImage::Format_MonoLSB;
        appendMain(fields, "model", "Color Model", gray ? QStringLiteral("Gray") : QStringLiteral("RGB"), std::nullopt);
    }

    if (input.source.crop) {
        // The crop is laid over the size from orientedSize(), not over the stored one. If that
        // size is not known, the stored width and height stay and no crop is reported.
        if (const std::optional<QSize> oriented = MetadataImage::orientedSize(path)) {
            const QRect rect = input.source.crop->pixelRect(QSizeF(*oriented)).toRect();
            // The cropped size replaces the stored one under the same keys; without this step both
            // would be listed twice. The new pair lands behind the fields already appended.
            std::erase_if(fields, [](const MetadataField& field) { return field.key == QLatin1String("width") || field.key == QLatin1String("height"); });
            appendMain(fields, "width", "Width (px)", QString::number(rect.width()), rect.width());
            appendMain(fields, "height", "Height (px)", QString::number(rect.height()), rect.height());
            appendMain(fields, "crop.source", "Cropped From (px)",
                       QString::number(oriented->width()) + QStringLiteral(" × ") + QString::number(oriented->height()), std::nullopt);
            appendMain(fields, "crop.rect", "Crop (px)",
                       QStringLiteral("x %1, y %2, %3 × %4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()), std::nullopt);
            output.coverage = QStringLiteral("Cropped region only");
        }
    }

    // This order is the order of the fields in the output; the QMap's own order would put {Exif}
    // first but {GPS} second.
    for (const char* name : {"{Exif}", "{TIFF}", "{PNG}", "{JFIF}", "{IPTC}", "{GPS}"}) {
        const QString dictionaryName = QString::fromLatin1(name);
        const Dictionary dictionary = dictionaries.value(dictionaryName);
        const QString label = dictionaryName.mid(1, dictionaryName.size() - 2);
        // Counts keys looked at, not fields made. With a limit of 25, three lists among the first
        // 25 keys leave 22 fields, and the 26th key does not move up.
        int considered = 0;
        // QMap keeps keys in ascending code-unit order.
        for (auto it = dictionary.cbegin(); it != dictionary.cend() && considered < kEntriesPerDictionary; ++it, ++considered) {
            if (std::holds_alternative<std::monostate>(it.value()))
                continue;
            MetadataField field;
            // The dictionary name keeps its braces in the key and loses them in the label:
            // {TIFF}.Make is shown as TIFF Make. The same tag name in two dictionaries thus still
            // gives two distinct keys.
            field.key = dictionaryName + u'.' + it.key();
            field.label = label + u' ' + it.key();
            // Embedded texts can be of any length, so they are cut here; the limit counts UTF-16
            // units, as QString does.
            field.value = describe(it.value()).left(kMaxValueCharacters);
            field.sensitive = dictionaryName == QLatin1String("{GPS}") || isSensitiveKey(it.key());
            fields.push_back(std::move(field));
        }
    }
    return output;
}

} // namespace quorvel
