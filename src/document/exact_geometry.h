#pragma once

#include <QSizeF>
#include <cmath>

namespace quorvel {

// QSizeF's operator== is fuzzy; geometry decisions compare exactly.
inline bool sameSize(const QSizeF& a, const QSizeF& b)
{
    return a.width() == b.width() && a.height() == b.height();
}

inline bool positiveFinite(double value)
{
    return std::isfinite(value) && value > 0;
}

} // namespace quorvel
