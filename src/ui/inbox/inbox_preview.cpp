/*
 * Draws one canvas element as a scaled card and, once made interactive, routes clicks, hovers and
 * context menus to the controls on it. Painting and hit testing both work out the zoom and card
 * rectangle anew from the widget's size and element_, so they agree without stored geometry.
 * Palettes are handled by paletteTiles_, images by a child tile built on first paint, and fonts
 * and links by clickTile() and the callbacks. Until makeInteractive() runs, the widget is
 * transparent to the mouse and clickTile() returns early.
 */
#include "ui/inbox/inbox_preview.h"

#include "document/canvas_document.h"
#include "inbox/inbox_grid_metrics.h"
#include "media/canvas_image_tile.h"
#include "ui/canvas/card_picture_source.h"
#include "ui/canvas/font_tile.h"
#include "ui/canvas/link_card_painter.h"
#include "ui/canvas/palette_tile_controls.h"
#include "ui/controls/quorvel_style.h"
#include "ui/fonts/font_editor_sheet.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace quorvel {

InboxPreview::InboxPreview(std::optional<CanvasElement> element, bool selected, QWidget* parent)
    : QWidget(parent)
    , element_(std::move(element))
    , selected_(selected)
    , pictures_(&CardPictureSource::shared())
{
    // A passive preview is only a picture: its host takes every click.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Card pictures can arrive after the first paint; each arrival repaints, and paintEvent() then
    // asks the source again.
    connect(pictures_, &CardPictureSource::pictureArrived, this, qOverload<>(&QWidget::update));
}

InboxPreview::~InboxPreview() = default;

QColor InboxPreview::accent(const QWidget* widget)
{
    return QuorvelStyle::accent.resolve(QuorvelStyle::appearanceOf(widget)).toColor();
}

double InboxPreview::zoomFor(QSizeF space, QSizeF element)
{
    return InboxGridMetrics::previewZoom(space, element);
}

QRectF InboxPreview::cardRect(QSizeF space, QSizeF element)
{
    const double z = zoomFor(space, element);
    // At a zoom of 0.5 a 400 by 300 element gives a 200 by 150 rectangle at the origin; callers
    // with another origin translate it.
    return QRectF(QPointF(0, 0), QSizeF(element.width() * z, element.height() * z));
}

void InboxPreview::paintSelection(QPainter& painter, const QRectF& card, double zoom, const QColor& accent)
{
    // Static paint() passes in a host's painter, so its pen, brush and render hint are restored
    // afterwards.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // The stroke is centred on the card's edge, so 0.75 of its 1.5 width falls outside the card.
    painter.setPen(QPen(accent, kSelectionLineWidth));
    const double radius = selectionRadius(zoom);
    painter.drawRoundedRect(card, radius, radius);
    painter.restore();
}

// Needs no widget, so one host can draw many cards with one painter. The card is laid out at the
// origin and then moved to the corner of `space`; for want of a widget to ask, the accent is
// resolved for the light appearance.
void InboxPreview::paint(QPainter& painter, const QRectF& space, const CanvasElement& element, bool selected,
                         CardPictureSource& pictures, const CanvasCardPainter::Content& content)
{
    const double z = zoomFor(space.size(), element.size);
    const QRectF card = cardRect(space.size(), element.size).translated(space.topLeft());
    CardPaintInput input;
    input.element = element;
    input.zoom = z;
    input.contentOnly = true;
    input.mediaVisible = false;
    CanvasCardPainter::paintCard(painter, card, input, pictures, content);
    if (selected)
        paintSelection(painter, card, z, QuorvelStyle::accent.resolve(Appearance::Light).toColor());
}

void InboxPreview::setElement(std::optional<CanvasElement> element)
{
    if (element == element_)
        return;
    element_ = std::move(element);
    // The palette controls read the element back through their host functions, so they are told
    // only after element_ holds the new value.
    if (paletteTiles_)
        paletteTiles_->elementsChanged();
    update();
}

void InboxPreview::setSelected(bool selected)
{
    if (selected == selected_)
        return;
    selected_ = selected;
    update();
}

double InboxPreview::zoom() const
{
    // Without an element the zoom is 1 and cardRect() is empty, so callers need no division or
    // null check of their own.
    return element_ ? zoomFor(QSizeF(size()), element_->size) : 1.0;
}

QRectF InboxPreview::cardRect() const
{
    return element_ ? cardRect(QSizeF(size()), element_->size) : QRectF();
}

void InboxPreview::makeInteractive(CanvasDocument* document, Callbacks callbacks)
{
    interactive_ = true;
    document_ = document;
    callbacks_ = std::move(callbacks);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // Without tracking, Qt sends moves only while a button is held, and mouseMoveEvent() hovers
    // only when none is.
    setMouseTracking(true);
    // A tile built while the preview was passive was told that its media is not visible.
    if (imageTile_)
        imageTile_->setMediaVisible(true);
    if (!paletteTiles_) {
        // The host functions answer only for the id now in element_. A query for an earlier item
        // gets nullopt instead of the new item's data or rectangle.
        paletteTiles_ = new PaletteTileControls(this, document, &regions_,
            PaletteTileControls::Host {
                [this](const QUuid& id) -> std::optional<CanvasElement> {
                    if (!element_ || element_->id != id)
                        return std::nullopt;
                    return element_;
                },
                [this](const QUuid& id) -> std::optional<QRectF> {
                    if (!element_ || element_->id != id)
                        return std::nullopt;
                    return cardRect();
                },
                [this] { return zoom(); } });
    }
    if (document) {
        connect(document, &CanvasDocument::selectionChanged, this, &InboxPreview::syncPaletteTiles);
        // The signal reports only later changes, so the selection the document already has is
        // taken over here.
        syncPaletteTiles();
    }
    update();
}

void InboxPreview::syncPaletteTiles()
{
    if (paletteTiles_ && document_)
        paletteTiles_->selectionChanged(document_->selection());
}

// Returns null for an element without an image asset. The tile is kept across paints while the id
// stays the same and only gets the current asset, scale and zoom, so a resize or a move to another
// screen reaches it at the next paint. A different id deletes it and builds a new one.
CanvasImageTile* InboxPreview::imageTile(const CanvasElement& element, double zoom)
{
    const CanvasImageAsset* asset = element.kind.imageAsset();
    if (!asset)
        return nullptr;
    if (!imageTile_ || imageTileID_ != element.id) {
        delete imageTile_;
        imageTile_ = new CanvasImageTile(*asset, this);
        imageTileID_ = element.id;
        connect(imageTile_, &CanvasImageTile::changed, this, qOverload<>(&QWidget::update));
        imageTile_->setBackingScale(devicePixelRatioF());
        imageTile_->setZoom(zoom, element.size);
        imageTile_->setMediaVisible(interactive_);
        imageTile_->appear();
        // Children added to a visible parent start hidden in Qt, so the tile is given the
        // preview's own visibility; showEvent() and hideEvent() keep the two in step later.
        imageTile_->setVisible(isVisible());
    } else {
        imageTile_->setAsset(*asset);
        imageTile_->setBackingScale(devicePixelRatioF());
        imageTile_->setZoom(zoom, element.size);
    }
    return imageTile_;
}

void InboxPreview::paintEvent(QPaintEvent*)
{
    if (!element_)
        return;
    QPainter painter(this);
    const double z = zoom();
    const QRectF card = cardRect();
    // While the palette controls say they paint this element live, they draw it in place of the
    // ordinary card, in the same rectangle and zoom.
    if (paletteTiles_ && element_->kind.paletteData() && paletteTiles_->paintsLive(element_->id)) {
        paletteTiles_->paint(painter, *element_, card, z, false);
    } else {
        CardPaintInput input;
        input.element = *element_;
        input.zoom = z;
        input.contentOnly = true;
        input.mediaVisible = interactive_;
        CanvasCardPainter::Content content;
        // For an image the card's content comes from the child tile; for other elements `content`
        // stays empty.
        if (CanvasImageTile* tile = imageTile(*element_, z))
            content = [tile](QPainter& p, const QRectF& r) { tile->paint(p, r); };
        CanvasCardPainter::paintCard(painter, card, input, *pictures_, content);
    }
    if (selected_)
        paintSelection(painter, card, z, accent(this));
}

bool InboxPreview::onCard(QPointF point) const
{
    return element_ && cardRect().contains(point);
}

void InboxPreview::mousePressEvent(QMouseEvent* event)
{
    pressedOnCard_ = event->button() == Qt::LeftButton && onCard(event->position());
    // onCard() is true only with an element set, so pressedOnCard_ makes the dereference valid. A
    // press beside the card is passed on as nullopt.
    if (paletteTiles_)
        paletteTiles_->pressed(pressedOnCard_ ? std::optional(element_->id) : std::nullopt);
    event->accept();
}

void InboxPreview::mouseMoveEvent(QMouseEvent* event)
{
    if (paletteTiles_ && event->buttons() == Qt::NoButton) {
        const bool over = onCard(event->position());
        paletteTiles_->hover(over ? std::optional(element_->id) : std::nullopt, event->position());
    }
    event->accept();
}

void InboxPreview::mouseReleaseEvent(QMouseEvent* event)
{
    // A click needs both the left press and the release on the card. The flag is read before it is
    // reset, so one press yields at most one click.
    const bool click = pressedOnCard_ && event->button() == Qt::LeftButton && onCard(event->position());
    pressedOnCard_ = false;
    if (click)
        clickTile(event->position());
    event->accept();
}

void InboxPreview::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A note never enters text editing here; a double click is a press.
    mousePressEvent(event);
}

void InboxPreview::contextMenuEvent(QContextMenuEvent* event)
{
    if (paletteTiles_ && element_ && element_->kind.paletteData() && onCard(event->pos()))
        paletteTiles_->contextMenu(element_->id, event->pos(), event->globalPos());
    event->accept();
}

void InboxPreview::leaveEvent(QEvent* event)
{
    if (paletteTiles_)
        paletteTiles_->hover(std::nullopt, QPointF());
    QWidget::leaveEvent(event);
}

void InboxPreview::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (imageTile_)
        imageTile_->setVisible(true);
}

void InboxPreview::hideEvent(QHideEvent* event)
{
    if (imageTile_)
        imageTile_->setVisible(false);
    QWidget::hideEvent(event);
}

// Takes widget coordinates. Palettes get the point as it is, because their host function reports
// the card in widget coordinates too; font and link areas are laid out from the card's own corner
// and so are tested with `local`.
void InboxPreview::clickTile(QPointF point)
{
    if (!element_ || !interactive_)
        return;
    const QRectF card = cardRect();
    const QPointF local = point - card.topLeft();
    const double z = zoom();
    if (element_->kind.paletteData()) {
        if (paletteTiles_)
            paletteTiles_->click(element_->id, point);
        return;
    }
    if (element_->kind.fontData()) {
        if (FontTile::exploreRect(QRectF(QPointF(0, 0), card.size()), z).contains(local))
            editFont();
        return;
    }
    if (const LinkCardData* link = element_->kind.linkData()) {
        // The layout is rebuilt from the card size and zoom used for painting; retryButton is
        // optional and is tested before use.
        const LinkCardLayout layout = LinkCardLayout::make(*link, card.size(), z);
        if (layout.retryButton && layout.retryButton->contains(local) && callbacks_.onRetryPreview)
            callbacks_.onRetryPreview();
    }
}

void InboxPreview::editFont()
{
    const FontElementData* font = element_ ? element_->kind.fontData() : nullptr;
    if (!font)
        return;
    // The save handler can outlive the preview, so it holds a guarded pointer and does nothing
    // once the preview is gone.
    QPointer<InboxPreview> self(this);
    auto* sheet = new FontEditorSheet(*font, [self](const FontElementData& saved) {
        if (self && self->callbacks_.onFontChange)
            self->callbacks_.onFontChange(saved);
    }, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

} // namespace quorvel
