// While a board is analysed each picture is read again after every result
// of its processors, through the index's own fast reader of stored results
// and its in-place checks of colour texts: the records must be, byte for
// byte, those that the full decoding of every stored result gives,
// whichever results a picture has so far and however often it is read.
#include "search_test_support.h"

#include "colour/output/metadata_output.h"
#include "metadata/metadata_repository.h"
#include "platform/sha256.h"
#include "platform/uuid_text.h"
#include "search/index/reference_projection.h"

#include <gtest/gtest.h>

#include <random>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// What each image processor stores for a picture, shaped as they store it.
MetadataOutput analysisResultOf(const QString& processor, int picture)
{
    MetadataOutput output;
    output.provenance = processor;
    if (processor == QLatin1String("image.properties")) {
        output.fields.push_back({QStringLiteral("image.width"), QStringLiteral("Width"), QString::number(1200 + picture),
                                 std::nullopt, false});
        output.fields.push_back({QStringLiteral("image.owner"), QStringLiteral("Owner"), QStringLiteral("private"),
                                 std::nullopt, true});
    } else if (processor == QLatin1String("image.ocr")) {
        MetadataText text;
        text.ordinal = 0;
        text.text = QStringLiteral("harbour lantern %1").arg(picture);
        text.box = std::vector<double>{0.1, 0.4, 0.8, 0.1};
        text.confidence = 0.9;
        output.text.push_back(text);
    } else {
        std::mt19937 random(picture + 7);
        std::uniform_int_distribution<int> channel(0, 255);
        const auto hex = [&] { return QString::asprintf("#%02X%02X%02X", channel(random), channel(random), channel(random)); };
        std::vector<ReferenceColorDescriptor::Sample> samples;
        for (int region = 0; region < ReferenceColorDescriptor::kRegionCount; ++region) {
            for (int k = 0; k < 6; ++k)
                samples.push_back({hex(), 1.0 + k, region});
        }
        output.colorDescriptor = ReferenceColorDescriptor::build(samples, QStringLiteral("Measured thumbnail colors"));
        for (int k = 0; k < 4; ++k) {
            const QString colour = hex();
            const auto lab = ReferenceColor::lab(colour);
            output.colors.push_back(MetadataColor{colour, 0.25, {(*lab)[0], (*lab)[1], (*lab)[2]}});
        }
        // The descriptor's exact colours are the palette itself, as an
        // analysis makes them.
        output.colorDescriptor->exactColors = QList<MetadataColor>(output.colors.begin(), output.colors.end());
    }
    return output;
}

// The records as decoding every stored row afresh makes them, by element.
QHash<QUuid, QByteArray> freshlyDecoded(const ReferenceProjection::StoredRows& rows, const BoardInfo& info,
                                        const QString& assets)
{
    QHash<QUuid, QByteArray> encoded;
    for (const StoredElement& element : rows.elements) {
        const QString source = MetadataRepository::source(element).id;
        ReferenceProjection::ElementFacts facts;
        facts.changedAt = rows.changedAt.value(uuidText(element.id));
        facts.boardCreatedAt = rows.boardCreatedAt;
        for (const QByteArray& payload : rows.results.value(source)) {
            facts.revisionLines.append(sha256Hex(payload));
            facts.outputs.append(MetadataOutput::decode(payload));
        }
        for (const ReferenceProjection::StoredRows::Job& job : rows.jobs.value(source)) {
            facts.revisionLines.append(job.processor + QLatin1Char(':') + job.signature + QLatin1Char(':') + job.state);
            facts.pending = facts.pending || job.state == u"queued" || job.state == u"running" || job.state == u"retryWaiting";
        }
        encoded.insert(element.id, ReferenceProjection::element(element, info, QString(), assets, facts).encoded());
    }
    return encoded;
}

QHash<QUuid, QByteArray> analysedByElement(const QList<ReferenceRecord>& records)
{
    QHash<QUuid, QByteArray> encoded;
    for (const ReferenceRecord& r : records)
        encoded.insert(r.elementID, r.encoded());
    return encoded;
}

} // namespace

TEST(IndexAnalysisRecords, RecordsReadAgainAfterEachResultAreThoseOfAFreshDecoding)
{
    SearchWorkspace ws;
    const BoardInfo info = ws.addBoard(QStringLiteral("Pictures"));
    // Two pictures show the same content (one source), a third its own.
    const CanvasElement red = image(qRgb(200, 10, 10), 0, 0, QSize(8, 6), QStringLiteral("red.png"));
    CanvasElement copy = image(qRgb(200, 10, 10), 300, 0, QSize(8, 6), QStringLiteral("red.png"));
    const CanvasElement blue = image(qRgb(10, 10, 200), 600);
    ws.write(info, {red, copy, blue}, true);
    const std::shared_ptr<BoardStore> store = ws.stores.value(info.id);

    QHash<QUuid, QString> sources;
    store->database()->write([&](Database& db) {
        for (const SqlRow& row : db.query(QStringLiteral("SELECT payload FROM elements"))) {
            const StoredElement element = StoredElement::decode(row.blob(QStringLiteral("payload")));
            MetadataRepository::bind(element, db);
            sources.insert(element.id, MetadataRepository::source(element).id);
        }
    });
    ASSERT_EQ(sources.value(red.id), sources.value(copy.id));

    ReferenceProjection::ChangedElements changed{{red.id, copy.id, blue.id}, store->database(), store->assetDirectory()};
    // The results land one processor after another; after each, the
    // pictures are read twice through the delta and once as a whole board.
    const QStringList processors = {QStringLiteral("image.palette"), QStringLiteral("image.properties"),
                                    QStringLiteral("image.ocr")};
    for (const QString& processor : processors) {
        SCOPED_TRACE(qPrintable(processor));
        store->database()->write([&](Database& db) {
            int picture = 0;
            for (const QString& source : QSet<QString>(sources.cbegin(), sources.cend())) {
                const QVariant signature = db.scalar(
                    QStringLiteral("SELECT signature FROM metadata_jobs WHERE source_id=? AND processor=?"), {source, processor});
                ASSERT_TRUE(signature.isValid());
                MetadataRepository::storeOutput(analysisResultOf(processor, picture++), source, processor, signature.toString(), db);
                db.execute(QStringLiteral("UPDATE metadata_jobs SET state='succeeded' WHERE source_id=? AND processor=?"),
                           {source, processor});
            }
        });
        const ReferenceProjection::StoredRows rows =
            store->database()->read([&](Database& db) { return ReferenceProjection::readRows(db, std::nullopt); });
        const QHash<QUuid, QByteArray> expected = freshlyDecoded(rows, info, store->assetDirectory());
        ASSERT_EQ(expected.size(), 3);
        for (int read = 0; read < 2; ++read)
            EXPECT_EQ(analysedByElement(ReferenceProjection::deltaRecords(changed, info, QString())), expected) << "read " << read;
        EXPECT_EQ(analysedByElement(ReferenceProjection::records(rows, info, QString(), store->assetDirectory())), expected);
    }

    // A picture moved keeps its results: its new record is read with them.
    copy.position += QPointF(40, 0);
    ws.write(info, {red, copy, blue}, true);
    const ReferenceProjection::StoredRows rows =
        store->database()->read([&](Database& db) { return ReferenceProjection::readRows(db, std::nullopt); });
    EXPECT_EQ(analysedByElement(ReferenceProjection::deltaRecords(changed, info, QString())),
              freshlyDecoded(rows, info, store->assetDirectory()));
}
