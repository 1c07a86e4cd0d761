#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdlib>

namespace quorvel::testing {

// How far the lightest-or-darkest pixel of `area` stands from `background`,
// in grey levels (0–255): what a person could tell apart from the ground a
// control is drawn on. Near 0, the control is invisible there.
inline int strongestContrast(const QImage& image, const QRect& area, const QColor& background)
{
    const QImage picture = image.convertToFormat(QImage::Format_RGB32);
    const QRect inside = area.intersected(picture.rect());
    const int ground = qGray(background.rgb());
    int strongest = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            strongest = std::max(strongest, std::abs(qGray(picture.pixel(x, y)) - ground));
    }
    return strongest;
}

} // namespace quorvel::testing
