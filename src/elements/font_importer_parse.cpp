/*
 * Turns the bytes of a font file into a record with one face for each font inside. parse checks
 * size, signature and header bounds before a font library sees the data, unpacks WOFF2 once, then
 * opens the faces in turn and lets parseFace read names, OS/2 values and variation axes. The faces
 * share the digest of the original file, which is also its key in the record. FreeType state
 * belongs to the calling thread, and a face must close before its library and its bytes go away.
 */
#include "elements/font_importer.h"

#include "elements/font_import_error.h"
#include "platform/sha256.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QtEndian>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TAGS_H
#include FT_TRUETYPE_TABLES_H

#include <woff2/decode.h>
#include <woff2/output.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace quorvel {

namespace {

constexpr int kParseMaxTables = 4096;
constexpr int kParseMaxFonts = 64;
constexpr qsizetype kParseLicenceCharacters = 8192;

enum ParseNameID {
    kNameFamily = 1,
    kNameSubfamily = 2,
    kNameVersion = 5,
    kNameManufacturer = 8,
    kNameDesigner = 9,
    kNameLicence = 13,
    kNameTypographicFamily = 16,
    kNameTypographicSubfamily = 17,
};

quint32 parseBig32(const QByteArray& bytes, qsizetype offset)
{
    return qFromBigEndian<quint32>(bytes.constData() + offset);
}

quint16 parseBig16(const QByteArray& bytes, qsizetype offset)
{
    return qFromBigEndian<quint16>(bytes.constData() + offset);
}

// Checks that the directory and each table it lists lie inside the file. The directory takes 12
// bytes plus 16 per table, so 10 tables need at least 172 bytes.
bool parseTableDirectoryFits(const QByteArray& bytes)
{
    const qsizetype length = bytes.size();
    if (length < 12)
        return false;
    const int count = parseBig16(bytes, 4);
    if (count < 1 || count > kParseMaxTables || length < 12 + 16 * qsizetype(count))
        return false;
    for (int i = 0; i < count; ++i) {
        const qsizetype record = 12 + 16 * qsizetype(i);
        const qint64 offset = parseBig32(bytes, record + 8);
        const qint64 tableLength = parseBig32(bytes, record + 12);
        // Testing the offset first keeps length - offset from going negative, and 64-bit values
        // keep the 32-bit fields from wrapping. In a 1000-byte file, offset 900 with table length
        // 200 fails because 200 > 100.
        if (offset > length || tableLength > length - offset)
            return false;
    }
    return true;
}

// WOFF and WOFF2 both keep the file length at byte 8 and the unpacked size at byte 16, so one
// check serves both. A file that was cut short or has bytes added fails the length test.
bool parseWoffHeaderFits(const QByteArray& bytes)
{
    return bytes.size() >= 48 && parseBig32(bytes, 8) == quint32(bytes.size())
        && parseBig32(bytes, 16) <= FontImporter::maxUncompressedBytes;
}

// The font or collection a WOFF2 file holds, within the unpacked size its
// header declares (already checked against the limit).
QByteArray parseUnpackedWoff2(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    // Gives 0 for a header it cannot read. The result sizes the buffer, and the writer given that
    // size refuses to go past it.
    const size_t size = woff2::ComputeWOFF2FinalSize(data, size_t(bytes.size()));
    if (size == 0 || size > size_t(FontImporter::maxUncompressedBytes))
        throw FontImportError(FontImportError::Kind::Invalid);
    QByteArray unpacked(qsizetype(size), Qt::Uninitialized);
    woff2::WOFF2MemoryOut out(reinterpret_cast<uint8_t*>(unpacked.data()), size);
    if (!woff2::ConvertWOFF2ToTTF(data, size_t(bytes.size()), &out))
        throw FontImportError(FontImportError::Kind::Invalid);
    // The converter may write fewer bytes than declared; the uninitialised rest is cut off.
    unpacked.truncate(qsizetype(out.Size()));
    return unpacked;
}

QString parseMimeType(const QByteArray& bytes)
{
    if (bytes.size() < 4)
        return QString();
    const QByteArray signature = bytes.left(4);
    // The explicit 4 is needed: the literal begins with a zero byte and would otherwise read as
    // empty.
    if (signature == QByteArray("\x00\x01\x00\x00", 4))
        return QStringLiteral("font/ttf");
    if (signature == "OTTO")
        return QStringLiteral("font/otf");
    if (signature == "wOFF")
        return QStringLiteral("font/woff");
    if (signature == "wOF2")
        return QStringLiteral("font/woff2");
    return QString();
}

// The text of one name record, or a null string for an encoding we do not
// read.
QString parseNameText(const FT_SfntName& name)
{
    const QByteArray raw(reinterpret_cast<const char*>(name.string), name.string_len);
    const bool utf16 = name.platform_id == TT_PLATFORM_APPLE_UNICODE
        || (name.platform_id == TT_PLATFORM_MICROSOFT
            && (name.encoding_id == TT_MS_ID_UNICODE_CS || name.encoding_id == TT_MS_ID_UCS_4
                || name.encoding_id == TT_MS_ID_SYMBOL_CS));
    if (utf16) {
        QStringDecoder decoder(QStringDecoder::Utf16BE);
        return QString(decoder(raw));
    }
    if (name.platform_id == TT_PLATFORM_MACINTOSH && name.encoding_id == TT_MAC_ID_ROMAN)
        return QString::fromLatin1(raw);
    return QString();
}

// English records first (US English before other English), then any
// record that decodes.
int parseNameRank(const FT_SfntName& name)
{
    if (name.platform_id == TT_PLATFORM_MICROSOFT) {
        if (name.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES)
            return 0;
        // The low ten bits hold the primary language, 9 for English. British English, 0x0809,
        // gives 9 and ranks 1, while German, 0x0407, gives 7 and falls to 4.
        if ((name.language_id & 0x3FF) == 0x09)
            return 1;
        return 4;
    }
    if (name.platform_id == TT_PLATFORM_MACINTOSH)
        return name.language_id == TT_MAC_LANGID_ENGLISH ? 2 : 5;
    if (name.platform_id == TT_PLATFORM_APPLE_UNICODE)
        return 3;
    return 6;
}

// The best record of every name the face fields take, read in one pass
// over the name table (each record's string is loaded once).
class ParseNames {
public:
    explicit ParseNames(FT_Face face)
    {
        std::fill(std::begin(ranks_), std::end(ranks_), INT_MAX);
        const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
        for (FT_UInt i = 0; i < count; ++i) {
            FT_SfntName name{};
            // The bound on name_id protects the fixed arrays, whose last slot is 17.
            if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id >= kSlots)
                continue;
            const int rank = parseNameRank(name);
            // Equal ranks keep the earlier record, and skipping here avoids decoding text that
            // could not win.
            if (rank >= ranks_[name.name_id])
                continue;
            const QString text = parseNameText(name);
            if (text.isNull())
                continue;
            texts_[name.name_id] = text;
            // The rank is stored after the text has decoded, so an unreadable US English record
            // does not shut out a readable one of lower standing.
            ranks_[name.name_id] = rank;
        }
    }

    QString name(int nameID) const { return texts_[nameID]; }
    // Typographic names win over the legacy four-style names.
    QString preferred(int typographic, int legacy) const
    {
        return texts_[typographic].isEmpty() ? texts_[legacy] : texts_[typographic];
    }

private:
    static constexpr int kSlots = kNameTypographicSubfamily + 1;
    QString texts_[kSlots];
    int ranks_[kSlots];
};

QString parseFirstCharacters(const QString& text, qsizetype characters)
{
    // Never more characters than UTF-16 units: most licences end here.
    if (text.size() <= characters)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype counted = 0;
    // Counts whole graphemes, so a letter and its accents are not parted. With a limit of 2, "e",
    // a combining acute and "xy" give boundaries at 2 and 3, and three UTF-16 units are kept.
    while (counted < characters && finder.toNextBoundary() >= 0)
        ++counted;
    return counted < characters || finder.position() < 0 ? text : text.left(finder.position());
}

// Spells the four bytes from the top: 0x77676874 gives "wght". A byte above 0x7F yields a null
// string, and parseFace leaves such an axis out of the instance values.
QString parseTagText(FT_ULong tag)
{
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const int byte = int((tag >> shift) & 0xFF);
        if (byte > 0x7F)
            return QString();
        text.append(QChar(byte));
    }
    return text;
}

// The pointer stays null when FreeType cannot start; parse tests for that and reports Unsupported.
struct ParseLibrary {
    FT_Library library = nullptr;
    ParseLibrary() { FT_Init_FreeType(&library); }
    ~ParseLibrary()
    {
        if (library)
            FT_Done_FreeType(library);
    }
};

// One FreeType library per thread: making one loads every module, which
// costs more than reading a small font's names, and a library must not
// open faces on two threads at once.
FT_Library parseLibrary()
{
    thread_local ParseLibrary library;
    return library.library;
}

// FreeType reads a memory face straight from the caller's buffer, so bytes must outlive this
// object. A failed open leaves face null for the caller to test. Copying is barred because two
// owners would release one face twice.
struct ParseOpenFace {
    FT_Face face = nullptr;
    ParseOpenFace(const QByteArray& bytes, int index)
    {
        const auto* data = reinterpret_cast<const FT_Byte*>(bytes.constData());
        if (FT_New_Memory_Face(parseLibrary(), data, bytes.size(), index, &face) != 0)
            face = nullptr;
    }
    ~ParseOpenFace()
    {
        if (face)
            FT_Done_Face(face);
    }
    ParseOpenFace(const ParseOpenFace&) = delete;
    ParseOpenFace& operator=(const ParseOpenFace&) = delete;
};

FontFace parseFace(FT_Library library, FT_Face face, const QString& hash, int index, const QString& mime)
{
    FontFace result;
    result.hash = hash;
    result.index = index;
    const ParseNames names(face);
    result.family = names.preferred(kNameTypographicFamily, kNameFamily);
    if (result.family.isEmpty() && face->family_name)
        result.family = QString::fromUtf8(face->family_name);
    result.style = names.preferred(kNameTypographicSubfamily, kNameSubfamily);
    if (const char* postScript = FT_Get_Postscript_Name(face))
        result.postScriptName = QString::fromLatin1(postScript);
    result.version = names.name(kNameVersion);
    result.designer = names.name(kNameDesigner);
    result.vendor = names.name(kNameManufacturer);
    result.license = parseFirstCharacters(names.name(kNameLicence), kParseLicenceCharacters);
    result.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    result.mime = mime;

    FT_ULong os2Length = 0;
    // A zero length with no buffer asks for the table's size. Ten bytes are needed, as the weight
    // sits at bytes 4 and 5 and the embedding flags at 8 and 9; a shorter or absent table leaves
    // both fields untouched.
    if (FT_Load_Sfnt_Table(face, TTAG_OS2, 0, nullptr, &os2Length) == 0 && os2Length >= 10) {
        QByteArray os2(qsizetype(os2Length), Qt::Uninitialized);
        if (FT_Load_Sfnt_Table(face, TTAG_OS2, 0, reinterpret_cast<FT_Byte*>(os2.data()), &os2Length) == 0) {
            result.weight = parseBig16(os2, 4);
            result.embeddingFlags = parseBig16(os2, 8);
        }
    }

    QMap<QString, double> instance;
    FT_MM_Var* master = nullptr;
    if (FT_HAS_MULTIPLE_MASTERS(face) && FT_Get_MM_Var(face, &master) == 0) {
        std::vector<FT_Fixed> coordinates(master->num_axis);
        // If the coordinates cannot be read, the axes are still listed but no instance values are
        // set.
        const bool current =
            FT_Get_Var_Design_Coordinates(face, master->num_axis, coordinates.data()) == 0;
        for (FT_UInt i = 0; i < master->num_axis; ++i) {
            const FT_Var_Axis& axis = master->axis[i];
            FontAxis entry;
            entry.tag = parseTagText(axis.tag);
            entry.name = axis.name ? QString::fromUtf8(axis.name) : entry.tag;
            if (entry.name.isEmpty())
                entry.name = entry.tag;
            // Axis values are 16.16 fixed point: 26214400 / 65536 is 400.
            entry.minimum = axis.minimum / 65536.0;
            entry.maximum = axis.maximum / 65536.0;
            entry.defaultValue = axis.def / 65536.0;
            result.axes.append(entry);
            if (current && !entry.tag.isEmpty())
                instance.insert(entry.tag, coordinates[i] / 65536.0);
        }
        FT_Done_MM_Var(library, master);
    }
    result.instanceValues = instance;
    return result;
}

} // namespace

FontElementData FontImporter::parse(const QByteArray& bytes, const std::optional<QString>& sourceURL,
                                    const Stopped& stopped)
{
    const auto checkStopped = [&stopped] {
        if (stopped && stopped())
            throw Abandoned();
    };
    // Exactly 32 MiB is still accepted; an empty buffer shares the TooLarge error.
    if (bytes.isEmpty() || bytes.size() > maxFileBytes)
        throw FontImportError(FontImportError::Kind::TooLarge);
    const QString mime = parseMimeType(bytes);
    if (mime.isEmpty())
        throw FontImportError(FontImportError::Kind::Invalid);
    const bool woff = mime == u"font/woff" || mime == u"font/woff2";
    if (woff ? !parseWoffHeaderFits(bytes) : !parseTableDirectoryFits(bytes))
        throw FontImportError(FontImportError::Kind::Invalid);

    if (!parseLibrary())
        throw FontImportError(FontImportError::Kind::Unsupported);
    // FreeType unpacks a WOFF2 file again for every face it opens; a
    // collection of many faces is unpacked once here and its faces read from
    // the unpacked collection. The record keeps the file as it came.
    const QByteArray faceBytes = mime == u"font/woff2" ? parseUnpackedWoff2(bytes) : bytes;
    checkStopped();
    // The first face tells how many the file holds.
    const ParseOpenFace first(faceBytes, 0);
    const FT_Long count = first.face ? first.face->num_faces : 0;
    // The face count comes from the file, so it is bounded before it drives the reserve and the
    // loop below.
    if (count < 1 || count > kParseMaxFonts)
        throw FontImportError(FontImportError::Kind::Unsupported);

    // The digest is remembered with the buffer the record's files share, so
    // the renderer and the asset store do not hash the file again.
    const QString hash = sha256HexOfShared(bytes, SharedDigest::Remember);
    QList<FontFace> faces;
    faces.reserve(count);
    faces.append(parseFace(parseLibrary(), first.face, hash, 0, mime));
    // Face 0 is read from the face already open, so the loop starts at 1. One face that fails to
    // open fails the whole import rather than leaving a partial record.
    for (int index = 1; index < count; ++index) {
        checkStopped();
        const ParseOpenFace face(faceBytes, index);
        if (!face.face)
            throw FontImportError(FontImportError::Kind::Unsupported);
        faces.append(parseFace(parseLibrary(), face.face, hash, index, mime));
    }

    FontElementData record = FontElementData::make(faces.first().family, faces, std::nullopt,
                                                   QStringLiteral("fileMetadata"));
    record.sourceURL = sourceURL;
    // The first face whose style mentions "regular", in upper or lower case, is the one selected
    // in the settings. With Bold, Italic and Regular it is the third; with no match the first face
    // stays.
    const FontFace* specimen = &faces.first();
    for (const FontFace& face : faces) {
        if (face.style.contains(QStringLiteral("regular"), Qt::CaseInsensitive)) {
            specimen = &face;
            break;
        }
    }
    record.settings.faceID = specimen->id();
    // Stored under the same digest the faces carry, so a face's hash leads to its bytes.
    record.files.insert(hash, bytes);
    if (!record.valid())
        throw FontImportError(FontImportError::Kind::Invalid);
    return record;
}

} // namespace quorvel
