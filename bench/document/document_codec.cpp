// Encoding and decoding every element record of a board, as a commit and a
// board load do.
#include "values/canvas_element.h"
#include "document/stored_element_codec.h"
#include "platform/uuid_text.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace quorvel;

namespace {

// Red and green together encode the seed, so seeds below 65,536 give different pictures: 1,000
// becomes red 232 and green 3. Thus no two images on a benchmark board have the same pixels.
QByteArray smallPng(int seed)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(seed % 256, (seed / 256) % 256, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A board of mixed elements: notes with labels and an annotation, palettes,
// link cards and images.
QList<CanvasElement> board(int count)
{
    QList<CanvasElement> elements;
    elements.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Lays the elements out in rows of 100, 340 apart across and 260 down. Element 250 lands
        // in column 50 of row 2, at (17000, 520).
        const QPointF position((i % 100) * 340.0, (i / 100) * 260.0);
        CanvasElement element;
        // The four kinds alternate, so each makes up a quarter of the board at the sizes used
        // here.
        switch (i % 4) {
        case 0: {
            element = CanvasElement(position, QSizeF(240, 120), i, CanvasElementKind::note(QStringLiteral("Note %1 with some words").arg(i)));
            element.labels = {QStringLiteral("moodboard"), QStringLiteral("type %1").arg(i % 7)};
            ElementAnnotation note;
            note.id = makeUuid();
            note.body = QStringLiteral("Remember this");
            note.createdAt = note.updatedAt = 757000000.5;
            element.annotations = {note};
            break;
        }
        case 1:
            element = CanvasElement(position, QSizeF(320, 80), i,
                                    CanvasElementKind::palette(PaletteData::make(QStringLiteral("Palette"), {Color{0.1, 0.2, 0.3, 1}, Color{0.9, 0.5, 0.17, 1}, Color{0.4, 0.4, 0.4, 1}})));
            break;
        case 2: {
            LinkCardData link = LinkCardData::forURL(QUrl(QStringLiteral("https://example.com/article/%1").arg(i)));
            link.subtitle = QStringLiteral("A page description of moderate length for the card.");
            link.state = LinkPreviewState::Ready;
            element = CanvasElement(position, QSizeF(320, 180), i, CanvasElementKind::link(link));
            break;
        }
        default: {
            CanvasImageAsset asset;
            asset.id = makeUuid();
            asset.data = smallPng(i);
            asset.pixelSize = QSizeF(8, 8);
            element = CanvasElement(position, QSizeF(320, 320), i, CanvasElementKind::image(asset));
            element.originalFilename = QStringLiteral("image-%1.png").arg(i);
            break;
        }
        }
        // Set after the switch because each case assigns a whole new element, which would
        // overwrite anything set earlier.
        element.provenance = ElementProvenance::madeNow(ElementProvenance::Author::User);
        elements.append(element);
    }
    return elements;
}

// The three lists run parallel: entry i of each describes the same element. The temporary folder
// is deleted with this object, so it is kept together with the records that were encoded against
// it.
struct Board {
    QTemporaryDir folder;
    QList<CanvasElement> elements;
    QList<StoredElement> records;
    QList<QByteArray> payloads;
};

// Builds a board once per count and keeps it until the program exits, so the three benchmarks
// share it. They call this before their timed loops, which keeps the setup out of the results.
Board& boardOf(int count)
{
    static std::map<int, std::unique_ptr<Board>> boards;
    // A new count creates an empty pointer here, which marks the board as not built yet. Holding
    // boards by pointer also suits QTemporaryDir, which cannot be copied.
    auto& slot = boards[count];
    if (!slot) {
        slot = std::make_unique<Board>();
        slot->elements = board(count);
        for (const CanvasElement& element : slot->elements) {
            // This first encoding also puts the media into the folder, so the encodings timed
            // later find it there.
            slot->records.append(StoredElementCodec::encode(element, slot->folder.path()).element);
            slot->payloads.append(slot->records.last().encoded());
        }
    }
    return *slot;
}

// Times only the serialisation of finished records; turning elements into records is measured by
// BM_CodecEncodeElements.
void BM_EncodeRecords(benchmark::State& state)
{
    Board& b = boardOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        qint64 bytes = 0;
        for (const StoredElement& record : b.records)
            bytes += record.encoded().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * b.records.size());
}

void BM_DecodeRecords(benchmark::State& state)
{
    Board& b = boardOf(static_cast<int>(state.range(0)));
    const auto locate = StoredElementCodec::locator(b.folder.path());
    for (auto _ : state) {
        // Counts the payloads that came back as elements, which makes the decoded result count as
        // used. A payload that fails adds nothing and does not stop the run.
        int restored = 0;
        for (const QByteArray& payload : b.payloads)
            restored += StoredElement::decode(payload).canvasElement(locate).has_value();
        benchmark::DoNotOptimize(restored);
    }
    // Iterations times payloads, so the reported rate is records per second and can be compared
    // across board sizes.
    state.SetItemsProcessed(state.iterations() * b.payloads.size());
}

// Element to record with its media (assets already in place, as on a re-commit).
void BM_CodecEncodeElements(benchmark::State& state)
{
    Board& b = boardOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Summing the asset counts uses each encoding's result, so the work cannot be dropped as
        // unused.
        int rows = 0;
        for (const CanvasElement& element : b.elements)
            rows += StoredElementCodec::encode(element, b.folder.path()).assets.size();
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * b.elements.size());
}

} // namespace

BENCHMARK(BM_EncodeRecords)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRecords)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecEncodeElements)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Created first and alive until main returns, so the Qt code in the benchmarks runs with an
    // application object in place.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
