#pragma once

#include "ui/controls/immediate_hit_region.h"
#include "ui/controls/quorvel_button.h"

#include <functional>

namespace quorvel {

// An immediate button whose action, run on the raw press, receives the
// widget that anchors the control's label (for popping up a menu under it),
// or null when the button was activated without one.
class ImmediateAnchoredButton : public QuorvelButton {
    Q_OBJECT

public:
    explicit ImmediateAnchoredButton(QWidget* parent = nullptr);

    void setAction(std::function<void(QWidget* anchor)> action) { action_ = std::move(action); }
    const QUuid& id() const { return id_; }
    ImmediateHitRegion* region() const { return region_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Any change of the label repaints the button: the region follows it.
    void paintEvent(QPaintEvent* event) override;

private:
    QUuid id_;
    ImmediateHitRegion* region_;
    std::function<void(QWidget*)> action_;
};

} // namespace quorvel
