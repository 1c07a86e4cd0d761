/*
 * Drives one annotation draft through placing, opening, editing and closing. A placement starts
 * with begin and ends in create, which turns the chosen anchor into a draft, while open shows a
 * stored annotation. A draft under edit makes these calls answer with a busy error, apart from the
 * repositioning path. The setters here emit changed only on a real difference, so one call can
 * emit several times or not at all.
 */
#include "annotations/annotation_session.h"

#include "annotations/annotation_open_latency_trace.h"
#include "document/canvas_document.h"
#include "platform/clock.h"
#include "platform/dates.h"
#include "platform/uuid_text.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// NaN and everything below 0 become 0, everything above 1 becomes 1.
double unitClamped(double value)
{
    // Written as a negation because a comparison with NaN is false, which sends NaN to 0 as well.
    if (!(value > 0))
        return 0;
    return std::min(value, 1.0);
}

} // namespace

AnnotationSession& AnnotationSession::of(CanvasDocument& document)
{
    if (auto* session = document.findChild<AnnotationSession*>(QString(), Qt::FindDirectChildrenOnly))
        return *session;
    // The document is the parent, so Qt deletes the session with it and the lookup above finds it
    // next time.
    return *new AnnotationSession(&document);
}

AnnotationSession::AnnotationSession(QObject* parent) : QObject(parent), clock_(Clock::system()) {}

void AnnotationSession::setClock(std::shared_ptr<Clock> clock)
{
    clock_ = clock ? std::move(clock) : Clock::system();
}

void AnnotationSession::setPlacing(bool placing)
{
    if (placing_ == placing)
        return;
    placing_ = placing;
    Q_EMIT changed();
}

void AnnotationSession::setRestrictedOwner(std::optional<QUuid> owner)
{
    if (restrictedOwner_ == owner)
        return;
    restrictedOwner_ = owner;
    Q_EMIT changed();
}

void AnnotationSession::setDraft(std::optional<Draft> draft)
{
    if (draft_ == draft)
        return;
    draft_ = std::move(draft);
    Q_EMIT changed();
}

void AnnotationSession::setError(std::optional<QString> error)
{
    if (error_ == error)
        return;
    error_ = std::move(error);
    Q_EMIT changed();
}

void AnnotationSession::setKeyboardPosition(QPointF position)
{
    if (keyboardPosition_ == position)
        return;
    keyboardPosition_ = position;
    Q_EMIT changed();
}

void AnnotationSession::begin(std::optional<QUuid> owner)
{
    if (editingDraft() && !repositioning_) {
        setError(kBusyText);
        return;
    }
    setRestrictedOwner(owner);
    setKeyboardPosition({ 0.5, 0.5 });
    setPlacing(true);
    setError(std::nullopt);
}

void AnnotationSession::create(const AnnotationAnchor& anchor, const QUuid& elementID)
{
    // Repositioning replaces only the anchor and turns editing on, so the draft keeps its id,
    // dates, text and original.
    if (repositioning_ && draft_ && draft_->elementID == elementID) {
        Draft moved = *draft_;
        moved.value.anchor = anchor;
        moved.editing = true;
        setDraft(std::move(moved));
    } else if (editingDraft()) {
        // Returns before placing and repositioning are reset, so a refused click leaves the
        // placement running.
        setError(kBusyText);
        return;
    } else {
        const double now = referenceSeconds(clock_->now());
        Draft fresh;
        fresh.elementID = elementID;
        fresh.value.id = makeUuid();
        fresh.value.anchor = anchor;
        fresh.value.createdAt = now;
        fresh.value.updatedAt = now;
        fresh.editing = true;
        setDraft(std::move(fresh));
    }
    setPlacing(false);
    repositioning_ = false;
    setError(std::nullopt);
}

void AnnotationSession::open(const ElementAnnotation& annotation, const QUuid& elementID)
{
    if (editingDraft()) {
        setError(kBusyText);
        return;
    }
    AnnotationOpenLatencyTrace::begin(annotation.id);
    // The annotation goes in twice, as the working value and as the untouched original. The draft
    // starts out read-only.
    setDraft(Draft { elementID, annotation, annotation, false });
    setPlacing(false);
    setError(std::nullopt);
}

void AnnotationSession::close()
{
    // Discards the draft without saving it. The restricted owner and keyboard point keep their
    // values until begin sets them again.
    setDraft(std::nullopt);
    setPlacing(false);
    repositioning_ = false;
    keepPlacing_ = false;
    setError(std::nullopt);
}

void AnnotationSession::moveKeyboard(double dx, double dy)
{
    // Clamping keeps the point inside the unit square: 0.5 moved by 0.6 stops at 1.0.
    const double x = unitClamped(keyboardPosition_.x() + dx);
    setKeyboardPosition({ x, keyboardPosition_.y() });
    const double y = unitClamped(keyboardPosition_.y() + dy);
    setKeyboardPosition({ x, y });
}

} // namespace quorvel
