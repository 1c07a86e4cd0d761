/*
 * Lays the view's visible items out in rows of equal columns, paints the rows in view and turns
 * pointer input into calls on the InboxView. relayout rebuilds cells_ and elements_ in content
 * coordinates; painting, hit testing, scrolling and drags read those, so it has to run again
 * whenever the list or the width changes. The scroll offset is subtracted when painting and added
 * back when a viewport point is looked up. Cards are drawn into cached images that paintRows drops
 * once their card is out of view, while suggestion chips are real child widgets that
 * placeSuggestionChips moves separately.
 */
#include "ui/inbox/inbox_grid.h"
#include "ai/changes/ai_change_center.h"
#include "ui/inbox/ai_suggestion_chip.h"
#include "workspace/workspace_store.h"

#include "inbox/inbox_drag.h"
#include "inbox/inbox_grid_metrics.h"
#include "inbox/inbox_model.h"
#include "inbox/inbox_visible.h"
#include "media/canvas_image_tile.h"
#include "ui/canvas/canvas_card_painter.h"
#include "ui/canvas/card_picture_source.h"
#include "ui/controls/label_chips.h"
#include "ui/controls/quorvel_button.h"
#include "ui/controls/quorvel_style.h"
#include "ui/controls/symbol_icons.h"
#include "ui/inbox/inbox_grid_accessible.h"
#include "ui/inbox/inbox_preview.h"
#include "ui/inbox/inbox_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Label chips in one row, cut off where the column ends.
void inboxGridPaintChips(QPainter& painter, const QRectF& row, const QStringList& labels, const QColor& primary)
{
    double x = row.left();
    painter.save();
    painter.setClipRect(row);
    // A chip that crosses the right edge is still painted and the clip cuts it; the break below
    // only spares the chips that would start outside. In a row from 0 to 100, a chip from 80 to
    // 120 shows its first 20 pixels and ends the loop.
    for (const QString& label : labels) {
        const QSizeF size = LabelChip::chipSize(label, false);
        LabelChip::paintChip(painter, QRectF(QPointF(x, row.top() + (row.height() - size.height()) / 2), size), label, primary);
        x += size.width() + LabelChips::kSpacing;
        if (x > row.right())
            break;
    }
    painter.restore();
}

} // namespace

// The constructor ends with a relayout, which reads the view's visible items, grid width and
// services, so the view must be able to answer those before it creates its grid.
InboxGrid::InboxGrid(InboxView& view)
    : QAbstractScrollArea(&view)
    , view_(view)
    , pictures_(&CardPictureSource::shared())
{
    // The factory has to be in place before anything asks Qt for this grid's accessible interface.
    InboxGridAccessible::install();
    setObjectName(QStringLiteral("inbox.grid"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // paintEvent fills the whole viewport itself, so an automatic fill would be painted over.
    viewport()->setAutoFillBackground(false);
    // Without tracking, move events arrive only while a button is held, which is all that starting
    // a drag needs.
    viewport()->setMouseTracking(false);
    setFocusPolicy(Qt::StrongFocus);
    if (AIChangeCenter* center = view_.services().aiCenter)
        connect(center, &AIChangeCenter::changed, this, &InboxGrid::relayout);
    verticalScrollBar()->setSingleStep(24);

    empty_ = new QWidget(viewport());
    empty_->setObjectName(QStringLiteral("inbox.empty"));
    auto* column = new QVBoxLayout(empty_);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignCenter);
    emptySymbol_ = new QLabel(empty_);
    emptySymbol_->setAlignment(Qt::AlignCenter);
    column->addWidget(emptySymbol_);
    emptyTitle_ = new QLabel(empty_);
    emptyTitle_->setObjectName(QStringLiteral("inbox.emptyTitle"));
    emptyTitle_->setAlignment(Qt::AlignCenter);
    QFont titleFont = emptyTitle_->font();
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::Medium);
    emptyTitle_->setFont(titleFont);
    column->addWidget(emptyTitle_);
    emptyLine_ = new QLabel(empty_);
    emptyLine_->setAlignment(Qt::AlignCenter);
    QFont lineFont = emptyLine_->font();
    lineFont.setPixelSize(13);
    emptyLine_->setFont(lineFont);
    emptyLine_->setStyleSheet(QStringLiteral("color: rgba(60, 60, 67, 0.6);"));
    column->addWidget(emptyLine_);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setAlignment(Qt::AlignCenter);
    const auto makeButton = [this, buttons](const QString& title) {
        auto* button = new QuorvelButton(empty_);
        button->setText(title);
        // The visible title is part of the object name, so rewording a button also changes the
        // name it is found by.
        button->setObjectName(QStringLiteral("inbox.empty.") + title);
        button->setStyle(QuorvelButtonStyle {QuorvelButtonKind::Secondary, QuorvelButtonSize::Regular,
            QuorvelButtonTone::Automatic});
        buttons->addWidget(button);
        return button;
    };
    clearButton_ = makeButton(QStringLiteral("Clear Filters"));
    pasteButton_ = makeButton(QStringLiteral("Paste"));
    importButton_ = makeButton(QStringLiteral("Import Files…"));
    column->addLayout(buttons);
    connect(clearButton_, &QAbstractButton::clicked, this, [this] { view_.clearFilters(); });
    connect(pasteButton_, &QAbstractButton::clicked, this, [this] { view_.paste(); });
    connect(importButton_, &QAbstractButton::clicked, this, [this] { view_.importFiles(); });

    connect(&view_, &InboxView::listChanged, this, &InboxGrid::relayout);
    // This signal only repaints, which is enough for a new selection. A change to which items are
    // shown, or to their size or labels, has to come through listChanged, because cells_ and
    // elements_ stay as they are here.
    connect(&view_, &InboxView::changed, viewport(), qOverload<>(&QWidget::update));
    connect(&view_, &InboxView::scrollRequested, this, &InboxGrid::scrollTo);
    // The handler does not look at which picture arrived, so it drops all the cached faces; the
    // next paint draws the cards in view again.
    connect(pictures_, &CardPictureSource::pictureArrived, this, [this] {
        faces_.clear();
        viewport()->update();
    });
    relayout();
}

InboxGrid::~InboxGrid() = default;

double InboxGrid::labelRowHeight()
{
    // Measured on the first call and then kept, so the rows that relayout reserves and the reach
    // that paintRows searches with use the same height.
    static const double height = LabelChip::chipSize(QString(), false).height();
    return height;
}

QList<QuorvelButton*> InboxGrid::emptyButtons() const
{
    QList<QuorvelButton*> shown;
    for (QuorvelButton* button : {clearButton_, pasteButton_, importButton_}) {
        // isHidden reads the button's own flag and not whether it is on screen, so the answer does
        // not depend on the window being shown.
        if (!button->isHidden())
            shown.append(button);
    }
    return shown;
}

void InboxGrid::relayout()
{
    const QList<CanvasElement> shown = view_.visible();
    const double width = view_.gridWidth();
    const int columns = InboxGridMetrics::columns(width);
    const double itemWidth = InboxGridMetrics::itemWidth(width);
    cells_.clear();
    elements_.clear();
    cells_.reserve(shown.size());
    double top = InboxGridMetrics::kPadding;
    // Each pass lays out one row. With 3 columns and 7 items the rows start at 0, 3 and 6, and the
    // last holds a single card. The column count must be at least 1, or start would never advance.
    for (qsizetype start = 0; start < shown.size(); start += columns) {
        double rowHeight = 0;
        const qsizetype end = std::min<qsizetype>(start + columns, shown.size());
        for (qsizetype i = start; i < end; ++i) {
            const CanvasElement& element = shown[i];
            InboxGridCell cell;
            cell.id = element.id;
            const double left = InboxGridMetrics::kPadding + double(i - start) * (itemWidth + InboxGridMetrics::kColumnGap);
            const double previewHeight = InboxGridMetrics::previewHeight(element.size, itemWidth);
            cell.preview = QRectF(left, top, itemWidth, previewHeight);
            cell.zoom = InboxGridMetrics::previewZoom(cell.preview.size(), element.size);
            // The card keeps the element's proportions, so it can be smaller than its frame. Hit
            // tests use the frame, while the face image and the selection outline use the card.
            cell.card = QRectF(cell.preview.topLeft(), element.size * cell.zoom);
            double height = previewHeight;
            if (!element.labels.isEmpty()) {
                cell.labels = QRectF(left, top + height + kCardSpacing, itemWidth, labelRowHeight());
                height += kCardSpacing + labelRowHeight();
            }
            // The chip goes below whatever the card already has. A preview 100 high without labels
            // puts it at top + 106 and makes the cell 100 + 6 + 24 = 130 high; with labels, their
            // row and another spacing of 6 come in between.
            if (const AIChangeCenter* center = view_.services().aiCenter; center && center->suggestion(element.id)) {
                cell.suggestion = QRectF(left, top + height + kCardSpacing, itemWidth, kSuggestionHeight);
                height += kCardSpacing + kSuggestionHeight;
            }
            rowHeight = std::max(rowHeight, height);
            cells_.append(cell);
            elements_.insert(element.id, element);
        }
        // The tallest cell sets the step to the next row, so cells of one row share their top and
        // tops never decrease along cells_. The binary search in paintRows relies on that order.
        top += rowHeight + InboxGridMetrics::kRowGap;
    }
    // The loop adds a row gap after the last row too, so it is taken off again before the bottom
    // padding is added. An empty list has no such gap and gets 0 directly.
    contentHeight_ = shown.isEmpty() ? 0 : top - InboxGridMetrics::kRowGap + InboxGridMetrics::kPadding;
    verticalScrollBar()->setPageStep(viewport()->height());
    // Rounded up so that a fractional last pixel can be reached: content of 900.2 in a viewport
    // 600 high gives a range of 0 to 301. Content shorter than the viewport gives 0 instead of a
    // negative maximum.
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(contentHeight_)) - viewport()->height()));
    updateEmptyState();
    // Comes after setRange, which can clamp the scroll value that the chips are positioned by.
    placeSuggestionChips();
    viewport()->update();
}

void InboxGrid::placeSuggestionChips()
{
    AIChangeCenter* center = view_.services().aiCenter;
    // Collects the cards that still have an open suggestion, for the sweep at the end. Without a
    // center it stays empty, and the sweep removes all the chips.
    QSet<QUuid> open;
    const double offset = verticalScrollBar()->value();
    for (const InboxGridCell& cell : std::as_const(cells_)) {
        if (cell.suggestion.isEmpty() || !center)
            continue;
        const auto suggestion = center->suggestion(cell.id);
        if (!suggestion)
            continue;
        open.insert(cell.id);
        AISuggestionChip* chip = chips_.value(cell.id);
        // A chip is built for one suggestion, so a different one for the same card needs a new
        // chip. The insert below then replaces the old pointer in chips_, which keeps the sweep
        // from reaching the old chip again.
        if (chip && chip->suggestion() != *suggestion) {
            chip->deleteLater();
            chip = nullptr;
        }
        if (!chip) {
            chip = new AISuggestionChip(*suggestion, view_.workspace().referenceContainers(), view_.services().aiCoordinator, center,
                                        viewport());
            chips_.insert(cell.id, chip);
        }
        // Cells are in content coordinates but chips are children of the viewport, so the scroll
        // offset is taken off: a chip at 500 with the bar at 300 sits at 200. The rectangle is
        // widened outward to whole pixels.
        chip->setGeometry(cell.suggestion.translated(0, -offset).toAlignedRect());
        chip->show();
    }
    for (auto it = chips_.begin(); it != chips_.end();) {
        if (open.contains(it.key())) {
            ++it;
            continue;
        }
        // Dropped once the suggestion is no longer open; a chip whose
        // accept is still running goes when it returns.
        it.value()->hide();
        it.value()->deleteLater();
        it = chips_.erase(it);
    }
}

QString InboxGrid::emptyHint(bool filtered, bool trayIcon)
{
    // The filter decides first: with a filter set the tray makes no difference to the hint.
    if (filtered)
        return QStringLiteral("Try a different search or clear your filters.");
    return trayIcon ? QStringLiteral("Drop references here or onto the menu bar icon.")
                    : QStringLiteral("Drop references here.");
}

void InboxGrid::updateEmptyState()
{
    const bool empty = cells_.isEmpty();
    empty_->setVisible(empty);
    // While cards are shown the texts and buttons keep their last state; they are set afresh by
    // each relayout that finds the list empty.
    if (!empty)
        return;
    const bool filtered = view_.filtered();
    emptySymbol_->setPixmap(SymbolIcons::pixmap(filtered ? QStringLiteral("magnifyingglass") : QStringLiteral("tray"),
        InboxPreview::accent(this), 30, devicePixelRatioF()));
    emptyTitle_->setText(filtered ? QStringLiteral("No matching references") : QStringLiteral("Your Waiting Room is empty"));
    emptyLine_->setText(emptyHint(filtered, QSystemTrayIcon::isSystemTrayAvailable()));
    clearButton_->setVisible(filtered);
    pasteButton_->setVisible(!filtered);
    importButton_->setVisible(!filtered);
    empty_->setGeometry(0, 0, viewport()->width(), std::max(320, viewport()->height()));
}

std::optional<QUuid> InboxGrid::cardAt(const QPoint& viewportPoint) const
{
    // Moves the point into content coordinates: y 50 with the bar at 300 looks for a card at 350.
    const QPointF at(viewportPoint.x(), viewportPoint.y() + verticalScrollBar()->value());
    for (const InboxGridCell& cell : cells_) {
        // The whole frame counts as the card, including space that a narrower card leaves free.
        // The label row and the suggestion row below it do not.
        if (cell.preview.contains(at))
            return cell.id;
    }
    return std::nullopt;
}

std::optional<QRectF> InboxGrid::cardViewportRect(const QUuid& id) const
{
    for (const InboxGridCell& cell : cells_) {
        if (cell.id == id)
            return cell.preview.translated(0, -verticalScrollBar()->value());
    }
    return std::nullopt;
}

void InboxGrid::scrollTo(const QUuid& id)
{
    for (const InboxGridCell& cell : cells_) {
        if (cell.id == id) {
            // The value that puts the card's middle at the viewport's middle: a centre at 1000 in
            // a viewport 600 high gives 700. Near either end setValue clamps it to the range, so
            // the card is then off centre. An id that is not laid out leaves the scroll position
            // alone.
            const double centre = cell.preview.center().y() - viewport()->height() / 2.0;
            verticalScrollBar()->setValue(int(std::round(centre)));
            return;
        }
    }
}

void InboxGrid::takeKeyboard()
{
    if (QWidget* focus = QApplication::focusWidget(); focus && focus != this)
        focus->clearFocus();
    setFocus(Qt::MouseFocusReason);
}

// MARK: painting

CanvasImageTile& InboxGrid::imageTile(const CanvasElement& element, double zoom)
{
    // The element must have an image asset, since the pointer is dereferenced unchecked; face
    // tests for it before calling.
    const CanvasImageAsset& asset = *element.kind.imageAsset();
    auto found = imageTiles_.find(element.id);
    if (found == imageTiles_.end()) {
        auto* tile = new CanvasImageTile(asset, this);
        // The grid's media never run: a passive preview.
        tile->setMediaVisible(false);
        tile->setBackingScale(viewport()->devicePixelRatioF());
        tile->setZoom(zoom, element.size);
        tile->appear();
        tile->setVisible(true);
        const QUuid id = element.id;
        // The cached face is keyed by element, zoom and pixel ratio, none of which change when the
        // tile has something new to show. Without dropping the face here the old picture would
        // stay.
        connect(tile, &CanvasImageTile::changed, this, [this, id] {
            faces_.remove(id);
            viewport()->update();
        });
        found = imageTiles_.insert(element.id, tile);
    } else {
        (*found)->setBackingScale(viewport()->devicePixelRatioF());
        (*found)->setZoom(zoom, element.size);
    }
    return **found;
}

const QImage& InboxGrid::face(const InboxGridCell& cell, const CanvasElement& element, qreal pixelRatio)
{
    // Inserts an empty entry for a new card, whose null image fails the test below. The returned
    // reference points into faces_, so it must be used before that hash changes; paintCell draws
    // it at once.
    Face& face = faces_[cell.id];
    if (!face.image.isNull() && face.zoom == cell.zoom && face.pixelRatio == pixelRatio && face.element == element
        && face.element.size == element.size)
        return face.image;
    face.element = element;
    face.zoom = cell.zoom;
    face.pixelRatio = pixelRatio;
    // Whole device pixels, rounded up so the card's edge is not cut: a width of 200.5 at ratio 1.5
    // is 300.75 and becomes 301. The minimum of 1 keeps a card of no size from producing a null
    // image.
    const QSize pixels(std::max(1, int(std::ceil(cell.card.width() * pixelRatio))),
        std::max(1, int(std::ceil(cell.card.height() * pixelRatio))));
    face.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    face.image.setDevicePixelRatio(pixelRatio);
    face.image.fill(Qt::transparent);
    CanvasCardPainter::Content content;
    if (element.kind.imageAsset()) {
        CanvasImageTile* tile = &imageTile(element, cell.zoom);
        content = [tile](QPainter& p, const QRectF& r) { tile->paint(p, r); };
    }
    // Compared again after painting: a different count means the card was drawn with a picture
    // still outstanding. The zoom of -1 stored then matches no cell, so the face is drawn again at
    // every paint until the pictures are there.
    const quint64 missesBefore = pictures_->misses();
    QPainter painter(&face.image);
    // The preview's frame at the origin: the card lands at the face's own
    // top-left corner, at the cell's zoom.
    InboxPreview::paint(painter, QRectF(QPointF(0, 0), cell.preview.size()), element, false, *pictures_, content);
    painter.end();
    // A picture still being decoded: draw the card again when it arrives.
    if (pictures_->misses() != missesBefore)
        face.zoom = -1;
    return face.image;
}

void InboxGrid::paintCell(QPainter& painter, const InboxGridCell& cell, const CanvasElement& element, bool selected)
{
    // The face is made for the device being painted on, so painting into an image or a drag pixmap
    // with another pixel ratio renders the face anew.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.drawImage(cell.card.topLeft(), face(cell, element, ratio));
    if (selected)
        InboxPreview::paintSelection(painter, cell.card, cell.zoom, InboxPreview::accent(this));
    // Only the first kShownLabels labels are considered, so a card with eight labels offers six,
    // and fewer show if the row is too narrow.
    if (!cell.labels.isEmpty())
        inboxGridPaintChips(painter, cell.labels, element.labels.mid(0, kShownLabels), palette().color(QPalette::WindowText));
}

void InboxGrid::paintRows(QPainter& painter, const QRectF& viewport)
{
    QList<QUuid> painted;
    const InboxSelection& selection = view_.selection();
    // Cells lie in rows from the top, none taller than a preview and its
    // labels: start a little above the view and stop at the first row below.
    const double reach = InboxGridMetrics::kPreviewMaximumHeight + kCardSpacing + labelRowHeight();
    // A cell starting above the viewport may still extend into it, so the search begins one reach
    // higher. The loop then skips the cells that end above the viewport.
    const auto first = std::lower_bound(cells_.cbegin(), cells_.cend(), viewport.top() - reach,
        [](const InboxGridCell& cell, double top) { return cell.preview.top() < top; });
    for (auto it = first; it != cells_.cend(); ++it) {
        const InboxGridCell& cell = *it;
        const double bottom = std::max(cell.preview.bottom(), cell.labels.isEmpty() ? 0.0 : cell.labels.bottom());
        if (bottom < viewport.top())
            continue;
        if (cell.preview.top() > viewport.bottom())
            break;
        painted.append(cell.id);
        paintCell(painter, cell, elements_.value(cell.id), selection.contains(cell.id));
    }
    // Cards that left the view let go of their image tiles.
    const QSet<QUuid> inView(painted.cbegin(), painted.cend());
    // Faces go together with the tiles below, so memory follows the rows in view and not the
    // length of the list. A card that scrolls back is drawn afresh.
    for (auto it = faces_.begin(); it != faces_.end();) {
        if (!inView.contains(it.key()))
            it = faces_.erase(it);
        else
            ++it;
    }
    for (auto it = imageTiles_.begin(); it != imageTiles_.end();) {
        if (!inView.contains(it.key())) {
            it.value()->deleteLater();
            it = imageTiles_.erase(it);
        } else {
            ++it;
        }
    }
    // Kept for paintedIDs, from which the accessible interface takes its children. Any call to
    // paintRows replaces it, also one that paints into another device.
    painted_ = painted;
}

void InboxGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), QuorvelStyle::paper.toColor());
    const double offset = verticalScrollBar()->value();
    // After this shift the cells can be drawn at their content coordinates. With the bar at 300
    // and a viewport 600 high, paintRows gets the band from 300 to 900.
    painter.translate(0, -offset);
    paintRows(painter, QRectF(0, offset, viewport()->width(), viewport()->height()));
}

void InboxGrid::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Must come before relayout, which asks the view for the width to compute columns with.
    view_.setGridWidth(viewport()->width());
    relayout();
}

void InboxGrid::scrollContentsBy(int, int)
{
    // The chips are widgets and do not move with the painted content. They are placed from the
    // bar's absolute value, so the deltas are not needed and no error adds up over many scrolls.
    placeSuggestionChips();
    viewport()->update();
}

// MARK: pointer

void InboxGrid::mousePressEvent(QMouseEvent* event)
{
    pressed_.reset();
    dragging_ = false;
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // A press only remembers the card. Selecting waits for the release, so a press that turns into
    // a drag does not change the selection first.
    pressed_ = cardAt(event->position().toPoint());
    pressPoint_ = event->position().toPoint();
    if (!pressed_)
        takeKeyboard();
    event->accept();
}

void InboxGrid::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressed_ || dragging_ || !(event->buttons() & Qt::LeftButton))
        return;
    // Small movements still count as a click. With a start distance of 10, a move by 6 and 3 is 9
    // and does nothing, while 6 and 4 starts the drag.
    if ((event->position().toPoint() - pressPoint_).manhattanLength() < QApplication::startDragDistance())
        return;
    // Set before the drag starts, because exec runs its own event loop and further moves must not
    // start a second drag.
    dragging_ = true;
    startDrag(*pressed_);
}

void InboxGrid::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && pressed_ && !dragging_) {
        // The release must be over the card that was pressed; pressing one card and letting go
        // over another, or over a gap, selects nothing.
        if (cardAt(event->position().toPoint()) == pressed_)
            view_.select(*pressed_, event->modifiers());
    }
    pressed_.reset();
    dragging_ = false;
}

void InboxGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (const std::optional<QUuid> id = cardAt(event->position().toPoint())) {
        takeKeyboard();
        view_.openDetail(*id);
    }
    // Qt sends the double click in place of the second press, so with no pressed card the release
    // that follows does not select again.
    pressed_.reset();
}

void InboxGrid::startDrag(const QUuid& id)
{
    InboxDrag::Outgoing outgoing = view_.dragPayload(id);
    auto* data = std::get_if<std::unique_ptr<QMimeData>>(&outgoing);
    // The payload is a variant; a drag starts only when it holds mime data that is not null.
    if (!data || !*data)
        return;
    auto* drag = new QDrag(this);
    // QDrag takes ownership of the mime data, hence the release from the unique_ptr.
    drag->setMimeData(data->release());
    if (const std::optional<QRectF> rect = cardViewportRect(id)) {
        QPixmap picture(QSize(std::min(160, int(rect->width())), std::min(120, int(rect->height()))));
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setOpacity(0.8);
        painter.translate(-rect->topLeft());
        painter.translate(0, verticalScrollBar()->value());
        for (const InboxGridCell& cell : std::as_const(cells_)) {
            if (cell.id == id)
                paintCell(painter, cell, elements_.value(id), false);
        }
        painter.end();
        drag->setPixmap(picture);
    }
    // Blocks until the drag ends while events are still handled. The id refers to the value in
    // pressed_, which such an event can reset, so it must not be read after this call.
    drag->exec(Qt::MoveAction);
}

QMenu* InboxGrid::contextMenuFor(const QUuid& id)
{
    // The grid keeps one card menu at a time. The old one goes through deleteLater, since it may
    // still be handling an event, and the QPointer turns null once it is gone.
    if (menu_)
        menu_->deleteLater();
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("inbox.cardMenu"));
    // The actions capture the id by value, so they still name the right item if the grid is laid
    // out again while the menu is open.
    connect(menu_->addAction(QStringLiteral("Preview")), &QAction::triggered, this, [this, id] { view_.openDetail(id); });
    connect(menu_->addAction(QStringLiteral("Move to Board…")), &QAction::triggered, this,
        [this, id] { view_.requestDestinations(false, id); });
    connect(menu_->addAction(QStringLiteral("Copy to Board…")), &QAction::triggered, this,
        [this, id] { view_.requestDestinations(true, id); });
    menu_->addSeparator();
    connect(menu_->addAction(QStringLiteral("Remove from the Waiting Room")), &QAction::triggered, this,
        [this, id] { view_.removeFromMenu(id); });
    return menu_;
}

void InboxGrid::contextMenuEvent(QContextMenuEvent* event)
{
    const std::optional<QUuid> id = cardAt(event->pos());
    if (!id)
        return;
    contextMenuFor(*id)->popup(event->globalPos());
}

bool InboxGrid::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (const std::optional<QUuid> id = cardAt(help->pos())) {
            const CanvasElement element = elements_.value(*id);
            QToolTip::showText(help->globalPos(), InboxItems::title(element) + QStringLiteral(" · ")
                + InboxItems::source(element), viewport());
        } else {
            QToolTip::hideText();
        }
        // Tooltip events end here whether or not a card was hit, so the base class does not handle
        // them as well.
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

} // namespace quorvel
