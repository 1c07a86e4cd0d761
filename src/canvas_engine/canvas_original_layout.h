#pragma once

#include "values/canvas_element.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

namespace quorvel {

// A simpler engine for keeping elements apart during a drag, kept for
// comparison with the contact solver: starting from `base` on every call,
// it moves the dragged elements to their overrides and pushes every element
// that comes too close to a pushing one away by whole grid steps until
// nothing changes. No state, no index.
struct CanvasOriginalLayout {
    static QHash<QUuid, CanvasElement> resolveCollisions(const QList<CanvasElement>& base, const QSet<QUuid>& moving,
                                                         const QHash<QUuid, CanvasElement>& overrides,
                                                         bool snapMoving);
};

} // namespace quorvel
