/*
 * Converts between packed ARGB and L*a*b* points through ColorUtils; the virtual distance forwards
 * to the inline one, so both give equal results.
 */
#include "colour/quantize/point_provider_lab.h"

namespace quorvel {

Vec3 PointProviderLab::fromInt(Argb argb) const
{
    return ColorUtils::labFromArgb(argb);
}

Argb PointProviderLab::toInt(const Vec3& point) const
{
    return ColorUtils::argbFromLab(point[0], point[1], point[2]);
}

double PointProviderLab::distance(const Vec3& one, const Vec3& two) const
{
    return squaredDistance(one, two);
}

} // namespace quorvel
