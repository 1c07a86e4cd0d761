/*
 * Stores a whole-image crop as none, because equality compares crops and an uncropped image needs
 * one form.
 */
#include "values/canvas_image_asset.h"

namespace quorvel {

CanvasImageAsset CanvasImageAsset::cropped(const std::optional<ImageCrop>& newCrop) const
{
    CanvasImageAsset copy = *this;
    if (newCrop && newCrop->isWholeImage())
        copy.crop = std::nullopt;
    else
        copy.crop = newCrop;
    return copy;
}

} // namespace quorvel
