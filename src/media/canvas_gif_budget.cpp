/*
 * Loads animations under a shared byte limit. CanvasGIFPlayback::load takes a lease before
 * reading, and the lease's destructor returns the bytes, so copies of a playback share one
 * reservation.
 */
#include "media/canvas_gif_budget.h"

#include "media/image_crop_renderer.h"
#include "media/image_source.h"

namespace quorvel {

CanvasGIFLease::~CanvasGIFLease()
{
    budget_.giveBack(cost_);
}

CanvasGIFBudget& CanvasGIFBudget::shared()
{
    // Never deleted, so a lease released during static destruction still has a budget to return
    // to.
    static auto* budget = new CanvasGIFBudget;
    return *budget;
}

std::shared_ptr<CanvasGIFLease> CanvasGIFBudget::reserve(qint64 cost)
{
    std::lock_guard lock(mutex_);
    // Subtracting keeps a huge cost from overflowing the sum. With 100 of 128 bytes taken, 28 fits
    // and 29 does not.
    if (cost < 1 || byteLimit_ - bytes_ < cost)
        return nullptr;
    bytes_ += cost;
    return std::make_shared<CanvasGIFLease>(*this, cost);
}

qint64 CanvasGIFBudget::bytes() const
{
    std::lock_guard lock(mutex_);
    return bytes_;
}

void CanvasGIFBudget::giveBack(qint64 cost)
{
    std::lock_guard lock(mutex_);
    bytes_ -= cost;
}

std::optional<CanvasGIFPlayback> CanvasGIFPlayback::load(const CanvasImageAsset& asset, qint64 cost,
                                                         const std::shared_ptr<CancelFlag>& cancel, CanvasGIFBudget& budget)
{
    if (isCancelled(cancel))
        return std::nullopt;
    // Held in a local, so each failing return below gives the bytes back.
    std::shared_ptr<CanvasGIFLease> lease = budget.reserve(cost);
    if (!lease)
        return std::nullopt;
    const std::optional<QByteArray> bytes = ImageCropRenderer::assetBytes(asset);
    if (!bytes || isCancelled(cancel))
        return std::nullopt;
    const std::optional<ImageSource> source = ImageSource::open(*bytes);
    if (!source || source->header().frameCount < 1 || isCancelled(cancel))
        return std::nullopt;
    return CanvasGIFPlayback{*bytes, std::move(lease)};
}

} // namespace quorvel
