// Hostile pages read by the link processors beside gumbo parsing the same
// bytes alone. gumbo alone is run with its error list off (max_errors 0):
// with its default options the nested inline page needs gigabytes (20,000
// tags: 3 GB) and cannot serve as a floor. gumbo alone on the 400,000 nested
// div page runs for minutes, so that size is measured for the processors
// only. Memory is what the parser held at its peak, counted at its allocator.
#include "metadata/processors/metadata_web.h"
#include "platform/html/html_document.h"

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <cstdlib>

namespace {

const QUrl kHostileBase(QStringLiteral("https://example.com/"));

QByteArray nestedPage(const char* tag, int depth)
{
    return "<!doctype html><html><body>" + (QByteArray("<") + tag + ">").repeated(depth) + "deep text";
}

QByteArray metaPage(int count)
{
    QByteArray page = "<!doctype html><html><head><title>Many</title>";
    for (int i = 0; i < count; ++i)
        page += "<meta name=\"k" + QByteArray::number(i) + "\" content=\"value " + QByteArray::number(i) + "\">";
    return page + "</head><body><p>x</p></body></html>";
}

// Five copies that differ in their last bytes: the processors keep the last
// four pages parsed, and each iteration must parse afresh.
QList<QByteArray> variants(const QByteArray& page)
{
    QList<QByteArray> made;
    for (int i = 0; i < 5; ++i)
        made.append(page + "<!--" + QByteArray::number(i) + "-->");
    return made;
}

struct CountingHeap {
    qint64 held = 0;
    qint64 peak = 0;
};

void* countedAllocate(void* userdata, size_t size)
{
    auto* heap = static_cast<CountingHeap*>(userdata);
    auto* block = static_cast<size_t*>(std::malloc(sizeof(std::max_align_t) + size));
    *block = size;
    heap->held += qint64(size);
    heap->peak = std::max(heap->peak, heap->held);
    return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

void countedRelease(void* userdata, void* pointer)
{
    if (!pointer)
        return;
    auto* block = reinterpret_cast<size_t*>(static_cast<char*>(pointer) - sizeof(std::max_align_t));
    static_cast<CountingHeap*>(userdata)->held -= qint64(*block);
    std::free(block);
}

void gumboAlone(benchmark::State& state, const QByteArray& page)
{
    CountingHeap heap;
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    options.allocator = countedAllocate;
    options.deallocator = countedRelease;
    options.userdata = &heap;
    for (auto _ : state) {
        GumboOutput* output = gumbo_parse_with_options(&options, page.constData(), size_t(page.size()));
        benchmark::DoNotOptimize(output->root);
        gumbo_destroy_output(&options, output);
    }
    state.counters["peak_MB"] = double(heap.peak) / 1e6;
    state.counters["page_KB"] = double(page.size()) / 1e3;
}

// The parse every link processor starts with.
void processorsParse(benchmark::State& state, const QByteArray& page)
{
    const QList<QByteArray> pages = variants(page);
    qint64 peak = 0;
    int at = 0;
    for (auto _ : state) {
        const quorvel::HtmlDocument document = quorvel::MetadataWeb::parsePage(pages[at++ % pages.size()], kHostileBase);
        peak = std::max(peak, document.peakMemory());
        benchmark::DoNotOptimize(document.root());
    }
    state.counters["peak_MB"] = double(peak) / 1e6;
    state.counters["page_KB"] = double(page.size()) / 1e3;
}

void BM_NestedInline_Processors(benchmark::State& state)
{
    processorsParse(state, nestedPage("i", int(state.range(0))));
}

void BM_NestedInline_GumboAlone(benchmark::State& state)
{
    gumboAlone(state, nestedPage("i", int(state.range(0))));
}

void BM_NestedDiv_Processors(benchmark::State& state)
{
    processorsParse(state, nestedPage("div", int(state.range(0))));
}

void BM_NestedDiv_GumboAlone(benchmark::State& state)
{
    gumboAlone(state, nestedPage("div", int(state.range(0))));
}

// The page snapshot's readers: the parse, the general fields and the preview
// fields (every selector of both in one walk each).
void BM_Meta50k_GeneralAndPreviewReaders(benchmark::State& state)
{
    const QList<QByteArray> pages = variants(metaPage(50000));
    int at = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(quorvel::MetadataWeb::parseGeneral(pages[at++ % pages.size()], kHostileBase).fields.size());
    state.counters["page_KB"] = double(pages[0].size()) / 1e3;
}

void BM_Meta50k_GumboAlone(benchmark::State& state)
{
    gumboAlone(state, metaPage(50000));
}

BENCHMARK(BM_NestedInline_Processors)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedInline_GumboAlone)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedDiv_Processors)->Arg(40000)->Arg(400000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedDiv_GumboAlone)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Meta50k_GeneralAndPreviewReaders)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_Meta50k_GumboAlone)->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace

BENCHMARK_MAIN();
