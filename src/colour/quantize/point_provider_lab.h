#pragma once

#include "colour/quantize/point_provider.h"

namespace quorvel {

// Points are CIE L*a*b* triples; distance is the squared Euclidean distance.
class PointProviderLab final : public PointProvider {
public:
    Vec3 fromInt(Argb argb) const override;
    Argb toInt(const Vec3& point) const override;
    double distance(const Vec3& one, const Vec3& two) const override;

    // The same distance without a virtual call, for the quantizer's inner loop.
    static double squaredDistance(const Vec3& one, const Vec3& two)
    {
        const double dL = one[0] - two[0];
        const double dA = one[1] - two[1];
        const double dB = one[2] - two[2];
        return dL * dL + dA * dA + dB * dB;
    }
};

} // namespace quorvel
