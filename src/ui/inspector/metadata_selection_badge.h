#pragma once

#include "inspector/metadata_selection_summary_content.h"

#include <QObject>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>

class QPainter;

namespace quorvel {

class CanvasControlRegions;
class CanvasDocument;
class MetadataInspectorModel;

// Draws a short summary of the selection's metadata near the canvas's upper
// right edge while the inspector panel is closed: title, summary line and
// swatches for one element, otherwise a count. Clicking it calls onOpen.
// The canvas calls paint() at the end of its own paint; hitArea() is an empty
// child widget over the drawn rectangle that receives the clicks and is
// registered in CanvasControlRegions.
class MetadataSelectionBadge final : public QObject {
    Q_OBJECT

public:
    static constexpr double kMaximumWidth = 260;
    static constexpr double kTopMargin = 56;
    static constexpr double kTrailingMargin = 12;

    MetadataSelectionBadge(QWidget* canvas, CanvasDocument* document, CanvasControlRegions* regions);
    ~MetadataSelectionBadge() override;

    // `model` supplies the items, `onOpen` runs on a click. Nothing is drawn
    // until a model is set, setShown(true) was called and something is
    // selected.
    void configure(MetadataInspectorModel* model, std::function<void()> onOpen);
    void setShown(bool shown);
    bool isShown() const { return shown_; }
    // Hidden while cropping: the crop tool takes every click on the canvas
    // and its buttons sit in the same corner.
    void setCropMode(bool on);
    // Returns the canvas controls (resize handles, bars) overlapping a given
    // rectangle, in canvas coordinates. They are cut out of the hit area's
    // mask so they keep their clicks, and the canvas draws them on top.
    void setYieldedAreas(std::function<QList<QRectF>(const QRectF& card)> areas);
    bool hasCard() const;
    QRectF cardRect() const { return cardRect_; }
    // Recomputed from the current selection and model (empty without a
    // selection), not the rectangle of the last paint().
    QRectF currentCardRect() const { return hasCard() ? layoutCard(content()) : QRectF(); }
    QWidget* hitArea() const { return hitArea_; }
    MetadataSelectionSummaryContent content() const;

    // Called last in the canvas's paintEvent().
    void paint(QPainter& painter);
    void open();

private:
    void selectionDidChange();
    void refresh();
    QRectF layoutCard(const MetadataSelectionSummaryContent& content) const;
    void placeHitArea();

    QPointer<QWidget> canvas_;
    QPointer<CanvasDocument> document_;
    QPointer<MetadataInspectorModel> model_;
    std::function<void()> onOpen_;
    bool shown_ = false;
    bool cropMode_ = false;
    std::function<QList<QRectF>(const QRectF&)> yieldedAreas_;
    // Cached by refresh() so that paint() never queries the model.
    MetadataSelectionSummaryContent summary_;
    QRectF cardRect_;
    QWidget* hitArea_ = nullptr;
};

} // namespace quorvel
