/*
 * Supplies sample metadata, stored elements and a temporary board database for tests. The element
 * builders fill a record with fixed sizes and one payload, and the fixture's put stores such a
 * record and binds it through MetadataRepository. SetUp runs first, so a test body starts with the
 * migrated tables and one board row, and then looks at the results through scalar or jobState.
 */
#pragma once

#include "colour/output/metadata_output.h"
#include "document/stored_element.h"
#include "metadata/metadata_repository.h"
#include "platform/database.h"
#include "platform/dates.h"
#include "platform/sha256.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace quorvel::testing {

// An output with every member the common processors write.
inline MetadataOutput fullMetadataOutput()
{
    MetadataOutput output;
    output.fields.push_back(MetadataField {QStringLiteral("width"), QStringLiteral("Width"), QStringLiteral("1920"), 1920.0, false});
    output.fields.push_back(MetadataField {QStringLiteral("camera"), QStringLiteral("Camera"), QStringLiteral("Fuji \"X\"\n"), std::nullopt, true});
    // The two text entries complement each other: each optional that is set in one is empty in the
    // other, so a round trip covers both states.
    output.text.push_back(MetadataText {0, QStringLiteral("Harbour lights 👩‍👩‍👧"), std::vector<double> {0.1, 0.2, 0.5, 0.05}, 0.93, std::nullopt});
    output.text.push_back(MetadataText {1, QStringLiteral("second line"), std::nullopt, std::nullopt, 12.5});
    output.colors.push_back(MetadataColor {QStringLiteral("#D8C7AE"), 0.42, {80.1, 2.5, 12.25}});
    // Sixty-four characters is the length of a SHA-256 digest in hex. No file with this name is
    // created here.
    output.artifacts.push_back(MetadataArtifact {QString(64, u'a'), QStringLiteral("preview"), QStringLiteral("image/png"), 2048});
    output.coverage = QStringLiteral("first page");
    output.unavailable = QStringLiteral("no camera data");
    // A quarter second is exact in binary, so the fraction adds no rounding of its own when dates
    // are compared.
    output.extractedAt = dateFromReferenceSeconds(789000000.25);
    // The shares here are 0.6 and 0.4 and add up to 1, independently of the 0.42 given to the same
    // colour in the list above.
    output.colorDescriptor = ReferenceColorDescriptor::palette(
        {MetadataColor {QStringLiteral("#D8C7AE"), 0.6, {80.1, 2.5, 12.25}}, MetadataColor {QStringLiteral("#2F3A33"), 0.4, {23.0, -5.5, 2.0}}},
        QStringLiteral("Palette"));
    return output;
}

inline StoredElement imageElement(const QString& hash, std::optional<QString> filename = std::nullopt, QUuid id = QUuid::createUuid())
{
    StoredElement record;
    record.id = id;
    record.width = record.height = 100;
    // The payload gets a fresh UUID on each call, even when the caller fixes the element id, so
    // two records with the same hash still differ here.
    record.kind.payload = StoredElement::StoredKind::Image{QUuid::createUuid(), hash, 10, 10};
    record.originalFilename = filename;
    return record;
}

inline StoredElement storedNoteElement(const QString& text, QUuid id = QUuid::createUuid())
{
    StoredElement record;
    record.id = id;
    record.width = record.height = 100;
    record.kind.payload = StoredElement::StoredKind::Note{text};
    return record;
}

inline StoredElement linkElement(const QString& url, QUuid id = QUuid::createUuid())
{
    StoredElement record;
    record.id = id;
    record.width = record.height = 100;
    record.kind.payload = StoredElement::StoredKind::Link{url, QStringLiteral("Page title"), std::nullopt, QStringLiteral("site"),
                                                          std::nullopt, std::nullopt, std::nullopt};
    return record;
}

// A migrated board database in a temporary folder, with helpers that write
// elements and read single values.
class BoardDatabaseFixture : public ::testing::Test {
protected:
    TempFolder folder;
    // Opened after folder, which must be declared first because the path comes from it.
    // Destruction runs in reverse, so this handle is dropped before the folder goes.
    std::shared_ptr<DatabaseQueue> queue =
        DatabaseQueue::open(folder.file(QStringLiteral("canvas.sqlite")), BoardDatabase::defaultOptions(false));

    void SetUp() override
    {
        BoardDatabase::migrate(*queue);
        exec(QStringLiteral("INSERT INTO board(id,title,created_at,revision) VALUES('B','Board',0,0)"));
    }

    // Inserts (or replaces) the element row and binds it, as a commit does.
    void put(const StoredElement& record, bool deleted = false)
    {
        queue->write([&](Database& db) {
            // The values are positional, so the order must stay id, payload, deleted_at. A live
            // element stores NULL as its deletion time and a deleted one stores 1.0.
            db.execute(QStringLiteral("INSERT INTO elements VALUES (?, ?, ?) ON CONFLICT(id) DO UPDATE SET "
                                      "payload=excluded.payload, deleted_at=excluded.deleted_at"),
                       {uuidText(record.id), record.encoded(), deleted ? QVariant(1.0) : QVariant()});
            // Binding happens in the same write callback as the row, after the row exists.
            MetadataRepository::bind(record, db);
        });
    }
    void exec(const QString& sql, const QVariantList& arguments = {})
    {
        queue->write([&](Database& db) { db.execute(sql, arguments); });
    }
    QVariant scalar(const QString& sql, const QVariantList& arguments = {})
    {
        return queue->read([&](Database& db) { return db.scalar(sql, arguments); });
    }
    QString jobState(const QString& source, const QString& processor)
    {
        return scalar(QStringLiteral("SELECT state FROM metadata_jobs WHERE source_id=? AND processor=?"), {source, processor}).toString();
    }
};

} // namespace quorvel::testing
