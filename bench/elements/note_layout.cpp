// Note measuring against one bare QTextLayout of the same text with the
// same font (the floor: any measure lays the text out at least once), and
// one frame of a corner drag on a 2 KiB note (22 measurements).
#include "elements/note_font.h"
#include "elements/note_text_layout.h"

#include <QRawFont>
#include <QString>
#include <QTextLayout>
#include <QTextOption>

#include <benchmark/benchmark.h>

using namespace quorvel;

namespace {

QString noteBenchText(int variant)
{
    switch (variant) {
    case 0: return QStringLiteral("A one-line note");
    case 1: {
        QStringList lines;
        for (int i = 0; i < 20; ++i)
            lines.append(QStringLiteral("Line %1 of a note with a few words").arg(i + 1));
        return lines.join(QLatin1Char('\n'));
    }
    default: {
        QString text;
        // Sizes count UTF-16 units. The sentence has 63, so 1041 copies give 65583 and the cut
        // below drops the last 47, leaving exactly 65536.
        while (text.size() < 64 * 1024)
            text += QStringLiteral("Reference notes grow long when a board collects a whole brief. ");
        return text.left(64 * 1024);
    }
    }
}

// The names follow the cases of noteBenchText and must change with them.
const char* noteBenchName(int variant)
{
    return variant == 0 ? "one line" : variant == 1 ? "20 lines" : "64 KiB";
}

void BM_NoteTextLayoutSize(benchmark::State& state)
{
    const QString text = noteBenchText(int(state.range(0)));
    NoteStyle style;
    style.wrapWidth = 320;
    for (auto _ : state)
        benchmark::DoNotOptimize(NoteTextLayout::size(text, style));
    state.SetLabel(noteBenchName(int(state.range(0))));
}

void BM_BareQTextLayout(benchmark::State& state)
{
    // The text and font are prepared outside the loop, so the floor holds only the layout work.
    const QString text = NoteFont::layoutText(noteBenchText(int(state.range(0))));
    const QRawFont font = NoteFont::rawFont(24);
    for (auto _ : state) {
        // A new layout each round, so that no earlier line breaking is reused.
        QTextLayout layout(text);
        layout.setRawFont(font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        int lines = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width, 292 here, decides how much text this line takes and so where the next
            // createLine begins; it must be set before that call. An invalid line means that the
            // text is used up.
            line.setLineWidth(320 - 28);
            ++lines;
        }
        layout.endLayout();
        benchmark::DoNotOptimize(lines);
    }
    state.SetLabel(noteBenchName(int(state.range(0))));
}

// What one frame of a corner drag asks of the layout.
void BM_NoteCornerDragFrame(benchmark::State& state)
{
    QString text;
    while (text.size() < 2048)
        text += QStringLiteral("A note resized by its corner keeps re-fitting its text. ");
    text = text.left(2048);
    NoteStyle style;
    double width = 300;
    for (auto _ : state) {
        // The width runs 307, 314 and so on up to 601, then starts again at 300, so neighbouring
        // frames never ask for the same size. The style passed in stays the default one; no frame
        // builds on the result of the last.
        width = width > 600 ? 300 : width + 7;
        benchmark::DoNotOptimize(NoteTextLayout::styleForResizing(text, style, QSizeF(width, width * 0.8)));
    }
    // This label is fixed text: nothing here counts the measurements, so it has to be kept in step
    // by hand.
    state.SetLabel("2 KiB note, 22 measurements");
}

} // namespace

// DenseRange includes both ends, giving variants 0, 1 and 2.
BENCHMARK(BM_NoteTextLayoutSize)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareQTextLayout)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoteCornerDragFrame)->Unit(benchmark::kMillisecond);
