/*
 * Answers whether a pointer event falls on a control drawn over the canvas. Registration files a
 * widget under a fixed slot or an id-keyed map, first dropping dead entries from the map it is
 * about to change; hit tests then walk the slots, the maps and the painted rectangles. Widgets are
 * held through weak pointers, so lookups check them for null before use.
 */
#include "ui/canvas/canvas_control_regions.h"

namespace quorvel {

void WeakWidgetSet::add(QWidget* widget)
{
    // Null and duplicate widgets are ignored. Entries of destroyed widgets stay in the list as
    // null pointers until the whole set is dropped.
    if (!widget || contains(widget))
        return;
    widgets_.append(widget);
}

bool WeakWidgetSet::contains(const QWidget* widget) const
{
    for (const auto& w : widgets_) {
        if (w && w.data() == widget)
            return true;
    }
    return false;
}

QList<QWidget*> WeakWidgetSet::live() const
{
    QList<QWidget*> result;
    for (const auto& w : widgets_) {
        if (w)
            result.append(w.data());
    }
    return result;
}

bool WeakWidgetSet::hasLive() const
{
    for (const auto& w : widgets_) {
        if (w)
            return true;
    }
    return false;
}

void CanvasControlRegions::prune(WeakSetMap& map)
{
    for (auto it = map.begin(); it != map.end();) {
        // Erasing returns the next position, so the iterator moves on by itself only when the key
        // is kept.
        if (it->hasLive())
            ++it;
        else
            it = map.erase(it);
    }
}

void CanvasControlRegions::registerView(QWidget* view, const CanvasControl& control)
{
    using Kind = CanvasControl::Kind;
    switch (control.kind) {
    case Kind::Toolbar:
        toolbar_ = view;
        return;
    case Kind::Zoom:
        zoom_ = view;
        return;
    case Kind::Header:
        header_ = view;
        return;
    case Kind::Metadata:
        metadata_ = view;
        return;
    case Kind::Annotation:
    case Kind::Media: {
        WeakSetMap& map = control.kind == Kind::Annotation ? annotations_ : media_;
        prune(map);
        // Adds to the views already under this id. If they had all died, pruning has just removed
        // the key and this starts an empty set.
        map[control.id].add(view);
        return;
    }
    case Kind::Note: {
        prune(notes_);
        // A fresh set replaces the old one, so an earlier note view stops counting even while it
        // is still alive.
        WeakWidgetSet fresh;
        fresh.add(view);
        notes_[control.id] = fresh;
        return;
    }
    case Kind::Resize: {
        // Prunes on two levels: an element with a dead top-left and a live bottom-right handle
        // loses only the top-left key, and the element goes once no corner is left.
        for (auto element = resizeHandles_.begin(); element != resizeHandles_.end();) {
            for (auto corner = element->begin(); corner != element->end();) {
                if (corner->hasLive())
                    ++corner;
                else
                    corner = element->erase(corner);
            }
            if (element->isEmpty())
                element = resizeHandles_.erase(element);
            else
                ++element;
        }
        WeakWidgetSet fresh;
        fresh.add(view);
        resizeHandles_[control.id][control.corner] = fresh;
        return;
    }
    }
}

bool WeakWidgetSet::anyHit(const InputEvent& event) const
{
    for (const auto& w : widgets_) {
        if (w && eventHitsView(event, w))
            return true;
    }
    return false;
}

bool CanvasControlRegions::contains(const InputEvent& event) const
{
    if (!event.window)
        return false;
    // Fixed slots, then annotations, notes, media and resize handles; the
    // order only decides how soon a hit is found.
    for (const QPointer<QWidget>* slot : { &toolbar_, &zoom_, &header_, &metadata_ }) {
        if (*slot && eventHitsView(event, *slot))
            return true;
    }
    // The rectangles are in the painted view's coordinates, so the view must be visible and in the
    // event's window before the position is mapped into it.
    if (paintedView_ && paintedView_->isVisible() && paintedView_->window() == event.window
        && paintedAnnotationAt(event.positionIn(paintedView_)))
        return true;
    for (const WeakSetMap* map : { &annotations_, &notes_, &media_ }) {
        for (const WeakWidgetSet& set : *map) {
            if (set.anyHit(event))
                return true;
        }
    }
    for (const auto& corners : resizeHandles_) {
        for (const WeakWidgetSet& set : corners) {
            if (set.anyHit(event))
                return true;
        }
    }
    return false;
}

void CanvasControlRegions::setPaintedAnnotations(QWidget* view, QList<std::pair<QRectF, QUuid>> rects)
{
    // Replaces the previous set as a whole; an empty list leaves no painted control to hit.
    paintedView_ = view;
    paintedAnnotations_ = std::move(rects);
}

std::optional<QUuid> CanvasControlRegions::paintedAnnotationAt(QPointF viewPoint) const
{
    // Later rectangles are drawn over earlier ones.
    for (auto it = paintedAnnotations_.crbegin(); it != paintedAnnotations_.crend(); ++it) {
        if (it->first.contains(viewPoint))
            return it->second;
    }
    return std::nullopt;
}

bool CanvasControlRegions::containsMedia(const InputEvent& event, const QUuid& id) const
{
    if (!event.window)
        return false;
    const auto found = media_.constFind(id);
    if (found == media_.cend())
        return false;
    return found->anyHit(event);
}

} // namespace quorvel
