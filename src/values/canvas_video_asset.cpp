/*
 * Checks video assets, formats their duration and deletes a leased folder when its lease is
 * destroyed.
 */
#include "values/canvas_video_asset.h"

#include <QDir>
#include <cmath>

namespace quorvel {

namespace {

constexpr double kMaxPixelSide = 100000;
constexpr double kMaxDurationSeconds = 1000000000;

bool validSide(double side)
{
    return std::isfinite(side) && side > 0 && side <= kMaxPixelSide;
}

} // namespace

CanvasVideoFileLease::CanvasVideoFileLease(QString directory)
    : directory_(std::move(directory))
{
}

CanvasVideoFileLease::~CanvasVideoFileLease()
{
    // An empty path must be skipped, because QDir takes it as the current directory and would
    // delete that.
    if (!directory_.isEmpty())
        QDir(directory_).removeRecursively();
}

bool CanvasVideoAsset::isValid() const
{
    return fileURL.isLocalFile() && validSide(pixelSize.width()) && validSide(pixelSize.height())
        && std::isfinite(duration) && duration > 0 && duration <= kMaxDurationSeconds;
}

QString CanvasVideoAsset::durationLabel() const
{
    // Fractions are dropped, not rounded: 59.9 gives "0:59" and 3725 gives "1:02:05". The duration
    // must be finite and within range, as isValid() checks, for the conversion to be defined.
    const long long seconds = static_cast<long long>(std::trunc(duration));
    if (seconds < 3600)
        return QString::asprintf("%lld:%02lld", seconds / 60, seconds % 60);
    return QString::asprintf("%lld:%02lld:%02lld", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

} // namespace quorvel
