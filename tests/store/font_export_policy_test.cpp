/*
 * Checks the decision whether a font's files may be shared, over font records built in memory. A
 * helper makes records with one face from embedding flags, licence text and a permission; two of
 * them then also get a licence file. A table pairs each record with the expected answer, and its
 * name tells which row failed.
 */
#include "elements/font_export_policy.h"
#include "platform/sha256.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// Absent flags mean the face records none, which is a different input from flags of 0. The
// permission belongs to the whole font, so it is set on the record and not on the face.
FontElementData fontWith(std::optional<qint64> flags, const QString& licence, std::optional<bool> permission)
{
    FontFace face;
    face.hash = sha256Hex("face");
    face.family = QStringLiteral("Family");
    face.embeddingFlags = flags;
    face.license = licence;
    FontElementData font = FontElementData::make(QStringLiteral("Family"), {face}, std::nullopt, QStringLiteral("file"));
    font.redistributionPermission = permission;
    return font;
}

} // namespace

TEST(FontExportPolicyRule, DecidesByEmbeddingBitsPermissionAndLicence)
{
    struct Case {
        const char* name;
        FontElementData font;
        bool shareable;
    };
    // The face has no licence text and no permission is given, so only the file can allow sharing.
    // It is stored under its own hash, which is how licenseHash leads to it.
    FontElementData licensedByFile = fontWith(std::nullopt, QString(), std::nullopt);
    licensedByFile.licenseHash = sha256Hex("Licensed under the Apache License, Version 2.0");
    licensedByFile.files.insert(*licensedByFile.licenseHash, "Licensed under the Apache License, Version 2.0");
    FontElementData notUtf8 = fontWith(std::nullopt, QStringLiteral("SIL Open Font License"), std::nullopt);
    notUtf8.licenseHash = sha256Hex("\xff\xfe");
    notUtf8.files.insert(*notUtf8.licenseHash, "\xff\xfe");
    const Case cases[] = {
        {"editable embedding beats permission", fontWith(0x0008, QString(), true), false},
        {"no-subsetting bit is fine", fontWith(0x0100, QString(), true), true},
        {"zero flags with permission", fontWith(0, QString(), true), true},
        {"lower-case OFL text", fontWith(std::nullopt, QStringLiteral("this is the sil open font license 1.1"), false), true},
        {"no licence, no permission", fontWith(std::nullopt, QStringLiteral("All rights reserved"), std::nullopt), false},
        {"licence file read from the record", licensedByFile, true},
        {"licence file not UTF-8 falls back to faces", notUtf8, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FontExportPolicy::canShareFiles(c.font), c.shareable) << c.name;
}
