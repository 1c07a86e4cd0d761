/*
 * Arranges items left to right in wrapping lines. The geometry sits in two static functions, one
 * giving the total size and one the positions, and both break lines by the same rule; changing one
 * alone would make the reported height differ from the lines laid out. itemSizes() feeds both, and
 * leaves out empty items.
 */
#include "ui/controls/flow_layout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace quorvel {

FlowLayout::FlowLayout(double spacing, QWidget* parent)
    : QLayout(parent)
    , spacing_(spacing)
{
    // The size and placement code adds no margins, so they are set to zero here.
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items and must delete them itself; takeAt() returns null once the list
    // is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

QSizeF FlowLayout::fittingSize(const QList<QSizeF>& sizes, std::optional<double> width, double spacing)
{
    const double limit = width.value_or(kDefaultWidthLimit);
    double x = 0;
    double y = 0;
    double lineHeight = 0;
    double widest = 0;
    for (const QSizeF& size : sizes) {
        // The first item of a line never wraps, however wide, so no blank line precedes it. With
        // three items of 100 by 20, spacing 8 and limit 280, the third would reach 316 and wraps,
        // giving 208 by 48.
        if (x > 0 && x + size.width() > limit) {
            y += lineHeight + spacing;
            x = 0;
            lineHeight = 0;
        }
        x += size.width() + spacing;
        lineHeight = std::max(lineHeight, size.height());
        // Leaves out the spacing after the line's last item.
        widest = std::max(widest, x - spacing);
    }
    if (sizes.isEmpty())
        return QSizeF(0, 0);
    return QSizeF(std::min(widest, limit), y + lineHeight);
}

QList<QPointF> FlowLayout::placements(const QList<QSizeF>& sizes, const QRectF& bounds, double spacing)
{
    QList<QPointF> result;
    double x = bounds.left();
    double y = bounds.top();
    double lineHeight = 0;
    for (const QSizeF& size : sizes) {
        // The same break rule as fittingSize(), offset by the bounds' left edge. One point is
        // added for each size, in order.
        if (x > bounds.left() && x + size.width() > bounds.right()) {
            x = bounds.left();
            y += lineHeight + spacing;
            lineHeight = 0;
        }
        result.append(QPointF(x, y));
        lineHeight = std::max(lineHeight, size.height());
        x += size.width() + spacing;
    }
    return result;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    items_.append(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

QList<QSizeF> FlowLayout::itemSizes(std::optional<double> width) const
{
    QList<QSizeF> sizes;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        QSizeF size(item->sizeHint());
        // For a width of 200, an item wanting 300 with a minimum of 120 gets 200; with a minimum
        // of 240 it gets 240 and overflows.
        if (width && size.width() > *width)
            size.setWidth(std::max(*width, double(item->minimumSize().width())));
        sizes.append(size);
    }
    return sizes;
}

int FlowLayout::heightForWidth(int width) const
{
    // Rounds up so that a fractional spacing never costs the last line a pixel.
    return int(std::ceil(fittingSize(itemSizes(double(width)), double(width), spacing_).height()));
}

QSize FlowLayout::sizeHint() const
{
    const QSizeF size = fittingSize(itemSizes(kDefaultWidthLimit), std::nullopt, spacing_);
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
}

QSize FlowLayout::minimumSize() const
{
    // The widest item at its narrowest: narrower than that, items overflow.
    QSize minimum(0, 0);
    for (const QLayoutItem* item : items_) {
        if (!item->isEmpty())
            minimum = minimum.expandedTo(QSize(item->minimumSize().width(), item->sizeHint().height()));
    }
    return minimum;
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    // Must skip the same items as itemSizes(), since sizes and points are matched to items by
    // index.
    QList<QLayoutItem*> shown;
    for (QLayoutItem* item : items_) {
        if (!item->isEmpty())
            shown.append(item);
    }
    const QList<QSizeF> sizes = itemSizes(double(rect.width()));
    const QList<QPointF> points = placements(sizes, QRectF(rect), spacing_);
    for (int i = 0; i < shown.size(); ++i)
        shown[i]->setGeometry(QRect(points[i].toPoint(), sizes[i].toSize()));
}

} // namespace quorvel
