/*
 * Works out which elements show pins, how their annotations share pins and where the floating note
 * sits, using only the values passed in. annotatedOwners() limits the elements, pinBudget() turns
 * their number into a share for each, and grouped() uses that share to choose between pins per
 * cell and one merged pin. For the note, placeNote() gives a first centre from the anchor and
 * viewport, and clearOf() can move it off nearby pins. Coordinates for cells and notes are view
 * points, and note positions are centres, not corners.
 */
#include "annotations/annotation_pins.h"

#include <QMap>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace AnnotationPins {

namespace {

// Columns beyond this have no exact integer (and no place on any screen).
constexpr double kLargestCell = 9.0e15;

// Truncation makes the cell at zero twice as wide as the others: -31 and 31 both give 0, while 70
// gives 2 and -40 gives -1. The range check comes before the cast because converting a NaN or too
// large double to an integer is undefined.
std::optional<qint64> cellIndex(double coordinate)
{
    const double cell = std::trunc(coordinate / kCell);
    if (!std::isfinite(cell) || std::abs(cell) > kLargestCell)
        return std::nullopt;
    return qint64(cell);
}

} // namespace

std::optional<QString> cellKey(QPointF p)
{
    const auto column = cellIndex(p.x());
    const auto row = cellIndex(p.y());
    if (!column || !row)
        return std::nullopt;
    return QString::number(*column) + QLatin1Char(':') + QString::number(*row);
}

QList<Group> grouped(const QList<ElementAnnotation>& annotations, const std::optional<QUuid>& openID, bool overview,
                     int pinBudget, const std::function<QPointF(const ElementAnnotation&)>& pointOf)
{
    QList<Group> groups;
    Group others;
    for (const ElementAnnotation& annotation : annotations) {
        if (openID && annotation.id == *openID)
            groups.prepend(Group { annotation });
        else
            others.append(annotation);
    }
    // The open annotation counts towards the size although it has its own pin: with a budget of
    // 10, eleven annotations including the open one give its pin plus one merged pin of ten.
    const bool cells = !overview && annotations.size() <= std::min(pinBudget, kMaxPinsPerElement);
    if (!cells) {
        if (!others.isEmpty())
            groups.append(others);
        return groups;
    }
    // QMap keeps its keys in QString order, which is code-unit order; keys
    // are ASCII, so this is the code-point order the pins are drawn in.
    QMap<QString, Group> byCell;
    QList<Group> unplaced;
    for (const ElementAnnotation& annotation : others) {
        if (const auto key = cellKey(pointOf(annotation)))
            byCell[*key].append(annotation);
        else
            unplaced.append(Group { annotation });
    }
    // Text order is not numeric order: "10:0" comes before "2:0".
    for (const Group& group : std::as_const(byCell))
        groups.append(group);
    groups.append(unplaced);
    return groups;
}

int pinBudget(qsizetype owners)
{
    if (owners > kMaxOwners)
        return 1;
    // No owners count as one, which avoids dividing by zero. Five owners get 40 each, and from six
    // on (200 / 6 = 33) the share falls below kMaxPinsPerElement and becomes the tighter limit in
    // grouped().
    return kMaxOwners / int(std::max<qsizetype>(owners, 1));
}

QList<CanvasElement> annotatedOwners(const std::optional<QUuid>& draftElementID, const QList<QUuid>& visibleIDs,
                                     const QHash<QUuid, CanvasElement>& elements)
{
    QList<CanvasElement> owners;
    // Added ahead of the loop, the draft's element cannot be crowded out by the limit and shows
    // even when it is not among the visible ids. The loop then skips it to avoid a second entry.
    if (draftElementID) {
        const auto draft = elements.constFind(*draftElementID);
        if (draft != elements.constEnd() && !draft->annotations.isEmpty())
            owners.append(*draft);
    }
    for (const QUuid& id : visibleIDs) {
        if (owners.size() >= kMaxOwners)
            break;
        if (draftElementID && id == *draftElementID)
            continue;
        const auto element = elements.constFind(id);
        if (element != elements.constEnd() && !element->annotations.isEmpty())
            owners.append(*element);
    }
    return owners;
}

QList<ElementAnnotation> videoPassing(const QList<ElementAnnotation>& annotations, double time,
                                      const std::optional<QUuid>& draftAnnotationID)
{
    QList<ElementAnnotation> passing;
    for (const ElementAnnotation& annotation : annotations) {
        const std::optional<double>& moment = annotation.anchor.time;
        // Both ends are included: a moment of 10.0 shows from 9.75 to 10.25.
        if (!moment || std::abs(*moment - time) <= kVideoMoment || (draftAnnotationID && annotation.id == *draftAnnotationID))
            passing.append(annotation);
    }
    return passing;
}

double noteTextHeight(double measured)
{
    // A measured 40.3 becomes 43, 10 is raised to 20, and 200 is cut to 112.
    return std::min(std::max(std::ceil(measured) + 2, 20.0), 112.0);
}

NotePlacement placeNote(QSizeF viewport, QPointF a, bool editing, double textHeight, bool matches, bool hasError)
{
    NotePlacement p;
    p.width = std::min(std::max(viewport.width() - 24, 120.0), 220.0);
    // Extra rows add to the base height: text of 43 with a lost match and no error gives 43 + 20 +
    // 30 = 93.
    p.estimatedHeight = (editing ? 122 : textHeight + 20) + (matches ? 0 : 30) + (hasError ? 36 : 0);
    const double halfWidth = p.width / 2;
    // The note goes right of the anchor if it fits, else left. With a viewport 1000 wide and a
    // note of 220, an anchor at 300 gives 424, and one at 800 gives 676 because 800 + 220 + 14
    // passes 988.
    double x = a.x() + p.width + 14 > viewport.width() - 12 ? a.x() - halfWidth - 14 : a.x() + halfWidth + 14;
    x = std::max(x, halfWidth + 12);
    x = std::min(x, viewport.width() - halfWidth - 12);
    const double halfHeight = p.estimatedHeight / 2;
    double y = std::max(a.y(), halfHeight + 12);
    // In a viewport too short for the note the top margin wins: a height of 100 and a note of 122
    // give y = 73.
    y = std::min(y, std::max(halfHeight + 12, viewport.height() - halfHeight - 12));
    p.centre = QPointF(x, y);
    return p;
}

QPointF clearOf(QSizeF viewport, QPointF anchor, QSizeF size, QPointF placed, const QList<QRectF>& keepClear)
{
    const auto covers = [&](QPointF centre) {
        // QRectF::intersects() ignores rectangles that merely share an edge, so a note may touch a
        // pin.
        const QRectF note(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
        for (const QRectF& pin : keepClear) {
            if (note.intersects(pin))
                return true;
        }
        return false;
    };
    if (!covers(placed))
        return placed;
    const double halfWidth = size.width() / 2;
    const double halfHeight = size.height() / 2;
    // Candidates are pulled inside before they are tested, since that shift can push a note back
    // over a pin.
    const auto inside = [&](QPointF c) {
        const double x = std::min(std::max(c.x(), halfWidth + 12), std::max(halfWidth + 12, viewport.width() - halfWidth - 12));
        const double y = std::min(std::max(c.y(), halfHeight + 12), std::max(halfHeight + 12, viewport.height() - halfHeight - 12));
        return QPointF(x, y);
    };
    // Measured from the anchor to the note's near edge: an anchor at y 200 and a note 60 high give
    // a centre at 260 and a top edge at 230.
    constexpr double kPinReach = 22 + 8; // a pin's half click area and a gap
    const QPointF candidates[] = {
        inside(QPointF(placed.x() > anchor.x() ? anchor.x() - halfWidth - 14 : anchor.x() + halfWidth + 14, placed.y())),
        inside(QPointF(anchor.x(), anchor.y() + kPinReach + halfHeight)),
        inside(QPointF(anchor.x(), anchor.y() - kPinReach - halfHeight)),
    };
    for (const QPointF& candidate : candidates) {
        if (!covers(candidate))
            return candidate;
    }
    return placed;
}

} // namespace AnnotationPins

} // namespace quorvel
