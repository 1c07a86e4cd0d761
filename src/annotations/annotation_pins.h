#pragma once

#include "values/element_annotation.h"
#include "values/canvas_element.h"

#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace quorvel {

// The rules behind the pins and the floating note, as pure functions of
// values: which elements show pins, how their annotations group into pins,
// which annotations of a video show at its current moment, and where the
// floating note sits in the viewport.
namespace AnnotationPins {

inline constexpr int kMaxOwners = 200;
inline constexpr int kMaxPinsPerElement = 40;
inline constexpr double kCell = 32;
inline constexpr double kOverviewZoom = 0.35;
inline constexpr double kVideoMoment = 0.25;

using Group = QList<ElementAnnotation>;

// "column:row" of the 32-point cell holding a view point, fractions dropped
// towards zero; none for a point that has no cell (not finite, or beyond
// what a 64-bit column can count).
std::optional<QString> cellKey(QPointF viewPoint);

// The pins of one element: the open annotation alone first, then one group
// per cell in key order (compared as text), or all others merged into one
// when `overview` is set or the element has more annotations than its share.
// A point without a cell is its own group, placed after the cells.
QList<Group> grouped(const QList<ElementAnnotation>& annotations, const std::optional<QUuid>& openID, bool overview,
                     int pinBudget, const std::function<QPointF(const ElementAnnotation&)>& pointOf);

// 200 divided among the owners (integer division), 1 above 200 owners.
int pinBudget(qsizetype owners);

// The elements that show pins: the draft's element first when it has saved
// annotations, then the visible annotated elements bottom first, at most 200.
QList<CanvasElement> annotatedOwners(const std::optional<QUuid>& draftElementID, const QList<QUuid>& visibleIDs,
                                     const QHash<QUuid, CanvasElement>& elements);

// The annotations of a video that show at `time`: those without a moment,
// those within a quarter second of it, and the one open in the draft.
QList<ElementAnnotation> videoPassing(const QList<ElementAnnotation>& annotations, double time,
                                      const std::optional<QUuid>& draftAnnotationID);

// Where the floating note goes.
struct NotePlacement {
    double width = 0;
    double estimatedHeight = 0;
    QPointF centre;
};

// The note's body height from its measured height: ceil + 2, within 20...112.
double noteTextHeight(double measured);
NotePlacement placeNote(QSizeF viewport, QPointF anchor, bool editing, double textHeight, bool matches, bool hasError);
// The centre for a note of `size` first placed at `placed` beside `anchor`,
// moved so that it covers none of `keepClear` (the pins around it): to the
// anchor's other side, else below, else above it, inside the viewport.
// When no such place is clear the note stays at `placed`.
QPointF clearOf(QSizeF viewport, QPointF anchor, QSizeF size, QPointF placed, const QList<QRectF>& keepClear);

} // namespace AnnotationPins

} // namespace quorvel
