#pragma once

#include "canvas_engine/canvas_contact_solver.h"
#include "values/canvas_element.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

namespace quorvel {

// Makes room for elements moved or resized without a drag: pins them at
// their new rectangles and lets a contact solver push the others aside,
// keeping the grid gap. May be resolved repeatedly; each call continues
// from the solver's state after the previous one.
class CanvasLayoutSession {
public:
    explicit CanvasLayoutSession(const QList<CanvasElement>& base);

    // Every element of the base by id, in its latest resolved state. With
    // `snapMoving`, all moved elements shift by the offset that snaps the
    // first of them (in base order) to the grid.
    QHash<QUuid, CanvasElement> resolve(const QSet<QUuid>& moving, const QHash<QUuid, CanvasElement>& overrides,
                                        bool snapMoving);

    // The elements whose latest resolved state differs from the base.
    const QHash<QUuid, CanvasElement>& preview() const { return preview_; }
    const CanvasContactSolver& solver() const { return solver_; }

private:
    QList<CanvasElement> base_;
    QHash<QUuid, int> handles_;
    CanvasContactSolver solver_;
    QHash<QUuid, CanvasElement> result_;
    QHash<QUuid, CanvasElement> preview_;
};

} // namespace quorvel
