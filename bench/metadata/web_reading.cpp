// Page text and CSS reading against their floors: gumbo parsing the same
// bytes alone, and one grapheme walk over the same CSS text.
#include "metadata/processors/metadata_web.h"
#include "metadata/processors/typography_css.h"

#include <QTextBoundaryFinder>

#include <benchmark/benchmark.h>
#include <gumbo.h>

namespace {

const QUrl kBenchBase(QStringLiteral("https://example.com/"));

// The loop stops 200 bytes short of 2 MiB (2,097,152). One block is 119 bytes and the closing tags
// 21, so the finished page stays under 2 MiB even with the 8-byte comment that variants() adds.
QByteArray paragraphsPage()
{
    QByteArray page = "<html><body><main>";
    while (page.size() < (2 << 20) - 200)
        page += "<h2>Heading</h2><p>Some words of a paragraph that runs on for a while, with <b>bold</b> and <a href='/x'>links</a>.</p>";
    return page + "</main></body></html>";
}

// Each level opens a ul and an li and closes neither until all are open, so depth 10,000 puts
// 20,000 elements inside one another in only about 230 KB. The cost measured is that of nesting,
// not of bytes.
QByteArray nestedListPage(int depth)
{
    QByteArray page = "<html><body>";
    for (int i = 0; i < depth; ++i)
        page += "<ul><li>item ";
    for (int i = 0; i < depth; ++i)
        page += "</li></ul>";
    return page + "</body></html>";
}

QString largeCss()
{
    QString css;
    int i = 0;
    // size() counts UTF-16 units, so the text takes twice that many bytes in memory. arg() fills
    // both %1 places with the same number, and each rule has a comma inside var() and a semicolon
    // inside a comment.
    while (css.size() < (2 << 20))
        css += QStringLiteral(".c%1 { color: red; font-family: \"Family %1\", var(--f, Georgia), serif; margin: 0 /* note; */ }\n").arg(i++);
    return css;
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

void gumboOnly(benchmark::State& state, const QByteArray& page)
{
    for (auto _ : state) {
        GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.constData(), size_t(page.size()));
        benchmark::DoNotOptimize(output->root);
        // Freeing the tree is part of the timed work. It takes the same options as the parse,
        // because they hold the allocator's functions.
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
}

void BM_PageText2MiB(benchmark::State& state)
{
    const QList<QByteArray> pages = variants(paragraphsPage());
    int at = 0;
    // Taken in turn, page 0 comes round again only after pages 1 to 4 have been read.
    for (auto _ : state)
        benchmark::DoNotOptimize(quorvel::MetadataWeb::extractText(pages[at++ % 5], kBenchBase).text.size());
}

void BM_Gumbo2MiB(benchmark::State& state)
{
    gumboOnly(state, paragraphsPage());
}

void BM_PageTextNestedLists(benchmark::State& state)
{
    const QList<QByteArray> pages = variants(nestedListPage(int(state.range(0))));
    int at = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(quorvel::MetadataWeb::extractText(pages[at++ % 5], kBenchBase).text.size());
}

void BM_GumboNestedLists(benchmark::State& state)
{
    gumboOnly(state, nestedListPage(int(state.range(0))));
}

void BM_CssReading2MiB(benchmark::State& state)
{
    const QString css = largeCss();
    for (auto _ : state)
        benchmark::DoNotOptimize(quorvel::TypographyCSS::parse(css, kBenchBase).size());
}

void BM_GraphemeWalk2MiB(benchmark::State& state)
{
    const QString css = largeCss();
    for (auto _ : state) {
        // The finder starts at position 0 and returns -1 once past the end, so count is the number
        // of graphemes.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, css);
        qsizetype count = 0;
        while (finder.toNextBoundary() != -1)
            ++count;
        benchmark::DoNotOptimize(count);
    }
}

BENCHMARK(BM_PageText2MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gumbo2MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTextNestedLists)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GumboNestedLists)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CssReading2MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphemeWalk2MiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
