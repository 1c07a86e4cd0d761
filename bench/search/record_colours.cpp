// The heap the search index keeps per analysed picture for its colours (the
// palette and the colour descriptor of a record), beside the floor of the
// numbers and colour texts themselves. Records reach the index two ways: an
// analysis result read from the store and projected, and a stored record
// decoded when the index opens; both are measured.
#include "metadata/metadata_output_reader.h"
#include "search/index/reference_projection.h"
#include "search/types/parsed_reference_query.h"
#include "search/types/reference_record.h"

#include <QHash>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace {

using namespace quorvel;

constexpr int kPictures = 2000;

double heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

QString hexText(int red, int green, int blue)
{
    return QString::asprintf("#%02X%02X%02X", red, green, blue);
}

// A picture's palette result as the palette processor makes it: colours in
// 5-bit steps counted in each of the 3 x 3 regions make the descriptor (its
// full 32 signature points), and the most-covering colours with their CIE
// L*a*b* values are the palette, repeated in the descriptor as its exact
// colours.
MetadataOutput paletteOutput(std::mt19937& random)
{
    std::uniform_int_distribution<int> channel(0, 31);
    std::uniform_real_distribution<double> weight(1.0, 40.0);
    std::vector<ReferenceColorDescriptor::Sample> samples;
    for (int region = 0; region < ReferenceColorDescriptor::kRegionCount; ++region) {
        for (int i = 0; i < 24; ++i) {
            samples.push_back({hexText(channel(random) * 255 / 31, channel(random) * 255 / 31, channel(random) * 255 / 31),
                weight(random), region});
        }
    }
    std::optional<ReferenceColorDescriptor> descriptor =
        ReferenceColorDescriptor::build(samples, QStringLiteral("Measured thumbnail colors"));

    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<double> shares;
    for (int i = 0; i < MetadataOutput::kMaxColors; ++i)
        shares.push_back(weight(random));
    std::sort(shares.begin(), shares.end(), std::greater<>());
    double total = 0;
    for (double share : shares)
        total += share;
    std::vector<MetadataColor> colors;
    for (double share : shares) {
        const QString hex = hexText(byte(random), byte(random), byte(random));
        const auto lab = ReferenceColor::lab(hex);
        colors.push_back({hex, share / total, {(*lab)[0], (*lab)[1], (*lab)[2]}});
    }
    descriptor->exactColors = QList<MetadataColor>(colors.begin(), colors.end());

    MetadataOutput output;
    MetadataField average;
    average.key = QStringLiteral("averageColor");
    average.label = QStringLiteral("Average Color");
    average.value = colors.front().hex;
    output.fields = {average};
    output.colors = std::move(colors);
    output.colorDescriptor = std::move(descriptor);
    output.provenance = QStringLiteral("Sampled");
    output.coverage = QStringLiteral(
        "First displayed frame; alpha-weighted sRGB thumbnail; Celebi with contrast-aware selection; represented area");
    output.extractedAt = QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::UTC);
    return output.validated();
}

// The bytes of the numbers and colour texts of a record's palette and
// descriptor, one byte a character: what any form of them has to hold.
double floorBytes(const ReferenceRecord& record)
{
    double numbers = 0;
    double characters = 0;
    const auto palette = [&](const QList<MetadataColor>& colors) {
        for (const MetadataColor& color : colors) {
            numbers += 1 + double(color.lab.size());
            characters += double(color.hex.size());
        }
    };
    palette(record.colors);
    if (const SharedColorDescriptor& descriptor = record.colorDescriptor) {
        numbers += double(descriptor->families.size() + descriptor->histogram.size());
        for (const auto& row : descriptor->regions)
            numbers += double(row.size());
        for (const ReferenceColorDescriptor::Point& point : descriptor->signature) {
            numbers += 1 + double(point.z.size());
            characters += double(point.hex.size());
        }
        if (descriptor->exactColors)
            palette(*descriptor->exactColors);
    }
    return numbers * sizeof(double) + characters;
}

struct Board {
    BoardInfo info{QUuid::createUuid(), QStringLiteral("Board"), QStringLiteral("/ws/Board.quorvel"), std::nullopt, false};
    std::vector<StoredElement> elements;
    // What the store holds for each picture: its palette result, and the
    // same result without colours (the rest of the record, subtracted).
    std::vector<QByteArray> outputs;
    std::vector<QByteArray> bareOutputs;
};

const Board& board()
{
    static const Board made = [] {
        Board b;
        std::mt19937 random(11);
        for (int i = 0; i < kPictures; ++i) {
            StoredElement element;
            element.id = QUuid::createUuid();
            element.x = (i % 100) * 260.0;
            element.y = (i / 100) * 220.0;
            element.width = 240;
            element.height = 180;
            element.originalFilename = QStringLiteral("picture-%1.jpg").arg(i);
            element.kind.payload = StoredElement::StoredKind::Image{QUuid::createUuid(),
                QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0')), 1200, 900};
            b.elements.push_back(std::move(element));
            MetadataOutput output = paletteOutput(random);
            b.outputs.push_back(output.encoded());
            output.colors.clear();
            output.colorDescriptor.reset();
            b.bareOutputs.push_back(output.encoded());
        }
        return b;
    }();
    return made;
}

using Records = QHash<QString, ReferenceRecord>;

// The records of the board's pictures, projected from their stored results
// as an analysis hands them to the index.
void projectInto(Records& records, const std::vector<QByteArray>& outputs)
{
    const Board& b = board();
    MetadataOutputReader reader;
    for (size_t i = 0; i < b.elements.size(); ++i) {
        ReferenceProjection::ElementFacts facts;
        facts.outputs = {reader.read(outputs[i])};
        ReferenceRecord record =
            ReferenceProjection::element(b.elements[i], b.info, QStringLiteral("Project"), QStringLiteral("/ws/assets"), facts);
        record.cachedID = record.id();
        records.insert(record.id(), std::move(record));
    }
}

// The same records decoded from their stored bytes, as an opening index reads them.
void decodeInto(Records& records, const std::vector<QByteArray>& payloads)
{
    for (const QByteArray& payload : payloads) {
        ReferenceRecord record = ReferenceRecord::decode(payload);
        records.insert(record.id(), std::move(record));
    }
}

// Heap held per record for its colours: the records with their colours less
// the same records without them, beside the floor of what they hold.
template <typename Fill>
void measureHeld(benchmark::State& state, Fill fill, const std::vector<QByteArray>& full,
    const std::vector<QByteArray>& bare)
{
    double held = 0;
    double floor = 0;
    for (auto _ : state) {
        Records without;
        const double start = heapInUse();
        fill(without, bare);
        const double bareHeld = heapInUse() - start;
        without.clear();
        without.squeeze();

        Records with;
        const double again = heapInUse();
        fill(with, full);
        held = (heapInUse() - again - bareHeld) / double(with.size());
        floor = 0;
        for (const ReferenceRecord& record : std::as_const(with))
            floor += floorBytes(record);
        floor /= double(with.size());
    }
    state.counters["colour_bytes_per_record"] = held;
    state.counters["floor_bytes_per_record"] = floor;
    state.counters["ratio"] = held / std::max(1.0, floor);
}

void BM_AnalysedRecordColours(benchmark::State& state)
{
    const Board& b = board();
    measureHeld(state, projectInto, b.outputs, b.bareOutputs);
}

void BM_StoredRecordColours(benchmark::State& state)
{
    const Board& b = board();
    std::vector<QByteArray> full;
    std::vector<QByteArray> bare;
    {
        Records projected;
        projectInto(projected, b.outputs);
        Records bareProjected;
        projectInto(bareProjected, b.bareOutputs);
        for (const ReferenceRecord& record : std::as_const(projected))
            full.push_back(record.encoded());
        for (const ReferenceRecord& record : std::as_const(bareProjected))
            bare.push_back(record.encoded());
    }
    measureHeld(state, decodeInto, full, bare);
}

} // namespace

BENCHMARK(BM_AnalysedRecordColours)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StoredRecordColours)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
