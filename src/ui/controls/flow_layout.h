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
// (ideal) size: an item wider than the line stands alone and overflows.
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
    QList<QSizeF> itemSizes() const;

    double spacing_;
    QList<QLayoutItem*> items_;
};

} // namespace quorvel
