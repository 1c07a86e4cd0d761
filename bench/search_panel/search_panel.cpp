// The find panel's costs beside the floor each stands on: a keystroke to
// its first page beside the index's own search, the semantic second pass
// beside a plain dot product over the same unit vectors, image enrichment
// beside a scaled decode of the same files, and a search during enrichment
// beside one on an idle index. Sizes 10,000 and 100,000 references (QUORVEL_BENCH_LARGE
// overrides the larger).
#include "../support/application_end.h"
#include "../support/beside_floor.h"

#include "platform/clock.h"
#include "search/index/reference_index.h"
#include "search/signals/image_print.h"
#include "search_panel/reference_search_model.h"
#include "ui/search/reference_search_view.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QListView>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include <sys/resource.h>
#include <time.h>

namespace quorvel {
namespace {

QStringList panelVocabulary()
{
    static const QStringList words = [] {
        QStringList list;
        const QStringList stems = {QStringLiteral("harbour"), QStringLiteral("lantern"), QStringLiteral("walnut"),
            QStringLiteral("poster"), QStringLiteral("orchid"), QStringLiteral("meadow"), QStringLiteral("copper"),
            QStringLiteral("glacier"), QStringLiteral("velvet"), QStringLiteral("quartz")};
        for (int i = 0; i < 2000; ++i)
            list.append(stems[i % stems.size()] + QString::number(i / stems.size()));
        return list;
    }();
    return words;
}

struct PanelIndex {
    QTemporaryDir folder;
    std::shared_ptr<ReferenceIndex> index;
    std::vector<std::vector<float>> vectors;
};

// An index of `count` notes with made-up text, all with features.
PanelIndex& panelIndex(int count)
{
    static std::map<int, std::unique_ptr<PanelIndex>> built;
    auto& slot = built[count];
    if (slot)
        return *slot;
    if (built.size() == 1) {
        // The indexes close while the application and its pools still run.
        releaseBeforeApplicationEnds([] { built.clear(); });
    }
    slot = std::make_unique<PanelIndex>();
    slot->index = std::make_shared<ReferenceIndex>(slot->folder.filePath(QStringLiteral("index.sqlite")));
    std::mt19937 random(7);
    const QStringList& words = panelVocabulary();
    std::uniform_int_distribution<int> pick(0, int(words.size()) - 1);
    const QUuid board = QUuid::createUuid();
    QList<ReferenceRecord> records;
    for (int i = 0; i < count; ++i) {
        ReferenceRecord record;
        record.boardID = board;
        record.elementID = QUuid::createUuid();
        record.kind = QStringLiteral("note");
        QStringList text;
        for (int w = 0; w < 8; ++w)
            text.append(words[pick(random)]);
        record.title = text.mid(0, 3).join(QLatin1Char(' '));
        record.boardTitle = QStringLiteral("Board");
        record.evidence = {{QStringLiteral("Note"), text.join(QLatin1Char(' ')), std::nullopt, std::nullopt}};
        record.x = (i % 100) * 300.0;
        record.y = (i / 100) * 200.0;
        record.width = 200;
        record.height = 120;
        records.append(record);
    }
    slot->index->replace(board, records);
    slot->index->enrich(slot->index->unenrichedIDs());
    ReferenceIntelligence intelligence;
    for (const ReferenceRecord& record : records) {
        if (auto vector = intelligence.vector(ReferenceIntelligence::analysedText(record, {})))
            slot->vectors.push_back(std::move(*vector));
    }
    return *slot;
}

QString panelWord()
{
    return panelVocabulary().at(150);
}

double panelCpuMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

long panelContextSwitches()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

double panelMedian(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A keystroke (the debounce's wait left out: it is a fixed 40 ms) to the
// first page in the panel's list, beside the index's own search of the same
// query and page on the calling thread, and beside that search through the
// index's async entry point (the thread hand-off alone); the keystroke's own
// redraw, which falls inside that wait; and the rows of that page painted
// by the panel's list, alone and added to the first. The two sides alternate which goes
// first, each waits as the application does (in its event loop, not
// spinning), and both report the process's CPU time beside the wall time:
// on a loaded machine the wall time of a thread hand-off is mostly the wait
// for a free core, which CPU time leaves out.
void BM_KeystrokeToFirstPage(benchmark::State& state)
{
    PanelIndex& built = panelIndex(int(state.range(0)));
    auto clock = std::make_shared<ManualClock>();
    ReferenceSearchServices services;
    services.clock = clock;
    ReferenceSearchModel model(built.index, services);
    model.open(false, std::nullopt);
    ReferenceSearchView view(model, [](const ReferenceHit&) {});
    view.resize(980, 660);
    const auto settle = [&] {
        while (!model.idle()) {
            clock->advance(0.05);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    };
    settle();
    int turn = 0;
    std::vector<double> own, ownCpu, bare, bareCpu, paints, painted, keystrokes, switches;
    const auto ours = [&] {
        ReferenceQuery query = model.query();
        query.text = panelWord() + (turn % 2 ? QStringLiteral(" ") : QString());
        query.semantic = false;
        QEventLoop loop;
        QElapsedTimer timer;
        timer.start();
        model.setQuery(query);
        // What the keystroke itself redraws runs while the debounce waits,
        // not after it: it is timed on its own, with the work it posts
        // (polishing and laying out what it changed).
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::processEvents();
        keystrokes.push_back(timer.nsecsElapsed() / 1e6);
        // The page counts as delivered when the panel's list holds its rows
        // (a reset for other rows, a change for the same ones).
        // The page may come while the debounce's timer fires (an idle index
        // answers on this thread) or later through the event loop: the time
        // is taken when it comes, either way.
        QAbstractItemModel* rows = view.results()->model();
        const long switchesBefore = panelContextSwitches();
        const double cpu = panelCpuMilliseconds();
        std::optional<double> deliveredAt, deliveredCpu;
        const auto delivered = [&] {
            if (!deliveredAt) {
                deliveredAt = timer.nsecsElapsed() / 1e6;
                deliveredCpu = panelCpuMilliseconds() - cpu;
                switches.push_back(double(panelContextSwitches() - switchesBefore));
            }
            loop.quit();
        };
        const auto reset = QObject::connect(rows, &QAbstractItemModel::modelReset, &loop, delivered);
        const auto refreshed = QObject::connect(rows, &QAbstractItemModel::dataChanged, &loop, delivered);
        timer.restart();
        clock->advance(0.05);
        if (!deliveredAt)
            loop.exec();
        own.push_back(*deliveredAt);
        ownCpu.push_back(*deliveredCpu);
        QObject::disconnect(reset);
        QObject::disconnect(refreshed);
        timer.restart();
        QImage canvas(view.results()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        view.results()->viewport()->render(&canvas);
        paints.push_back(timer.nsecsElapsed() / 1e6);
        painted.push_back(own.back() + paints.back());
        // The model's follow-up questions to the index end before the floor runs.
        settle();
    };
    const auto floor = [&] {
        ReferenceQuery direct;
        direct.text = panelWord() + (turn % 2 ? QStringLiteral(" ") : QString());
        direct.semantic = false;
        const double cpu = panelCpuMilliseconds();
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(built.index->search(direct));
        bare.push_back(timer.nsecsElapsed() / 1e6);
        bareCpu.push_back(panelCpuMilliseconds() - cpu);
    };
    std::vector<double> hop, hopCpu;
    const auto hopped = [&] {
        ReferenceQuery direct;
        direct.text = panelWord() + (turn % 2 ? QStringLiteral(" ") : QString());
        direct.semantic = false;
        const double cpu = panelCpuMilliseconds();
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(built.index->searchAsync(direct).result());
        hop.push_back(timer.nsecsElapsed() / 1e6);
        hopCpu.push_back(panelCpuMilliseconds() - cpu);
    };
    for (auto _ : state) {
        hopped();
        if (turn % 2) {
            floor();
            ours();
        } else {
            ours();
            floor();
        }
        ++turn;
    }
    state.counters["p50_ms"] = panelMedian(own);
    state.counters["floor_p50_ms"] = panelMedian(bare);
    state.counters["ratio"] = panelMedian(own) / std::max(1e-6, panelMedian(bare));
    state.counters["cpu_p50_ms"] = panelMedian(ownCpu);
    state.counters["floor_cpu_p50_ms"] = panelMedian(bareCpu);
    state.counters["cpu_ratio"] = panelMedian(ownCpu) / std::max(1e-6, panelMedian(bareCpu));
    state.counters["hop_p50_ms"] = panelMedian(hop);
    state.counters["hop_cpu_p50_ms"] = panelMedian(hopCpu);
    state.counters["switches_p50"] = panelMedian(switches);
    state.counters["rows_paint_p50_ms"] = panelMedian(paints);
    state.counters["painted_p50_ms"] = panelMedian(painted);
    state.counters["keystroke_redraw_p50_ms"] = panelMedian(keystrokes);
    settle();
}

// The semantic pass of a two-word query, run as the panel runs it (right
// after the lexical answer to the same query, which is left out of the
// timing), beside a plain dot product of the unit query vector with each of
// the same unit vectors.
void BM_SecondPass(benchmark::State& state)
{
    PanelIndex& built = panelIndex(int(state.range(0)));
    ReferenceIntelligence intelligence;
    const QString text = panelVocabulary().at(150) + QLatin1Char(' ') + panelVocabulary().at(151);
    const auto queryVector = intelligence.vector(text);
    ReferenceQuery lexical;
    lexical.text = text;
    lexical.semantic = false;
    ReferenceQuery semantic = lexical;
    semantic.semantic = true;
    std::vector<double> own, bare;
    for (auto _ : state) {
        benchmark::DoNotOptimize(built.index->search(lexical));
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(built.index->search(semantic));
        own.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        // The vectors are unit length: the cosine is the dot product alone.
        int above = 0;
        const float* query = queryVector->data();
        for (const std::vector<float>& vector : built.vectors) {
            double dot = 0;
            for (size_t i = 0; i < vector.size(); ++i)
                dot += double(query[i]) * double(vector[i]);
            above += dot > 0.6;
        }
        benchmark::DoNotOptimize(above);
        bare.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(own.begin(), own.end());
    std::sort(bare.begin(), bare.end());
    state.counters["p50_ms"] = own[own.size() / 2];
    state.counters["floor_p50_ms"] = bare[bare.size() / 2];
    state.counters["ratio"] = own[own.size() / 2] / std::max(1e-6, bare[bare.size() / 2]);
}

// Image prints of 24 photographs of 2,000 × 1,500 pixels beside the decode
// they start from: QImageReader's scaled decode of the same files to the
// same 512-pixel size, in this process and on this thread.
void BM_ImageEnrichment(benchmark::State& state)
{
    static QTemporaryDir folder;
    static QStringList files = [] {
        QStringList made;
        std::mt19937 random(3);
        for (int i = 0; i < 24; ++i) {
            QImage picture(2000, 1500, QImage::Format_RGB32);
            QPainter painter(&picture);
            painter.fillRect(picture.rect(), QColor::fromRgb(random() % 256, random() % 256, random() % 256));
            for (int s = 0; s < 12; ++s) {
                painter.setBrush(QColor::fromRgb(random() % 256, random() % 256, random() % 256));
                painter.drawEllipse(QRect(random() % 1800, random() % 1300, 200 + random() % 600, 200 + random() % 600));
            }
            painter.end();
            const QString path = folder.filePath(QStringLiteral("photo%1.jpg").arg(i));
            picture.save(path, "JPEG", 90);
            made.append(path);
        }
        return made;
    }();
    ReferenceIntelligence intelligence;
    bench::besideFloor(state,
        [&] {
            for (const QString& path : files) {
                ReferenceRecord record;
                record.previewPath = path;
                benchmark::DoNotOptimize(intelligence.analyze(record));
            }
        },
        [&] {
            for (const QString& path : files) {
                QImageReader reader(path);
                QSize size = reader.size();
                size.scale(ImagePrint::kAnalysisEdge, ImagePrint::kAnalysisEdge, Qt::KeepAspectRatio);
                reader.setScaledSize(size);
                benchmark::DoNotOptimize(reader.read());
            }
        });
}

// A one-word search while the same index enriches pictures beside the same
// search on the index at rest.
void BM_SearchDuringEnrichment(benchmark::State& state)
{
    PanelIndex& built = panelIndex(int(state.range(0)));
    ReferenceQuery query;
    query.text = panelWord();
    query.semantic = false;
    QTemporaryDir folder;
    QStringList files;
    for (int i = 0; i < 8; ++i) {
        QImage picture(1600, 1200, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 40, 160, 200));
        files.append(folder.filePath(QStringLiteral("p%1.jpg").arg(i)));
        picture.save(files.last(), "JPEG", 90);
    }
    const QUuid board = QUuid::createUuid();
    std::atomic<bool> stop = false;
    std::vector<double> during, idle;
    for (auto _ : state) {
        // Pictures the index has not seen, so the enrichment has work.
        QList<ReferenceRecord> pictures;
        QSet<QUuid> ids;
        QStringList refs;
        for (int i = 0; i < 40; ++i) {
            ReferenceRecord record;
            record.boardID = board;
            record.elementID = QUuid::createUuid();
            record.kind = QStringLiteral("image");
            record.title = QStringLiteral("picture");
            record.assetIdentity = record.elementID.toString();
            record.previewPath = files[i % files.size()];
            ids.insert(record.elementID);
            refs.append(ReferenceRecord::composeID(board, record.elementID));
            pictures.append(record);
        }
        built.index->replace(board, pictures, ids);
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(built.index->search(query));
        idle.push_back(timer.nsecsElapsed() / 1e6);
        std::atomic<bool> started = false;
        std::thread enrichment([&] {
            started = true;
            try {
                built.index->enrich(refs, [&] { return stop.load(); });
            } catch (const std::exception&) {
            }
        });
        while (!started)
            std::this_thread::yield();
        timer.restart();
        benchmark::DoNotOptimize(built.index->search(query));
        during.push_back(timer.nsecsElapsed() / 1e6);
        stop = true;
        enrichment.join();
        stop = false;
    }
    std::sort(during.begin(), during.end());
    std::sort(idle.begin(), idle.end());
    state.counters["p50_ms"] = during[during.size() / 2];
    state.counters["floor_p50_ms"] = idle[idle.size() / 2];
    state.counters["ratio"] = during[during.size() / 2] / std::max(1e-6, idle[idle.size() / 2]);
}

constexpr int kPanelSmall = 10000;
const int kPanelLarge =
    qEnvironmentVariableIntValue("QUORVEL_BENCH_LARGE") > 0 ? qEnvironmentVariableIntValue("QUORVEL_BENCH_LARGE") : 100000;

#define PANEL_SIZES Arg(kPanelSmall)->Arg(kPanelLarge)->Unit(benchmark::kMillisecond)

// QUORVEL_BENCH_KEYSTROKES sets how many keystrokes each size times (60).
const int kPanelKeystrokes =
    qEnvironmentVariableIntValue("QUORVEL_BENCH_KEYSTROKES") > 0 ? qEnvironmentVariableIntValue("QUORVEL_BENCH_KEYSTROKES") : 60;

BENCHMARK(BM_KeystrokeToFirstPage)->PANEL_SIZES->Iterations(kPanelKeystrokes);
BENCHMARK(BM_SecondPass)->PANEL_SIZES->Iterations(20);
BENCHMARK(BM_ImageEnrichment)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchDuringEnrichment)->PANEL_SIZES->Iterations(20);

} // namespace
} // namespace quorvel
