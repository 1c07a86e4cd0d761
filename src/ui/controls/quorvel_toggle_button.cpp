/*
 * Keeps a checkable button's body in step with its toggle style; the constructor calls
 * bodyChanged() itself because the currentBody() override is not in force during base
 * construction.
 */
#include "ui/controls/quorvel_toggle_button.h"

namespace quorvel {

QuorvelToggleButton::QuorvelToggleButton(QuorvelToggleButtonStyle style, QWidget* parent)
    : QuorvelButton(parent)
    , style_(style)
{
    setCheckable(true);
    bodyChanged();
}

void QuorvelToggleButton::setToggleStyle(QuorvelToggleButtonStyle style)
{
    style_ = style;
    bodyChanged();
}

} // namespace quorvel
