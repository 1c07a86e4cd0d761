#pragma once

#include "ui/controls/immediate_pointer_router.h"

#include <QUuid>
#include <QWidget>

namespace quorvel {

// The invisible widget behind an immediate control's label that marks the
// control's area for the pointer router. It takes no clicks itself; the
// router forgets it once it is destroyed.
class ImmediateHitRegion : public QWidget {
    Q_OBJECT

public:
    ImmediateHitRegion(const QUuid& id, PointerActivationPhase phase, ImmediatePointerRouter::Action action,
        QWidget* parent);

    // Stores the region again with the current phase and action, so the
    // router always runs the latest.
    void setPhase(PointerActivationPhase phase);
    void setAction(ImmediatePointerRouter::Action action);

    const QUuid& id() const { return id_; }
    PointerActivationPhase phase() const { return phase_; }

private:
    void store();

    QUuid id_;
    PointerActivationPhase phase_;
    ImmediatePointerRouter::Action action_;
};

} // namespace quorvel
