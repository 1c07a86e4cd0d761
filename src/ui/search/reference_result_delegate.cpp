/*
 * Feeds a result view with rows and paints them. ReferenceResultList keeps its own list of hits,
 * refreshed by sync, and the delegate looks rows up there rather than through data; the model
 * itself is asked only for the focus, the query text and the board titles. Painting places the
 * tile and hands the remaining area to paintBlock, which stacks the texts downwards by the heights
 * drawText returns. The size hint reserves the same paddings, tile and gaps that painting uses, so
 * a change to one needs the other.
 */
#include "ui/search/reference_result_delegate.h"

#include "search_panel/reference_search_filters.h"
#include "search_panel/reference_search_model.h"
#include "search_panel/reference_thumbnail_loader.h"
#include "ui/controls/quorvel_style.h"
#include "ui/search/reference_thumbnail.h"
#include "values/canonical_text.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace quorvel {

namespace {

constexpr double kResultPadding = 10;
constexpr double kResultRadius = 8;

QFont resultFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QColor resultSecondary()
{
    return QColor(0x6b, 0x6e, 0x75);
}

double resultLineHeight(const QFont& font)
{
    return QFontMetricsF(font).lineSpacing();
}

} // namespace

// MARK: rows

ReferenceResultList::ReferenceResultList(ReferenceSearchModel& model, QObject* parent)
    : QAbstractListModel(parent)
    , model_(model)
{
}

int ReferenceResultList::rowCount(const QModelIndex& parent) const
{
    // Rows have no children, so only the invalid root index reports any.
    return parent.isValid() ? 0 : int(hits_.size());
}

QVariant ReferenceResultList::data(const QModelIndex& index, int role) const
{
    const ReferenceHit* found = hit(index.row());
    if (!found)
        return {};
    if (role == Qt::AccessibleTextRole || role == Qt::DisplayRole)
        return ReferenceResultDelegate::accessibleText(found->record);
    if (role == Qt::UserRole)
        return found->id();
    return {};
}

void ReferenceResultList::sync()
{
    const QList<ReferenceHit>& next = model_.hits();
    // Read through const: indexing the list shared with the model would
    // copy every hit first.
    const QList<ReferenceHit>& shown = hits_;
    bool same = next.size() == shown.size();
    for (qsizetype i = 0; same && i < next.size(); ++i)
        same = next[i].id() == shown[i].id();
    if (same) {
        // Equal ids can still come with new titles, matches or reasons, so the hits are replaced
        // here too and all rows are announced as changed. A reset would also make the view drop
        // its selection and current item.
        hits_ = next;
        if (!hits_.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(hits_.size()) - 1));
        return;
    }
    beginResetModel();
    hits_ = next;
    endResetModel();
}

// The pointer leads into hits_ and holds only until the next sync. A row out of range, including
// the -1 of an invalid index, gives null, which callers must check.
const ReferenceHit* ReferenceResultList::hit(int row) const
{
    return row >= 0 && row < hits_.size() ? &hits_[row] : nullptr;
}

int ReferenceResultList::rowOf(const QString& id) const
{
    for (qsizetype i = 0; i < hits_.size(); ++i) {
        if (hits_[i].id() == id)
            return int(i);
    }
    return -1;
}

// MARK: painting

ReferenceResultDelegate::ReferenceResultDelegate(ReferenceSearchModel& model, ReferenceResultList& list,
                                                 ReferenceThumbnailLoader& loader, QObject* parent)
    : QStyledItemDelegate(parent)
    , model_(model)
    , list_(list)
    , loader_(loader)
{
}

QString ReferenceResultDelegate::titleText(const ReferenceRecord& record)
{
    return record.title.isEmpty() ? ReferenceSearchFilters::capitalised(record.kind) : record.title;
}

QString ReferenceResultDelegate::pathText(const ReferenceRecord& record)
{
    QStringList parts;
    // Empty titles are skipped so that the separator stands only between two real ones: a record
    // with a board but no project shows just the board.
    for (const QString& part : {record.projectTitle, record.boardTitle}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts.join(QStringLiteral(" \u203A "));
}

QString ReferenceResultDelegate::snippetText(const ReferenceHit& hit, const BoardTitleLookup& boardTitle)
{
    // The text is cleaned before it is cut, so the limit of 180 is spent on readable words and no
    // id is cut in half, which the patterns would then miss.
    return hit.match ? graphemePrefix(readableEvidenceText(hit.match->text, boardTitle), 180) : QString();
}

QString ReferenceResultDelegate::reasonsText(const ReferenceHit& hit)
{
    return hit.reasons.mid(0, 2).join(QStringLiteral(" \u00B7 "));
}

QString ReferenceResultDelegate::accessibleText(const ReferenceRecord& record)
{
    return QStringLiteral("Reveal ") + record.title + QStringLiteral(" on ") + record.boardTitle;
}

double ReferenceResultDelegate::drawText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                                         const QColor& colour, int lines,
                                         const QList<ReferenceSearchHighlight::Range>& emphasised)
{
    if (text.isEmpty())
        return 0;
    // Line breaks in untrusted text are shown as spaces: a row keeps its lines.
    QString plain = text;
    // One character replaces one character, so the emphasised ranges, which callers count in the
    // original text, still fit.
    plain.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(plain, font);
    QList<QTextLayout::FormatRange> formats;
    QFont bold = resultFont(12, QFont::Bold);
    const QColor accent = QuorvelStyle::accent.resolve(Appearance::Light).toColor();
    for (const auto& [start, length] : emphasised) {
        QTextLayout::FormatRange range;
        range.start = int(start);
        range.length = int(length);
        range.format.setFont(bold);
        range.format.setForeground(accent);
        formats.append(range);
    }
    layout.setFormats(formats);
    QTextOption option;
    // A single line is not wrapped: text that is too long runs past the right edge and is cut off
    // by the clip below. With more lines, a word wider than the rect is broken inside.
    option.setWrapMode(lines > 1 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    int count = 0;
    // Ends at the line limit or when the text runs out, whichever comes first; text beyond the
    // limit is never laid out and so is not drawn.
    while (count < lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(rect.width());
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++count;
    }
    layout.endLayout();
    painter.save();
    painter.setClipRect(rect.adjusted(0, 0, 0, 1));
    painter.setPen(colour);
    layout.draw(&painter, rect.topLeft());
    painter.restore();
    // This is the height of the lines laid out, even where rect is shorter and the clip hides part
    // of them.
    return y;
}

double ReferenceResultDelegate::blockHeight(bool snippet) const
{
    if (!blockHeights_) {
        // Reserves the fullest block paintBlock can draw: two title lines, a path line and a
        // reasons line with gaps of 4, plus a gap and two snippet lines. The snippet is measured
        // in the bold 12 pixel font because emphasised words make its lines taller than the 11
        // pixel text. With line heights of 16, 13 and 12 the plain block is 32 + 4 + 13 + 4 + 12 =
        // 65; a bold line of 15 makes it 65 + 4 + 30 = 99 with a snippet.
        const double plain = 2 * resultLineHeight(resultFont(13, QFont::DemiBold)) + 4 + resultLineHeight(resultFont(11))
            + 4 + resultLineHeight(resultFont(10));
        blockHeights_.emplace(plain, plain + 4 + 2 * resultLineHeight(resultFont(12, QFont::Bold)));
    }
    return snippet ? blockHeights_->second : blockHeights_->first;
}

const QStringList& ReferenceResultDelegate::emphasisedTerms() const
{
    const QString& text = model_.query().text;
    // termsText_ starts unset, which differs even from an empty query, so the first call always
    // fills the cache.
    if (termsText_ != text) {
        terms_ = ReferenceSearchHighlight::terms(text);
        termsText_ = text;
    }
    return terms_;
}

void ReferenceResultDelegate::paintBlock(QPainter& painter, const QRectF& rect, const ReferenceHit& hit) const
{
    double y = rect.top();
    const QFont title = resultFont(13, QFont::DemiBold);
    y += drawText(painter, QRectF(rect.left(), y, rect.width(), rect.bottom() - y), titleText(hit.record), title,
             QColor(0x1d, 0x1f, 0x23), 2) + 4;
    // drawText returns 0 for an empty path, so the maximum keeps one line free and the texts below
    // stay at the same distance from the title.
    y += std::max(resultLineHeight(resultFont(11)),
             drawText(painter, QRectF(rect.left(), y, rect.width(), rect.bottom() - y), pathText(hit.record),
                 resultFont(11), resultSecondary(), 1)) + 4;
    if (hit.match) {
        // The ranges are computed from this very string, after cleaning and cutting; ranges taken
        // from the raw match text would point at the wrong characters.
        const QString snippet = snippetText(hit, boardTitles(model_));
        y += drawText(painter, QRectF(rect.left(), y, rect.width(), rect.bottom() - y), snippet, resultFont(11),
                 QColor(0x30, 0x32, 0x36), 2,
                 ReferenceSearchHighlight::ranges(snippet, emphasisedTerms())) + 4;
    }
    drawText(painter, QRectF(rect.left(), y, rect.width(), rect.bottom() - y), reasonsText(hit), resultFont(10),
        resultSecondary(), 1);
}

void ReferenceResultDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ReferenceHit* hit = list_.hit(index.row());
    if (!hit)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The grid leaves 6 pixels free on every side of a cell, the list 1 above and below, which are
    // the 12 and the 2 that sizeHint adds to the height.
    const QRectF cell = QRectF(option.rect).adjusted(grid_ ? 6 : 0, grid_ ? 6 : 1, grid_ ? -6 : 0, grid_ ? -6 : -1);
    if (model_.focusedID() == hit->id()) {
        QPainterPath shape;
        shape.addRoundedRect(cell, kResultRadius, kResultRadius);
        painter->fillPath(shape, QuorvelStyle::selection.resolve(Appearance::Light).withAlpha(0.65).toColor());
    }
    const QRectF inner = cell.adjusted(kResultPadding, kResultPadding, -kResultPadding, -kResultPadding);
    const std::optional<QImage> image = loader_.image(hit->record);
    if (grid_) {
        const QRectF tile(inner.center().x() - kGridTile / 2, inner.top(), kGridTile, kGridTile);
        ReferenceThumbnail::paint(*painter, tile, hit->record, image);
        paintBlock(*painter, QRectF(inner.left(), tile.bottom() + 6, inner.width(), inner.bottom() - tile.bottom() - 6),
            *hit);
    } else {
        const QRectF tile(inner.left(), inner.center().y() - kListTile / 2, kListTile, kListTile);
        ReferenceThumbnail::paint(*painter, tile, hit->record, image);
        // The text is centred beside the tile. Its height is capped at the inner height, so a row
        // given less than its size hint does not paint over its neighbours.
        const double height = std::min(inner.height(), blockHeight(hit->match.has_value()));
        paintBlock(*painter,
            QRectF(tile.right() + 12, inner.center().y() - height / 2, inner.right() - tile.right() - 12, height), *hit);
    }
    painter->restore();
}

QSize ReferenceResultDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ReferenceHit* hit = list_.hit(index.row());
    // The grid reserves room for a snippet in every cell, with or without a match, so all cells
    // are equally high. With a snippet block of 99 that is 12 + 20 + 120 + 6 + 99 = 257.
    if (grid_)
        return QSize(int(cellWidth_), int(std::ceil(12 + 2 * kResultPadding + kGridTile + 6 + blockHeight(true))));
    // List rows vary with the match, and an unknown row counts as having none. The taller of tile
    // and text decides: a plain block of 65 beats the tile's 64 and gives 2 + 20 + 65 = 87.
    const double block = blockHeight(hit && hit->match);
    return QSize(option.rect.width(), int(std::ceil(2 + 2 * kResultPadding + std::max(kListTile, block))));
}

} // namespace quorvel
