#pragma once

#include "ui/controls/immediate_hit_region.h"
#include "ui/controls/quorvel_button.h"

#include <functional>

namespace quorvel {

// A button that acts on the raw press (phase MouseDown) or on an early
// release (MouseUp) through the immediate pointer router, exactly once per
// click, with an optional action for the second click of a double click.
// Keyboard activation runs the same action. A disabled button still takes
// presses on its label, and does nothing with them.
class ImmediateButton : public QuorvelButton {
    Q_OBJECT

public:
    explicit ImmediateButton(PointerActivationPhase phase, QWidget* parent = nullptr);

    void setAction(std::function<void()> action) { action_ = std::move(action); }
    void setDoubleAction(std::function<void()> action) { doubleAction_ = std::move(action); }
    void setPhase(PointerActivationPhase phase);
    PointerActivationPhase phase() const { return region_->phase(); }

    const QUuid& id() const { return id_; }
    ImmediateHitRegion* region() const { return region_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Any change of the label repaints the button: the region follows it.
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void routedStep();
    void placeRegion();

    QUuid id_;
    ImmediateHitRegion* region_;
    std::function<void()> action_;
    std::function<void()> doubleAction_;
};

} // namespace quorvel
