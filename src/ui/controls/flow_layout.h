#pragma once

#include <QLayout>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace quorvel {

// A layout that places its items in reading order and wraps to a new line
// when the next item would pass the right edge. Items keep their own
// (ideal) size, except that an item wider than the line stands alone,
// narrowed to the line as far as its minimum size allows (a long label chip
// shortens its text rather than run out of the panel).
class FlowLayout final : public QLayout {
public:
    // Width used for the size when no width is proposed.
    static constexpr double kDefaultWidthLimit = 280;

    explicit FlowLayout(double spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    // The size that items of these sizes take at a proposed width (none: the
    // default limit).
    static QSizeF fittingSize(const QList<QSizeF>& sizes, std::optional<double> width, double spacing);
    // Where each item's top-left corner goes inside `bounds`.
    static QList<QPointF> placements(const QList<QSizeF>& sizes, const QRectF& bounds, double spacing);

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return int(items_.size()); }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // The shown items' sizes, each no wider than `width` where the item's
    // minimum allows.
    QList<QSizeF> itemSizes(std::optional<double> width = std::nullopt) const;

    double spacing_;
    QList<QLayoutItem*> items_;
};

} // namespace quorvel
