/*
 * Checks the stored record behind a font element: when it counts as valid, which files it needs
 * and where their bytes come from, the CSS it yields, and what survives sharing and storing. Each
 * test starts from the same valid one-face record, whose font bytes sit in memory under the face's
 * hash, and alters it. A face's id takes its index into account, so a test that changes the index
 * also has to point the settings at the new id. The asset folder comes into play only when a
 * record names one and has no bytes in memory for the hash.
 */
#include "values/stored_decoding_error.h"
#include "values/font_element_data.h"
#include "platform/sha256.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

using namespace quorvel;

namespace {

// Takes the values in the order minimum, default, maximum, which reads naturally in the tests,
// whereas FontAxis lists the default last. axis("wght", 100, 400, 900) therefore fills {"wght",
// "WGHT", 100, 900, 400}; mixing up the two orders would still compile.
FontAxis axis(const QString& tag, double minimum, double defaultValue, double maximum)
{
    return FontAxis{tag, tag.toUpper(), minimum, maximum, defaultValue};
}

FontFace face(const QByteArray& bytes, qint64 index = 0)
{
    FontFace face;
    // The hash comes from the bytes, so two faces made from the same bytes share it and differ
    // only by index, like two fonts in one collection file.
    face.hash = sha256Hex(bytes);
    face.index = index;
    face.family = QStringLiteral("Font preview");
    face.style = QStringLiteral("Regular");
    face.weight = 400;
    face.mime = QStringLiteral("font/ttf");
    // Deliberately a whole sentence: the public copy has to find the licence name inside it and
    // reduce it to the short form.
    face.license = QStringLiteral("Licensed under the SIL Open Font License, Version 1.1");
    return face;
}

FontElementData record()
{
    const QByteArray bytes = QByteArrayLiteral("font file");
    FontElementData data = FontElementData::make(QStringLiteral("Font preview"), {face(bytes)}, std::nullopt, QStringLiteral("fileMetadata"));
    // The selection goes by id, so it can only be set once the face exists. A record that has a
    // face but an empty selected id is not valid.
    data.settings.faceID = data.faces[0].id();
    // Keyed by the face's hash, which is the key the byte lookup uses.
    data.files.insert(data.faces[0].hash, bytes);
    return data;
}

} // namespace

TEST(FontRecord, Validity)
{
    // Text is limited by its UTF-8 length: 4096 letters of two bytes each make 8192 and pass, one
    // more "a" makes 8193 and fails. Hashes must be 64 lower-case hex digits, so "../../" plus 58
    // letters has the right length and is still refused. Chosen axis values need a face that
    // offers the axis, so a record without faces is valid only when it sets none.
    struct Case {
        const char* name;
        // Where a change alters a face's index or hash it also renews the selected id. Otherwise
        // the record could fail for a dangling selection, and the row would say nothing about the
        // limit it is meant to test.
        std::function<void(FontElementData&)> change;
        bool valid;
    } cases[] = {
        {"valid", [](FontElementData&) {}, true},
        {"no faces, no axes", [](FontElementData& d) { d.faces.clear(); }, true},
        {"no faces, one axis", [](FontElementData& d) { d.faces.clear(); d.settings.axes.insert("wght", 400); }, false},
        {"empty face id", [](FontElementData& d) { d.settings.faceID.clear(); }, false},
        {"face id other case", [](FontElementData& d) { d.settings.faceID = d.settings.faceID.toUpper(); }, false},
        {"text 8192 bytes", [](FontElementData& d) { d.settings.text = QString(4096, QChar(0x00E9)); }, true},
        {"text 8193 bytes", [](FontElementData& d) { d.settings.text = QString(4096, QChar(0x00E9)) + "a"; }, false},
        {"size 8", [](FontElementData& d) { d.settings.size = 8; }, true},
        {"size 240.0001", [](FontElementData& d) { d.settings.size = 240.0001; }, false},
        {"size NaN", [](FontElementData& d) { d.settings.size = std::numeric_limits<double>::quiet_NaN(); }, false},
        {"line height 3", [](FontElementData& d) { d.settings.lineHeight = 3; }, true},
        {"tracking -0.1", [](FontElementData& d) { d.settings.tracking = -0.1; }, true},
        {"tracking 0.51", [](FontElementData& d) { d.settings.tracking = 0.51; }, false},
        {"alignment Left", [](FontElementData& d) { d.settings.alignment = "Left"; }, false},
        {"colour -0", [](FontElementData& d) { d.settings.foreground.red = -0.0; }, true},
        {"colour above 1", [](FontElementData& d) { d.settings.background.blue = 1.0000001; }, false},
        {"axis key of 3 bytes", [](FontElementData& d) { d.settings.axes.insert("wgh", 1); }, false},
        {"axis not on the face", [](FontElementData& d) { d.settings.axes.insert("wght", 400); }, false},
        {"axis within range",
         [](FontElementData& d) {
             d.faces[0].axes = {axis("wght", 100, 400, 900)};
             // 900 is the axis maximum itself, so the upper bound is inclusive.
             d.settings.axes.insert("wght", 900);
         },
         true},
        {"axis out of range",
         [](FontElementData& d) {
             d.faces[0].axes = {axis("wght", 100, 400, 900)};
             // One above the maximum: the value is refused, not clamped to 900.
             d.settings.axes.insert("wght", 901);
         },
         false},
        {"axis tag with hyphen", [](FontElementData& d) { d.faces[0].axes = {axis("wg-t", 1, 1, 1)}; }, false},
        {"axis tag upper case", [](FontElementData& d) { d.faces[0].axes = {axis("WGHT", 1, 1, 1)}; }, true},
        {"index 63", [](FontElementData& d) { d.faces[0].index = 63; d.settings.faceID = d.faces[0].id(); }, true},
        {"index 64", [](FontElementData& d) { d.faces[0].index = 64; d.settings.faceID = d.faces[0].id(); }, false},
        {"embedding 65536", [](FontElementData& d) { d.faces[0].embeddingFlags = 65536; }, false},
        {"licence hash 63 chars", [](FontElementData& d) { d.licenseHash = QString(63, 'a'); }, false},
        {"licence hash upper case", [](FontElementData& d) { d.licenseHash = QString(64, 'A'); }, false},
        {"licence hash leaving the folder", [](FontElementData& d) { d.licenseHash = QString("../../") + QString(58, 'a'); }, false},
        {"face hash upper case", [](FontElementData& d) { d.faces[0].hash = d.faces[0].hash.toUpper(); d.settings.faceID = d.faces[0].id(); }, false},
        {"licence hash not hex", [](FontElementData& d) { d.licenseHash = QString(63, 'a') + "g"; }, false},
        {"empty family", [](FontElementData& d) { d.family.clear(); }, false},
    };
    for (const Case& c : cases) {
        // Starts each row from a fresh record, so exactly one change separates it from a valid
        // one.
        FontElementData data = record();
        c.change(data);
        EXPECT_EQ(data.valid(), c.valid) << c.name;
    }
}

TEST(FontRecord, HashesAndSelectedFace)
{
    FontElementData data = record();
    // A second face from the same bytes: two faces, one hash, and the set of needed files holds it
    // once.
    data.faces.append(face(QByteArrayLiteral("font file"), 1));
    EXPECT_EQ(data.hashes().size(), 1);
    data.licenseHash = QString(64, 'c');
    // With the assets marked as omitted the face files are no longer asked for; the licence file
    // still is.
    data.assetsOmitted = true;
    EXPECT_EQ(data.hashes(), QSet<QString>{QString(64, 'c')});
    data.settings.faceID = data.faces[1].id();
    EXPECT_EQ(data.selectedFace()->index, 1);
    // An id that matches no face falls back to the first one, so a stale selection still shows
    // something.
    data.settings.faceID = QStringLiteral("nothing");
    EXPECT_EQ(data.selectedFace()->index, 0);
}

TEST(FontRecord, BytesFromMemoryOrTheAssetFolder)
{
    quorvel::testing::TempFolder folder;
    const QString assets = folder.file("assets");
    // 32 * 1024 * 1024 bytes, the largest file the lookup accepts. One byte more is refused
    // further down.
    const QByteArray stored(33554432, 's');
    const QString name = QString(64, QLatin1Char('a'));
    // Files lie in a subfolder named after the first two characters of the hash, here "aa"
    // followed by the full 64 characters.
    quorvel::testing::writeFileBytes(assets + "/" + name.left(2) + "/" + name, stored);
    FontElementData data = record();
    data.assetDirectory = assets;
    EXPECT_EQ(data.bytes(name), stored);
    // The same hash now exists in memory and on disk with different contents, which shows that
    // memory is consulted first.
    data.files.insert(name, QByteArrayLiteral("memory"));
    EXPECT_EQ(data.bytes(name), QByteArrayLiteral("memory"));

    const QByteArray tooLarge(33554433, 't');
    const QString largeName = QString(64, QLatin1Char('b'));
    quorvel::testing::writeFileBytes(assets + "/" + largeName.left(2) + "/" + largeName, tooLarge);
    EXPECT_FALSE(data.bytes(largeName));

    // A file reached through a symbolic link is refused.
    const QString linkName = QString(64, 'e');
    // QFile::link does not create missing folders, so the subfolder has to exist before the link
    // is made.
    QDir().mkpath(assets + "/ee");
    // The link's target exists and is small, so the refusal can only come from the link itself.
    quorvel::testing::writeFileBytes(folder.file("outside"), "secret");
    ASSERT_TRUE(QFile::link(folder.file("outside"), assets + "/ee/" + linkName));
    EXPECT_FALSE(data.bytes(linkName));
    // Needs a new record: the earlier one now holds this hash in memory and would answer without
    // looking at the folder.
    FontElementData viaLinkedFolder = record();
    ASSERT_TRUE(QFile::link(assets, folder.file("linked-assets")));
    // The file can be reached through this path, yet a linked asset folder is refused just like a
    // linked file.
    viaLinkedFolder.assetDirectory = folder.file("linked-assets");
    EXPECT_FALSE(viaLinkedFolder.bytes(name));
    // With no folder set and nothing in memory, the lookup reports no value.
    viaLinkedFolder.assetDirectory.reset();
    EXPECT_FALSE(viaLinkedFolder.bytes(name));

    // Only a plain lower-case digest names a file: anything else could
    // climb out of the asset folder or name one file twice.
    quorvel::testing::writeFileBytes(folder.file("secret"), "secret");
    const QString upper = name.toUpper();
    // A file really exists under the upper-case name, so the result below shows the name being
    // refused and not merely a file not found.
    quorvel::testing::writeFileBytes(assets + "/" + upper.left(2) + "/" + upper, "upper");
    for (const QString& hash : {QString("../../secret"), QString("../secret"), upper, QString(63, 'a'), QString()})
        EXPECT_FALSE(data.bytes(hash)) << hash.toStdString();
}

TEST(FontRecord, Css)
{
    FontElementData data = record();
    // Sizes and spacing are written with at least one decimal (48.0, 0.0), the weight as a whole
    // number. The face has no axes, so no variation line follows.
    EXPECT_EQ(data.css(), QStringLiteral("font-family: \"Font preview\", sans-serif;\nfont-weight: 400;\nfont-style: normal;\n"
                                         "font-size: 48.0px;\nline-height: 1.2;\nletter-spacing: 0.0em;\n"
                                         "font-optical-sizing: auto;\ncolor: #30363D;\nbackground-color: #FAF9F6;\ntext-align: left;"));
    data.faces[0].axes = {axis("wght", 100, 400, 900), axis("opsz", 8, 14, 72)};
    data.settings.opticalSizing = false;
    // Axes without a chosen value appear with their defaults, sorted by tag: "opsz" comes first
    // although the face lists "wght" first. "opsz" is written only while automatic optical sizing
    // is off; once it is on, the line below ends with "wght" alone.
    EXPECT_TRUE(data.css().endsWith("font-optical-sizing: none;\ncolor: #30363D;\nbackground-color: #FAF9F6;\ntext-align: left;\n"
                                    "font-variation-settings: \"opsz\" 14.0, \"wght\" 400.0;"));
    data.settings.opticalSizing = true;
    data.settings.axes.insert("wght", 450.7);
    data.settings.tracking = -0.05;
    const QString css = data.css();
    // The chosen weight 450.7 is truncated, not rounded, to 450 here, while the variation settings
    // keep the exact value.
    EXPECT_TRUE(css.contains("font-weight: 450;"));
    EXPECT_TRUE(css.contains("letter-spacing: -0.05em;"));
    EXPECT_TRUE(css.endsWith("font-variation-settings: \"wght\" 450.7;"));

    data.faces[0].axes = {axis("ital", 0, 0, 1)};
    // Replaces the whole map, which also drops the "wght" value that the face no longer offers.
    data.settings.axes = {{"ital", 1}};
    EXPECT_TRUE(data.css().contains("font-style: italic;"));
    // Halfway along the "ital" axis still counts as normal; the full value 1 gives italic.
    data.settings.axes = {{"ital", 0.5}};
    EXPECT_TRUE(data.css().contains("font-style: normal;"));
    data.settings.tracking = 0.00001;
    // Very small numbers come out in exponent form, which CSS accepts as a number.
    EXPECT_TRUE(data.css().contains("letter-spacing: 1e-05em;"));

    // The family contains a backslash, a quote and a line break. The first two are escaped and the
    // break becomes a space, so the name cannot end the CSS string early.
    data.family = QStringLiteral("A\\B\"C\nD");
    EXPECT_TRUE(data.css().startsWith(QStringLiteral("font-family: \"A\\\\B\\\"C D\", sans-serif;")));

    FontElementData noFace = record();
    noFace.faces.clear();
    // Nine line breaks separate ten declarations: without a face the CSS is still complete and
    // lacks only the variation line.
    EXPECT_EQ(noFace.css().count('\n'), 9);
}

TEST(FontRecord, PublicDataAndSignature)
{
    FontElementData data = record();
    // Carries user, password, query and fragment so that the public copy can be seen to drop all
    // of them, keeping scheme, host and path.
    data.sourceURL = QStringLiteral("https://user:pw@fonts.example.com/family/a?x=1#top");
    data.redistributionPermission = true;
    data.assetDirectory = QStringLiteral("/tmp");
    const FontElementData shared = data.publicData();
    EXPECT_EQ(shared.sourceURL, QStringLiteral("https://fonts.example.com/family/a"));
    EXPECT_TRUE(shared.files.isEmpty());
    // The local folder and the permission describe this user's copy, so both are unset in the
    // shared one.
    EXPECT_FALSE(shared.assetDirectory || shared.redistributionPermission);
    EXPECT_EQ(shared.faces[0].license, QStringLiteral("SIL Open Font License"));

    FontElementData other = data;
    // An address with an unsupported scheme becomes an empty string, whereas an address that was
    // never set stays unset. Callers can tell the two apart.
    other.sourceURL = QStringLiteral("ftp://x");
    EXPECT_EQ(other.publicData().sourceURL, QString());
    other.sourceURL.reset();
    EXPECT_FALSE(other.publicData().sourceURL);
    // Matching ignores case, and the SIL licence wins even though Apache is named first in the
    // text.
    other.faces[0].license = QStringLiteral("apache license 2.0 and sil open font license");
    EXPECT_EQ(other.publicData().faces[0].license, QStringLiteral("SIL Open Font License"));
    other.faces[0].license = QStringLiteral("All rights reserved");
    EXPECT_EQ(other.publicData().faces[0].license, QStringLiteral("Unknown; see source license"));

    FontElementData sameSignature = data;
    sameSignature.files.clear();
    sameSignature.assetDirectory.reset();
    sameSignature.redistributionPermission = false;
    EXPECT_NE(sameSignature, data);
    EXPECT_EQ(sameSignature.specimenSignature(), data.specimenSignature());
    EXPECT_EQ(data.specimenSignature().size(), 64);
    // The sample text is part of the specimen, so changing it has to change the signature.
    sameSignature.settings.text = QStringLiteral("Other");
    EXPECT_NE(sameSignature.specimenSignature(), data.specimenSignature());
}

TEST(FontRecord, JsonForm)
{
    FontElementData data = record();
    data.faces[0].axes = {axis("wght", 100, 400, 900)};
    data.faces[0].instanceValues = QMap<QString, double>{{"wght", 700}};
    data.assetsOmitted = false;
    const QJsonObject json = data.toJson();
    // The font bytes are not written, and unset optionals leave no key. assetsOmitted appears even
    // though its value is false.
    EXPECT_EQ(json.keys(), (QStringList{"assetsOmitted", "evidenceLevel", "faces", "family", "settings"}));
    FontElementData back = FontElementData::fromJson(json);
    EXPECT_TRUE(back.files.isEmpty());
    // The bytes do not travel through JSON, so they are put back before the comparison, which then
    // covers everything else.
    back.files = data.files;
    EXPECT_EQ(back, data);

    // These four have no default: leaving out any one of them makes decoding fail.
    for (const char* key : {"evidenceLevel", "settings", "faces", "family"}) {
        QJsonObject missing = json;
        missing.remove(key);
        EXPECT_THROW(FontElementData::fromJson(missing), StoredDecodingError) << key;
    }
    QJsonObject withFiles = json;
    // A "files" member in the input does not stop the record from decoding.
    withFiles.insert("files", QJsonObject{{"x", "y"}});
    EXPECT_NO_THROW(FontElementData::fromJson(withFiles));
    // The identifier packs the tag's four ASCII bytes into one number, first letter highest: w is
    // 77, g is 67, h is 68 and t is 74.
    EXPECT_EQ(axis("wght", 0, 0, 0).identifier(), 0x77676874u);
}
