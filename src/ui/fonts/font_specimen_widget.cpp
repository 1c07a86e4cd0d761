/*
 * Paints a font record's specimen over its paper colour and repaints whenever the shared specimen
 * source reports an arrival, using an identifier made once per widget to tell its view apart.
 */
#include "ui/fonts/font_specimen_widget.h"

#include "platform/uuid_text.h"
#include "ui/canvas/font_specimen_source.h"
#include "ui/canvas/font_tile.h"

#include <QPainter>
#include <QUuid>

namespace quorvel {

FontSpecimenWidget::FontSpecimenWidget(QWidget* parent)
    : QWidget(parent)
    , view_(uuidText(QUuid::createUuid()))
{
    connect(&FontSpecimenSource::shared(), &FontSpecimenSource::specimenArrived, this, qOverload<>(&QWidget::update));
}

void FontSpecimenWidget::setFont(const FontElementData& font, std::optional<double> size)
{
    font_ = font;
    // A call without a size clears the one set before, so a widget can go back to having no
    // explicit size.
    size_ = size;
    update();
}

void FontSpecimenWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const NoteColor& paper = font_.settings.background;
    painter.fillRect(rect(), QColor::fromRgbF(float(std::clamp(paper.red, 0.0, 1.0)), float(std::clamp(paper.green, 0.0, 1.0)),
                                              float(std::clamp(paper.blue, 0.0, 1.0))));
    FontTile::paintSpecimen(painter, QRectF(rect()), 1, font_, view_, size_);
}

} // namespace quorvel
