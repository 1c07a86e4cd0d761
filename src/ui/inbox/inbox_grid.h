#pragma once

#include "values/canvas_element.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QUuid>

#include <optional>

class QLabel;

namespace quorvel {

class AISuggestionChip;
class CanvasImageTile;
class CardPictureSource;
class InboxView;
class QuorvelButton;

// One laid-out card of the grid, in content coordinates.
struct InboxGridCell {
    QUuid id;
    QRectF preview;  // the column-wide frame the preview fits into
    QRectF card;     // the card itself, top-left in the frame
    double zoom = 1;
    QRectF labels;   // the label chips' row, empty without labels
    QRectF suggestion; // the AI filing suggestion's chip, empty without one
};

// The scrolling body of the Waiting Room screen: the shown items in equal
// columns, each painted with the canvas's card painter in its content-only
// form, scaled to its column and never enlarged; only the rows in view are
// painted and hold image tiles. Clicks select, a double click opens the
// detail sheet, a drag carries the selection out, and each card has its
// context menu. An empty list shows the empty state.
class InboxGrid : public QAbstractScrollArea {
    Q_OBJECT

public:
    // A row of label chips: one chip high.
    static double labelRowHeight();
    static constexpr double kCardSpacing = 6;
    static constexpr int kShownLabels = 6;

    explicit InboxGrid(InboxView& view);
    ~InboxGrid() override;

    // Where every shown item lies, in display order (content coordinates).
    const QList<InboxGridCell>& cells() const { return cells_; }
    double contentHeight() const { return contentHeight_; }
    // The card under a viewport point.
    std::optional<QUuid> cardAt(const QPoint& viewportPoint) const;
    // A card's rectangle in viewport coordinates, if laid out.
    std::optional<QRectF> cardViewportRect(const QUuid& id) const;
    // The cards painted by the last paint (the rows in view).
    QList<QUuid> paintedIDs() const { return painted_; }
    int imageTileCount() const { return int(imageTiles_.size()); }
    QWidget* emptyState() const { return empty_; }
    // The suggestion chip under the item's card, while it has an open one.
    AISuggestionChip* suggestionChip(const QUuid& id) const { return chips_.value(id); }
    static constexpr double kSuggestionHeight = 24;
    QLabel* emptyTitle() const { return emptyTitle_; }
    QLabel* emptyLine() const { return emptyLine_; }
    // The hint under an empty Waiting Room: it names the tray icon only
    // where the desktop has a tray to show one in.
    static QString emptyHint(bool filtered, bool trayIcon);
    QList<QuorvelButton*> emptyButtons() const;
    // The card menu of `id` as it would open.
    QMenu* contextMenuFor(const QUuid& id);
    // Centres the item's card.
    void scrollTo(const QUuid& id);
    // Takes the keyboard focus away from any text field, so the screen's
    // keys apply.
    void takeKeyboard();
    // Lays out and paints the rows in view into `painter` (benchmarks and
    // screenshots use it without a window).
    void paintRows(QPainter& painter, const QRectF& viewport);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void relayout();
    void updateEmptyState();
    void placeSuggestionChips();
    void startDrag(const QUuid& id);
    void paintCell(QPainter& painter, const InboxGridCell& cell, const CanvasElement& element, bool selected);
    CanvasImageTile& imageTile(const CanvasElement& element, double zoom);
    // The card drawn once into an image, drawn again only when what it shows
    // changed: a scroll copies pictures.
    const QImage& face(const InboxGridCell& cell, const CanvasElement& element, qreal pixelRatio);

    InboxView& view_;
    CardPictureSource* pictures_ = nullptr;
    QList<InboxGridCell> cells_;
    QHash<QUuid, CanvasElement> elements_;
    double contentHeight_ = 0;
    QList<QUuid> painted_;
    QHash<QUuid, CanvasImageTile*> imageTiles_;
    struct Face {
        CanvasElement element;
        double zoom = 0;
        qreal pixelRatio = 0;
        QImage image;
    };
    QHash<QUuid, Face> faces_;
    std::optional<QUuid> pressed_;
    QPoint pressPoint_;
    bool dragging_ = false;
    QPointer<QMenu> menu_;
    QHash<QUuid, AISuggestionChip*> chips_;

    QWidget* empty_ = nullptr;
    QLabel* emptySymbol_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyLine_ = nullptr;
    QuorvelButton* clearButton_ = nullptr;
    QuorvelButton* pasteButton_ = nullptr;
    QuorvelButton* importButton_ = nullptr;
};

} // namespace quorvel
