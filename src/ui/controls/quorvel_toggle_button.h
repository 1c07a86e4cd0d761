#pragma once

#include "ui/controls/quorvel_button.h"

namespace quorvel {

// An on/off toggle drawn as an icon button: tinted with a hairline border
// while on, transparent until hovered while off.
class QuorvelToggleButton : public QuorvelButton {
    Q_OBJECT

public:
    explicit QuorvelToggleButton(QuorvelToggleButtonStyle style = {}, QWidget* parent = nullptr);

    void setToggleStyle(QuorvelToggleButtonStyle style);

protected:
    QuorvelButtonBody currentBody() const override { return style_.body(isChecked()); }

private:
    QuorvelToggleButtonStyle style_;
};

} // namespace quorvel
