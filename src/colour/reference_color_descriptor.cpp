/*
 * Turns weighted colour samples into a descriptor of an image or palette, compares two descriptors
 * and converts them to and from JSON. Building goes through the samples once and fills colour
 * family shares, the same per region, a smoothed histogram and bins from which a short signature
 * of weighted points is chosen. A palette takes the same path and is then scaled to the area it
 * covers. Comparison is either a quick product over histogram and families or a transport problem
 * between signatures. Decoding accepts wrong lengths and ranges, so a decoded descriptor has to
 * pass valid() before its numbers are relied on.
 */
#include "colour/reference_color_descriptor.h"

#include "colour/output/metadata_json.h"
#include "platform/stored_json.h"
#include "colour/reference_color_metric.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <unordered_map>

namespace quorvel {

namespace {

using Metric = ReferenceColorMetric;

double clampTo(double value, double low, double high)
{
    return std::min(std::max(value, low), high);
}

// True for empty text as well, so callers test the length too.
bool isHexDigits(QStringView text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool digit = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!digit)
            return false;
    }
    return true;
}

// The names are lower-case and compared exactly; text has to be lower-cased before it is looked up
// here.
const QStringList& readableColorNames()
{
    static const QStringList colorNames = {
        QStringLiteral("red"), QStringLiteral("blue"), QStringLiteral("green"), QStringLiteral("white"),
        QStringLiteral("black"), QStringLiteral("orange"), QStringLiteral("pink"), QStringLiteral("purple"),
        QStringLiteral("yellow"), QStringLiteral("gray"), QStringLiteral("grey"), QStringLiteral("brown"),
    };
    return colorNames;
}

// The reading below for any text: Unicode white space and lower-casing,
// under which some characters beyond ASCII read as ASCII letters (the
// Kelvin sign lower-cases to "k").
bool searchIndexReadsAnyColor(QStringView text)
{
    QString value = text.trimmed().toString();
    value.remove(QLatin1Char('#'));
    if (readableColorNames().contains(value.toLower()))
        return true;
    return (value.size() == 3 || value.size() == 6) && isHexDigits(value);
}

// Tab to carriage return is the whole run 9 to 13, so for ASCII text this strips the same
// characters as trimmed() does on the other path.
bool isAsciiSpace(char16_t u)
{
    return u == u' ' || (u >= u'\t' && u <= u'\r');
}

// Whether the search index's colour reader understands the text: trimmed,
// every "#" removed, one of its twelve colour names, or 3 or 6 hexadecimal
// digits. Signature points and palette colours must be readable by it.
// Every point of every descriptor is checked, and colour texts are ASCII
// but for a foreign one: those are read in place, without a copy.
bool searchIndexReadsColor(QStringView text)
{
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii)
        return searchIndexReadsAnyColor(text);
    qsizetype first = 0;
    qsizetype end = text.size();
    while (first < end && isAsciiSpace(text[first].unicode()))
        ++first;
    while (end > first && isAsciiSpace(text[end - 1].unicode()))
        --end;
    // No colour name nor hexadecimal form is longer than six characters.
    char16_t units[6];
    qsizetype count = 0;
    for (qsizetype i = first; i < end; ++i) {
        char16_t u = text[i].unicode();
        if (u == u'#')
            continue;
        // Checked after "#" has been skipped, so only characters that count fill the buffer:
        // "#F0F0F0" fits, while a seventh other character ends the reading before it could be
        // written past the end.
        if (count == 6)
            return false;
        if (u >= u'A' && u <= u'Z')
            u = char16_t(u - u'A' + u'a');
        units[count++] = u;
    }
    const QStringView value(units, count);
    if (readableColorNames().contains(value))
        return true;
    return (count == 3 || count == 6) && isHexDigits(value);
}

// The margin above 1 admits shares whose rounded sum lands slightly too high. NaN and infinities
// fail the first test.
bool unitValue(double value)
{
    return std::isfinite(value) && value >= 0.0 && value <= 1.000001;
}

bool unitValues(std::span<const double> values)
{
    return std::all_of(values.begin(), values.end(), unitValue);
}

// What build needs of one parsed colour; the same colour text often comes
// once per region, so it is worked out once per call.
struct ParsedColor {
    std::array<double, 3> oklab;
    Metric::Families membership;
};

// One cell of the fine colour grid in build: the text and transformed coordinates of the first
// sample that fell into it, and the summed share of all of them.
struct Bin {
    QString hex;
    std::array<double, 3> z;
    double weight;
};

QJsonArray doubles(std::span<const double> values)
{
    return metadata_json::numberArray(values);
}

// The numbers of a stored array into a row of fixed length, as far as they
// go; a length other than the row's sets `malformed`.
template <size_t N>
std::array<double, N> fixedRow(const std::vector<double>& values, bool& malformed)
{
    // Entries that the stored array lacks stay 0 and surplus ones are dropped. The flag is only
    // ever raised, so one flag can collect the outcome of many rows.
    std::array<double, N> row{};
    std::copy_n(values.begin(), std::min(values.size(), N), row.begin());
    if (values.size() != N)
        malformed = true;
    return row;
}

} // namespace

QJsonObject ReferenceColorDescriptor::Point::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("hex"), hex.toString());
    object.insert(QStringLiteral("z"), doubles(z));
    object.insert(QStringLiteral("weight"), jsonNumber(weight));
    return object;
}

// A z of the wrong length does not stop the decoding; it raises the flag, which makes valid()
// refuse the whole descriptor.
ReferenceColorDescriptor::Point ReferenceColorDescriptor::Point::fromJson(const QJsonObject& object, bool& malformed)
{
    Point point;
    point.hex = requireString(object, QStringLiteral("hex"));
    point.z = fixedRow<3>(metadata_json::requireNumberArray(object, QStringLiteral("z")), malformed);
    point.weight = requireNumber(object, QStringLiteral("weight"));
    return point;
}

// The gate for both built and decoded descriptors. Families and histogram need their exact length,
// while regions and signature may be shorter, even empty. Region rows have a fixed length in
// memory, so a wrong stored length shows only through the malformed flag.
bool ReferenceColorDescriptor::valid() const
{
    if (version != 1 || malformed)
        return false;
    if (families.size() != static_cast<size_t>(Metric::kFamilyCount) || histogram.size() != kHistogramSize)
        return false;
    if (regions.size() > static_cast<size_t>(kRegionCount))
        return false;
    for (const RegionRow& row : regions) {
        if (!unitValues(row))
            return false;
    }
    if (!unitValues(families) || !unitValues(histogram))
        return false;
    if (signature.size() > static_cast<size_t>(kSignatureLimit))
        return false;
    for (const Point& point : signature) {
        // The transformed coordinates have no fixed range here; they only must be finite for the
        // distances in similarity.
        if (!std::all_of(point.z.begin(), point.z.end(), [](double v) { return std::isfinite(v); }))
            return false;
        if (!std::isfinite(point.weight) || point.weight < 0.0 || point.weight > 1.0)
            return false;
        if (!searchIndexReadsColor(point.hex.view()))
            return false;
    }
    if (exactColors) {
        if (exactColors->size() > kExactColorLimit)
            return false;
        for (const MetadataColor& color : *exactColors) {
            // Exact colours must convert to Oklab; the search index's reading is not asked for
            // here, unlike for signature points.
            if (!Metric::oklab(color.hex))
                return false;
            if (!std::isfinite(color.coverage) || color.coverage < 0.0 || color.coverage > 1.0)
                return false;
        }
    }
    return true;
}

// Works in one pass over the samples, then averages the regions and condenses the bins into the
// signature. Returns nothing for an empty list, for a total weight that is not above 0 (NaN
// included), or when the outcome fails valid().
std::optional<ReferenceColorDescriptor> ReferenceColorDescriptor::build(const std::vector<Sample>& samples,
    const QString& provenance)
{
    double total = 0.0;
    for (const Sample& sample : samples)
        total += sample.weight;
    if (samples.empty() || !(total > 0.0))
        return std::nullopt;

    ReferenceColorDescriptor descriptor;
    descriptor.provenance = provenance;
    descriptor.families.assign(Metric::kFamilyCount, 0.0);
    descriptor.regions.assign(kRegionCount, RegionRow{});
    descriptor.histogram.assign(kHistogramSize, 0.0);
    std::vector<double> regionWeights(kRegionCount, 0.0);

    // Bins stand in order of first appearance and binIndex maps a grid key to a place in them. The
    // sorting further down makes those places stale, so the index must not be used after it.
    std::vector<Bin> bins;
    std::unordered_map<int, size_t> binIndex;
    std::unordered_map<QString, std::optional<ParsedColor>> parsed;

    for (const Sample& sample : samples) {
        auto found = parsed.find(sample.hex);
        if (found == parsed.end()) {
            // Unreadable texts are remembered too, as an empty value, so they are not parsed
            // again.
            std::optional<ParsedColor> color;
            if (const auto lab = Metric::oklab(sample.hex))
                color = ParsedColor{*lab, Metric::membership(*lab)};
            found = parsed.emplace(sample.hex, color).first;
        }
        if (!found->second)
            continue; // unreadable: its weight stays in the total
        const auto& [lab, membership] = *found->second;
        const double L = lab[0];
        const double a = lab[1];
        const double b = lab[2];
        const double w = sample.weight;
        // The share e refers to the total of all samples, readable or not: with a quarter of the
        // weight unreadable, the histogram adds up to 0.75. The regions use the raw weight w
        // instead and are divided by their own readable weight later.
        const double e = w / total;

        for (int i = 0; i < Metric::kFamilyCount; ++i)
            descriptor.families[static_cast<size_t>(i)] += e * membership[static_cast<size_t>(i)];

        // A region number outside the range counts towards the nearest valid one instead of
        // writing past the rows.
        const size_t region = static_cast<size_t>(std::clamp(sample.region, 0, kRegionCount - 1));
        auto& row = descriptor.regions[region];
        for (int i = 0; i < Metric::kFamilyCount; ++i)
            row[static_cast<size_t>(i)] += w * membership[static_cast<size_t>(i)];
        regionWeights[region] += w;

        const double u[3] = {
            clampTo(3.0 * L, 0.0, 3.0),
            clampTo((a + 0.4) / 0.8 * 3.0, 0.0, 3.0),
            clampTo((b + 0.4) / 0.8 * 3.0, 0.0, 3.0),
        };
        int n[3];
        double t[3];
        for (int axis = 0; axis < 3; ++axis) {
            n[axis] = std::min(static_cast<int>(std::floor(u[axis])), 2);
            t[axis] = u[axis] - n[axis];
        }
        for (int dl = 0; dl < 2; ++dl) {
            const double fl = dl ? t[0] : 1.0 - t[0];
            for (int da = 0; da < 2; ++da) {
                const double fa = da ? t[1] : 1.0 - t[1];
                for (int db = 0; db < 2; ++db) {
                    const double fb = db ? t[2] : 1.0 - t[2];
                    const int cell = 16 * (n[0] + dl) + 4 * (n[1] + da) + (n[2] + db);
                    descriptor.histogram[static_cast<size_t>(cell)] += e * (fl * fa * fb);
                }
            }
        }

        // A second, finer grid without smoothing groups similar colours for the signature. Both
        // chroma cells stay within 0 to 11, so keys cannot collide: L = 0.5 with a = b = 0 gives
        // band 3 and cells 6 and 6, key 3 * 144 + 6 * 12 + 6 = 510.
        const int lightBand = static_cast<int>(std::trunc(7.0 * L));
        const int aCell = static_cast<int>(std::trunc(clampTo((a + 0.4) / 0.8 * 12.0, 0.0, 11.0)));
        const int bCell = static_cast<int>(std::trunc(clampTo((b + 0.4) / 0.8 * 12.0, 0.0, 11.0)));
        const int key = lightBand * 144 + aCell * 12 + bCell;
        const auto [slot, inserted] = binIndex.try_emplace(key, bins.size());
        if (inserted) {
            // The first sample fixes the bin's colour and position; later ones add only weight.
            // The order of the samples can therefore change which colour stands for a bin.
            bins.push_back(Bin{sample.hex, Metric::transform(lab), e});
        } else {
            bins[slot->second].weight += e;
        }
    }

    for (size_t region = 0; region < static_cast<size_t>(kRegionCount); ++region) {
        // A region without readable samples keeps its row of zeros instead of dividing by zero.
        if (regionWeights[region] > 0.0) {
            for (double& value : descriptor.regions[region])
                value /= regionWeights[region];
        }
    }

    // Heaviest bins first, as only the leading ones become points. Equal weights are ordered by
    // text, so the choice does not hang on which bin was met first.
    std::stable_sort(bins.begin(), bins.end(), [](const Bin& x, const Bin& y) {
        if (x.weight != y.weight)
            return x.weight > y.weight;
        return x.hex < y.hex;
    });
    const size_t kept = std::min(bins.size(), static_cast<size_t>(kSignatureLimit));
    for (size_t i = 0; i < kept; ++i)
        descriptor.signature.push_back(Point{bins[i].hex, bins[i].z, bins[i].weight});
    // Bins beyond the limit hand their weight to the nearest kept point, so no weight is lost. The
    // kept point's colour and position do not move.
    for (size_t i = kept; i < bins.size(); ++i) {
        size_t nearest = 0;
        double nearestDistance = std::numeric_limits<double>::infinity();
        for (size_t p = 0; p < kept; ++p) {
            const double d = Metric::squared(bins[i].z, descriptor.signature[p].z);
            if (d < nearestDistance) {
                nearestDistance = d;
                nearest = p;
            }
        }
        descriptor.signature[nearest].weight += bins[i].weight;
    }
    // The normalised weights of one point add up to at most 1 only up to
    // rounding (a flat image spreads one colour over nine regions); a point
    // a hair above 1 would make the descriptor invalid and so lose it.
    for (Point& point : descriptor.signature)
        point.weight = std::min(point.weight, 1.0);

    // The loop above accepts whatever Metric::oklab can read, while signature points must also be
    // readable by the search index; a kept colour that is not is caught here.
    if (!descriptor.valid())
        return std::nullopt;
    return descriptor;
}

// Builds from the colours that have a positive coverage and a readable text, all placed in region
// 0. Without any such colour build gets an empty list and nothing is returned.
std::optional<ReferenceColorDescriptor> ReferenceColorDescriptor::palette(const QList<MetadataColor>& colors,
    const QString& provenance)
{
    std::vector<Sample> samples;
    double covered = 0.0;
    for (const MetadataColor& color : colors) {
        if (!std::isfinite(color.coverage) || !(color.coverage > 0.0) || !searchIndexReadsColor(color.hex))
            continue;
        samples.push_back(Sample{color.hex, color.coverage, 0});
        covered += color.coverage;
    }
    std::optional<ReferenceColorDescriptor> descriptor = build(samples, provenance);
    if (!descriptor)
        return std::nullopt;
    // The weights from build are relative to the covered part, and this turns them back into
    // shares of the whole. Coverages 0.3 and 0.2 in separate bins come back as 0.6 and 0.4, and
    // times 0.5 they are 0.3 and 0.2 again. Region rows are averages and stay unscaled.
    const double share = std::min(covered, 1.0);
    for (double& value : descriptor->families)
        value *= share;
    for (double& value : descriptor->histogram)
        value *= share;
    for (Point& point : descriptor->signature)
        point.weight *= share;
    // Keeps the full list as given, including colours skipped above.
    descriptor->exactColors = colors;
    return descriptor;
}

// Earth mover's distance between the signatures, found as a minimum-cost flow of one unit: each
// round looks for the cheapest remaining path and sends as much as fits. Both sides are scaled to
// a sum of 1 first, so only proportions count, not covered area. The cost then becomes a score
// from 1 for equal signatures towards 0.
double ReferenceColorDescriptor::similarity(const ReferenceColorDescriptor& first,
    const ReferenceColorDescriptor& second)
{
    const auto& one = first.signature;
    const auto& two = second.signature;
    if (one.empty() || two.empty())
        return 0.0;
    double sumOne = 0.0;
    double sumTwo = 0.0;
    for (const Point& point : one)
        sumOne += point.weight;
    for (const Point& point : two)
        sumTwo += point.weight;
    // Without weight there is nothing to transport; such signatures are not
    // alike (dividing by zero would call them identical).
    if (!(sumOne > 0.0) || !(sumTwo > 0.0))
        return 0.0;

    // Node numbers: the points of the first signature, those of the second, then source and sink.
    // With 2 and 3 points the source is 5, the sink 6, and each matrix has 7 * 7 entries.
    const size_t n = one.size();
    const size_t m = two.size();
    const size_t nodes = n + m + 2;
    const size_t source = n + m;
    const size_t sink = n + m + 1;
    std::vector<double> capacity(nodes * nodes, 0.0);
    std::vector<double> cost(nodes * nodes, 0.0);
    auto at = [nodes](size_t u, size_t v) { return u * nodes + v; };

    for (size_t i = 0; i < n; ++i)
        capacity[at(source, i)] = one[i].weight / sumOne;
    for (size_t j = 0; j < m; ++j)
        capacity[at(n + j, sink)] = two[j].weight / sumTwo;
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < m; ++j) {
            const double distance = std::sqrt(Metric::squared(one[i].z, two[j].z));
            // The whole flow is 1, so this capacity never limits a pair. The reverse arc starts
            // without capacity and gains it as flow is sent; its negative cost refunds the price
            // when a later path takes a pairing back.
            capacity[at(i, n + j)] = 1.0;
            cost[at(i, n + j)] = distance;
            cost[at(n + j, i)] = -distance;
        }
    }

    constexpr double infinity = std::numeric_limits<double>::infinity();
    // Zero is a valid start because each arc that has capacity at first costs nothing or a
    // distance.
    std::vector<double> potential(nodes, 0.0);
    std::vector<double> distance(nodes);
    std::vector<long> previous(nodes);
    std::vector<char> visited(nodes);
    double remaining = 1.0;
    double total = 0.0;
    while (remaining > 1e-8) {
        std::fill(distance.begin(), distance.end(), infinity);
        std::fill(previous.begin(), previous.end(), -1);
        std::fill(visited.begin(), visited.end(), 0);
        distance[source] = 0.0;
        // Dijkstra's algorithm without a queue: each turn scans for the nearest unvisited node,
        // with u == nodes standing for none found.
        for (;;) {
            size_t u = nodes;
            for (size_t v = 0; v < nodes; ++v) {
                if (!visited[v] && distance[v] < infinity && (u == nodes || distance[v] < distance[u]))
                    u = v;
            }
            if (u == nodes)
                break;
            visited[u] = 1;
            for (size_t v = 0; v < nodes; ++v) {
                // Arcs with a tiny rest count as full. Rounding residue thus opens no paths, and
                // each round sends more than 1e-9, which makes the outer loop end.
                if (visited[v] || capacity[at(u, v)] <= 1e-9)
                    continue;
                // The potentials lift the negative costs of reverse arcs to zero or above, up to
                // rounding, as Dijkstra's algorithm requires. The small margin below ignores gains
                // that are mere rounding.
                const double candidate = distance[u] + cost[at(u, v)] + potential[u] - potential[v];
                if (candidate < distance[v] - 1e-12) {
                    distance[v] = candidate;
                    previous[v] = static_cast<long>(u);
                }
            }
        }
        // No path with usable capacity is left; what has been moved so far decides the score.
        if (!(distance[sink] < infinity))
            break;

        // The narrowest arc on the path limits the amount. Both walks follow previous from the
        // sink, which is sure to lead back to the source once the sink has been reached.
        double push = remaining;
        for (size_t v = sink; v != source; v = static_cast<size_t>(previous[v]))
            push = std::min(push, capacity[at(static_cast<size_t>(previous[v]), v)]);
        for (size_t v = sink; v != source; v = static_cast<size_t>(previous[v])) {
            const size_t u = static_cast<size_t>(previous[v]);
            capacity[at(u, v)] -= push;
            capacity[at(v, u)] += push;
            // Charged at the true cost, without potentials; a reverse arc lowers the total.
            total += push * cost[at(u, v)];
        }
        // Adding the distances just found keeps the adjusted costs from going negative in the next
        // round, including on the reverse arcs opened now. Unreached nodes have no finite distance
        // to add.
        for (size_t v = 0; v < nodes; ++v) {
            if (distance[v] < infinity)
                potential[v] += distance[v];
        }
        remaining -= push;
    }
    // A cost of 0.18 gives exp(-1), about 0.37. Refunds can round the total to slightly below 0,
    // which would score above 1, so that case returns 1 directly.
    return total >= 0.0 ? std::exp(-total / 0.18) : 1.0;
}

// Multiplies the Bhattacharyya coefficients of histogram and families, so no overlap in either one
// makes the result 0. It needs a single pass over each row, far less work than similarity. The
// values are not normalised here: a histogram that adds up to 0.5 yields only 0.5 against itself.
// Rows of unequal length are compared over their common part.
double ReferenceColorDescriptor::coarse(const ReferenceColorDescriptor& first, const ReferenceColorDescriptor& second)
{
    auto bhattacharyya = [](const std::vector<double>& x, const std::vector<double>& y) {
        const size_t n = std::min(x.size(), y.size());
        double sum = 0.0;
        for (size_t i = 0; i < n; ++i)
            sum += std::sqrt(x[i] * y[i]);
        return sum;
    };
    return bhattacharyya(first.histogram, second.histogram) * bhattacharyya(first.families, second.families);
}

QJsonObject ReferenceColorDescriptor::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("version"), version);
    object.insert(QStringLiteral("families"), doubles(families));
    QJsonArray regionRows;
    for (const RegionRow& row : regions)
        regionRows.append(doubles(row));
    object.insert(QStringLiteral("regions"), regionRows);
    object.insert(QStringLiteral("histogram"), doubles(histogram));
    QJsonArray points;
    for (const Point& point : signature)
        points.append(point.toJson());
    object.insert(QStringLiteral("signature"), points);
    object.insert(QStringLiteral("provenance"), provenance);
    // The member is left out when there is no list, and fromJson relies on that to tell a missing
    // list from an empty one.
    if (exactColors) {
        QJsonArray colors;
        for (const MetadataColor& color : *exactColors)
            colors.append(color.toJson());
        object.insert(QStringLiteral("exactColors"), colors);
    }
    return object;
}

// Throws for the structural errors checked here, such as a point that is not an object. Wrong row
// lengths only set the malformed flag, and contents are left for valid() to judge.
ReferenceColorDescriptor ReferenceColorDescriptor::fromJson(const QJsonObject& object)
{
    ReferenceColorDescriptor descriptor;
    // Read in 64 bits and checked before narrowing; otherwise a stored 4294967297 could wrap to 1
    // and pass for the supported version.
    const qint64 version = requireInteger(object, QStringLiteral("version"));
    if (version < std::numeric_limits<int>::min() || version > std::numeric_limits<int>::max())
        throw JsonDecodingError("Member \"version\" is out of range.");
    descriptor.version = static_cast<int>(version);
    descriptor.families = metadata_json::requireNumberArray(object, QStringLiteral("families"));
    const QJsonArray rows = requireArray(object, QStringLiteral("regions"));
    descriptor.regions.reserve(static_cast<size_t>(rows.size()));
    for (const QJsonValue& row : rows) {
        descriptor.regions.push_back(fixedRow<Metric::kFamilyCount>(
            metadata_json::requireNumberArray(row, QStringLiteral("regions")), descriptor.malformed));
    }
    descriptor.histogram = metadata_json::requireNumberArray(object, QStringLiteral("histogram"));
    const QJsonArray points = requireArray(object, QStringLiteral("signature"));
    descriptor.signature.reserve(static_cast<size_t>(points.size()));
    for (const QJsonValue& point : points) {
        // toObject() would turn any other value into an empty object and hide the real error,
        // hence the check first. The exact colours below get the same one.
        if (!point.isObject())
            throw JsonDecodingError("Member \"signature\" holds a point that is not an object.");
        descriptor.signature.push_back(Point::fromJson(point.toObject(), descriptor.malformed));
    }
    descriptor.provenance = requireString(object, QStringLiteral("provenance"));
    if (hasMember(object, QStringLiteral("exactColors"))) {
        const QJsonArray stored = requireArray(object, QStringLiteral("exactColors"));
        QList<MetadataColor> colors;
        colors.reserve(stored.size());
        for (const QJsonValue& color : stored) {
            if (!color.isObject())
                throw JsonDecodingError("Member \"exactColors\" holds a colour that is not an object.");
            colors.push_back(MetadataColor::fromJson(color.toObject()));
        }
        descriptor.exactColors = std::move(colors);
    }
    return descriptor;
}

} // namespace quorvel
