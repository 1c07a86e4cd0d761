#pragma once

#include "canvas_engine/canvas_frame_clock.h"
#include "canvas_engine/canvas_geometry_node.h"
#include "canvas_engine/canvas_motion_session.h"
#include "canvas_engine/canvas_overview_geometry.h"
#include "canvas_engine/canvas_spatial_index.h"
#include "values/canvas_element.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel {

// The per-canvas engine between a board's element list and its cards:
// culls the cards to the visible area, hit-tests, and drives element drags
// (a motion session stepped by the frame clock) whose final layout leaves
// through a commit callback and comes back as the next element list, which
// the engine recognises as its own echo. It never changes a document.
// Main thread only.
//
// Stacking: selected cards lie above all others, then by zIndex, then by id
// text. `visibleIDs` is in that order, bottom first, so painting it in
// order and hit-testing agree.
class CanvasInteraction final : public QObject {
    Q_OBJECT

public:
    using Layout = QHash<QUuid, CanvasElement>;
    using CommitCallback = std::function<void(const Layout&)>;

    // `ticks` drives the frame clock; the screen's refresh by default.
    explicit CanvasInteraction(const QList<CanvasElement>& elements,
                               std::unique_ptr<CanvasFrameTickSource> ticks = nullptr, QObject* parent = nullptr);
    ~CanvasInteraction() override;

    void configure(const QList<CanvasElement>& elements);
    // `bounds`: the area whose cards stay rendered; `actualBounds`: the
    // area on screen (the same when absent).
    void updateViewport(const CanvasRect& bounds, const QSet<QUuid>& selection,
                        const std::optional<CanvasRect>& actualBounds = std::nullopt);
    void setOverviewEnabled(bool enabled);

    // Whether the element's box meets the area whose cards stay rendered.
    bool meetsBounds(const QUuid& id) const;
    // The topmost element under the point (min edges in, max edges out).
    std::optional<CanvasElement> hit(CanvasPoint point) const;
    std::shared_ptr<CanvasGeometryNode> geometry(const CanvasElement& element);

    void begin(const QList<CanvasElement>& elements, const QSet<QUuid>& moving);
    void update(const Layout& targets, bool ended, const CommitCallback& commit, bool driveClock);
    void cancel();
    // One tick of the drag motion, `dt` seconds after the previous one.
    void frame(double dt);

    // Published state.
    const QSet<QUuid>& activeOverviewIDs() const { return activeOverviewIDs_; }
    const QList<QUuid>& visibleIDs() const { return visibleIDs_; }
    // The index handle of each of `visibleIDs`, in the same order; -1 for
    // the selected and moving elements, which join by id.
    const std::vector<int>& visibleHandles() const { return visibleHandles_; }
    // Counts the changes of `visibleIDs`.
    quint64 visibleSerial() const { return visibleSerial_; }
    // A change of `visibleIDs` made by a viewport move alone: the list of
    // serial `from` lost the elements of the `left` handles and gained those
    // of `entered`, order otherwise kept. Both ascending.
    struct VisibleStep {
        quint64 from = 0;
        std::vector<int> entered;
        std::vector<int> left;
    };
    // The step that made the present list, when it was such a move.
    const std::optional<VisibleStep>& visibleStep() const { return visibleStep_; }
    const QHash<QUuid, CanvasElement>& elements() const { return elements_; }

    // Stacking key of an element: (selected, position in zIndex order).
    std::pair<bool, int> stackingKey(const QUuid& id) const;

    CanvasOverviewGeometry& overview() { return overview_; }
    const QSet<QUuid>& rotatedIDs() const { return rotatedIDs_; }
    const CanvasSpatialIndex& index() const { return index_; }
    const QSet<QUuid>& selection() const { return selection_; }
    const QSet<QUuid>& moving() const { return moving_; }
    const QHash<QUuid, CanvasElement>& originals() const { return originals_; }
    bool overviewEnabled() const { return overviewEnabled_; }
    CanvasFrameClock& clock() { return clock_; }
    CanvasMotionSession* motion() { return motion_.get(); }
    const std::optional<Layout>& expectedCommit() const { return expectedCommit_; }
    // For a driver that keeps its own time and commits the final layout itself.
    void setExpectedCommit(std::optional<Layout> layout) { expectedCommit_ = std::move(layout); }
    const std::vector<double>& frameCosts() const { return frameCosts_; }
    int maxVisibleCount() const { return maxVisibleCount_; }
    int geometryNodeCount() const { return static_cast<int>(nodes_.size()); }

Q_SIGNALS:
    void activeOverviewIDsChanged();
    void visibleIDsChanged();
    void elementsChanged();

private:
    void refreshVisibility();
    // After a move of the viewport alone: only elements in the strips that
    // one area covers and the other does not can have come or gone.
    // Answers false when it cannot tell (the full refresh must run).
    bool refreshVisibilityAfterMove(const CanvasRect& before, const CanvasRect& actualBefore);
    std::optional<CanvasRect> visualBounds(const QUuid& id) const;
    void indexRotated(const QUuid& id);
    void startClock();
    void clearOverview();
    // Stops the running motion and forgets what it moved.
    void endMotion();

    CanvasOverviewGeometry overview_;
    QSet<QUuid> activeOverviewIDs_;
    QList<QUuid> visibleIDs_;
    std::vector<int> visibleHandles_;
    // The stacking key of each of `visibleIDs_`, in the same order.
    std::vector<std::pair<bool, int>> visibleKeys_;
    quint64 visibleSerial_ = 0;
    std::optional<VisibleStep> visibleStep_;
    // `visibleIDs_` was computed from the present elements, rectangles,
    // selection and moving set, with only the viewport changed since: a
    // move of the viewport can then be folded in strip by strip.
    bool visibilityCurrent_ = false;
    // Elements whose index rectangle meets `actualBounds_`.
    int onScreenCount_ = 0;
    QHash<QUuid, CanvasElement> elements_;
    QSet<QUuid> rotatedIDs_;
    QHash<QUuid, std::shared_ptr<CanvasGeometryNode>> nodes_;
    QHash<QUuid, int> order_;
    // `order_` by index handle (-1 for a handle whose id is gone), so the
    // visibility refresh reads a camera step's thousands of candidates
    // without hashing their ids.
    std::vector<int> orderOfHandle_;
    CanvasSpatialIndex index_;
    // The rotated elements' turned boxes under their index handles, slightly
    // grown: hit tests and culling look only at rotated elements near the
    // point or area instead of at all of them.
    CanvasBoundsTree rotatedTree_;
    QList<QUuid> indexedOrder_;
    bool overviewEnabled_ = false;
    std::optional<CanvasRect> bounds_;
    std::optional<CanvasRect> actualBounds_;
    QSet<QUuid> selection_;
    QSet<QUuid> moving_;
    CanvasFrameClock clock_;
    // Shared so that a frame keeps its session alive should an observer
    // cancel the drag from inside a notification.
    std::shared_ptr<CanvasMotionSession> motion_;
    std::optional<Layout> expectedCommit_;
    bool metricsEnabled_ = false;
    std::vector<double> frameCosts_;
    int maxVisibleCount_ = 0;
    QHash<QUuid, CanvasElement> originals_;
};

} // namespace quorvel
