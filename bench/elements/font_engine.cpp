// Font parsing and specimen drawing next to the bare libraries they use:
// FreeType opening a face and reading its names, and FreeType + HarfBuzz
// shaping and rasterizing the same specimen into a bitmap.
#include "elements/font_importer.h"
#include "elements/font_renderer.h"
#include "platform/sha256.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb.h>
#include <woff2/decode.h>
#include <woff2/output.h>

#include <string>

namespace quorvel {
namespace {

const QString kBenchSmall = QStringLiteral("/usr/share/fonts/truetype/quicksand/Quicksand-Regular.ttf");
const QString kBenchVariable = QStringLiteral("/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf");
const QString kBenchText = QStringLiteral("Sphinx of black quartz, judge my vow. The five boxing wizards jump quickly.");

QString benchLargestFont()
{
    QString largest;
    qint64 size = 0;
    QDirIterator it(QStringLiteral("/usr/share/fonts"), {QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.size() > size && info.size() <= FontImporter::maxFileBytes) {
            size = info.size();
            largest = info.filePath();
        }
    }
    return largest;
}

QByteArray benchBytes(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

const QString& benchPath(int which)
{
    static const QList<QString> paths{kBenchSmall, kBenchVariable, benchLargestFont()};
    return paths[which];
}

// A file never seen before: its bytes arrive in a new buffer, so the
// parse hashes them (the content address every face and file needs).
void BM_ParseWithImporter(benchmark::State& state)
{
    const QByteArray bytes = benchBytes(benchPath(int(state.range(0))));
    for (auto _ : state) {
        state.PauseTiming();
        const QByteArray fresh(bytes.constData(), bytes.size());
        state.ResumeTiming();
        benchmark::DoNotOptimize(FontImporter::parse(fresh));
    }
    state.SetLabel(QFileInfo(benchPath(int(state.range(0)))).fileName().toStdString());
}
BENCHMARK(BM_ParseWithImporter)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The same buffer again: its digest is known, so this is the parsing alone.
void BM_ParseKnownBytes(benchmark::State& state)
{
    const QByteArray bytes = benchBytes(benchPath(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(FontImporter::parse(bytes));
    state.SetLabel(QFileInfo(benchPath(int(state.range(0)))).fileName().toStdString());
}
BENCHMARK(BM_ParseKnownBytes)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The floor: FreeType opens the face and reads every name record, the OS/2
// table and the axes.
void benchBareFreeTypeParse(benchmark::State& state, bool hash)
{
    const QByteArray bytes = benchBytes(benchPath(int(state.range(0))));
    FT_Library library;
    FT_Init_FreeType(&library);
    for (auto _ : state) {
        if (hash)
            benchmark::DoNotOptimize(sha256Hex(bytes));
        FT_Face face;
        FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.constData()), bytes.size(), 0, &face);
        const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
        for (FT_UInt i = 0; i < count; ++i) {
            FT_SfntName name;
            FT_Get_Sfnt_Name(face, i, &name);
            benchmark::DoNotOptimize(name.string);
        }
        FT_ULong length = 0;
        FT_Load_Sfnt_Table(face, FT_MAKE_TAG('O', 'S', '/', '2'), 0, nullptr, &length);
        FT_MM_Var* master = nullptr;
        if (FT_HAS_MULTIPLE_MASTERS(face) && FT_Get_MM_Var(face, &master) == 0)
            FT_Done_MM_Var(library, master);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    state.SetLabel(QFileInfo(benchPath(int(state.range(0)))).fileName().toStdString());
}

void BM_ParseWithBareFreeType(benchmark::State& state)
{
    benchBareFreeTypeParse(state, false);
}
BENCHMARK(BM_ParseWithBareFreeType)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The floor of a first parse: the same reading plus the one SHA-256 of the
// whole file that its content address requires (OpenSSL, SHA instructions).
void BM_ParseWithBareFreeTypeAndHash(benchmark::State& state)
{
    benchBareFreeTypeParse(state, true);
}
BENCHMARK(BM_ParseWithBareFreeTypeAndHash)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

FontElementData benchInter()
{
    static const FontElementData inter = [] {
        FontElementData data = FontImporter::parse(benchBytes(kBenchVariable));
        data.settings.text = kBenchText;
        return data;
    }();
    return inter;
}

// Cold: every render is a new key (a new weight), so nothing comes from the
// image cache and new outlines are made; the parsed face is shared.
void BM_SpecimenCold(benchmark::State& state)
{
    FontElementData data = benchInter();
    double weight = 100;
    for (auto _ : state) {
        weight = weight >= 900 ? 100.25 : weight + 1.37;
        data.settings.axes.insert(QStringLiteral("wght"), weight);
        const std::optional<FontRenderKey> key = FontRenderKey::make(data, 512, 360, 512 / 360.0);
        benchmark::DoNotOptimize(FontRenderer::render(data, *key, false));
    }
}
BENCHMARK(BM_SpecimenCold)->Unit(benchmark::kMicrosecond);

// After an axis change: a new weight's outlines, shared by the renders that
// follow at that weight.
void BM_SpecimenAxisChangeThenRelayout(benchmark::State& state)
{
    FontElementData data = benchInter();
    int step = 0;
    for (auto _ : state) {
        data.settings.axes.insert(QStringLiteral("wght"), 300 + (step++ % 2) * 400);
        data.settings.text = kBenchText + QString::number(step);
        const std::optional<FontRenderKey> key = FontRenderKey::make(data, 512, 360, 512 / 360.0);
        benchmark::DoNotOptimize(FontRenderer::render(data, *key, false));
    }
}
BENCHMARK(BM_SpecimenAxisChangeThenRelayout)->Unit(benchmark::kMicrosecond);

void BM_SpecimenWarm(benchmark::State& state)
{
    const FontElementData data = benchInter();
    const std::optional<FontRenderKey> key = FontRenderKey::make(data, 512, 360, 512 / 360.0);
    FontRenderer::render(data, *key, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(FontRenderer::render(data, *key, false));
}
BENCHMARK(BM_SpecimenWarm)->Unit(benchmark::kMicrosecond);

// The floor: HarfBuzz shapes the text, FreeType rasterizes each glyph at the
// weight and the coverage is blended into a 512 × 360 bitmap, without line
// breaking or caches.
void BM_SpecimenBareFreeTypeHarfBuzz(benchmark::State& state)
{
    const QByteArray bytes = benchBytes(kBenchVariable);
    FT_Library library;
    FT_Init_FreeType(&library);
    FT_Face face;
    FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.constData()), bytes.size(), 0, &face);
    const double scale = 512 / 360.0;
    FT_Set_Char_Size(face, 0, FT_F26Dot6(48 * scale * 64), 72, 72);
    FT_MM_Var* master = nullptr;
    FT_Get_MM_Var(face, &master);
    std::vector<FT_Fixed> coordinates(master->num_axis);
    const QByteArray utf8 = kBenchText.toUtf8();
    QImage image(512, 360, QImage::Format_ARGB32_Premultiplied);
    double weight = 100;
    for (auto _ : state) {
        weight = weight >= 900 ? 100.25 : weight + 1.37;
        for (FT_UInt i = 0; i < master->num_axis; ++i)
            coordinates[i] = master->axis[i].tag == FT_MAKE_TAG('w', 'g', 'h', 't') ? FT_Fixed(weight * 65536) : master->axis[i].def;
        FT_Set_Var_Design_Coordinates(face, master->num_axis, coordinates.data());
        hb_font_t* font = hb_ft_font_create_referenced(face);
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_add_utf8(buffer, utf8.constData(), int(utf8.size()), 0, -1);
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(font, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
        image.fill(Qt::white);
        double x = 0;
        int y = int(48 * scale);
        for (unsigned i = 0; i < count; ++i) {
            FT_Load_Glyph(face, infos[i].codepoint, FT_LOAD_RENDER | FT_LOAD_NO_HINTING);
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            const int left = int(x) + face->glyph->bitmap_left;
            const int top = y - face->glyph->bitmap_top;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                if (top + int(row) < 0 || top + int(row) >= image.height())
                    continue;
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(top + int(row)));
                for (unsigned column = 0; column < bitmap.width; ++column) {
                    const int px = left + int(column);
                    if (px >= 0 && px < image.width() && bitmap.buffer[row * bitmap.pitch + column])
                        line[px] = qRgb(48, 54, 61);
                }
            }
            x += positions[i].x_advance / 64.0;
            if (x > 500) {
                x = 0;
                y += int(57.6 * scale);
            }
        }
        hb_buffer_destroy(buffer);
        hb_font_destroy(font);
        benchmark::DoNotOptimize(image.bits());
    }
    FT_Done_MM_Var(library, master);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
BENCHMARK(BM_SpecimenBareFreeTypeHarfBuzz)->Unit(benchmark::kMicrosecond);

// ---- A WOFF2 collection of 64 faces ----
//
// 64 faces sharing the tables of the small font, packed by woff2_compress.
// The floor is what the file needs at the least: unpacking it once (the
// woff2 decoder) and, for every face, FreeType opening it from the unpacked
// collection and reading its names, OS/2 table and axes.

QByteArray benchWoff2Collection(int faces)
{
    const QByteArray sfnt = benchBytes(kBenchSmall);
    const quint16 tables = qFromBigEndian<quint16>(sfnt.constData() + 4);
    const qsizetype directory = 12 + 16 * qsizetype(tables);
    const qsizetype header = 12 + 4 * qsizetype(faces);
    const qsizetype base = header + directory * faces;
    QByteArray collection(base, '\0');
    collection.replace(0, 4, "ttcf");
    qToBigEndian<quint32>(0x00010000, collection.data() + 4);
    qToBigEndian<quint32>(quint32(faces), collection.data() + 8);
    for (int face = 0; face < faces; ++face) {
        const qsizetype at = header + directory * face;
        qToBigEndian<quint32>(quint32(at), collection.data() + 12 + 4 * face);
        collection.replace(at, directory, sfnt.left(directory));
        for (int table = 0; table < tables; ++table) {
            char* offset = collection.data() + at + 12 + 16 * table + 8;
            qToBigEndian<quint32>(qFromBigEndian<quint32>(offset) + quint32(base), offset);
        }
    }
    collection += sfnt;
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("c.ttf")));
    file.open(QIODevice::WriteOnly);
    file.write(collection);
    file.close();
    QProcess tool;
    tool.start(QStringLiteral("woff2_compress"), {file.fileName()});
    tool.waitForFinished(120000);
    return benchBytes(folder.filePath(QStringLiteral("c.woff2")));
}

const QByteArray& benchCollection64()
{
    static const QByteArray bytes = benchWoff2Collection(64);
    return bytes;
}

void BM_ParseWoff2Collection64(benchmark::State& state)
{
    const QByteArray& bytes = benchCollection64();
    for (auto _ : state)
        benchmark::DoNotOptimize(FontImporter::parse(bytes));
    state.counters["faces"] = 64;
}
BENCHMARK(BM_ParseWoff2Collection64)->Unit(benchmark::kMillisecond);

void BM_Woff2CollectionFloor64(benchmark::State& state)
{
    const QByteArray& bytes = benchCollection64();
    FT_Library library;
    FT_Init_FreeType(&library);
    for (auto _ : state) {
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
        std::string unpacked(woff2::ComputeWOFF2FinalSize(data, size_t(bytes.size())), '\0');
        woff2::WOFF2MemoryOut out(reinterpret_cast<uint8_t*>(unpacked.data()), unpacked.size());
        woff2::ConvertWOFF2ToTTF(data, size_t(bytes.size()), &out);
        for (int index = 0; index < 64; ++index) {
            FT_Face face;
            FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(unpacked.data()), FT_Long(out.Size()), index, &face);
            const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
            for (FT_UInt i = 0; i < count; ++i) {
                FT_SfntName name;
                FT_Get_Sfnt_Name(face, i, &name);
                benchmark::DoNotOptimize(name.string);
            }
            FT_ULong length = 0;
            FT_Load_Sfnt_Table(face, FT_MAKE_TAG('O', 'S', '/', '2'), 0, nullptr, &length);
            FT_Done_Face(face);
        }
    }
    FT_Done_FreeType(library);
    state.counters["faces"] = 64;
}
BENCHMARK(BM_Woff2CollectionFloor64)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorvel

BENCHMARK_MAIN();
