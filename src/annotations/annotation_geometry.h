#pragma once

#include "values/annotation_anchor.h"
#include "values/canvas_element.h"

#include <QList>
#include <QPointF>
#include <QRectF>

#include <optional>

namespace quorvel {

// Where a stored anchor lies on an element as it is now.
struct AnnotationResolution {
    // Normalised over the element's unrotated frame.
    AnnotationRegion region;
    // The anchor still points at the content it was made on.
    bool matches = true;
    // For a located text passage: its highlight rectangles, element-local.
    QList<QRectF> rects;
    // False only for an image anchor outside the image's current crop.
    bool visible = true;
};

// The one place that relates anchors to the pixels of an element: making
// anchors from clicks and drags in element-local points, and resolving stored
// anchors against the element in its current state. Never fails: what cannot
// be anchored finer stays a "surface" anchor, what cannot be resolved finer
// resolves to its stored region.
namespace AnnotationGeometry {

QPointF local(QPointF canvas, const QRectF& rect, double rotation);
QPointF world(QPointF local, const QRectF& rect, double rotation);
AnnotationRegion region(QPointF start, std::optional<QPointF> end, const QRectF& frame);
QRectF partRect(const std::optional<QString>& part, const CanvasElement& element);
// An image's or video's content fitted into the element, element-local.
std::optional<QRectF> contentRect(const CanvasElement& element);

AnnotationAnchor make(const CanvasElement& element, QPointF start, std::optional<QPointF> end = std::nullopt);
AnnotationResolution resolve(const AnnotationAnchor& anchor, const CanvasElement& element);

// The anchor of a note placed on a video, tied to the video's moment: its
// region, made over the element's frame, is carried into the video's content
// rectangle (clamped), which is what video anchors are resolved over.
AnnotationAnchor videoAnchor(const AnnotationAnchor& anchor, const CanvasElement& video, double time);

} // namespace AnnotationGeometry

} // namespace quorvel
