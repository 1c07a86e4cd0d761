#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

#include <array>
#include <optional>

namespace quorvel {

// The two pictures of the sample board, painted at run time from small
// scene descriptions: a sky gradient, a sun and four bands of hills.
namespace SampleArt {

inline constexpr QSize size {960, 720};

struct Scene {
    QString name;
    std::array<QRgb, 2> skyColors;  // top, bottom
    std::array<QRgb, 4> hillColors; // back (highest) to front (lowest)
    QRgb sunColor;
    double sunX;      // fraction of the width, from the left
    double sunY;      // fraction of the height, from the top
    double sunRadius; // fraction of the width
    std::array<double, 4> crestHeights; // fractions of the height, one per band
};

const Scene& dune();
const Scene& dusk();

// The scene at `size`, premultiplied ARGB; a null image when it cannot be made.
QImage paint(const Scene& scene);
// The same encoded as an opaque RGB PNG (sRGB), decoding to exactly the
// painted pixels; nothing when any step fails. The bytes depend only on the
// scene.
std::optional<QByteArray> png(const Scene& scene);

} // namespace SampleArt

} // namespace quorvel
