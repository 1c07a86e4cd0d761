// Palette extraction speed, and quality beside libimagequant.
//
// The sampler runs on three 256 x 256 kinds of image made here; the combined
// quantizer runs alone to 48 colours on 65,536 distinct colours. For
// quality, the mean CIE L*a*b* distance (Delta E 1976) of every pixel to
// the colour that stands for it is reported as the counter "meanLabError",
// for our quantizer and for libimagequant on the same pixels and colour
// count; the end of the run prints the time and error ratios.

#include "colour/quantize/color_utils.h"
#include "colour/quantize/metadata_palette_sampler.h"
#include "colour/quantize/quantizer_celebi.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>
#include <libimagequant.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace quorvel;

namespace {

// Every quality set must hold exactly kSide x kSide pixels, because BM_ImagequantQuantizer passes
// kSide as both width and height. distinctColors() has a fixed 65,536 entries, and flatImage()
// draws at fixed coordinates, so changing this value alone breaks both.
constexpr int kSide = 256;
constexpr int kColors = 48;

// Needed before qRgb, which keeps only the low eight bits of a channel: 260 would wrap round to 4
// instead of staying at full brightness.
int clampByte(int v)
{
    return std::min(255, std::max(0, v));
}

// Smooth gradients with grain and a bright disc, like a photograph.
QImage photoImage()
{
    // A new generator with a fixed seed makes each call return the same picture, so the sampler,
    // the translucent variant and the quality set share one photograph.
    std::mt19937 random(11);
    std::normal_distribution<double> grain(0.0, 6.0);
    QImage image(kSide, kSide, QImage::Format_ARGB32);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const double dx = x - 170.0;
            const double dy = y - 80.0;
            // Falls from 1 at the centre (170, 80) to 0 at a distance of 60 pixels. At (200, 80)
            // it is 0.5, which adds 80 to red and 60 to green.
            const double sun = std::max(0.0, 1.0 - std::sqrt(dx * dx + dy * dy) / 60.0);
            const int r = clampByte(int(30 + 0.6 * x + 160 * sun + grain(random)));
            const int g = clampByte(int(60 + 0.5 * y + 120 * sun + grain(random)));
            const int b = clampByte(int(200 - 0.55 * y + 0.2 * x + grain(random)));
            image.setPixel(x, y, qRgb(r, g, b));
        }
    }
    return image;
}

// Six flat colours in hard-edged shapes, like a vector illustration.
QImage flatImage()
{
    QImage image(kSide, kSide, QImage::Format_ARGB32);
    image.fill(QColor(0xF4, 0xEC, 0xD8));
    QPainter painter(&image);
    // Smoothed edges would blend neighbouring colours, and an outline pen would add its own, so
    // both are off to hold the image to the background and five shape colours.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1E, 0x3A, 0x8A));
    painter.drawRect(0, 160, 256, 96);
    painter.setBrush(QColor(0xE7, 0x6F, 0x51));
    painter.drawEllipse(QPoint(180, 70), 45, 45);
    painter.setBrush(QColor(0x2A, 0x9D, 0x8F));
    painter.drawPolygon(QPolygon({QPoint(10, 160), QPoint(90, 40), QPoint(170, 160)}));
    painter.setBrush(QColor(0x26, 0x46, 0x53));
    painter.drawRect(30, 190, 60, 40);
    painter.setBrush(QColor(0xE9, 0xC4, 0x6A));
    painter.drawRect(150, 200, 80, 20);
    return image;
}

// The photograph faded towards transparent edges.
QImage translucentImage()
{
    QImage image = photoImage();
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const double dx = (x - 127.5) / 128.0;
            const double dy = (y - 127.5) / 128.0;
            // Opacity falls with the distance from the centre: (191, 127) gets 128, while the
            // corners lie beyond a distance of 1, go negative and are clamped to 0. The colour
            // channels keep their values even where alpha is 0.
            const int alpha = clampByte(int(255 * (1.0 - std::sqrt(dx * dx + dy * dy))));
            const QRgb pixel = image.pixel(x, y);
            image.setPixel(x, y, qRgba(qRed(pixel), qGreen(pixel), qBlue(pixel), alpha));
        }
    }
    return image;
}

// 65,536 distinct opaque colours: every red and green pair once, blue
// varying with both.
std::vector<Argb> distinctColors()
{
    // The red and green pair alone makes each colour unique, so blue may wrap freely: r = 200 and
    // g = 100 give 1,100, which the mask reduces to 76.
    std::vector<Argb> pixels;
    pixels.reserve(65536);
    for (int g = 0; g < 256; ++g)
        for (int r = 0; r < 256; ++r)
            pixels.push_back(ColorUtils::argbFromRgb(r, g, (r * 3 + g * 5) & 0xFF));
    return pixels;
}

// Pixels come out row by row, the order in which libimagequant reads them back with a width and
// height. Alpha is forced to 255 so that both quantizers work on opaque colours.
std::vector<Argb> opaquePixels(const QImage& image)
{
    std::vector<Argb> pixels;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            pixels.push_back(0xFF000000u | (argb.pixel(x, y) & 0xFFFFFFu));
    return pixels;
}

double labDistance(Argb a, Argb b)
{
    const Vec3 x = ColorUtils::labFromArgb(a);
    const Vec3 y = ColorUtils::labFromArgb(b);
    return std::sqrt((x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]) + (x[2] - y[2]) * (x[2] - y[2]));
}

// Both vectors are matched by index and must have the same length; an empty input would divide
// zero by zero. The cache saves the Lab conversions for repeated pairs, which helps greatly on the
// flat image and not at all on the distinct colours, where no pair occurs twice.
double meanError(const std::vector<Argb>& pixels, const std::vector<Argb>& mapped)
{
    std::map<std::pair<Argb, Argb>, double> cache;
    double total = 0.0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const auto key = std::make_pair(pixels[i], mapped[i]);
        auto found = cache.find(key);
        if (found == cache.end())
            found = cache.emplace(key, labDistance(pixels[i], mapped[i])).first;
        total += found->second;
    }
    return total / double(pixels.size());
}

// Quantizes, then looks up the cluster colour of each pixel. The lookup is part of the timed work,
// to match the remapping step in imagequantMapped.
std::vector<Argb> celebiMapped(const std::vector<Argb>& pixels)
{
    QuantizerCelebi quantizer;
    const QuantizerResult result = quantizer.quantize(pixels, kColors, true);
    std::vector<Argb> mapped;
    mapped.reserve(pixels.size());
    for (const Argb pixel : pixels)
        mapped.push_back(result.inputPixelToClusterPixel().at(pixel));
    return mapped;
}

// libimagequant without dithering, so each pixel gets its nearest palette
// entry; the remap belongs to the work, as our map does.
std::vector<Argb> imagequantMapped(const std::vector<Argb>& pixels, int width, int height, int speed)
{
    std::vector<unsigned char> rgba(pixels.size() * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
        rgba[i * 4 + 0] = static_cast<unsigned char>(ColorUtils::redFromArgb(pixels[i]));
        rgba[i * 4 + 1] = static_cast<unsigned char>(ColorUtils::greenFromArgb(pixels[i]));
        rgba[i * 4 + 2] = static_cast<unsigned char>(ColorUtils::blueFromArgb(pixels[i]));
        rgba[i * 4 + 3] = 255;
    }
    liq_attr* attr = liq_attr_create();
    liq_set_max_colors(attr, kColors);
    liq_set_speed(attr, speed);
    // libimagequant reads the caller's buffer without taking ownership, so rgba has to outlive the
    // image. The final 0 selects the library's default gamma.
    liq_image* image = liq_image_create_rgba(attr, rgba.data(), width, height, 0);
    liq_result* result = nullptr;
    // If quantization fails, every pixel stays opaque black, and that mapping goes into the
    // reported error.
    std::vector<Argb> mapped(pixels.size(), 0xFF000000u);
    if (liq_image_quantize(image, attr, &result) == LIQ_OK) {
        liq_set_dithering_level(result, 0.0f);
        std::vector<unsigned char> indices(pixels.size());
        liq_write_remapped_image(result, image, indices.data(), indices.size());
        // Fetched after the remap because remapping can still refine the palette. The pointer
        // belongs to the result, so the entries are copied out before liq_result_destroy.
        const liq_palette* palette = liq_get_palette(result);
        for (size_t i = 0; i < pixels.size(); ++i) {
            const liq_color& c = palette->entries[indices[i]];
            mapped[i] = ColorUtils::argbFromRgb(c.r, c.g, c.b);
        }
        liq_result_destroy(result);
    }
    liq_image_destroy(image);
    liq_attr_destroy(attr);
    return mapped;
}

// The images are built together on the first call, which the benchmark makes before its timed
// loop. The index is unchecked and must be 0 to 2.
const QImage& imageOfKind(int kind)
{
    static const QImage images[] = {photoImage(), flatImage(), translucentImage()};
    return images[kind];
}

void BM_Sampler(benchmark::State& state)
{
    const QImage& image = imageOfKind(static_cast<int>(state.range(0)));
    size_t colors = 0;
    for (auto _ : state) {
        const MetadataOutput output = MetadataPaletteSampler::extract(image);
        colors = output.colors.size();
        benchmark::DoNotOptimize(colors);
    }
    state.counters["colors"] = double(colors);
}
BENCHMARK(BM_Sampler)->Arg(0)->ArgName("photo")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sampler)->Arg(1)->ArgName("flat6")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sampler)->Arg(2)->ArgName("translucent")->Unit(benchmark::kMillisecond);

// The order here differs from imageOfKind: the photograph is 1, not 0. The registrations below and
// RatioReporter::index() depend on this order, so change all three together.
const std::vector<Argb>& qualityPixels(int kind)
{
    static const std::vector<Argb> sets[] = {distinctColors(), opaquePixels(photoImage()), opaquePixels(flatImage())};
    return sets[kind];
}

void BM_CelebiQuantizer(benchmark::State& state)
{
    const std::vector<Argb>& pixels = qualityPixels(static_cast<int>(state.range(0)));
    std::vector<Argb> mapped;
    for (auto _ : state) {
        mapped = celebiMapped(pixels);
        benchmark::DoNotOptimize(mapped.data());
    }
    // Computed after the loop from the last iteration's mapping, so the costly Lab comparison
    // stays out of the time.
    state.counters["meanLabError"] = meanError(pixels, mapped);
}

// range(1) is libimagequant's speed setting: 4 is its default, 10 its fastest.
void BM_ImagequantQuantizer(benchmark::State& state)
{
    const std::vector<Argb>& pixels = qualityPixels(static_cast<int>(state.range(0)));
    std::vector<Argb> mapped;
    for (auto _ : state) {
        mapped = imagequantMapped(pixels, kSide, kSide, static_cast<int>(state.range(1)));
        benchmark::DoNotOptimize(mapped.data());
    }
    state.counters["meanLabError"] = meanError(pixels, mapped);
}

// The argument names become part of the run names, such as "BM_CelebiQuantizer/photo:1" and
// "BM_ImagequantQuantizer/photo:1/speed:4". printRatios() rebuilds these strings, so a name
// changed only here makes its ratio line vanish without an error.
BENCHMARK(BM_CelebiQuantizer)->Arg(0)->ArgName("distinct65536")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImagequantQuantizer)->Args({0, 4})->ArgNames({"distinct65536", "speed"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImagequantQuantizer)->Args({0, 10})->ArgNames({"distinct65536", "speed"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CelebiQuantizer)->Arg(1)->ArgName("photo")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImagequantQuantizer)->Args({1, 4})->ArgNames({"photo", "speed"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImagequantQuantizer)->Args({1, 10})->ArgNames({"photo", "speed"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CelebiQuantizer)->Arg(2)->ArgName("flat6")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImagequantQuantizer)->Args({2, 4})->ArgNames({"flat6", "speed"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImagequantQuantizer)->Args({2, 10})->ArgNames({"flat6", "speed"})->Unit(benchmark::kMillisecond);

// Keeps each run's time and error so the ratios can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // With repetitions the median stands for the run; without, the one run.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && run.run_type != Run::RT_Iteration)
                continue;
            // The run name carries no aggregate suffix, so a median shares the key of its
            // repetitions. The library reports aggregates after the single runs, so the median is
            // what remains.
            Entry& entry = entries_[run.run_name.str()];
            // Adjusted times are per iteration in the unit of the benchmark. The ratios hold only
            // while both quantizers are registered with the same unit.
            entry.time = run.GetAdjustedRealTime();
            entry.cpu = run.GetAdjustedCPUTime();
            const auto error = run.counters.find("meanLabError");
            if (error != run.counters.end())
                entry.error = error->second.value;
        }
        // The base class still prints the usual table; without this call the console would show
        // only the ratios.
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const
    {
        for (const char* set : {"distinct65536", "photo", "flat6"}) {
            const std::string suffix = std::string(set) + ":" + std::to_string(index(set));
            const auto ours = entries_.find("BM_CelebiQuantizer/" + suffix);
            for (const int speed : {4, 10}) {
                const auto theirs = entries_.find("BM_ImagequantQuantizer/" + suffix + "/speed:" + std::to_string(speed));
                // A benchmark left out by a command-line filter has no entry, so its pair is
                // skipped.
                if (ours == entries_.end() || theirs == entries_.end())
                    continue;
                const Entry& a = ours->second;
                const Entry& b = theirs->second;
                std::printf("%-14s vs libimagequant speed %2d: time ratio (ours / theirs) %.3f wall, %.3f CPU; ", set, speed,
                    a.time / b.time, a.cpu / b.cpu);
                // An error of zero is possible when the image has fewer colours than the palette,
                // as the flat one does with 6 against 48; the ratio would then divide by zero.
                if (b.error > 0.0)
                    std::printf("error ratio %.3f (mean dE %.3f vs %.3f)\n", a.error / b.error, a.error, b.error);
                else
                    std::printf("mean dE %.3f vs %.3f\n", a.error, b.error);
            }
        }
    }

private:
    // Position of the set in qualityPixels(); a name other than the first two yields 2, so a new
    // set needs its own case.
    static int index(const std::string& set) { return set == "distinct65536" ? 0 : set == "photo" ? 1 : 2; }
    struct Entry {
        double time = 0.0;
        double cpu = 0.0;
        double error = 0.0;
    };
    std::map<std::string, Entry> entries_;
};

} // namespace

// A custom main is needed to keep hold of the reporter and print the ratios once all the runs are
// done. Initialize takes out the flags it knows, and any argument left over ends the program
// before a benchmark starts.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
