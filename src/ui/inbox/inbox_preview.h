#pragma once

#include "ui/canvas/canvas_card_painter.h"
#include "ui/canvas/canvas_control_regions.h"
#include "values/canvas_element.h"
#include "values/font_element_data.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace quorvel {

class CanvasDocument;
class CanvasImageTile;
class CardPictureSource;
class PaletteTileControls;

// One Waiting Room item drawn as it looks on a board, with the canvas's own
// card in its content-only form, scaled down to fit the widget and never
// enlarged, at the widget's top-left corner. A passive preview ignores the
// pointer altogether (its host handles clicks and drags); an interactive
// one lets the item's tile controls work: a palette's name and colours, a
// font family's editor, and a failed link preview's Retry. The preview
// never edits by itself: palettes edit through the given document's
// palette editing, fonts and retries through the callbacks.
class InboxPreview : public QWidget {
    Q_OBJECT

public:
    struct Callbacks {
        std::function<void()> onRetryPreview;
        std::function<void(const FontElementData&)> onFontChange;
    };

    static constexpr double kSelectionLineWidth = 1.5;

    explicit InboxPreview(std::optional<CanvasElement> element, bool selected = false, QWidget* parent = nullptr);
    ~InboxPreview() override;

    // The zoom that fits an element of `element` points into `space`:
    // never above 1; sizes below one point count as one.
    static double zoomFor(QSizeF space, QSizeF element);
    // Where the card goes in `space` (top-left, at that zoom).
    static QRectF cardRect(QSizeF space, QSizeF element);
    // The selection border's corner radius at a zoom: the card's own.
    static double selectionRadius(double zoom) { return CanvasCardPainter::cornerRadius * zoom; }
    // A passive preview into `space` (hosts that paint many, like a grid).
    // Images come in through `content`.
    static void paint(QPainter& painter, const QRectF& space, const CanvasElement& element, bool selected,
                      CardPictureSource& pictures, const CanvasCardPainter::Content& content = {});
    static void paintSelection(QPainter& painter, const QRectF& card, double zoom, const QColor& accent);
    // The accent the selection border is drawn in, for the widget's appearance.
    static QColor accent(const QWidget* widget);

    // The item to draw; none draws nothing.
    void setElement(std::optional<CanvasElement> element);
    const std::optional<CanvasElement>& element() const { return element_; }
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    // Lets the pointer reach the tile controls. `document` holds the item;
    // its palette edits go there.
    void makeInteractive(CanvasDocument* document, Callbacks callbacks);
    bool interactive() const { return interactive_; }

    double zoom() const;
    QRectF cardRect() const;
    PaletteTileControls* paletteTiles() const { return paletteTiles_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    CanvasImageTile* imageTile(const CanvasElement& element, double zoom);
    bool onCard(QPointF point) const;
    void clickTile(QPointF point);
    void editFont();
    void syncPaletteTiles();

    std::optional<CanvasElement> element_;
    bool selected_ = false;
    bool interactive_ = false;
    Callbacks callbacks_;
    QPointer<CanvasDocument> document_;
    CanvasControlRegions regions_;
    PaletteTileControls* paletteTiles_ = nullptr;
    CanvasImageTile* imageTile_ = nullptr;
    QUuid imageTileID_;
    CardPictureSource* pictures_ = nullptr;
    bool pressedOnCard_ = false;
};

} // namespace quorvel
