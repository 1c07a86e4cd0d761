/*
 * Draws annotation pins and turns pointer and keyboard input into calls on the annotation session.
 * Painting stores the transform and rebuilds the pin list, and later presses are tested against
 * exactly those rectangles. A press starts either a placement drag or a pin click, which release
 * completes by creating, opening or closing an annotation or by showing a group's list. The
 * session's change signal then comes back through sessionChanged, which adjusts the selection,
 * drops an abandoned drag and repositions the note and hint. For videos, creation also requests a
 * snapshot, whose time is written into the draft when it arrives.
 */
#include "ui/canvas/annotation_overlay.h"
#include "ui/canvas/annotation_colours.h"

#include "annotations/annotation_geometry.h"
#include "annotations/annotation_pins.h"
#include "annotations/annotation_session.h"
#include "canvas_engine/canvas_geometry_node.h"
#include "canvas_engine/canvas_interaction.h"
#include "ui/canvas/annotation_floating_note.h"
#include "ui/canvas/annotation_group_list.h"
#include "ui/canvas/annotation_placing_hint.h"
#include "ui/canvas/canvas_control_hit_region.h"
#include "ui/canvas/canvas_control_regions.h"
#include "ui/canvas/canvas_tool_selection.h"
#include "media/canvas_video_playback.h"
#include "document/canvas_document.h"
#include "elements/note_text_layout.h"
#include "platform/uuid_text.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <cmath>

namespace quorvel {

namespace {

constexpr double kDisc = 36;
// The square that takes clicks is 44 wide around a disc of 36, so a pin can be hit up to 4 view
// points outside its disc.
constexpr double kClickArea = 44;
// Between a note's edge and the disc of a pin beside a quoted passage.
constexpr double kQuotePinGap = 6;
// In view points, so the distance that counts as a drag doesn't change with zoom.
constexpr double kClickSlop = 5;
const QString kChooseText = QStringLiteral("Choose a point on an element.");

// A speech bubble, with an exclamation mark for an anchor that no longer fits.
const QPainterPath& bubbleShape()
{
    // Around the origin; built once, moved to each pin.
    static const QPainterPath shape = [] {
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(-9, -8, 18, 13), 4, 4);
        QPolygonF tail;
        tail << QPointF(-4, 4) << QPointF(-6, 10) << QPointF(2, 4);
        bubble.addPolygon(tail);
        // The tail starts at y 4 while the body ends at y 5. Under the path's default odd-even
        // fill that overlap would be left as a hole, so both are merged into one outline.
        return bubble.simplified();
    }();
    return shape;
}

// Draws around the given centre, in the coordinates of the painter. The brush is left alone, but
// the pen stays changed afterwards.
void paintBubble(QPainter& painter, QPointF centre, bool warning)
{
    const QRectF body(centre.x() - 9, centre.y() - 8, 18, 13);
    painter.fillPath(bubbleShape().translated(centre), kAnnotationSlate);
    painter.setPen(QPen(kAnnotationPaper, 1.6, Qt::SolidLine, Qt::RoundCap));
    if (warning) {
        painter.drawLine(QPointF(centre.x(), body.top() + 3), QPointF(centre.x(), body.bottom() - 5));
        painter.drawPoint(QPointF(centre.x(), body.bottom() - 2.5));
    } else {
        // The second line is shorter, like the end of a paragraph: with the body from 13 to 31,
        // the first runs from 17.5 to 26.5 and the second from 17.5 to 24.
        for (int i = 0; i < 2; ++i) {
            const double y = body.top() + 4.5 + i * 4;
            painter.drawLine(QPointF(body.left() + 4.5, y), QPointF(body.right() - (i ? 7 : 4.5), y));
        }
    }
}

} // namespace

// The references are kept, not copied, so the document, interaction, regions and tools must
// outlive the overlay. Video commands made here are children of the overlay and go with it; ones
// passed in stay with the caller.
AnnotationOverlay::AnnotationOverlay(CanvasDocument& document, CanvasInteraction& interaction,
                                     CanvasControlRegions& regions, CanvasToolSelection& tools,
                                     CanvasVideoCommands* videoCommands, QWidget* canvas)
    : QObject(canvas)
    , document_(document)
    , interaction_(interaction)
    , regions_(regions)
    , tools_(tools)
    , videoCommands_(videoCommands ? *videoCommands : *new CanvasVideoCommands(this))
    , session_(AnnotationSession::of(document))
    , canvas_(canvas)
    , hintID_(QUuid::createUuid())
{
    note_ = new AnnotationFloatingNote(document, session_, regions, videoCommands_, canvas);
    hint_ = new AnnotationPlacingHint(canvas);
    new CanvasControlHitRegion(hint_, &regions_, CanvasControl::annotation(hintID_));
    // Cancelling resets all the placing state, including the restriction to one owner; a leftover
    // restriction would make the next placement reject other elements.
    connect(hint_, &AnnotationPlacingHint::cancelled, this, [this] {
        session_.setPlacing(false);
        session_.setRepositioning(false);
        session_.setRestrictedOwner(std::nullopt);
        session_.setError(std::nullopt);
    });
    connect(&session_, &AnnotationSession::changed, this, &AnnotationOverlay::sessionChanged);
    // Only counts. paintPins compares the number with the one its caches were built for, so
    // several changes between two paints cost a single rebuild.
    connect(&interaction_, &CanvasInteraction::elementsChanged, this, [this] { ++elementsGeneration_; });
    connect(&videoCommands_, &CanvasVideoCommands::snapshots, this, &AnnotationOverlay::snapshotArrived);
}

AnnotationOverlay::~AnnotationOverlay() = default;

// Returns a copy with the size and position the interaction currently reports, which can differ
// from the stored ones. Note text is restyled only when the size differs, so that passages are
// resolved against the layout of the current size. Rotation stays as stored.
CanvasElement AnnotationOverlay::liveElement(const CanvasElement& element) const
{
    CanvasElement live = element;
    const QRectF rect = interaction_.geometry(element)->rect().toQRectF();
    live.size = rect.size();
    if (element.kind.noteText() && live.size != element.size)
        live.noteStyle = NoteTextLayout::styleForResizing(*element.kind.noteText(), element.noteStyle, live.size);
    live.position = rect.topLeft();
    return live;
}

// Anchors without passage rectangles get their pin at the centre of the region, whose values are
// fractions of the element: x 0.2 and width 0.4 on an element 300 wide give 120. Rotation is
// applied last, when the local point is turned into a world point.
QPointF AnnotationOverlay::viewPointOf(const AnnotationResolution& r, const CanvasElement& live,
                                       const CanvasElement& stored) const
{
    const double w = live.size.width();
    const double h = live.size.height();
    QPointF local((r.region.x + r.region.width / 2) * w, (r.region.y + r.region.height / 2) * h);
    // The clearance is divided by zoom because local coordinates are scaled by it later: 24 view
    // points at zoom 2 are 12 local units. The zoom test also keeps that division from a zero.
    if (!r.rects.isEmpty() && transform_.camera.zoom > 0) {
        // A pin over a quoted passage would hide the very words it is about:
        // it stands in the margin beside the note, level with the passage's
        // first line, its disc clear of the note's edge.
        const double clearance = (kDisc / 2 + kQuotePinGap) / transform_.camera.zoom;
        const QRectF first = r.rects.first();
        local = QPointF(w + clearance, first.center().y());
        const QPointF beside = transform_.viewPoint(AnnotationGeometry::world(local, live.rect(), stored.rotation));
        if (beside.x() <= transform_.viewport.width() - kClickArea / 2)
            return beside;
        // The note runs past the view's edge: the pin stands just above the
        // passage's first line instead.
        local = QPointF(first.center().x(), first.top() - clearance);
    }
    return transform_.viewPoint(AnnotationGeometry::world(local, live.rect(), stored.rotation));
}

// Runs on each change of the session, so the steps below compare with the previous state and act
// only on a real transition.
void AnnotationOverlay::sessionChanged()
{
    const auto& draft = session_.draft();
    const std::optional<QUuid> draftID = draft ? std::optional(draft->value.id) : std::nullopt;
    // Selects the element only when another draft appears. Doing it on every change would undo a
    // selection the user makes while the same draft stays open. The id is stored before the
    // selection is set, so a nested call would find nothing new.
    if (draftID != lastDraftID_) {
        lastDraftID_ = draftID;
        if (draft && document_.selection() != QSet<QUuid> { draft->elementID })
            document_.setSelection({ draft->elementID });
    }
    // Placing has just ended, perhaps in the middle of a drag. Without the start point, the coming
    // release is no longer treated as a placement.
    if (lastPlacing_ && !session_.placing()) {
        start_.reset();
        end_.reset();
        target_.reset();
    }
    lastPlacing_ = session_.placing();
    sync(transform_);
    Q_EMIT changed();
}

// Also called from sessionChanged with the stored transform, so the widgets can be updated without
// waiting for a paint.
void AnnotationOverlay::sync(const CoordinateTransform& transform)
{
    transform_ = transform;
    const auto& draft = session_.draft();
    const auto element = draft ? interaction_.elements().constFind(draft->elementID) : interaction_.elements().constEnd();
    if (draft && element != interaction_.elements().constEnd()) {
        const CanvasElement live = liveElement(*element);
        const AnnotationResolution r = AnnotationGeometry::resolve(draft->value.anchor, live);
        // The note is anchored to the centre of the region itself, not to the pin, which
        // viewPointOf may have moved beside a passage.
        const QPointF local((r.region.x + r.region.width / 2) * live.size.width(),
            (r.region.y + r.region.height / 2) * live.size.height());
        const QPointF anchor = transform_.viewPoint(AnnotationGeometry::world(local, live.rect(), element->rotation));
        // These rectangles come from the last paint. The open annotation's own pin is left out, so
        // only the others are passed as areas to consider.
        QList<QRectF> otherPins;
        for (const Pin& pin : std::as_const(pins_)) {
            if (!pin.open)
                otherPins.append(pin.rect);
        }
        note_->refresh(anchor, r.matches, transform_.viewport, otherPins);
    } else {
        // Reached without a draft, and also when the draft's element is no longer in the element
        // table.
        note_->refresh({}, true, transform_.viewport);
        note_->hide();
    }
    // An error can outlast placing, so it is shown on its own as long as no draft is open. While
    // placing, an error takes the place of the instructions.
    if (session_.placing() || (session_.error() && !draft))
        hint_->showText(session_.error().value_or(AnnotationPlacingHint::kInstructions), transform_.viewport.width() / 2,
            occupied_ ? occupied_() : QList<QRectF>());
    else
        hint_->hide();
}

// ---- Painting ----

void AnnotationOverlay::paint(QPainter& painter, const CoordinateTransform& transform, bool spaceDown)
{
    // Kept for the pointer handlers, which convert view points with the transform that was on
    // screen when the user pressed.
    transform_ = transform;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Held space pans even while placing, whereas a selected pan tool gives way to placing. press
    // uses the same test, so the marker shows only when a press would place.
    const bool panEnabled = spaceDown || (!session_.placing() && tools_.tool() == CanvasTool::Pan);
    if (session_.placing() && !panEnabled) {
        paintMarker(painter);
        if (start_ && end_) {
            const QRectF drag = QRectF(*start_, *end_).normalized();
            painter.setPen(QPen(QColor(128, 128, 128), 1));
            painter.setBrush(QColor(128, 128, 128, 31));
            painter.drawRect(drag);
        }
    }
    paintPins(painter);
    paintHighlight(painter);
    painter.restore();
}

// The keyboard position is a fraction of the element's size, so 0.5 and 0.5 is its centre.
// placeAtKeyboard computes the same point, so the marker shows where the annotation will land.
void AnnotationOverlay::paintMarker(QPainter& painter)
{
    const auto target = keyboardTarget();
    if (!target)
        return;
    const QPointF keyboard = session_.keyboardPosition();
    const QPointF local(keyboard.x() * target->size.width(), keyboard.y() * target->size.height());
    const QPointF at = transform_.viewPoint(AnnotationGeometry::world(local, target->rect(), target->rotation));
    painter.setPen(QPen(QColor(128, 128, 128), 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(at, 10, 10);
    painter.drawLine(at - QPointF(5, 0), at + QPointF(5, 0));
    painter.drawLine(at - QPointF(0, 5), at + QPointF(0, 5));
}

// Rebuilds pins_ and the matching hit regions from scratch. The order of pins_ is the painting
// order, which press relies on to find the topmost pin.
void AnnotationOverlay::paintPins(QPainter& painter)
{
    pins_.clear();
    const auto& draft = session_.draft();
    const std::optional<QUuid> draftElement = draft ? std::optional(draft->elementID) : std::nullopt;
    const std::optional<QUuid> openID = draft ? std::optional(draft->value.id) : std::nullopt;
    OwnersKey key { interaction_.visibleIDs(), elementsGeneration_, draftElement };
    // Panning changes the visible list but not the generation, so it refilters the ids in
    // annotated_ without walking the whole element table. owners_ holds copies of elements, so a
    // changed annotation shows up here only after elementsChanged.
    if (ownersKey_ != key) {
        const auto& elements = interaction_.elements();
        if (annotatedGeneration_ != elementsGeneration_) {
            annotated_.clear();
            for (auto it = elements.constBegin(); it != elements.constEnd(); ++it) {
                if (!it->annotations.isEmpty())
                    annotated_.insert(it.key());
            }
            annotatedGeneration_ = elementsGeneration_;
        }
        QList<QUuid> visibleAnnotated;
        if (!annotated_.isEmpty()) {
            for (const QUuid& id : interaction_.visibleIDs()) {
                if (annotated_.contains(id))
                    visibleAnnotated.push_back(id);
            }
        }
        owners_ = AnnotationPins::annotatedOwners(draftElement, visibleAnnotated, elements);
        ownersKey_ = std::move(key);
    }
    const QList<CanvasElement> owners = owners_;
    const int budget = AnnotationPins::pinBudget(owners.size());
    const bool overview = transform_.camera.zoom < AnnotationPins::kOverviewZoom;
    QList<std::pair<QRectF, QUuid>> regions;
    for (const CanvasElement& owner : owners) {
        CanvasElement shown = owner;
        int share = budget;
        // A video shows only the annotations that videoPassing picks for the current playback
        // time, with the open one's id passed along. Its share is 1 instead of the common budget.
        if (owner.kind.videoAsset()) {
            shown.annotations = AnnotationPins::videoPassing(owner.annotations,
                videoCommands_.annotationClock(owner.id)->time(), openID);
            share = 1;
        }
        const CanvasElement live = liveElement(shown);
        // Each anchor is resolved once: grouping asks for its point, the
        // pin for whether it shows and still matches.
        struct Resolved {
            QPointF point;
            bool visible = true;
            bool matches = true;
        };
        QHash<QUuid, Resolved> resolved;
        // The returned reference points into the hash and may dangle after the next insertion.
        // Callers therefore copy what they need at once, as pointOf and the local r do.
        const auto resolve = [&](const ElementAnnotation& a) -> const Resolved& {
            const auto known = resolved.constFind(a.id);
            if (known != resolved.constEnd())
                return *known;
            const AnnotationResolution r = AnnotationGeometry::resolve(a.anchor, live);
            return *resolved.insert(a.id, Resolved { viewPointOf(r, live, owner), r.visible, r.matches });
        };
        const auto pointOf = [&](const ElementAnnotation& a) { return resolve(a).point; };
        for (const AnnotationPins::Group& group : AnnotationPins::grouped(shown.annotations, openID, overview, share, pointOf)) {
            const ElementAnnotation& first = group.first();
            // The first annotation stands for the whole group: it decides position, visibility and
            // match, and its id identifies the pin in the regions. If it isn't visible, the group
            // gets no pin.
            const Resolved r = resolve(first);
            if (!r.visible)
                continue;
            const QPointF at = r.point;
            // A point that is infinite or not a number would give a rectangle that can neither be
            // drawn nor hit.
            if (!std::isfinite(at.x()) || !std::isfinite(at.y()))
                continue;
            Pin pin;
            // A point at (100, 100) gives a square from 78 to 122 on both axes.
            pin.rect = QRectF(at.x() - kClickArea / 2, at.y() - kClickArea / 2, kClickArea, kClickArea);
            pin.elementID = owner.id;
            pin.group = group;
            pin.matches = r.matches;
            pin.open = openID && first.id == *openID;
            pins_.append(pin);
            regions.append({ pin.rect, first.id });
            paintPin(painter, pin);
        }
    }
    regions_.setPaintedAnnotations(canvas_, std::move(regions));
}

namespace {

// One pin drawn into an image of the click area's size, centred.
QImage pinSprite(qsizetype count, bool matches, bool open, qreal dpr)
{
    QImage image(QSize(int(kClickArea * dpr), int(kClickArea * dpr)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c(kClickArea / 2, kClickArea / 2);
    const QRectF disc(c.x() - kDisc / 2, c.y() - kDisc / 2, kDisc, kDisc);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 31));
    // A faint shadow, one point lower and one point larger on each side than the disc drawn over
    // it.
    painter.drawEllipse(disc.translated(0, 1).adjusted(-1, -1, 1, 1));
    painter.setBrush(kAnnotationPaper);
    painter.setPen(QPen(QColor(0, 0, 0, open ? 128 : 46), 1));
    painter.drawEllipse(disc);
    if (count == 1) {
        paintBubble(painter, c, !matches);
    } else {
        QFont font = painter.font();
        font.setPixelSize(16);
        font.setWeight(QFont::Medium);
        painter.setFont(font);
        painter.setPen(kAnnotationSlate);
        painter.drawText(disc, Qt::AlignCenter, QString::number(count));
    }
    return image;
}

} // namespace

void AnnotationOverlay::paintPin(QPainter& painter, const Pin& pin) const
{
    // Pins are a few shapes drawn many times: each is drawn once into an
    // image and then only copied.
    static QHash<QString, QImage> sprites;
    // The ratio is part of the key, so a window moved to a screen with another scale gets newly
    // drawn sprites instead of blurred ones.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const qsizetype count = pin.group.size();
    const QString key = QStringLiteral("%1/%2/%3/%4").arg(count).arg(pin.matches).arg(pin.open).arg(dpr);
    auto sprite = sprites.constFind(key);
    if (sprite == sprites.constEnd()) {
        // The cache is shared by all overlays and would grow with each new count and ratio.
        // Emptying it is harmless, since sprites are redrawn on demand, and the iterator is set
        // again by the insert below.
        if (sprites.size() > 256)
            sprites.clear();
        sprite = sprites.insert(key, pinSprite(count, pin.matches, pin.open, dpr));
    }
    painter.drawImage(pin.rect.topLeft(), *sprite);
}

void AnnotationOverlay::paintHighlight(QPainter& painter)
{
    const auto& draft = session_.draft();
    if (!draft)
        return;
    const auto element = interaction_.elements().constFind(draft->elementID);
    if (element == interaction_.elements().constEnd())
        return;
    const CanvasElement live = liveElement(*element);
    const AnnotationResolution r = AnnotationGeometry::resolve(draft->value.anchor, live);
    QList<QRectF> rects = r.rects;
    // Without passage rectangles the region itself is highlighted, scaled from fractions to the
    // live size. A single point has no area and gets no highlight.
    if (rects.isEmpty()) {
        if (r.region.isPoint())
            return;
        rects.append(QRectF(r.region.x * live.size.width(), r.region.y * live.size.height(),
            r.region.width * live.size.width(), r.region.height * live.size.height()));
    }
    QPainterPath path;
    for (const QRectF& rect : rects) {
        QPolygonF quad;
        // The corners are converted one by one, because on a rotated element the result is a
        // tilted quad that a plain rectangle couldn't describe.
        for (const QPointF& corner : { rect.topLeft(), rect.topRight(), rect.bottomRight(), rect.bottomLeft() })
            quad << transform_.viewPoint(AnnotationGeometry::world(corner, live.rect(), element->rotation));
        path.addPolygon(quad);
        path.closeSubpath();
    }
    // Neighbouring line rectangles may overlap; odd-even filling would leave gaps there, while
    // winding fills the union with one even tint.
    path.setFillRule(Qt::WindingFill);
    painter.fillPath(path, QColor(128, 128, 128, 51));
}

// ---- Pointer ----

std::optional<CanvasElement> AnnotationOverlay::keyboardTarget() const
{
    // A restricted owner comes first, then the selection, then the first visible element. If the
    // id chosen this way isn't in the element table, there is no target, and no later choice is
    // tried.
    std::optional<QUuid> id = session_.restrictedOwner();
    if (!id && !document_.selection().isEmpty()) {
        // The selection has no order: the lowest selected card in stacking
        // order, so that marker and Return agree.
        for (const QUuid& visible : interaction_.visibleIDs()) {
            if (document_.selection().contains(visible)) {
                id = visible;
                break;
            }
        }
        // None of the selected elements is visible, so any one of them is taken.
        if (!id)
            id = *document_.selection().cbegin();
    }
    if (!id && !interaction_.visibleIDs().isEmpty())
        id = interaction_.visibleIDs().first();
    if (!id)
        return std::nullopt;
    const auto element = interaction_.elements().constFind(*id);
    if (element == interaction_.elements().constEnd())
        return std::nullopt;
    return liveElement(*element);
}

// While placing, pins don't react, since the press is taken for the placement or left to panning.
// Presses on a control are never taken.
bool AnnotationOverlay::press(QPointF p, Qt::KeyboardModifiers, bool onControl, bool spaceDown)
{
    const bool panEnabled = spaceDown || (!session_.placing() && tools_.tool() == CanvasTool::Pan);
    if (session_.placing() && !panEnabled && !onControl) {
        start_ = p;
        end_ = p;
        auto hit = interaction_.hit(CanvasPoint::from(transform_.canvasPoint(p)));
        // A hit on an element other than the restricted owner counts as a miss. The drag still
        // starts, and finishDrag reports the error on release.
        if (hit && session_.restrictedOwner() && hit->id != *session_.restrictedOwner())
            hit.reset();
        target_ = hit;
        Q_EMIT changed();
        return true;
    }
    if (!session_.placing() && !onControl) {
        // Searched backwards, so that of overlapping pins the one painted last, on top, gets the
        // press.
        for (auto it = pins_.crbegin(); it != pins_.crend(); ++it) {
            if (it->rect.contains(p)) {
                // Copied, because a paint between press and release rebuilds pins_.
                pressedPin_ = *it;
                return true;
            }
        }
        // A press anywhere else on the canvas closes a note open for reading.
        if (session_.draft() && !session_.draft()->editing)
            session_.close();
    }
    // False even if a note was just closed above, so the same press still reaches the canvas.
    return false;
}

bool AnnotationOverlay::move(QPointF p)
{
    if (start_) {
        end_ = p;
        Q_EMIT changed();
        return true;
    }
    // Moves are taken while a pin is held, so the canvas doesn't act on them as well.
    return pressedPin_.has_value();
}

bool AnnotationOverlay::release(QPointF p, Qt::KeyboardModifiers modifiers)
{
    if (start_) {
        finishDrag(p, modifiers);
        return true;
    }
    if (pressedPin_) {
        // The press is cleared before clickPin runs, and a release outside the pin's square drops
        // the click but still counts as taken.
        const Pin pin = *pressedPin_;
        pressedPin_.reset();
        if (pin.rect.contains(p))
            clickPin(pin);
        return true;
    }
    return false;
}

void AnnotationOverlay::finishDrag(QPointF endPoint, Qt::KeyboardModifiers modifiers)
{
    // Everything is copied out and reset first, because the session calls below can trigger
    // sessionChanged, and dragging() must already be false by then.
    const QPointF startPoint = *start_;
    const std::optional<CanvasElement> target = target_;
    start_.reset();
    end_.reset();
    target_.reset();
    if (!target) {
        session_.setError(kChooseText);
        Q_EMIT changed();
        return;
    }
    session_.setKeepPlacing(modifiers & Qt::ShiftModifier);
    const QPointF moved = endPoint - startPoint;
    // A move of (3, 4) has length 5 and is still a click; (4, 4) has about 5.66 and is a drag,
    // which makes an anchor with an end point.
    const bool isDrag = std::hypot(moved.x(), moved.y()) > kClickSlop;
    create(*target, startPoint, isDrag ? std::optional(endPoint) : std::nullopt);
    Q_EMIT changed();
}

// Both view points are converted to the element's unrotated local space, using the live rectangle
// but the target's own rotation.
void AnnotationOverlay::create(const CanvasElement& target, QPointF startView, std::optional<QPointF> endView)
{
    const CanvasElement live = liveElement(target);
    const auto toLocal = [&](QPointF view) {
        return AnnotationGeometry::local(transform_.canvasPoint(view), live.rect(), target.rotation);
    };
    std::optional<QPointF> end;
    if (endView)
        end = toLocal(*endView);
    const AnnotationAnchor anchor = AnnotationGeometry::make(live, toLocal(startView), end);
    // The session call precedes the snapshot request, because snapshotArrived ignores an answer
    // that finds no draft on this element.
    session_.create(anchor, target.id);
    if (target.kind.videoAsset())
        videoCommands_.send(target.id, CanvasVideoCommand::of(CanvasVideoCommand::Kind::AnnotationSnapshot));
}

void AnnotationOverlay::createAt(const QUuid& elementID, QPointF viewPoint)
{
    const auto element = interaction_.elements().constFind(elementID);
    if (element == interaction_.elements().constEnd())
        return;
    // Clears the flag a previous Shift placement may have left set.
    session_.setKeepPlacing(false);
    create(*element, viewPoint, std::nullopt);
}

// Needs no view transform: the fraction is scaled straight to local units, and keyboardTarget has
// already supplied the live size. An element 200 wide with a fraction of 0.25 gives x 50.
void AnnotationOverlay::placeAtKeyboard(bool keepPlacing)
{
    const auto target = keyboardTarget();
    if (!target)
        return;
    session_.setKeepPlacing(keepPlacing);
    const QPointF keyboard = session_.keyboardPosition();
    const QPointF local(target->size.width() * keyboard.x(), target->size.height() * keyboard.y());
    session_.create(AnnotationGeometry::make(*target, local), target->id);
    if (target->kind.videoAsset())
        videoCommands_.send(target->id, CanvasVideoCommand::of(CanvasVideoCommand::Kind::AnnotationSnapshot));
}

void AnnotationOverlay::clickPin(const Pin& pin)
{
    // The canvas keeps the keyboard, so Delete and Escape reach the note.
    canvas_->setFocus(Qt::MouseFocusReason);
    const ElementAnnotation& first = pin.group.first();
    if (pin.group.size() == 1) {
        const auto& draft = session_.draft();
        // A second click closes a note that is open for reading. One being edited is not closed by
        // its pin.
        if (draft && draft->value.id == first.id && !draft->editing)
            session_.close();
        else
            session_.open(first, pin.elementID);
        return;
    }
    // The list for this very pin is already open, so the click closes it instead of opening
    // another.
    if (list_ && listIDs_.value(pin.elementID) == first.id) {
        list_->close();
        listIDs_.remove(pin.elementID);
        return;
    }
    if (list_)
        list_->close();
    listIDs_.insert(pin.elementID, first.id);
    auto* list = new AnnotationGroupList(pin.group, canvas_);
    // A guarded pointer, which becomes null once the list has deleted itself after closing.
    list_ = list;
    const QUuid elementID = pin.elementID;
    connect(list, &AnnotationGroupList::chosen, this,
        [this, elementID](const ElementAnnotation& annotation) { session_.open(annotation, elementID); });
    // Deletion follows closing with a delay, so a newer list for the same element may already be
    // registered. The entry is removed only if it still names this list's first annotation.
    connect(list, &QObject::destroyed, this, [this, elementID, first = first.id] {
        if (listIDs_.value(elementID) == first)
            listIDs_.remove(elementID);
    });
    // A popup is a window of its own and is placed in screen coordinates, here with its top left
    // corner at the lower left of the pin.
    list->move(canvas_->mapToGlobal(pin.rect.bottomLeft().toPoint()));
    list->show();
}

void AnnotationOverlay::snapshotArrived(const QUuid& id, double time)
{
    // Works on a copy and hands it back through setDraft. By the time the answer arrives the draft
    // may be closed or belong to another element, and then the time is dropped.
    auto draft = session_.draft();
    if (!draft || draft->elementID != id)
        return;
    const auto element = interaction_.elements().constFind(id);
    if (element == interaction_.elements().constEnd() || !element->kind.videoAsset())
        return;
    draft->value.anchor = AnnotationGeometry::videoAnchor(draft->value.anchor, liveElement(*element), time);
    session_.setDraft(std::move(draft));
}

} // namespace quorvel
