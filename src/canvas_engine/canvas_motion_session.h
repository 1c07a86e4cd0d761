#pragma once

#include "canvas_engine/canvas_contact_solver.h"
#include "values/canvas_element.h"

#include <QHash>
#include <QList>
#include <QUuid>

#include <optional>
#include <vector>

namespace quorvel {

// One drag of one or more elements. A planning solver (grid gap) decides
// where everything rests for the current pointer positions; a presentation
// solver (no gap) holds what is on screen, and every frame moves each
// displaced element toward its planned place with a critically damped
// spring. Index i is the i-th element everywhere.
class CanvasMotionSession {
public:
    // Motion carried from one session into the next (a drag begun while
    // the previous one still settles).
    struct Presented {
        CanvasRect rect;
        CanvasSize velocity;

        bool operator==(const Presented&) const = default;
    };

    CanvasMotionSession(const QList<CanvasElement>& elements, const CanvasBoundsTree* preparedIndex = nullptr,
                        const QHash<QUuid, Presented>& presented = {});

    // The dragged elements at their new place; `ended` at pointer up.
    void update(const QHash<QUuid, CanvasElement>& targets, bool ended);
    // Advances by `dt` seconds; returns the indices whose on-screen
    // rectangle changed, ascending.
    std::vector<int> step(double dt);

    // Candidates as currently shown.
    QHash<QUuid, CanvasElement> layout() const;
    // Candidates at their planned resting place: what the drag commits.
    QHash<QUuid, CanvasElement> finalLayout();
    QHash<QUuid, Presented> presentedState() const;

    const QList<CanvasElement>& elements() const { return elements_; }
    const QHash<QUuid, int>& handles() const { return handles_; }
    const CanvasContactSolver& planner() const { return planner_; }
    const CanvasContactSolver& presentation() const { return presentation_; }
    const std::vector<CanvasSize>& velocities() const { return velocities_; }
    const CanvasContactSolver::RectMap& pinned() const { return pinned_; }
    const std::vector<CanvasContactSolver::RectMap>& pendingPath() const { return pendingPath_; }
    CanvasSize heading() const { return heading_; }
    std::optional<CanvasPoint> intentAnchor() const { return intentAnchor_; }
    bool isEnding() const { return isEnding_; }
    bool settled() const { return settled_; }
    bool isResting() const { return isResting_; }
    const std::vector<int>& changed() const { return changed_; }
    double frameCostMS() const { return frameCostMS_; }
    double releaseElapsed() const { return releaseElapsed_; }

    // The dragged rectangles as the planner sees them before a step: with
    // the look-ahead toward the heading while the drag runs.
    CanvasContactSolver::RectMap planningInput() const;

private:
    void consumePath();
    std::vector<int> candidates() const;

    QList<CanvasElement> elements_;
    QHash<QUuid, int> handles_;
    CanvasContactSolver planner_;
    CanvasContactSolver presentation_;
    std::vector<CanvasSize> velocities_;
    CanvasContactSolver::RectMap pinned_;
    bool planDirty_ = false;
    std::vector<CanvasContactSolver::RectMap> pendingPath_;
    CanvasContactSolver::RectMap lastSteppedInput_;
    CanvasSize heading_;
    std::optional<CanvasPoint> intentAnchor_;
    CanvasContactSolver::RectMap releaseStart_;
    double releaseElapsed_ = 0;
    bool isEnding_ = false;
    bool settled_ = false;
    bool isResting_ = false;
    std::vector<int> changed_;
    double frameCostMS_ = 0;
};

} // namespace quorvel
