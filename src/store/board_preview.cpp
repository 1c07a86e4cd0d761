/*
 * Draws a board's elements, scaled to fit and centred, into a fixed-size image and returns it as
 * PNG bytes. One pass over all records finds their common bounds, from which scale and origin
 * follow; a later pass draws them from back to front. Notes take a path of their own, fonts get a
 * specimen on top of their box, and the other kinds stay plain boxes. Failure to make or encode
 * the image gives an empty result, while an empty board gives just the background.
 */
#include "store/board_preview.h"

#include "elements/font_renderer.h"
#include "elements/note_preview_drawing.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <algorithm>

namespace quorvel {

namespace {

QColor rgb(double red, double green, double blue, double alpha = 1.0)
{
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue), static_cast<float>(alpha));
}

QColor boxColour(const StoredElement& record)
{
    switch (record.kind.kindCase()) {
    case StoredElement::StoredKind::Case::Font:
        return rgb(0.98, 0.976, 0.965);
    case StoredElement::StoredKind::Case::Palette: {
        const auto& palette = std::get<StoredElement::StoredKind::Palette>(record.kind.payload);
        // A palette without swatches has no first colour to show, so front() below must not be
        // reached.
        if (palette.swatches.isEmpty())
            return rgb(0.73, 0.81, 0.75);
        const StoredElement::StoredSwatch& first = palette.swatches.front();
        return rgb(first.red, first.green, first.blue);
    }
    case StoredElement::StoredKind::Case::Image:
        return rgb(0.79, 0.85, 0.82);
    case StoredElement::StoredKind::Case::Video:
        return rgb(0.25, 0.28, 0.33);
    case StoredElement::StoredKind::Case::Link:
        return rgb(0.78, 0.84, 0.86);
    case StoredElement::StoredKind::Case::Note:
        // render draws notes before it asks for a box colour, so this case only needs the neutral
        // fallback below.
        break;
    }
    return rgb(0.79, 0.85, 0.82);
}

void drawBox(QPainter& painter, const QRectF& rect, const QColor& fill)
{
    painter.fillRect(rect, fill);
    painter.setPen(QPen(rgb(0.35, 0.41, 0.39, 0.12), 1.0));
    // drawRect fills with the current brush as well as drawing the outline; without NoBrush a
    // brush left by earlier drawing could cover the box.
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect);
}

// The specimen a font element shows, at the preview's fixed 128 × 92 pixels
// of the 360-point page, read from the board's own asset folder.
void drawFontSpecimen(QPainter& painter, const QRectF& rect, FontElementData font, const QString& assetDirectory)
{
    constexpr int kSpecimenWidth = 128;
    constexpr int kSpecimenHeight = 92;
    if (font.files.isEmpty())
        font.assetDirectory = assetDirectory;
    const std::optional<FontRenderKey> key =
        FontRenderKey::make(font, kSpecimenWidth, kSpecimenHeight, kSpecimenWidth / 360.0);
    // The box is already painted, so returning without a specimen leaves it as the element's
    // picture.
    if (!key)
        return;
    if (const std::optional<FontRenderResult> result = FontRenderer::render(font, *key, false))
        painter.drawImage(rect, result->image);
}

} // namespace

std::optional<QByteArray> BoardPreview::render(const QList<StoredElement>& records, const QString& assetDirectory)
{
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    // A new QImage holds uninitialised pixels, so the fill is needed even when elements cover the
    // board.
    image.fill(rgb(0.965, 0.958, 0.937));

    if (!records.isEmpty()) {
        double minX = records.front().x;
        double minY = records.front().y;
        double maxX = records.front().x + records.front().width;
        double maxY = records.front().y + records.front().height;
        for (const StoredElement& record : records) {
            minX = std::min(minX, record.x);
            minY = std::min(minY, record.y);
            maxX = std::max(maxX, record.x + record.width);
            maxY = std::max(maxY, record.y + record.height);
        }
        const double width = maxX - minX;
        const double height = maxY - minY;
        // Fitting into 600 × 360 leaves at least 20 pixels free on every side. Bounds of 1200 ×
        // 360 give min(0.5, 1, 2) = 0.5, hence a 600 × 180 drawing at origin (20, 110). The floor
        // of 1 avoids division by zero, and the cap of 2 keeps a tiny board from being blown up.
        const double scale = std::min({600.0 / std::max(width, 1.0), 360.0 / std::max(height, 1.0), 2.0});

        QList<const StoredElement*> ordered;
        ordered.reserve(records.size());
        for (const StoredElement& record : records)
            ordered.append(&record);
        // The sort is stable, so elements with equal zIndex keep the order of the records.
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const StoredElement* a, const StoredElement* b) { return a->zIndex < b->zIndex; });
        // The front-most elements are the ones a viewer sees; draw those,
        // back to front.
        if (ordered.size() > kMaxDrawnElements)
            ordered.erase(ordered.begin(), ordered.end() - kMaxDrawnElements);

        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const double originX = (kWidth - width * scale) / 2.0;
        const double originY = (kHeight - height * scale) / 2.0;
        for (const StoredElement* record : ordered) {
            const QRectF rect(originX + scale * (record->x - minX), originY + scale * (record->y - minY), scale * record->width,
                              scale * record->height);
            if (record->kind.kindCase() == StoredElement::StoredKind::Case::Note) {
                const NoteStyle style = record->noteStyle.value_or(NoteStyle());
                if (!style.transparentBackground)
                    painter.fillRect(rect, rgb(style.background.red, style.background.green, style.background.blue));
                const auto& note = std::get<StoredElement::StoredKind::Note>(record->kind.payload);
                NotePreviewDrawing::draw(note.text, style, rect, scale, true, painter);
                continue;
            }
            drawBox(painter, rect, boxColour(*record));
            if (record->kind.kindCase() == StoredElement::StoredKind::Case::Font)
                drawFontSpecimen(painter, rect, std::get<FontElementData>(record->kind.payload), assetDirectory);
        }
        // The painter must let go of the image before it is encoded below.
        painter.end();
    }

    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return std::nullopt;
    return bytes;
}

} // namespace quorvel
