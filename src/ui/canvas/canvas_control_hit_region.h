#pragma once

#include "ui/canvas/canvas_control_regions.h"

#include <QWidget>

namespace quorvel {

// An invisible child that covers exactly its control and marks that area in
// a canvas's control registry. It takes no clicks itself (presses go to the
// control beneath it) and dies with the control, which is all the
// unregistering there is.
class CanvasControlHitRegion : public QWidget {
    Q_OBJECT

public:
    // Covers `control` from now on and registers in `regions` under `kind`.
    CanvasControlHitRegion(QWidget* control, CanvasControlRegions* regions, const CanvasControl& kind);

    // Registers again under a new key (another element or corner) or in
    // another registry; the earlier registration is not cleared and keeps
    // counting until displaced or until this region dies.
    void registerIn(CanvasControlRegions* regions, const CanvasControl& kind);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace quorvel
