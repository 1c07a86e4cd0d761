/*
 * Feeds font bytes straight to the parser and checks what it refuses, what it records and how
 * parsed fonts are grouped. Most damaged inputs are made by patching a few header bytes of a copy
 * of a real font, so a single property differs from a file that is accepted. Collections are built
 * from one font with a chosen number of faces and packed as WOFF2, which lets the tests sit
 * exactly on the face limit. The later tests wrap parsed records as canvas content and look at the
 * families, styles and CSS that come out.
 */
#include "elements/font_import_error.h"
#include "elements/font_importer.h"
#include "font_test_files.h"

#include <QDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <functional>

namespace quorvel {
namespace {

using testing::fontFileBytes;
using Kind = FontImportError::Kind;

// Gives the kind of failure, or nothing when the bytes parse. Only FontImportError is caught, so
// an exception of another type leaves this function and fails the test.
std::optional<Kind> parseFailure(const QByteArray& bytes)
{
    try {
        FontImporter::parse(bytes);
    } catch (const FontImportError& error) {
        return error.kind();
    }
    return std::nullopt;
}

void put32At(QByteArray& bytes, qsizetype offset, quint32 value)
{
    // Font headers store numbers big-endian, so the value is converted as it is written. Calling
    // data() on a non-const array detaches it first, so patching a copy leaves the shared original
    // intact. The four bytes must lie inside the array.
    qToBigEndian(value, bytes.data() + offset);
}

TEST(FontParse, SizeSignatureAndStructureChecks)
{
    const QByteArray dejavu = fontFileBytes(testing::kDejaVuSans);
    const QByteArray woff = testing::woffCopy(dejavu);
    ASSERT_FALSE(dejavu.isEmpty());
    struct Case {
        const char* name;
        // A function and not the bytes themselves, so a 32 MiB buffer exists only while its own
        // case runs.
        std::function<QByteArray()> bytes;
        // Empty means that the parse must succeed.
        std::optional<Kind> failure;
    };
    // The table count sits at bytes 4 and 5. The 12-byte header is followed by the first table
    // record, whose length field is 12 bytes in, so offset 24 is patched. A length equal to the
    // whole file must run past the end, because the table starts after the header. In a WOFF
    // header, offset 16 holds the unpacked size, and 67108865 is one byte above 64 MiB. Empty
    // input is reported as TooLarge, the same kind as too much input.
    const std::vector<Case> cases{
        {"exactly 32 MiB", [&] { return dejavu + QByteArray(33554432 - dejavu.size(), '\0'); }, std::nullopt},
        {"32 MiB and one byte", [&] { return dejavu + QByteArray(33554433 - dejavu.size(), '\0'); }, Kind::TooLarge},
        {"empty", [] { return QByteArray(); }, Kind::TooLarge},
        {"11 bytes of a TrueType start", [] { return QByteArray("\x00\x01\x00\x00", 4) + QByteArray(7, '\0'); }, Kind::Invalid},
        {"three bytes", [] { return QByteArray("OTT"); }, Kind::Invalid},
        {"table count 0", [&] { QByteArray b = dejavu; b[4] = 0; b[5] = 0; return b; }, Kind::Invalid},
        {"table count 4097", [&] { QByteArray b = dejavu; qToBigEndian<quint16>(4097, b.data() + 4); return b; }, Kind::Invalid},
        {"table past the end", [&] { QByteArray b = dejavu; put32At(b, 12 + 12, quint32(b.size())); return b; }, Kind::Invalid},
        {"collection signature", [&] { QByteArray b = dejavu; b.replace(0, 4, "ttcf"); return b; }, Kind::Invalid},
        {"signature true", [&] { QByteArray b = dejavu; b.replace(0, 4, "true"); return b; }, Kind::Invalid},
        {"WOFF", [&] { return woff; }, std::nullopt},
        {"WOFF one byte longer than its header says", [&] { return woff + QByteArray(1, '\0'); }, Kind::Invalid},
        {"WOFF one byte shorter than its header says", [&] { return woff.chopped(1); }, Kind::Invalid},
        {"WOFF declaring 64 MiB and one byte unpacked", [&] { QByteArray b = woff; put32At(b, 16, 67108865); return b; }, Kind::Invalid},
        {"WOFF2", [] { return testing::woff2Copy(testing::kDejaVuSans); }, std::nullopt},
        {"not a font", [] { return QByteArray("\x00\x01\x00\x00", 4) + QByteArray(64, '\0'); }, Kind::Invalid},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseFailure(c.bytes()), c.failure) << c.name;
}

TEST(FontParse, CollectionsListEveryFaceUpToTheLimit)
{
    const QByteArray quicksand = fontFileBytes(testing::kQuicksandFolder + QStringLiteral("Quicksand-Regular.ttf"));
    struct Case {
        int faces;
        bool accepted;
    };
    // 64 faces is the last accepted count. One more is refused as Unsupported and not as Invalid,
    // since the file itself is well formed.
    for (const Case c : {Case{3, true}, Case{64, true}, Case{65, false}}) {
        const QByteArray woff2 = testing::woff2OfBytes(testing::sharedTableCollection(quicksand, c.faces));
        // An empty result means the packing failed. Without this stop, the refusal checked below
        // could come from having no bytes at all.
        ASSERT_FALSE(woff2.isEmpty()) << c.faces;
        if (!c.accepted) {
            EXPECT_EQ(parseFailure(woff2), Kind::Unsupported) << c.faces;
            continue;
        }
        const FontElementData record = FontImporter::parse(woff2);
        ASSERT_EQ(record.faces.size(), c.faces);
        // Faces must keep the order of the collection, with each index equal to its place in the
        // list. The type names the WOFF2 container, not the fonts unpacked from it.
        for (int index = 0; index < c.faces; ++index) {
            EXPECT_EQ(record.faces[index].index, index);
            EXPECT_EQ(record.faces[index].family, QStringLiteral("Quicksand"));
            EXPECT_EQ(record.faces[index].mime, QStringLiteral("font/woff2"));
        }
        // The record keeps the file as it came, not the unpacked collection.
        EXPECT_EQ(record.files.size(), 1);
        // However many faces the record lists, the bytes are stored once, so a 64-face collection
        // still has a single file entry.
        EXPECT_EQ(record.files.begin().value(), woff2);
    }
}

TEST(FontParse, AGivenUpParseStopsBetweenFaces)
{
    const QByteArray quicksand = fontFileBytes(testing::kQuicksandFolder + QStringLiteral("Quicksand-Regular.ttf"));
    const QByteArray woff2 = testing::woff2OfBytes(testing::sharedTableCollection(quicksand, 64));
    ASSERT_FALSE(woff2.isEmpty());
    // Asked once after unpacking and once before each face after the first.
    int asked = 0;
    // The count never drops below zero, so this check never gives up and only counts. For 64 faces
    // that makes 1 call after unpacking and 63 before faces 2 to 64.
    const FontElementData whole = FontImporter::parse(woff2, std::nullopt, [&] { return ++asked < 0; });
    EXPECT_EQ(whole.faces.size(), 64);
    EXPECT_EQ(asked, 64);
    // Stopping at 1 gives up before any face is read, at 2 after the first face, and at 40 after
    // 39 faces.
    for (const int stopAt : {1, 2, 40}) {
        asked = 0;
        // The answer stays true once the limit is reached. A parser that asked again and carried
        // on would push the count past stopAt and fail the check below.
        EXPECT_THROW(FontImporter::parse(woff2, std::nullopt, [&] { return ++asked >= stopAt; }), FontImporter::Abandoned)
            << stopAt;
        EXPECT_EQ(asked, stopAt) << "no face is read once the import is given up";
    }
}

TEST(FontParse, FailureTexts)
{
    // Each text is written out in full on purpose: the load tests take their expected texts from
    // the importer, so a changed wording would go unnoticed there.
    const std::vector<std::pair<Kind, QString>> texts{
        {Kind::Invalid, "This font could not be read. Choose a valid TTF, OTF, WOFF, or WOFF2 file."},
        {Kind::Unsupported, "This font format is not supported on this computer."},
        {Kind::TooLarge, "Choose a font under 32 MB. A family import can total at most 64 MB."},
        {Kind::FamilyUnavailable, "This family could not be found on Google Fonts or Fontshare. Import its files instead."},
    };
    for (const auto& [kind, text] : texts)
        EXPECT_EQ(FontImportError(kind).errorDescription(), text);
}

TEST(FontParse, FieldsOfRealFonts)
{
    const QByteArray bytes = fontFileBytes(testing::kDejaVuSans);
    const FontElementData dejavu = FontImporter::parse(bytes, QStringLiteral("https://example.com/DejaVuSans.ttf"));
    ASSERT_EQ(dejavu.faces.size(), 1);
    const FontFace& face = dejavu.faces[0];
    EXPECT_EQ(dejavu.family, "DejaVu Sans");
    EXPECT_EQ(face.style, "Book");
    EXPECT_EQ(face.postScriptName, "DejaVuSans");
    EXPECT_EQ(face.mime, "font/ttf");
    EXPECT_EQ(face.weight, 400);
    EXPECT_EQ(face.italic, false);
    EXPECT_TRUE(face.axes.isEmpty());
    // A face is identified by the hash of its file, a colon and its index in that file. The same
    // hash is the key under which the bytes are stored, so the two must stay in step.
    EXPECT_EQ(dejavu.settings.faceID, face.hash + ":0");
    EXPECT_EQ(dejavu.files.value(face.hash), bytes);
    EXPECT_EQ(dejavu.evidenceLevel, "fileMetadata");
    EXPECT_EQ(dejavu.sourceURL, "https://example.com/DejaVuSans.ttf");
    // No text was given, and the specimen text equals the family name.
    EXPECT_EQ(dejavu.settings.text, "DejaVu Sans");
    EXPECT_TRUE(dejavu.valid());

    const FontElementData inter = FontImporter::parse(fontFileBytes(testing::kInterVariable));
    ASSERT_EQ(inter.faces.size(), 1);
    EXPECT_TRUE(inter.isVariable());
    QStringList tags;
    for (const FontAxis& axis : inter.faces[0].axes)
        tags.append(axis.tag);
    EXPECT_TRUE(tags.contains("wght")) << tags.join(',').toStdString();
    const FontAxis weight = *std::find_if(inter.faces[0].axes.begin(), inter.faces[0].axes.end(),
                                          [](const FontAxis& a) { return a.tag == u"wght"; });
    EXPECT_LT(weight.minimum, weight.maximum);
    // No instance was chosen, so the instance's weight must be the default of the axis.
    EXPECT_EQ(inter.faces[0].instanceValues->value("wght"), weight.defaultValue);

    const FontElementData woff2 = FontImporter::parse(testing::woff2Copy(testing::kDejaVuSans));
    // The type follows the packed file while the family is read from the font inside, so the same
    // font gives "font/woff2" here and "font/ttf" above.
    EXPECT_EQ(woff2.faces[0].mime, "font/woff2");
    EXPECT_EQ(woff2.family, "DejaVu Sans");
}

CanvasImportedContent parsedFont(const QString& path)
{
    return CanvasImportedContent::font(FontImporter::parse(fontFileBytes(path)));
}

QString familyOf(const CanvasImportedContent& content)
{
    // Content of another type, such as a note or an image, gives a null pointer and then the
    // marker text. That lets one list show where fonts and other items ended up.
    const auto* font = std::get_if<FontElementData>(&content.content().payload());
    return font ? font->family : QStringLiteral("<other>");
}

QStringList stylesOf(const CanvasImportedContent& content)
{
    QStringList styles;
    // Works on font content only: std::get throws for another type. The styles are sorted so that
    // comparisons do not depend on the order of the faces.
    for (const FontFace& face : std::get<FontElementData>(content.content().payload()).faces)
        styles.append(face.style);
    styles.sort();
    return styles;
}

QString specimenStyleOf(const CanvasImportedContent& content)
{
    // The style of the face that the settings point at, which is the one the specimen shows. The
    // content must be a font with a selected face, as the result is dereferenced unchecked.
    return std::get<FontElementData>(content.content().payload()).selectedFace()->style;
}

TEST(FontParse, FamiliesGroupIntoOneElement)
{
    // Two files of one family become one element with two faces, and the regular weight, here
    // named "Book", is the one shown.
    const QList<CanvasImportedContent> dejavu =
        FontImporter::grouped({parsedFont(testing::kDejaVuSans), parsedFont(testing::kDejaVuSansBold)});
    ASSERT_EQ(dejavu.size(), 1);
    EXPECT_EQ(stylesOf(dejavu[0]), QStringList({"Bold", "Book"}));
    EXPECT_EQ(specimenStyleOf(dejavu[0]), "Book");

    QList<CanvasImportedContent> quicksand;
    // Four files give three families. Regular and Bold both call themselves "Quicksand" and are
    // merged, while Light and Medium carry family names of their own and stay separate. Families
    // keep the order in which they first appear.
    for (const char* file : {"Quicksand-Regular.ttf", "Quicksand-Bold.ttf", "Quicksand-Light.ttf", "Quicksand-Medium.ttf"})
        quicksand.append(parsedFont(testing::kQuicksandFolder + file));
    const QList<CanvasImportedContent> families = FontImporter::grouped(quicksand);
    QStringList names;
    for (const CanvasImportedContent& family : families)
        names.append(familyOf(family));
    EXPECT_EQ(names, QStringList({"Quicksand", "Quicksand Light", "Quicksand Medium"}));
    EXPECT_EQ(stylesOf(families[0]), QStringList({"Bold", "Regular"}));
    EXPECT_EQ(specimenStyleOf(families[0]), "Regular");

    const CanvasImportedContent note = CanvasImportedContent::note(QStringLiteral("note"));
    const CanvasImportedContent image = CanvasImportedContent::image(QByteArray("png"), QSizeF(1, 1));
    // The merged family takes the place of its first font. The bold file comes after the image but
    // joins the element before it, so four items become note, font, image.
    const QList<CanvasImportedContent> mixed = FontImporter::grouped(
        {note, parsedFont(testing::kDejaVuSans), image, parsedFont(testing::kDejaVuSansBold)});
    QStringList kinds;
    for (const CanvasImportedContent& content : mixed)
        kinds.append(familyOf(content));
    EXPECT_EQ(kinds, QStringList({"<other>", "DejaVu Sans", "<other>"}));
    EXPECT_EQ(stylesOf(mixed[1]).size(), 2);
}

TEST(FontParse, CssOfTheDefaultSpecimen)
{
    const FontElementData dejavu = FontImporter::parse(fontFileBytes(testing::kDejaVuSans));
    // Compared as one string, so the order of the properties counts too. Size and letter spacing
    // are written with one decimal even when they are whole, the weight without, and there is no
    // line break after the last property.
    EXPECT_EQ(dejavu.css(), QStringLiteral("font-family: \"DejaVu Sans\", sans-serif;\n"
                                           "font-weight: 400;\n"
                                           "font-style: normal;\n"
                                           "font-size: 48.0px;\n"
                                           "line-height: 1.2;\n"
                                           "letter-spacing: 0.0em;\n"
                                           "font-optical-sizing: auto;\n"
                                           "color: #30363D;\n"
                                           "background-color: #FAF9F6;\n"
                                           "text-align: left;"));
}

} // namespace
} // namespace quorvel
