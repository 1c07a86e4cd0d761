#pragma once

#include "ui/controls/input_event.h"
#include "document/canvas_document.h"

#include <QList>
#include <QMap>
#include <QRectF>

#include <optional>
#include <utility>
#include <QPointer>
#include <QUuid>
#include <QWidget>

namespace quorvel {

using ResizeCorner = CanvasDocument::ResizeCorner;

// What a control marked in a canvas's control registry stands for.
struct CanvasControl {
    enum class Kind { Annotation, Note, Media, Resize, Toolbar, Zoom, Header, Metadata };

    Kind kind = Kind::Toolbar;
    // Annotation: the registering overlay's own identity; note, media and
    // resize: the element's id.
    QUuid id;
    ResizeCorner corner = ResizeCorner::TopLeft; // resize only

    static CanvasControl annotation(const QUuid& owner) { return { Kind::Annotation, owner }; }
    static CanvasControl note(const QUuid& element) { return { Kind::Note, element }; }
    static CanvasControl media(const QUuid& element) { return { Kind::Media, element }; }
    static CanvasControl resize(const QUuid& element, ResizeCorner corner) { return { Kind::Resize, element, corner }; }
    static CanvasControl toolbar() { return { Kind::Toolbar, {} }; }
    static CanvasControl zoom() { return { Kind::Zoom, {} }; }
    static CanvasControl header() { return { Kind::Header, {} }; }
    static CanvasControl metadata() { return { Kind::Metadata, {} }; }
};

// A set of widgets held weakly: a destroyed widget leaves it by itself.
class WeakWidgetSet {
public:
    void add(QWidget* widget);
    bool contains(const QWidget* widget) const;
    // The widgets still alive, in the order they were added.
    QList<QWidget*> live() const;
    bool hasLive() const;
    // Whether the pointer of `event` lies on any live widget of the set.
    bool anyHit(const InputEvent& event) const;

private:
    QList<QPointer<QWidget>> widgets_;
};

// The controls drawn over one canvas (tool bar, zoom panel, pins, resize
// handles, tile controls), so that the canvas can leave a press on them to
// the control instead of also acting on the board. The registry never keeps
// a widget alive and has no unregistering: a destroyed control stops
// counting, and its empty key is dropped at the next registration into the
// same map. A control that is hidden or taken out of its window does not
// count either.
class CanvasControlRegions {
public:
    CanvasControlRegions() = default;
    CanvasControlRegions(const CanvasControlRegions&) = delete;
    CanvasControlRegions& operator=(const CanvasControlRegions&) = delete;

    // Records `view` as one of the areas of `control`. Annotation and media
    // keys keep every view registered under them; a note, each resize corner
    // and the fixed slots keep only the latest.
    void registerView(QWidget* view, const CanvasControl& control);

    // Whether the pointer of `event` lies on any live registered view of the
    // event's window.
    bool contains(const InputEvent& event) const;

    // Painted annotation controls (pins) that have no widget of their own:
    // rectangles in `view`'s coordinates, each under its annotation id. The
    // painter hands over the whole set each time it draws.
    void setPaintedAnnotations(QWidget* view, QList<std::pair<QRectF, QUuid>> rects);
    // The painted annotation control under a point of that view, if any.
    std::optional<QUuid> paintedAnnotationAt(QPointF viewPoint) const;
    qsizetype paintedAnnotationCount() const { return paintedAnnotations_.size(); }

    // Whether it lies on a media control of element `id`.
    bool containsMedia(const InputEvent& event, const QUuid& id) const;

    // Key counts per map, live or not (tests of pruning).
    int annotationKeyCount() const { return int(annotations_.size()); }
    int noteKeyCount() const { return int(notes_.size()); }
    int mediaKeyCount() const { return int(media_.size()); }
    int resizeElementCount() const { return int(resizeHandles_.size()); }

private:
    using WeakSetMap = QMap<QUuid, WeakWidgetSet>;
    static void prune(WeakSetMap& map);

    QPointer<QWidget> toolbar_;
    QPointer<QWidget> zoom_;
    QPointer<QWidget> header_;
    QPointer<QWidget> metadata_;
    WeakSetMap annotations_;
    QPointer<QWidget> paintedView_;
    QList<std::pair<QRectF, QUuid>> paintedAnnotations_;
    WeakSetMap notes_;
    WeakSetMap media_;
    QMap<QUuid, QMap<ResizeCorner, WeakWidgetSet>> resizeHandles_;
};

} // namespace quorvel
