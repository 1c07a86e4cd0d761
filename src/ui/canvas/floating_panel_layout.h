#pragma once

#include "ui/controls/quorvel_button_style.h"

#include <QHBoxLayout>
#include <QWidget>

namespace quorvel {

// The icon buttons of the floating bars over the canvas.
inline constexpr QuorvelIconButtonStyle kFloatingPanelIconStyle { QuorvelButtonKind::Ghost, QuorvelButtonSize::Regular,
                                                                 QuorvelButtonTone::OnDark };

// Lays out a floating bar over the canvas: `panel` fills `host` inside a
// margin its shadow draws into (a little more below, where the shadow falls),
// and the returned row holds the panel's controls.
inline QHBoxLayout* floatingPanelRow(QWidget* host, QWidget* panel, int shadowMargin, int padding, int spacing)
{
    auto* outer = new QHBoxLayout(host);
    outer->setContentsMargins(shadowMargin, shadowMargin - 1, shadowMargin, shadowMargin + 2);
    outer->addWidget(panel);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(spacing);
    return row;
}

} // namespace quorvel
