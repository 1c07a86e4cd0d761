#pragma once

#include "elements/palette_edit_session.h"
#include "ui/canvas/palette_color_inspector.h"
#include "values/canvas_element.h"

#include <QHash>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QPainter;
class QVariantAnimation;

namespace quorvel {

class CanvasControlRegions;
class CanvasDocument;
class PaletteAddColorPickerController;

// The palette cards of one canvas as the user works with them: the pointer
// over their swatches (the hovered one widens), the add button, renaming in
// the footer, the colour inspector bar over a clicked swatch, the swatch
// menu and the colour window. The canvas paints the cards through it and
// hands it its clicks; every edit goes to the document through the card's
// edit session, reading the palette from the document at each step.
class PaletteTileControls final : public QObject {
    Q_OBJECT

public:
    // Top-left corner of a swatch's inspector bar of size `bar` for a card
    // and its swatch (view points) on a canvas of size `canvas`.
    static QPoint inspectorPlacement(const QRectF& card, const QRectF& swatch, QSize bar, QSize canvas);
    struct Host {
        // The element as shown now and its card on screen.
        std::function<std::optional<CanvasElement>(const QUuid&)> element;
        std::function<std::optional<QRectF>(const QUuid&)> viewRect;
        std::function<double()> zoom;
    };

    PaletteTileControls(QWidget* canvas, CanvasDocument* document, CanvasControlRegions* regions, Host host,
        std::shared_ptr<Clock> clock = nullptr);
    ~PaletteTileControls() override;

    void paint(QPainter& painter, const CanvasElement& element, const QRectF& rect, double zoom, bool selected);
    // Whether the card must be drawn afresh each frame (under the pointer,
    // animating or being renamed); otherwise its cached picture serves.
    bool paintsLive(const QUuid& card) const;

    // The pointer moved (no button down) over `card`, or over no card.
    void hover(const std::optional<QUuid>& card, QPointF point);
    // A left press on the board, before the canvas changes its selection.
    void pressed(const std::optional<QUuid>& card);
    // A click (press and release without a drag) on a palette card.
    bool click(const QUuid& card, QPointF point);
    // The swatch menu, when the point lies on a swatch.
    bool contextMenu(const QUuid& card, QPointF point, QPoint global);
    void selectionChanged(const QSet<QUuid>& selection);
    void elementsChanged();
    void viewChanged();

    // The operations behind the controls.
    void addColorAction(const QUuid& card);
    void editColor(const QUuid& card, const QUuid& swatch);
    bool removeColor(const QUuid& card, const QUuid& swatch);
    void openInspector(const QUuid& card, const QUuid& swatch);
    bool startRenaming(const QUuid& card);
    void copyHex(const QUuid& card, const QUuid& swatch);

    // A swatch as drawn now (screen rectangle in the canvas) and whether its
    // inspector is open, for screen readers.
    std::optional<QRectF> swatchViewRect(const QUuid& card, int index) const;
    bool inspecting(const QUuid& card, const QUuid& swatch) const;
    static QString swatchAccessibilityLabel(int index, const Color& colour);
    static QString swatchAccessibilityHint();

    // State for tests and screenshots.
    PaletteEditSession* session(const QUuid& card) const;
    PaletteAddColorPickerController* picker(const QUuid& card) const;
    PaletteColorInspector* inspector() const { return inspector_; }
    QLineEdit* renameField() const { return renameField_; }
    std::optional<QUuid> hoveredCard() const { return hoveredCard_; }
    QList<double> shownWidths(const QUuid& card) const;
    bool animating(const QUuid& card) const;
    // The swatch menu's titles for a card's swatch.
    static QStringList swatchMenuTitles();
    QMenu* lastMenu() const { return lastMenu_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Tile {
        PaletteEditSession* session = nullptr;
        PaletteAddColorPickerController* picker = nullptr;
        QVariantAnimation* animation = nullptr;
        QList<double> from;
        QList<double> to;
        QList<double> shown;
    };

    Tile& tile(const QUuid& card);
    std::optional<PaletteData> palette(const QUuid& card) const;
    void updateWidths(const QUuid& card, bool animate);
    QList<double> targetWidths(const QUuid& card, const QRectF& rect) const;
    void closeInspector();
    void placeWidgets();
    void dropTile(const QUuid& card);
    void endRenaming();

    QWidget* canvas_;
    QPointer<CanvasDocument> document_;
    CanvasControlRegions* regions_;
    Host host_;
    std::shared_ptr<Clock> clock_;
    QHash<QUuid, Tile> tiles_;
    std::optional<QUuid> hoveredCard_;
    QSet<QUuid> selection_;
    QSet<QUuid> selectedAtPress_;
    QPointer<PaletteColorInspector> inspector_;
    std::optional<QUuid> inspectorCard_;
    QLineEdit* renameField_ = nullptr;
    std::optional<QUuid> renameCard_;
    QPointer<QMenu> lastMenu_;
    QString shownTip_;
};

} // namespace quorvel
