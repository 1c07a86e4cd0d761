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

// A card over the canvas's top-right corner, shown while the inspector is
// hidden: it sums up the selected elements' metadata (a title, a summary
// line and a palette, or a count) and opens the inspector when pressed. The
// canvas paints the card; a transparent child widget over it takes presses
// and is listed with the canvas's own controls.
class MetadataSelectionBadge final : public QObject {
    Q_OBJECT

public:
    static constexpr double kMaximumWidth = 260;
    static constexpr double kTopMargin = 56;
    static constexpr double kTrailingMargin = 12;

    MetadataSelectionBadge(QWidget* canvas, CanvasDocument* document, CanvasControlRegions* regions);
    ~MetadataSelectionBadge() override;

    // The host's model and what a press does; the card shows only with a
    // model, while shown and with a selection.
    void configure(MetadataInspectorModel* model, std::function<void()> onOpen);
    void setShown(bool shown);
    bool isShown() const { return shown_; }
    // While crop mode is on every press on the canvas belongs to it, and its
    // command bar sits where the card would cover it: no card meanwhile.
    void setCropMode(bool on);
    // The canvas's own controls that lie under the card (the selection's
    // resize handles and bars), in canvas coordinates, asked with the card's
    // rectangle: presses there reach the canvas, and the canvas draws those
    // controls above the card.
    void setYieldedAreas(std::function<QList<QRectF>(const QRectF& card)> areas);
    bool hasCard() const;
    QRectF cardRect() const { return cardRect_; }
    // Where the card stands for the current selection (empty without one),
    // worked out afresh rather than as last painted.
    QRectF currentCardRect() const { return hasCard() ? layoutCard(content()) : QRectF(); }
    QWidget* hitArea() const { return hitArea_; }
    MetadataSelectionSummaryContent content() const;

    // Called at the end of the canvas's paint.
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
    // The card's content as of the last change of the selection, the model's
    // items or the shown state: a frame paints it without asking the model.
    MetadataSelectionSummaryContent summary_;
    QRectF cardRect_;
    QWidget* hitArea_ = nullptr;
};

} // namespace quorvel
