/*
 * Draws a font record as a tile of fixed size and opens the editor on it, passing a saved record
 * to the owner's callback.
 */
#include "ui/fonts/font_tile_widget.h"

#include "platform/uuid_text.h"
#include "ui/canvas/font_specimen_source.h"
#include "ui/canvas/font_tile.h"
#include "ui/fonts/font_editor_sheet.h"

#include <QMouseEvent>
#include <QPainter>
#include <QUuid>

namespace quorvel {

FontTileWidget::FontTileWidget(QWidget* parent)
    : QWidget(parent)
    , view_(uuidText(QUuid::createUuid()))
{
    setFixedSize(360, 260);
    connect(&FontSpecimenSource::shared(), &FontSpecimenSource::specimenArrived, this, qOverload<>(&QWidget::update));
}

void FontTileWidget::setFont(const FontElementData& font)
{
    font_ = font;
    update();
}

// The tile does not take over the saved record itself: the owner has to call setFont() from
// onChange, and with no callback set a save changes nothing here. The sheet deletes itself on
// closing, so each opening starts from the current font_.
void FontTileWidget::openEditor()
{
    auto* sheet = new FontEditorSheet(font_, [this](const FontElementData& saved) {
        if (onChange)
            onChange(saved);
    }, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

void FontTileWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    FontTile::paint(painter, QRectF(rect()), 1, font_, view_);
}

void FontTileWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        openEditor();
}

void FontTileWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && FontTile::exploreRect(QRectF(rect()), 1).contains(event->position()))
        openEditor();
}

} // namespace quorvel
