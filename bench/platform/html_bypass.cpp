// Pages that put markup a plain scan reads otherwise than the HTML parser
// (an abruptly closed comment, noscript, raw-text names inside SVG or
// MathML...) before deeply nested div elements, read as every page reader
// reads them, beside gumbo parsing the same bytes alone (error list off, as
// in the readers). gumbo alone needs minutes for 400,000 nested elements,
// so it runs on 40,000; the readers run on both sizes.
#include "platform/html/html_document.h"

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <array>

namespace {

const QUrl kBase(QStringLiteral("https://example.com/"));

constexpr std::array<const char*, 10> kPrefixes = {
    "<!-->",
    "<!--->",
    "<!-- a --!>",
    "<noscript>",
    "<svg><title>",
    "<svg><style>",
    "<svg><script>",
    "<math><style>",
    "<svg><plaintext>",
    "<math><mi><svg><iframe>",
};

QByteArray bypassPage(size_t prefix, int depth)
{
    return "<!doctype html><html><head><title>Deep page</title></head><body>" + QByteArray(kPrefixes[prefix])
        + QByteArray("<div>").repeated(depth) + "deep text";
}

// The reader's parse (nesting bound, limits) of pages that differ only in a
// trailing comment: the last pages parsed are kept, and each iteration must
// parse afresh.
void BM_BypassPage_Readers(benchmark::State& state)
{
    const size_t prefix = size_t(state.range(0));
    QList<QByteArray> pages;
    for (int i = 0; i < 5; ++i)
        pages.append(bypassPage(prefix, int(state.range(1))) + "<!--" + QByteArray::number(i) + "-->");
    qint64 peak = 0;
    int at = 0;
    for (auto _ : state) {
        const quorvel::HtmlDocument document = quorvel::HtmlDocument::parse(pages[at++ % pages.size()], kBase);
        peak = std::max(peak, document.peakMemory());
        benchmark::DoNotOptimize(document.title());
    }
    state.SetLabel(kPrefixes[prefix]);
    state.counters["peak_MB"] = double(peak) / 1e6;
    state.counters["page_KB"] = double(pages[0].size()) / 1e3;
}

void BM_BypassPage_GumboAlone(benchmark::State& state)
{
    const size_t prefix = size_t(state.range(0));
    const QByteArray page = bypassPage(prefix, int(state.range(1)));
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    for (auto _ : state) {
        GumboOutput* output = gumbo_parse_with_options(&options, page.constData(), size_t(page.size()));
        benchmark::DoNotOptimize(output->root);
        gumbo_destroy_output(&options, output);
    }
    state.SetLabel(kPrefixes[prefix]);
    state.counters["page_KB"] = double(page.size()) / 1e3;
}

void eachPrefix(benchmark::internal::Benchmark* benchmark, int depth)
{
    for (size_t prefix = 0; prefix < kPrefixes.size(); ++prefix)
        benchmark->Args({ int64_t(prefix), depth });
}

BENCHMARK(BM_BypassPage_Readers)->Apply([](auto* b) { eachPrefix(b, 40000); })->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BypassPage_GumboAlone)->Apply([](auto* b) { eachPrefix(b, 40000); })->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BypassPage_Readers)->Apply([](auto* b) { eachPrefix(b, 400000); })->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
