#pragma once

#include "ui/controls/quorvel_style.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace quorvel::OnboardingStyle {

// The system font at a size in points (one point is one pixel here).
inline QFont font(double points, QFont::Weight weight = QFont::Normal)
{
    QFont f;
    f.setPixelSize(std::max(1, int(std::round(points))));
    f.setWeight(weight);
    return f;
}

// The height of `text` wrapped to `width`.
inline double wrappedHeight(const QString& text, const QFont& f, double width)
{
    QTextLayout layout(text, f);
    layout.beginLayout();
    double height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        height += line.height();
    }
    layout.endLayout();
    return height;
}

// Text colours on the light surfaces.
inline QColor primaryText() { return QColor::fromRgbF(0.1f, 0.1f, 0.12f, 0.9f); }
inline QColor secondaryText() { return QColor::fromRgbF(0, 0, 0, 0.5f); }
inline QColor tertiaryText() { return QColor::fromRgbF(0, 0, 0, 0.3f); }
inline QColor accent() { return QuorvelStyle::accent.light.toColor(); }

} // namespace quorvel::OnboardingStyle
