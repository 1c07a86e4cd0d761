#pragma once

#include "colour/quantize/color_utils.h"

namespace quorvel {

// The colour space in which the k-means quantizer measures distance.
// distance() must behave like a squared Euclidean distance: the quantizer
// skips clusters with the bound "at least 4 x the current distance".
class PointProvider {
public:
    virtual ~PointProvider() = default;
    virtual Vec3 fromInt(Argb argb) const = 0;
    virtual Argb toInt(const Vec3& point) const = 0;
    virtual double distance(const Vec3& one, const Vec3& two) const = 0;
};

} // namespace quorvel
