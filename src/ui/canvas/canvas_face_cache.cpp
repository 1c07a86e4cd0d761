#include "ui/canvas/canvas_face_cache.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvel {

CanvasFaceCache::CanvasFaceCache(qint64 byteBudget) : budget_(byteBudget) {}

QSize CanvasFaceCache::pixelSize(QSizeF size, double margin, qreal dpr)
{
    return QSize(int(std::ceil((size.width() + 2 * margin) * dpr)), int(std::ceil((size.height() + 2 * margin) * dpr)));
}

const QImage* CanvasFaceCache::find(const QUuid& element, const CardPaintInput& input, qreal dpr, QSizeF size,
    double margin)
{
    const auto entry = entries_.find(element);
    // Compared in place: a key made for the comparison would copy the element.
    if (entry == entries_.end() || entry->key.devicePixelRatio != dpr || entry->key.input.hovered != input.hovered
        || entry->pixels != pixelSize(size, margin, dpr) || !(entry->key.input == input))
        return nullptr;
    entry->lastFrame = frame_;
    return &entry->image;
}

const QImage& CanvasFaceCache::store(const QUuid& element, CanvasFaceKey key, QSizeF size, double margin,
    const Draw& draw, const std::function<bool()>& waits)
{
    const qreal dpr = key.devicePixelRatio;
    const QSize pixels = pixelSize(size, margin, dpr);
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw(painter, QRectF(QPointF(margin, margin), size));
    painter.end();
    ++renders_;
    // Looked up after drawing: whatever the drawing set off may have
    // dropped faces from the cache meanwhile.
    auto entry = entries_.find(element);
    if (entry == entries_.end()) {
        entry = entries_.insert(element, Entry {});
    } else {
        bytes_ -= cost(entry->image);
    }
    entry->key = std::move(key);
    entry->image = std::move(image);
    entry->pixels = pixels;
    entry->lastFrame = frame_;
    entry->waits = waits && waits();
    bytes_ += cost(entry->image);
    if (bytes_ > budget_) {
        // Trimming may rehash: look the entry up again afterwards.
        trim();
        return entries_.find(element)->image;
    }
    return entry->image;
}

void CanvasFaceCache::invalidate(const QUuid& element)
{
    const auto it = entries_.find(element);
    if (it == entries_.end())
        return;
    bytes_ -= cost(it->image);
    entries_.erase(it);
}

void CanvasFaceCache::invalidateWaiting()
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->waits) {
            bytes_ -= cost(it->image);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

void CanvasFaceCache::retain(const QSet<QUuid>& elements)
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (elements.contains(it.key())) {
            ++it;
        } else {
            bytes_ -= cost(it->image);
            it = entries_.erase(it);
        }
    }
}

void CanvasFaceCache::trim()
{
    // Oldest first, never a face of the frame being drawn: a screen that
    // needs more than the budget is drawn whole and trimmed on later frames.
    std::vector<std::pair<quint64, QUuid>> ages;
    ages.reserve(entries_.size());
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
        if (it->lastFrame != frame_)
            ages.emplace_back(it->lastFrame, it.key());
    }
    std::sort(ages.begin(), ages.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const qint64 target = budget_ * 3 / 4;
    for (const auto& [age, id] : ages) {
        if (bytes_ <= target)
            break;
        const auto it = entries_.find(id);
        bytes_ -= cost(it->image);
        entries_.erase(it);
    }
}

} // namespace quorvel
