/*
 * Paints a reference's tile from its loaded picture or, without one, from the record's own fields.
 * The setters store their value and ask for a repaint; paintEvent then fetches the current image
 * from the loader and hands it to the static paint, which keeps no state and can draw with another
 * widget's painter. When the loader reports a picture, the tile holding that identity repaints and
 * picks the image up on that pass. The strings from drawing() are both the branch names in paint
 * and the symbol names given to SymbolIcons, so they must change together.
 */
#include "ui/search/reference_thumbnail.h"

#include "search_panel/reference_search_filters.h"
#include "search_panel/reference_thumbnail_loader.h"
#include "ui/controls/symbol_icons.h"
#include "values/canonical_text.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

constexpr double kThumbnailRadius = 7;

QColor thumbnailSecondary()
{
    return QColor(0x6b, 0x6e, 0x75);
}

} // namespace

ReferenceThumbnail::ReferenceThumbnail(ReferenceThumbnailLoader& loader, QWidget* parent)
    : QWidget(parent)
    , loader_(loader)
{
    // The loader is shared, so the identity is compared with the record held when the signal
    // arrives; a picture for a record since replaced causes no repaint here.
    connect(&loader_, &ReferenceThumbnailLoader::loaded, this, [this](const QString& identity) {
        if (ReferenceThumbnailLoader::identity(record_) == identity)
            update();
    });
}

void ReferenceThumbnail::setRecord(const ReferenceRecord& record)
{
    record_ = record;
    update();
}

void ReferenceThumbnail::setSide(double side)
{
    side_ = side;
    // Only the height is fixed; the width is the layout's to choose, and paintEvent centres the
    // tile in it. A side of 64.5 gives a height of 65.
    setFixedHeight(int(std::ceil(side)));
    updateGeometry();
    update();
}

QSize ReferenceThumbnail::sizeHint() const
{
    return QSize(int(std::ceil(side_)), int(std::ceil(side_)));
}

void ReferenceThumbnail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A widget 100 wide with a side of 64 puts the tile's left edge at 18.
    const QRectF tile((width() - side_) / 2, (height() - side_) / 2, side_, side_);
    paint(painter, tile, record_, loader_.image(record_));
}

QString ReferenceThumbnail::drawing(const ReferenceRecord& record)
{
    if (record.kind == QLatin1String("palette"))
        return QStringLiteral("palette");
    if (record.kind == QLatin1String("font"))
        return QStringLiteral("font");
    if (record.kind == QLatin1String("note"))
        return QStringLiteral("note");
    if (record.kind == QLatin1String("video"))
        return QStringLiteral("play.rectangle");
    if (record.kind == QLatin1String("link"))
        return QStringLiteral("link");
    // An unknown kind ends here too, so paint has a symbol to ask for.
    return QStringLiteral("photo");
}

void ReferenceThumbnail::paint(QPainter& painter, const QRectF& tile, const ReferenceRecord& record,
                               const std::optional<QImage>& image)
{
    const double side = tile.width();
    painter.save();
    QPainterPath rounded;
    rounded.addRoundedRect(tile, kThumbnailRadius, kThumbnailRadius);
    painter.fillPath(rounded, QColor(0, 0, 0, int(255 * 0.045)));
    if (image && !image->isNull()) {
        // The picture keeps its proportions inside a 3 pixel margin: on a tile of 64 the room is
        // 58, so a 200 by 100 image is drawn 58 by 29, centred.
        const QRectF room = tile.adjusted(3, 3, -3, -3);
        QSizeF size = image->size();
        size.scale(room.size(), Qt::KeepAspectRatio);
        const QRectF target(room.center().x() - size.width() / 2, room.center().y() - size.height() / 2, size.width(),
            size.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, *image);
        painter.restore();
        return;
    }
    const QString what = drawing(record);
    if (what == QLatin1String("palette")) {
        painter.setClipPath(rounded);
        // A palette without colours gives 0, so the loop and its division by count never run and
        // only the background shows.
        const int count = std::min<int>(8, int(record.colors.size()));
        for (int i = 0; i < count; ++i) {
            const QRectF stripe(tile.left() + tile.width() * i / count, tile.top(), tile.width() / count, tile.height());
            painter.fillRect(stripe, ReferenceSearchFilters::referenceHex(record.colors[size_t(i)].hex));
        }
    } else if (what == QLatin1String("font")) {
        QFont font(QStringLiteral("serif"));
        // Qt wants a pixel size above zero, hence the floor of 1; a side of 64 gives 21.
        font.setPixelSize(std::max(1, int(std::round(side / 3))));
        font.setWeight(QFont::Light);
        painter.setFont(font);
        painter.setPen(thumbnailSecondary());
        painter.drawText(tile, Qt::AlignCenter, QStringLiteral("Aa"));
    } else if (what == QLatin1String("note")) {
        QFont font;
        // The text grows with the tile only above a side of 160: 64 gives 10 pixels, 320 gives 20.
        font.setPixelSize(std::max(1, int(std::round(std::max(side * 0.0625, 10.0)))));
        painter.setFont(font);
        painter.setPen(QColor(0x22, 0x24, 0x28));
        const QRectF room = tile.adjusted(8, 8, -8, -8);
        const double lineHeight = QFontMetricsF(font).lineSpacing();
        // At most six lines, or fewer on a small tile; the clip cuts off whatever wraps beyond
        // them.
        const QRectF bounded(room.topLeft(), QSizeF(room.width(), std::min(room.height(), lineHeight * 6)));
        painter.setClipRect(bounded);
        painter.drawText(bounded, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, graphemePrefix(record.title, 100));
    } else {
        const double symbol = side * 0.25;
        painter.drawPixmap(QRectF(tile.center().x() - symbol / 2, tile.center().y() - symbol / 2, symbol, symbol),
            SymbolIcons::pixmap(what, thumbnailSecondary(), symbol, painter.device()->devicePixelRatioF()), QRectF());
    }
    painter.restore();
}

} // namespace quorvel
