/*
 * Reduces a picture to a small print and compares prints. A file is first decoded to a bounded
 * size, then the picture is resampled to three small square grids, which give a frequency hash,
 * the average colours of coarse cells and a histogram of edge orientations. Prints travel as a
 * fixed-length byte string with a leading tag, and decoding refuses another length or tag.
 * Comparison adds the weighted differences of the three parts into a distance, and similarity
 * falls exponentially with it.
 */
#include "search/signals/image_print.h"
#include "platform/scaled_image_read.h"

#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

namespace quorvel {

namespace {

constexpr char kImagePrintMagic[4] = {'q', 'i', 'p', '1'};
constexpr int kImagePrintHashSide = 32;
constexpr int kImagePrintHashKept = 8;
constexpr int kImagePrintEdgeSide = 64;
// Edges weaker than this (on a 0…255 grey scale) are noise, not structure.
constexpr double kImagePrintEdgeFloor = 24;
// The largest picture a reader may allocate while it decodes (megabytes);
// JPEG decodes straight to the smaller size, other formats decode whole.
constexpr int kImagePrintAllocationLimit = 512;

// The picture flattened onto white at a fixed pixel size, ignoring its
// aspect, so a rescaled copy lands on the same grid.
QImage imagePrintResampled(const QImage& image, int side)
{
    // Transparent areas become white here. The result has 32 bits a pixel, which the callers rely
    // on when they cast scan lines to QRgb.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        // The inner block ends the painter, so drawing is finished before the image is scaled.
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
    }
    return flat.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

double imagePrintGrey(QRgb pixel)
{
    // The weights add up to 1, so grey stays within 0…255 like the channels.
    return 0.299 * qRed(pixel) + 0.587 * qGreen(pixel) + 0.114 * qBlue(pixel);
}

double imagePrintLinear(double channel)
{
    const double c = channel / 255.0;
    // Undoes the sRGB transfer curve, which is a straight line near black and a power above it.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// CIE L*a*b* (D65) of an sRGB colour given as channel averages.
std::array<double, 3> imagePrintLab(double red, double green, double blue)
{
    const double r = imagePrintLinear(red), g = imagePrintLinear(green), b = imagePrintLinear(blue);
    // Dividing by the white point makes white come out as x = y = z = 1, that is L* 100 with a*
    // and b* near 0.
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    const auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16) / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

// Rounds to the nearest integer; values outside 0…255 stick to the nearer end instead of wrapping.
quint8 imagePrintByte(double value)
{
    return static_cast<quint8>(std::clamp(std::round(value), 0.0, 255.0));
}

quint64 imagePrintHash(const QImage& image)
{
    const QImage small = imagePrintResampled(image, kImagePrintHashSide);
    constexpr int n = kImagePrintHashSide;
    std::vector<double> grey(n * n);
    for (int y = 0; y < n; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(small.constScanLine(y));
        for (int x = 0; x < n; ++x)
            grey[y * n + x] = imagePrintGrey(line[x]);
    }
    // The lowest 8 × 8 frequencies of a two-dimensional DCT-II.
    std::vector<double> cosines(kImagePrintHashKept * n);
    // Row u of the table holds the cosine of frequency u at each of the 32 samples. It serves both
    // directions, as the grid is square.
    for (int u = 0; u < kImagePrintHashKept; ++u) {
        for (int x = 0; x < n; ++x)
            cosines[u * n + x] = std::cos((2 * x + 1) * u * std::numbers::pi / (2.0 * n));
    }
    // The transform is split into a pass along x and one along y: 8·32·32 + 8·8·32 = 10,240
    // products instead of 64·1,024 = 65,536. The first pass stores its sums by frequency, then
    // line, so the second reads them in sequence.
    std::vector<double> rows(kImagePrintHashKept * n);
    for (int y = 0; y < n; ++y) {
        for (int u = 0; u < kImagePrintHashKept; ++u) {
            double sum = 0;
            for (int x = 0; x < n; ++x)
                sum += grey[y * n + x] * cosines[u * n + x];
            rows[u * n + y] = sum;
        }
    }
    std::array<double, kImagePrintHashKept * kImagePrintHashKept> coefficients{};
    for (int v = 0; v < kImagePrintHashKept; ++v) {
        for (int u = 0; u < kImagePrintHashKept; ++u) {
            double sum = 0;
            for (int y = 0; y < n; ++y)
                sum += rows[u * n + y] * cosines[v * n + y];
            coefficients[v * kImagePrintHashKept + u] = sum;
        }
    }
    // Each bit says whether a frequency is above the median of the others
    // (the constant term left out of the median: it only tells brightness).
    std::vector<double> others(coefficients.begin() + 1, coefficients.end());
    // Only the middle of the 63 values is needed, index 31, so a partial sort is enough.
    std::nth_element(others.begin(), others.begin() + others.size() / 2, others.end());
    const double median = others[others.size() / 2];
    quint64 hash = 0;
    for (size_t i = 0; i < coefficients.size(); ++i) {
        // Coefficient v · 8 + u sets the bit of the same number. The comparison is strict, so at
        // most 31 of the 63 non-constant bits are set.
        if (coefficients[i] > median)
            hash |= quint64(1) << i;
    }
    return hash;
}

std::array<quint8, ImagePrint::kGrid * ImagePrint::kGrid * 3> imagePrintLayout(const QImage& image)
{
    // Each of the 4 × 4 cells averages 16 × 16 pixels of a 64 × 64 picture.
    constexpr int cell = 16;
    constexpr int side = ImagePrint::kGrid * cell;
    const QImage small = imagePrintResampled(image, side);
    std::array<quint8, ImagePrint::kGrid * ImagePrint::kGrid * 3> layout{};
    for (int cy = 0; cy < ImagePrint::kGrid; ++cy) {
        for (int cx = 0; cx < ImagePrint::kGrid; ++cx) {
            double red = 0, green = 0, blue = 0;
            for (int y = cy * cell; y < (cy + 1) * cell; ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(small.constScanLine(y));
                for (int x = cx * cell; x < (cx + 1) * cell; ++x) {
                    red += qRed(line[x]);
                    green += qGreen(line[x]);
                    blue += qBlue(line[x]);
                }
            }
            constexpr double count = cell * cell;
            const std::array<double, 3> lab = imagePrintLab(red / count, green / count, blue / count);
            const int at = (cy * ImagePrint::kGrid + cx) * 3;
            // L* runs from 0 to 100 and is stretched over the byte; a* and b* are signed and
            // shifted by 128. White is stored as 255, 128, 128, and an a* of -20 as 108.
            layout[at] = imagePrintByte(lab[0] * 2.55);
            layout[at + 1] = imagePrintByte(lab[1] + 128);
            layout[at + 2] = imagePrintByte(lab[2] + 128);
        }
    }
    return layout;
}

std::array<quint8, ImagePrint::kOrientations> imagePrintEdges(const QImage& image)
{
    constexpr int n = kImagePrintEdgeSide;
    const QImage small = imagePrintResampled(image, n);
    std::vector<double> grey(n * n);
    for (int y = 0; y < n; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(small.constScanLine(y));
        for (int x = 0; x < n; ++x)
            grey[y * n + x] = imagePrintGrey(line[x]);
    }
    std::array<double, ImagePrint::kOrientations> bins{};
    const auto at = [&](int x, int y) { return grey[y * n + x]; };
    // The outermost pixels are left out because the 3 × 3 Sobel window needs a neighbour on every
    // side.
    for (int y = 1; y < n - 1; ++y) {
        for (int x = 1; x < n - 1; ++x) {
            const double gx = at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1) - at(x - 1, y - 1) - 2 * at(x - 1, y)
                - at(x - 1, y + 1);
            const double gy = at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1) - at(x - 1, y - 1) - 2 * at(x, y - 1)
                - at(x + 1, y - 1);
            // The Sobel weights on one side add up to 4. An upright step from grey 0 to 100 gives
            // gx = 400 and so a magnitude of 100, which makes the floor comparable to grey levels.
            const double magnitude = std::hypot(gx, gy) / 4;
            if (magnitude < kImagePrintEdgeFloor)
                continue;
            // An edge's orientation, not its direction: 0 ≤ θ < π.
            double angle = std::atan2(gy, gx);
            if (angle < 0)
                angle += std::numbers::pi;
            // An angle of π/2 falls in bin 4. Exactly π would compute 8, one past the last bin,
            // and is held to 7.
            const int bin = std::min(ImagePrint::kOrientations - 1,
                static_cast<int>(angle / std::numbers::pi * ImagePrint::kOrientations));
            bins[static_cast<size_t>(bin)] += magnitude;
        }
    }
    double total = 0;
    for (double bin : bins)
        total += bin;
    std::array<quint8, ImagePrint::kOrientations> shares{};
    // A picture with no edge above the floor keeps all shares at zero, which also avoids dividing
    // by zero.
    if (total > 0) {
        for (size_t i = 0; i < bins.size(); ++i)
            shares[i] = imagePrintByte(bins[i] / total * 255);
    }
    return shares;
}

} // namespace

ImagePrint ImagePrint::of(const QImage& image)
{
    ImagePrint print;
    // A null image yields the default print, all zeros.
    if (image.isNull())
        return print;
    const QImage rgb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    print.hash = imagePrintHash(rgb);
    print.layout = imagePrintLayout(rgb);
    print.edges = imagePrintEdges(rgb);
    return print;
}

std::optional<QImage> ImagePrint::thumbnail(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // This setter is static in Qt, so the limit holds for the whole process and not just for this
    // reader.
    reader.setAllocationLimit(kImagePrintAllocationLimit);
    QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > kAnalysisEdge) {
        // Orientation may swap the sides; the longer one is what counts.
        size.scale(kAnalysisEdge, kAnalysisEdge, Qt::KeepAspectRatio);
        // A very long picture can lose its short side to integer scaling: 10000 × 5 becomes 512 ×
        // 0, which is raised to 512 × 1.
        requestScaledRead(reader, size.expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // Catches pictures whose size the reader could not tell beforehand and which were therefore
    // decoded whole.
    if (std::max(image.width(), image.height()) > kAnalysisEdge)
        image = image.scaled(kAnalysisEdge, kAnalysisEdge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QByteArray ImagePrint::encoded() const
{
    QByteArray bytes;
    bytes.reserve(kEncodedSize);
    bytes.append(kImagePrintMagic, 4);
    // The hash goes out lowest byte first, whatever the machine's byte order. The order of parts
    // here must match decoded(): 4 tag bytes, 8 of hash, 48 of layout and 8 of edges, 68 in all.
    for (int i = 0; i < 8; ++i)
        bytes.append(static_cast<char>((hash >> (8 * i)) & 0xff));
    for (quint8 value : layout)
        bytes.append(static_cast<char>(value));
    for (quint8 value : edges)
        bytes.append(static_cast<char>(value));
    return bytes;
}

std::optional<ImagePrint> ImagePrint::decoded(const QByteArray& bytes)
{
    // The exact length is checked first, so the fixed offsets read below stay inside the bytes.
    if (bytes.size() != kEncodedSize || !bytes.startsWith(QByteArray(kImagePrintMagic, 4)))
        return std::nullopt;
    const auto* data = reinterpret_cast<const quint8*>(bytes.constData()) + 4;
    ImagePrint print;
    for (int i = 0; i < 8; ++i)
        print.hash |= quint64(data[i]) << (8 * i);
    data += 8;
    std::copy(data, data + print.layout.size(), print.layout.begin());
    data += print.layout.size();
    std::copy(data, data + print.edges.size(), print.edges.begin());
    return print;
}

double ImagePrint::distance(const ImagePrint& a, const ImagePrint& b)
{
    // The share of differing bits: 16 of 64 give 0.25.
    const double hash = std::popcount(a.hash ^ b.hash) / 64.0;
    double layout = 0;
    for (size_t cell = 0; cell < a.layout.size(); cell += 3) {
        // Undoes the byte scaling of L*. The shift of 128 on the other two channels cancels in the
        // subtraction.
        const double dl = (a.layout[cell] - b.layout[cell]) / 2.55;
        const double da = a.layout[cell + 1] - b.layout[cell + 1];
        const double db = a.layout[cell + 2] - b.layout[cell + 2];
        layout += std::sqrt(dl * dl + da * da + db * db);
    }
    layout = std::min(1.0, layout / (kGrid * kGrid) / 100);
    double edges = 0;
    for (size_t i = 0; i < a.edges.size(); ++i)
        edges += std::abs(int(a.edges[i]) - int(b.edges[i]));
    // Shares with no orientation in common differ by about 510 in total, which gives 1; edges
    // against a print without edges give about 0.5.
    edges = std::min(1.0, edges / 255.0 / 2);
    return kHashWeight * hash + kLayoutWeight * layout + kEdgeWeight * edges;
}

double ImagePrint::appearanceScale()
{
    return 0.5;
}

double ImagePrint::similarity(const ImagePrint& a, const ImagePrint& b)
{
    // A distance of 0.5 gives about 0.37 and one of 1 about 0.14; a similarity of 0.35 lies at a
    // distance of about 0.525.
    return std::exp(-distance(a, b) / appearanceScale());
}

} // namespace quorvel
