// Encoding reference payloads, as a reconcile does for every reference it
// writes, beside the same bytes made through Qt's JSON document model; and
// reading them back through the stored-JSON checks beside Qt's bare parse.
#include "../support/beside_floor.h"

#include "search/types/parsed_reference_query.h"
#include "platform/stored_json.h"
#include "search/types/reference_record.h"

#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using namespace quorvel;

// Image references shaped like recognised pages: four lines of text, three
// sampled colours and the descriptor made from them.
std::vector<ReferenceRecord> payloadRecords()
{
    static const QStringList words = {"kalo", "mine", "rusa", "tivo", "bedo", "fagu", "hoji", "pequa", "riso", "tuwa"};
    static const QStringList hexes = {"#C83232", "#3250C8", "#32A050", "#E6C832", "#1E1E1E", "#F0F0F0"};
    // The fixed seed makes the words and colours repeat from run to run, so the text being encoded
    // stays comparable; only the two ids made with createUuid differ.
    std::mt19937 random(5);
    std::vector<ReferenceRecord> records;
    for (int i = 0; i < 1000; ++i) {
        ReferenceRecord r;
        r.boardID = QUuid::createUuid();
        r.elementID = QUuid::createUuid();
        r.cachedID = r.id();
        r.title = words.at(int(random() % words.size())) + QStringLiteral(".jpg");
        r.kind = QStringLiteral("image");
        r.boardTitle = QStringLiteral("Board");
        r.assetIdentity = QStringLiteral("e5295b2c36d182029432fe5f5581cbff69550e4987ed48d2f4b45cb219412aaa");
        r.previewPath = QStringLiteral("/home/user/Boards/Board.quorvel/assets/e5/") + r.assetIdentity;
        // Lays the records out in rows of 40: record 85 falls in column 5 of row 2, so x is 1300
        // and y is 440.
        r.x = (i % 40) * 260.0;
        r.y = (i / 40) * 220.0;
        r.width = 240;
        r.height = 180;
        r.pixelWidth = 1200;
        r.pixelHeight = 900;
        r.updatedAt = 1797277789.456 + i;
        for (int line = 0; line < 4; ++line) {
            QStringList text;
            for (int w = 0; w < 16; ++w)
                text.append(words.at(int(random() % words.size())));
            r.evidence.append({QStringLiteral("Text in image"), text.join(QLatin1Char(' '))});
        }
        for (int c = 0; c < 3; ++c) {
            const QString hex = hexes.at(int(random() % hexes.size()));
            // The result is dereferenced without a check, so each entry in hexes has to be a
            // colour that lab can convert.
            const auto lab = ReferenceColor::lab(hex);
            // The shares are 0.6, 0.2 and 0.2, which add up to 1. The same hex may be drawn more
            // than once for a record.
            r.colors.push_back({hex, c == 0 ? 0.6 : 0.2, {(*lab)[0], (*lab)[1], (*lab)[2]}});
        }
        // Has to follow the loop above, since the descriptor is built from the finished colours.
        r.colorDescriptor = ReferenceColorDescriptor::palette(r.colors, QStringLiteral("Sampled"));
        r.evidenceRevision = QStringLiteral("af848bcf50525d2f0963c62bc6cd65442b86cd5a0d47e965b269ecf4e72282b0");
        records.push_back(std::move(r));
    }
    return records;
}

// Both callables walk the same records and add to one sum. The records are built beforehand, so
// making them is in neither callable.
void BM_PayloadEncoding(benchmark::State& state)
{
    const std::vector<ReferenceRecord> records = payloadRecords();
    qint64 bytes = 0;
    bench::besideFloor(state,
        [&] {
            for (const ReferenceRecord& record : records)
                bytes += record.encoded().size();
        },
        [&] {
            // Building the JSON object with toJson is part of this side's work, not just writing
            // it out as text.
            for (const ReferenceRecord& record : records)
                bytes += QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact).size();
        });
    // Uses the sum, so the compiler cannot drop the encoding as work without a result.
    benchmark::DoNotOptimize(bytes);
    state.counters["records"] = double(records.size());
}

// Encodes the payloads up front, so that the two callables only parse.
void BM_PayloadDecoding(benchmark::State& state)
{
    std::vector<QByteArray> payloads;
    for (const ReferenceRecord& record : payloadRecords())
        payloads.push_back(record.encoded());
    qint64 members = 0;
    bench::besideFloor(state,
        [&] {
            for (const QByteArray& payload : payloads)
                members += decodeStoredJsonObject(payload).size();
        },
        [&] {
            // A payload that Qt fails to parse gives an empty object and adds 0 to the count,
            // without stopping the run.
            for (const QByteArray& payload : payloads)
                members += QJsonDocument::fromJson(payload).object().size();
        });
    benchmark::DoNotOptimize(members);
    state.counters["records"] = double(payloads.size());
}

} // namespace

// Fixes the count at 20 iterations instead of letting the library choose one from the elapsed
// time.
BENCHMARK(BM_PayloadEncoding)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PayloadDecoding)->Unit(benchmark::kMillisecond)->Iterations(20);

BENCHMARK_MAIN();
