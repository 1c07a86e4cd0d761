/*
 * Runs the interactive side of palette cards on the canvas: it hit-tests swatches, name and add
 * button, animates swatch widths, and places the rename field and inspector bar as child widgets.
 * Per-card state lives in a tile, made on first need, that joins an edit session, a colour picker
 * controller and a width animation. Edits go through the session, whose callbacks write to the
 * document. Notifications about elements, selection and view then bring tiles and widgets back in
 * line. One card at a time can be renamed and one swatch inspected.
 */
#include "ui/canvas/palette_tile_controls.h"

#include "document/canvas_document.h"
#include "ui/canvas/canvas_card_painter.h"
#include "ui/canvas/canvas_control_hit_region.h"
#include "ui/canvas/canvas_control_regions.h"
#include "ui/canvas/palette_add_color_picker_controller.h"
#include "ui/canvas/palette_color_inspector.h"
#include "ui/canvas/palette_tile_painter.h"
#include "ui/controls/quorvel_button.h"
#include "ui/controls/quorvel_tooltip_modifier.h"

#include <QClipboard>
#include <QEasingCurve>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

constexpr int kPaletteHoverMilliseconds = 120;

// Adding and editing on one card share this identity, so PanelAnchor::sameAs sees the same control
// both times and the colour window can stay where the user put it.
QString paletteAnchorIdentity(const QUuid& card)
{
    return QStringLiteral("palette:") + card.toString(QUuid::WithoutBraces);
}

} // namespace

// A null clock falls back to the system clock; whichever is chosen is passed on to the sessions
// and inspectors. A single rename field, hidden until needed, serves all cards, and renameCard_
// tells which one it is editing.
PaletteTileControls::PaletteTileControls(QWidget* canvas, CanvasDocument* document, CanvasControlRegions* regions,
    Host host, std::shared_ptr<Clock> clock)
    : QObject(canvas)
    , canvas_(canvas)
    , document_(document)
    , regions_(regions)
    , host_(std::move(host))
    , clock_(clock ? std::move(clock) : Clock::system())
{
    renameField_ = new QLineEdit(canvas_);
    renameField_->hide();
    renameField_->setFrame(false);
    renameField_->setPlaceholderText(QStringLiteral("Palette name"));
    renameField_->setAccessibleName(QStringLiteral("Palette name"));
    renameField_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: rgba(0,0,0,0.76); }"));
    renameField_->installEventFilter(this);
    // textEdited fires for typing but not for setText, so filling the field in startRenaming does
    // not count as an edit.
    connect(renameField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (renameCard_)
            if (PaletteEditSession* s = session(*renameCard_))
                s->editName(text);
    });
    // Return only moves the focus away. The resulting FocusOut reaches eventFilter, which ends the
    // renaming, so Return and clicking elsewhere share one path.
    connect(renameField_, &QLineEdit::returnPressed, this, [this] { canvas_->setFocus(Qt::OtherFocusReason); });
}

PaletteTileControls::~PaletteTileControls()
{
    // Cards that go away end their colour window session and their edit,
    // so no edit is left open in the document.
    const QList<QUuid> cards = tiles_.keys();
    // Walks a copy of the keys, because dropTile erases from tiles_.
    for (const QUuid& card : cards)
        dropTile(card);
}

// Searches the document's elements by id and returns a copy, so callers hold a snapshot that later
// edits do not change. The result is empty for a missing document, an unknown card or an element
// that is not a palette.
std::optional<PaletteData> PaletteTileControls::palette(const QUuid& card) const
{
    if (!document_)
        return std::nullopt;
    for (const CanvasElement& element : document_->elements()) {
        if (element.id == card) {
            if (const PaletteData* data = element.kind.paletteData())
                return *data;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Finds the card's tile or builds it. The widths start empty; updateWidths fills them in.
PaletteTileControls::Tile& PaletteTileControls::tile(const QUuid& card)
{
    auto found = tiles_.find(card);
    if (found != tiles_.end())
        return *found;
    Tile t;
    t.picker = new PaletteAddColorPickerController(this);
    // The picker is made before the session because a session callback asks it whether it is
    // driving. The document is captured as a QPointer, so the write callbacks do nothing once it
    // has been destroyed.
    PaletteAddColorPickerController* picker = t.picker;
    QPointer<CanvasDocument> document = document_;
    t.session = new PaletteEditSession(
        PaletteEditSession::Callbacks {
            [this, card] { return palette(card); },
            [document, card] {
                if (document)
                    document->beginPaletteEditing(card);
            },
            [document, card](const QString& name, const QList<PaletteSwatch>& swatches) {
                if (document)
                    document->updatePalette(card, name, swatches);
            },
            [document, card] {
                if (document)
                    document->endPaletteEditing(card);
            },
            [picker] { return picker->isDriving(); } },
        clock_, this);
    t.animation = new QVariantAnimation(this);
    t.animation->setDuration(kPaletteHoverMilliseconds);
    t.animation->setEasingCurve(QEasingCurve::OutCubic);
    t.animation->setStartValue(0.0);
    t.animation->setEndValue(1.0);
    // Looks the tile up by id on each tick instead of keeping a reference, since the entry may
    // have been dropped. Halfway through the 120 ms the eased value is 0.875, so a width going
    // from 0.2 to 0.4 is drawn at 0.375.
    connect(t.animation, &QVariantAnimation::valueChanged, this, [this, card](const QVariant& value) {
        auto it = tiles_.find(card);
        if (it == tiles_.end() || it->from.size() != it->to.size())
            return;
        const double f = value.toDouble();
        it->shown = it->to;
        for (int i = 0; i < it->to.size(); ++i)
            it->shown[i] = it->from[i] + (it->to[i] - it->from[i]) * f;
        canvas_->update();
    });
    return *tiles_.insert(card, t);
}

PaletteEditSession* PaletteTileControls::session(const QUuid& card) const
{
    const auto found = tiles_.constFind(card);
    return found == tiles_.constEnd() ? nullptr : found->session;
}

PaletteAddColorPickerController* PaletteTileControls::picker(const QUuid& card) const
{
    const auto found = tiles_.constFind(card);
    return found == tiles_.constEnd() ? nullptr : found->picker;
}

// Gives widths in view units for the card's current hover state, unlike shownWidths, which returns
// fractions of the card width. A card with annotations passes that fact both to the choice of
// hovered swatch and to the layout.
QList<double> PaletteTileControls::targetWidths(const QUuid& card, const QRectF& rect) const
{
    const auto element = host_.element(card);
    if (!element || !element->kind.paletteData())
        return {};
    const PaletteData& data = *element->kind.paletteData();
    const bool keeps = !element->annotations.isEmpty();
    const PaletteSwatchInteraction interaction = session(card) ? session(card)->interaction : PaletteSwatchInteraction {};
    return PaletteTilePainter::layout(rect, host_.zoom(), data)
        .swatchWidths(paletteHoveredIndex(data, interaction, keeps), keeps);
}

// These are the fractions drawn at this moment, which may lie between two layouts while the
// animation runs.
QList<double> PaletteTileControls::shownWidths(const QUuid& card) const
{
    const auto found = tiles_.constFind(card);
    return found == tiles_.constEnd() ? QList<double> {} : found->shown;
}

bool PaletteTileControls::animating(const QUuid& card) const
{
    const auto found = tiles_.constFind(card);
    return found != tiles_.constEnd() && found->animation->state() == QAbstractAnimation::Running;
}

// Sets a new width target and either jumps to it or animates from what is on screen now. For a
// card 300 wide, a 60 wide swatch is stored as 0.2, and callers multiply by the current width when
// they draw or hit-test.
void PaletteTileControls::updateWidths(const QUuid& card, bool animate)
{
    const auto rect = host_.viewRect(card);
    if (!rect)
        return;
    Tile& t = tile(card);
    // Widths are kept per unit of card width so a zoom does not animate.
    QList<double> target = targetWidths(card, *rect);
    for (double& w : target)
        w /= std::max(rect->width(), 1e-9);
    // An unchanged target returns early, so repeated calls do not restart an animation that is
    // already heading there.
    if (target == t.to && t.shown.size() == target.size())
        return;
    // A card seen for the first time starts from equal widths.
    const QList<double> current = t.shown.size() == target.size()
        ? t.shown
        : QList<double>(target.size(), target.isEmpty() ? 0.0 : 1.0 / target.size());
    // from and to are both set before the animation starts, because its value handler reads them.
    // As from is the width on screen, a hover that changes midway continues from there without a
    // jump.
    t.animation->stop();
    t.from = current;
    t.to = target;
    if (!animate || QuorvelButton::reduceMotion() || current == target) {
        t.shown = target;
        canvas_->update();
        return;
    }
    t.shown = current;
    t.animation->start();
}

// Follows the animated widths, so the rectangle is where the swatch is drawn now. Without a tile
// the width list stays empty and the choice is left to the painter's layout. An index out of range
// gives no rectangle.
std::optional<QRectF> PaletteTileControls::swatchViewRect(const QUuid& card, int index) const
{
    const auto rect = host_.viewRect(card);
    const auto data = palette(card);
    if (!rect || !data || index < 0 || index >= data->swatches.size())
        return std::nullopt;
    QList<double> widths;
    const auto found = tiles_.constFind(card);
    if (found != tiles_.constEnd()) {
        for (double w : found->shown)
            widths.append(w * rect->width());
    }
    return PaletteTilePainter::swatchRects(*rect, host_.zoom(), *data, widths).value(index);
}

bool PaletteTileControls::inspecting(const QUuid& card, const QUuid& swatch) const
{
    const PaletteEditSession* s = session(card);
    return s && s->interaction.inspectedID == swatch;
}

QString PaletteTileControls::swatchAccessibilityLabel(int index, const Color& colour)
{
    // Numbers are spoken from one, so index 0 is announced as "Color 1".
    return QStringLiteral("Color ") + QString::number(index + 1) + QStringLiteral(", ") + colour.hexRGB();
}

QString PaletteTileControls::swatchAccessibilityHint()
{
    return QStringLiteral("Open color inspector to copy or edit this color");
}

// True while the card is hovered, renamed or animating, or while its widths differ from an equal
// split. With four swatches each fraction is compared with 0.25; the small tolerance absorbs
// rounding. An empty width list counts as even.
bool PaletteTileControls::paintsLive(const QUuid& card) const
{
    if (hoveredCard_ == card || renameCard_ == card || animating(card))
        return true;
    const auto found = tiles_.constFind(card);
    if (found == tiles_.constEnd())
        return false;
    // Widths that are still uneven (a hover being undone).
    return std::any_of(found->shown.cbegin(), found->shown.cend(),
        [&](double w) { return std::abs(w - 1.0 / found->shown.size()) > 1e-9; });
}

// Layers are painted from the back: shadow, tile, then hairline. Hover comes from hoveredCard_,
// while selection is passed in by the caller.
void PaletteTileControls::paint(QPainter& painter, const CanvasElement& element, const QRectF& rect, double zoom,
    bool selected)
{
    const PaletteData* data = element.kind.paletteData();
    if (!data)
        return;
    const bool hovered = hoveredCard_ == element.id;
    CanvasCardPainter::paintShadow(painter, rect, zoom, hovered, true);
    PaletteTileState state;
    state.hovered = hovered;
    state.selected = selected;
    const auto found = tiles_.constFind(element.id);
    if (found != tiles_.constEnd()) {
        // The highlight follows the pointer even where widths stay put.
        state.hoveredSwatch = paletteHoveredIndex(*data, found->session->interaction, false);
        // Stored widths are used only when their count matches the palette. Between a change of
        // swatches and the next updateWidths they may not, and the state then carries no widths.
        if (found->shown.size() == data->swatches.size()) {
            for (double w : found->shown)
                state.widths.append(w * rect.width());
        }
        // The painted name gives way to the rename field, otherwise both texts would show on top
        // of each other.
        state.hidesName = renameCard_ == element.id && renameField_->isVisible();
    }
    PaletteTilePainter::paint(painter, rect, zoom, *data, state);
    // The shared card hairline over the card's own border.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.06f), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect, CanvasCardPainter::cornerRadius * zoom, CanvasCardPainter::cornerRadius * zoom);
    painter.restore();
}

// Updates hover state, swatch widths and tooltip for a pointer position. A card that is not a
// palette is treated like no card at all.
void PaletteTileControls::hover(const std::optional<QUuid>& card, QPointF point)
{
    std::optional<QUuid> paletteCard = card && palette(*card) ? card : std::nullopt;
    // The card being left loses its swatch hover here, so its widths animate back even when the
    // pointer goes straight to another palette.
    if (paletteCard != hoveredCard_) {
        if (hoveredCard_) {
            const QUuid left = *hoveredCard_;
            hoveredCard_.reset();
            if (PaletteEditSession* s = session(left)) {
                s->interaction.hoveredID.reset();
                updateWidths(left, true);
            }
        }
        hoveredCard_ = paletteCard;
        canvas_->update();
    }
    if (!paletteCard) {
        // Only the tip this card set goes away with it.
        if (!shownTip_.isEmpty() && canvas_->toolTip() == shownTip_)
            canvas_->setToolTip(QString());
        shownTip_.clear();
        return;
    }
    const auto rect = host_.viewRect(*paletteCard);
    const auto data = palette(*paletteCard);
    if (!rect || !data)
        return;
    Tile& t = tile(*paletteCard);
    // Hit-test against the widths as drawn, so the pointer stays on the
    // swatch it widened.
    QList<double> widths;
    for (double w : t.shown)
        widths.append(w * rect->width());
    const QList<QRectF> swatches = PaletteTilePainter::swatchRects(*rect, host_.zoom(), *data, widths);
    // Stays empty when the pointer is over no swatch, for instance on the name or the add button,
    // and the comparison below then clears the hover.
    std::optional<QUuid> over;
    for (int i = 0; i < swatches.size(); ++i) {
        if (swatches[i].contains(point))
            over = data->swatches[i].id;
    }
    // Leaving a swatch clears the hover only when it is still that swatch's.
    if (over != t.session->interaction.hoveredID) {
        t.session->interaction.hoveredID = over;
        updateWidths(*paletteCard, true);
        canvas_->update();
    }
    const QRectF name = PaletteTilePainter::nameRect(*rect, host_.zoom(), *data);
    const QRectF add = PaletteTilePainter::addButtonRect(*rect, host_.zoom(), *data);
    QString tip;
    if (add.contains(point))
        tip = QStringLiteral("Add color");
    else if (name.contains(point))
        tip = PaletteTilePainter::nameTooltip(selection_.contains(*paletteCard));
    // Touches the canvas tooltip only on a change. Moving from the name onto a swatch makes the
    // tip empty, which clears the text set before.
    if (tip != shownTip_) {
        canvas_->setToolTip(tip);
        shownTip_ = tip;
    }
}

// Must run before the press changes the selection: click compares against this snapshot to tell a
// card that was already selected from one the same press has just selected.
void PaletteTileControls::pressed(const std::optional<QUuid>&)
{
    selectedAtPress_ = selection_;
}

// Tests the add button first, then the name, then the swatches. The return value tells the caller
// whether the click was used here.
bool PaletteTileControls::click(const QUuid& card, QPointF point)
{
    const auto rect = host_.viewRect(card);
    const auto data = palette(card);
    if (!rect || !data)
        return false;
    const double z = host_.zoom();
    if (PaletteTilePainter::addButtonRect(*rect, z, *data).contains(point)) {
        addColorAction(card);
        return true;
    }
    // The first click on the name of an unselected card is declined; only a click on a card
    // selected before the press starts renaming.
    if (PaletteTilePainter::nameRect(*rect, z, *data).contains(point)) {
        if (selectedAtPress_.contains(card))
            return startRenaming(card);
        return false;
    }
    Tile& t = tile(card);
    QList<double> widths;
    for (double w : t.shown)
        widths.append(w * rect->width());
    const QList<QRectF> swatches = PaletteTilePainter::swatchRects(*rect, z, *data, widths);
    for (int i = 0; i < swatches.size(); ++i) {
        if (swatches[i].contains(point)) {
            openInspector(card, data->swatches[i].id);
            return true;
        }
    }
    return false;
}

QStringList PaletteTileControls::swatchMenuTitles()
{
    return { QStringLiteral("Copy HEX code"), QStringLiteral("Edit color\u2026"), QStringLiteral("Remove color") };
}

// Opens a menu only over a swatch and returns false elsewhere on the card. popup does not block,
// so the method returns while the menu is still open.
bool PaletteTileControls::contextMenu(const QUuid& card, QPointF point, QPoint global)
{
    const auto rect = host_.viewRect(card);
    const auto data = palette(card);
    if (!rect || !data)
        return false;
    Tile& t = tile(card);
    QList<double> widths;
    for (double w : t.shown)
        widths.append(w * rect->width());
    const QList<QRectF> swatches = PaletteTilePainter::swatchRects(*rect, host_.zoom(), *data, widths);
    for (int i = 0; i < swatches.size(); ++i) {
        if (!swatches[i].contains(point))
            continue;
        // The actions keep ids, not the index or the data, because the palette may change while
        // the menu is open. Each action looks its swatch up again when triggered.
        const QUuid swatch = data->swatches[i].id;
        auto* menu = new QMenu(canvas_);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        const QStringList titles = swatchMenuTitles();
        connect(menu->addAction(titles[0]), &QAction::triggered, this, [this, card, swatch] { copyHex(card, swatch); });
        connect(menu->addAction(titles[1]), &QAction::triggered, this, [this, card, swatch] { editColor(card, swatch); });
        QAction* remove = menu->addAction(titles[2]);
        // The last colour of a palette cannot be removed from here; the inspector gets the same
        // rule when it is opened.
        remove->setEnabled(data->swatches.size() >= 2);
        connect(remove, &QAction::triggered, this, [this, card, swatch] { removeColor(card, swatch); });
        lastMenu_ = menu;
        menu->popup(global);
        return true;
    }
    return false;
}

void PaletteTileControls::copyHex(const QUuid& card, const QUuid& swatch)
{
    const auto data = palette(card);
    if (!data)
        return;
    for (const PaletteSwatch& s : data->swatches) {
        if (s.id == swatch) {
            QClipboard* clipboard = QGuiApplication::clipboard();
            clipboard->clear();
            // The clipboard takes ownership of the mime data, so it has no parent and is not
            // deleted here.
            auto* mime = new QMimeData;
            mime->setText(s.color.hexRGB());
            clipboard->setMimeData(mime);
            return;
        }
    }
}

// Starts a run in which colours picked in the window go to one newly added swatch. The inspector
// closes first, leaving the colour window as the only editor for this card.
void PaletteTileControls::addColorAction(const QUuid& card)
{
    if (!palette(card))
        return;
    Tile& t = tile(card);
    closeInspector();
    t.session->interaction.inspectedID.reset();
    // The previous run of this card's window ends, and with it its session.
    t.picker->finish();
    t.session->startAddRun();
    const auto rect = host_.viewRect(card);
    PaletteEditSession* session = t.session;
    // The session must have started its run by now, since pendingColor supplies the window's first
    // colour. The callbacks hold a plain session pointer, which stays valid because dropTile
    // finishes the picker before it releases the session. A card without a view rectangle is
    // anchored to an empty one.
    t.picker->open(session->pendingColor(), PanelAnchor { canvas_, rect.value_or(QRectF()), paletteAnchorIdentity(card) },
        [session] { session->finish(); }, [session](const Color& colour) { session->pickForAddRun(colour); },
        [session] {
            // Cancelling the add run takes its swatch away again.
            if (const std::optional<QUuid> added = session->pendingAddedSwatchID())
                session->remove(*added);
        });
}

// Opens the colour window on an existing swatch. Nothing happens, and an open inspector stays,
// when the card or the swatch no longer exists.
void PaletteTileControls::editColor(const QUuid& card, const QUuid& swatch)
{
    const auto data = palette(card);
    if (!data)
        return;
    const auto found = std::find_if(data->swatches.cbegin(), data->swatches.cend(),
        [&](const PaletteSwatch& s) { return s.id == swatch; });
    if (found == data->swatches.cend())
        return;
    Tile& t = tile(card);
    closeInspector();
    t.session->interaction.inspectedID.reset();
    const auto rect = host_.viewRect(card);
    PaletteEditSession* session = t.session;
    // Picks are tied to the swatch id, so they still reach the right colour if its position in the
    // palette changes while the window is open.
    t.picker->open(found->color, PanelAnchor { canvas_, rect.value_or(QRectF()), paletteAnchorIdentity(card) },
        [session] { session->finish(); }, [session, swatch](const Color& colour) { session->recolour(swatch, colour); });
}

// The session decides whether the swatch may go, and its answer is returned. The inspector closes
// only if it belongs to this card and the session no longer has an inspected swatch.
bool PaletteTileControls::removeColor(const QUuid& card, const QUuid& swatch)
{
    Tile& t = tile(card);
    const bool removed = t.session->remove(swatch);
    if (removed && inspectorCard_ == card && !t.session->interaction.inspectedID)
        closeInspector();
    // The number of widths changes with a removal, so old and new lists cannot be blended one to
    // one and the layout jumps. After a refused removal the target is normally unchanged and this
    // does nothing.
    updateWidths(card, false);
    return removed;
}

// Shows the inspector bar for one swatch, replacing the one that is open. An unknown swatch
// returns before that, so the current bar is kept.
void PaletteTileControls::openInspector(const QUuid& card, const QUuid& swatch)
{
    const auto data = palette(card);
    if (!data)
        return;
    int index = -1;
    for (int i = 0; i < data->swatches.size(); ++i) {
        if (data->swatches[i].id == swatch)
            index = i;
    }
    if (index < 0)
        return;
    closeInspector();
    Tile& t = tile(card);
    t.session->interaction.inspectedID = swatch;
    PaletteEditSession* session = t.session;
    // The three callbacks are edit, remove and dismiss. Edit and dismiss clear the inspected
    // swatch in the session before closing the bar, since closeInspector itself leaves the session
    // alone.
    auto* bar = new PaletteColorInspector(data->swatches[index], index, data->swatches.size() > 1,
        PaletteColorInspector::Callbacks {
            [this, card, swatch, session] {
                session->interaction.dismissInspector(swatch);
                closeInspector();
                // The bar goes first, then the window opens beside the card.
                QTimer::singleShot(0, this, [this, card, swatch] { editColor(card, swatch); });
            },
            [this, card, swatch] { removeColor(card, swatch); },
            [this, swatch, session] {
                session->interaction.dismissInspector(swatch);
                closeInspector();
            } },
        clock_, canvas_);
    // Both members must be set before placeWidgets, which uses them to find the swatch and
    // position the bar.
    inspector_ = bar;
    inspectorCard_ = card;
    new CanvasControlHitRegion(bar, regions_, CanvasControl::media(card));
    placeWidgets();
    bar->show();
    bar->raise();
    bar->setFocus(Qt::OtherFocusReason);
}

// The bar is hidden at once but deleted later, because this can be called from one of the bar's
// own callbacks while its code is still running. Calling it with no bar open is harmless.
void PaletteTileControls::closeInspector()
{
    if (inspector_) {
        inspector_->hide();
        inspector_->deleteLater();
    }
    inspector_ = nullptr;
    inspectorCard_.reset();
}

// Shows the rename field over the card's name if the session agrees, given whether the card is
// selected now. Returns false and changes nothing on screen when it refuses.
bool PaletteTileControls::startRenaming(const QUuid& card)
{
    Tile& t = tile(card);
    if (!t.session->startRenaming(selection_.contains(card)))
        return false;
    renameCard_ = card;
    renameField_->setText(t.session->nameDraft());
    new CanvasControlHitRegion(renameField_, regions_, CanvasControl::media(card));
    placeWidgets();
    renameField_->show();
    renameField_->raise();
    // Focus waits for the next turn of the event loop, after the click in progress has been
    // handled. Renaming may have ended or moved to another card by then, hence the check.
    QTimer::singleShot(0, this, [this, card] {
        if (renameCard_ == card && renameField_->isVisible()) {
            renameField_->setFocus(Qt::OtherFocusReason);
            renameField_->selectAll();
        }
    });
    canvas_->update();
    return true;
}

void PaletteTileControls::endRenaming()
{
    if (!renameCard_)
        return;
    const QUuid card = *renameCard_;
    // Cleared before the field is hidden: hiding a focused widget sends FocusOut, and eventFilter
    // would call this method again if a card were still set. The session is therefore told about
    // the lost focus explicitly below.
    renameCard_.reset();
    renameField_->hide();
    if (PaletteEditSession* s = session(card))
        s->setNameFocused(false);
    canvas_->update();
}

// Watches the rename field's focus without consuming the events, so the field still handles them
// itself. Focus changes are ignored while no card is being renamed.
bool PaletteTileControls::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == renameField_ && renameCard_) {
        if (event->type() == QEvent::FocusIn) {
            if (PaletteEditSession* s = session(*renameCard_))
                s->setNameFocused(true);
        } else if (event->type() == QEvent::FocusOut) {
            endRenaming();
        }
    }
    return QObject::eventFilter(watched, event);
}

QPoint PaletteTileControls::inspectorPlacement(const QRectF& card, const QRectF& swatch, QSize bar, QSize canvas)
{
    // The bar keeps the card's footer (its name and "+") in sight: it opens
    // under the whole card, or over it when the canvas ends below, centred
    // on the swatch and kept inside the canvas.
    constexpr double kGap = 6;
    double y = card.bottom() + kGap;
    // With a canvas 600 high, a card from 400 to 570 and a bar 40 high, the bar would end at 616,
    // so it goes above at 354. If it fits neither below nor above, it stays below.
    if (y + bar.height() > canvas.height() && card.top() - kGap - bar.height() >= 0)
        y = card.top() - kGap - bar.height();
    double x = swatch.center().x() - bar.width() / 2.0;
    // The outer max wins when the bar is wider than the canvas, so its left edge stays visible. A
    // 200 wide bar centred on 50 would start at -50 and is moved to 0.
    x = std::max(0.0, std::min(x, double(canvas.width() - bar.width())));
    return QPoint(int(std::round(x)), int(std::round(y)));
}

// Puts the rename field and the inspector where their cards are now, and closes the inspector when
// its card or swatch can no longer be found.
void PaletteTileControls::placeWidgets()
{
    const double z = host_.zoom();
    if (renameCard_) {
        const auto rect = host_.viewRect(*renameCard_);
        const auto data = palette(*renameCard_);
        if (rect && data) {
            renameField_->setFont(PaletteTilePainter::nameFont(z));
            const QRectF name = PaletteTilePainter::nameRect(*rect, z, *data);
            // Starts 2 units left of the painted name and rounds outwards to whole pixels, so the
            // field covers the full name rectangle.
            renameField_->setGeometry(name.adjusted(-2, 0, 0, 0).toAlignedRect());
        }
    }
    if (inspector_ && inspectorCard_) {
        const auto rect = host_.viewRect(*inspectorCard_);
        const auto data = palette(*inspectorCard_);
        int index = -1;
        if (data) {
            // The index is searched again by id on each placement, because swatches may have been
            // added or removed since the bar opened.
            for (int i = 0; i < data->swatches.size(); ++i) {
                if (data->swatches[i].id == inspector_->swatch().id)
                    index = i;
            }
        }
        if (!rect || index < 0) {
            closeInspector();
            return;
        }
        const QRectF anchor = PaletteTilePainter::anchorRect(*rect, z, *data, index);
        inspector_->move(inspectorPlacement(*rect, anchor, inspector_->size(), canvas_->size()));
    }
}

// Each card that leaves the selection loses its rename field and inspector, and its session is
// told. Cards that stay selected keep theirs.
void PaletteTileControls::selectionChanged(const QSet<QUuid>& selection)
{
    const QSet<QUuid> before = selection_;
    selection_ = selection;
    for (const QUuid& card : before) {
        if (selection.contains(card))
            continue;
        if (renameCard_ == card)
            endRenaming();
        if (inspectorCard_ == card)
            closeInspector();
        if (PaletteEditSession* s = session(card))
            s->deselected();
    }
    // While the field has no focus, the session is given the document's current name; a name being
    // typed is left alone.
    if (renameCard_ && selection.contains(*renameCard_)) {
        if (PaletteEditSession* s = session(*renameCard_); s && !s->nameFocused())
            s->paletteNameChanged(palette(*renameCard_).value_or(PaletteData {}).name);
    }
}

// Tears down one card's state. Renaming ends while the tile is still in the map, because
// endRenaming looks up the session there.
void PaletteTileControls::dropTile(const QUuid& card)
{
    auto found = tiles_.find(card);
    if (found == tiles_.end())
        return;
    if (renameCard_ == card)
        endRenaming();
    if (inspectorCard_ == card)
        closeInspector();
    found->session->interaction = {};
    // The picker finishes first, since its closing callback may still use the session; the session
    // then ends its own edit. Only after that are the objects released, and deferred deletion lets
    // calls still in progress on them return.
    found->picker->finish();
    found->session->finish();
    found->animation->stop();
    found->session->deleteLater();
    found->picker->deleteLater();
    found->animation->deleteLater();
    tiles_.erase(found);
    if (hoveredCard_ == card)
        hoveredCard_.reset();
}

// Matches the existing tiles to the document after a change. Cards without a tile are skipped, as
// theirs is built when first needed.
void PaletteTileControls::elementsChanged()
{
    const QList<QUuid> cards = tiles_.keys();
    for (const QUuid& card : cards) {
        const auto data = palette(card);
        if (!data) {
            dropTile(card);
            continue;
        }
        Tile& t = tiles_[card];
        t.session->paletteNameChanged(data->name);
        QList<QUuid> ids;
        for (const PaletteSwatch& s : data->swatches)
            ids.append(s.id);
        // Drops hover and inspection of swatches that no longer exist. If the inspected one is
        // gone, its bar has to close as well.
        t.session->interaction.retainAvailable(ids);
        if (inspectorCard_ == card && !t.session->interaction.inspectedID)
            closeInspector();
        // A changed swatch count needs new widths at once, without animation, since painting
        // ignores a list of the wrong length.
        if (t.shown.size() != ids.size())
            updateWidths(card, false);
    }
    // Runs after all tiles are updated, so the widgets follow cards that have moved.
    placeWidgets();
}

// Scrolling or zooming needs only the widgets moved: widths are stored as fractions of the card
// and stay valid.
void PaletteTileControls::viewChanged()
{
    placeWidgets();
}

} // namespace quorvel
