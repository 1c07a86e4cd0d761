#pragma once

#include "values/element_annotation.h"
#include "ui/canvas/annotation_group_list.h"
#include "values/canvas_element.h"
#include "document/coordinate_transform.h"

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QUuid>

#include <functional>
#include <optional>

class QPainter;
class QWidget;

namespace quorvel {

class AnnotationFloatingNote;
struct AnnotationResolution;
class AnnotationPlacingHint;
class AnnotationSession;
class CanvasControlRegions;
class CanvasDocument;
class CanvasInteraction;
class CanvasToolSelection;
class CanvasVideoCommands;

// The annotation layer of one canvas: it paints the placing marker, the drag
// rectangle, the pins of the annotated elements and the highlight of the
// open annotation above the cards, turns presses into placements and pin
// clicks, and keeps the floating note and the placing hint (widgets) in
// step with the board's annotation session. It changes no element; the
// only document state it writes is the selection.
class AnnotationOverlay final : public QObject {
    Q_OBJECT

public:
    // One pin as last painted, in view points.
    struct Pin {
        QRectF rect;
        QUuid elementID;
        QList<ElementAnnotation> group;
        bool matches = true;
        bool open = false;
    };

    // Without `videoCommands` the overlay makes the canvas's channels itself.
    AnnotationOverlay(CanvasDocument& document, CanvasInteraction& interaction, CanvasControlRegions& regions,
                      CanvasToolSelection& tools, CanvasVideoCommands* videoCommands, QWidget* canvas);
    ~AnnotationOverlay() override;

    AnnotationSession& session() const { return session_; }

    void paint(QPainter& painter, const CoordinateTransform& transform, bool spaceDown);
    // Places the floating note and the hint for the current state.
    void sync(const CoordinateTransform& transform);

    // Pointer routing from the canvas; true when the overlay took the event.
    // `onControl`: the press lies on one of the canvas's own controls.
    bool press(QPointF p, Qt::KeyboardModifiers modifiers, bool onControl, bool spaceDown);
    bool move(QPointF p);
    bool release(QPointF p, Qt::KeyboardModifiers modifiers);

    // A new annotation at once at a view point on an element (double click).
    void createAt(const QUuid& elementID, QPointF viewPoint);
    // A new annotation at the keyboard point of the keyboard target.
    void placeAtKeyboard(bool keepPlacing);
    // The element keyboard placement lands on, with its live size.
    std::optional<CanvasElement> keyboardTarget() const;

    // Panels drawn over the canvas (view points) that the placing hint and
    // the floating note keep clear of.
    void setOccupiedAreas(std::function<QList<QRectF>()> areas) { occupied_ = std::move(areas); }

    const QList<Pin>& pins() const { return pins_; }
    CanvasVideoCommands& videoCommands() const { return videoCommands_; }
    AnnotationFloatingNote* floatingNote() const { return note_; }
    AnnotationPlacingHint* hint() const { return hint_; }
    AnnotationGroupList* groupList() const { return list_; }
    bool dragging() const { return start_.has_value(); }

Q_SIGNALS:
    void changed();

private:
    CanvasElement liveElement(const CanvasElement& element) const;
    QPointF viewPointOf(const AnnotationResolution& resolution, const CanvasElement& live,
                        const CanvasElement& stored) const;
    void paintPins(QPainter& painter);
    void paintPin(QPainter& painter, const Pin& pin) const;
    void paintHighlight(QPainter& painter);
    void paintMarker(QPainter& painter);
    void finishDrag(QPointF end, Qt::KeyboardModifiers modifiers);
    void create(const CanvasElement& target, QPointF startView, std::optional<QPointF> endView);
    void clickPin(const Pin& pin);
    void snapshotArrived(const QUuid& id, double time);
    void sessionChanged();

    CanvasDocument& document_;
    CanvasInteraction& interaction_;
    CanvasControlRegions& regions_;
    CanvasToolSelection& tools_;
    CanvasVideoCommands& videoCommands_;
    AnnotationSession& session_;
    QWidget* canvas_;
    std::function<QList<QRectF>()> occupied_;
    CoordinateTransform transform_;
    QUuid hintID_;

    std::optional<QPointF> start_;
    std::optional<QPointF> end_;
    std::optional<CanvasElement> target_;
    std::optional<Pin> pressedPin_;
    std::optional<QUuid> lastDraftID_;
    bool lastPlacing_ = false;
    // Per element, the first annotation of the counted pin whose list is open.
    QHash<QUuid, QUuid> listIDs_;
    QList<Pin> pins_;
    // The visible elements that carry notes, kept while the visible list,
    // the engine's element table and the draft's element stay the same: a
    // zoomed-out frame shows thousands of elements and almost none has notes.
    struct OwnersKey {
        QList<QUuid> visible;
        quint64 elements = 0;
        std::optional<QUuid> draftElement;
        friend bool operator==(const OwnersKey&, const OwnersKey&) = default;
    };
    std::optional<OwnersKey> ownersKey_;
    QList<CanvasElement> owners_;
    quint64 elementsGeneration_ = 0;
    // The ids of the engine's elements that carry notes, as of
    // `annotatedGeneration_`: the visible list is looked through this
    // (usually empty) set instead of element by element.
    QSet<QUuid> annotated_;
    std::optional<quint64> annotatedGeneration_;

    AnnotationFloatingNote* note_ = nullptr;
    AnnotationPlacingHint* hint_ = nullptr;
    QPointer<AnnotationGroupList> list_;
};

} // namespace quorvel
