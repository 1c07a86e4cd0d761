#pragma once

#include <QColor>

namespace quorvel {

// The two colours of annotation pins and notes: dark slate on paper.
inline const QColor kAnnotationSlate = QColor::fromRgbF(0.25f, 0.27f, 0.30f);
inline const QColor kAnnotationPaper = QColor::fromRgbF(0.98f, 0.976f, 0.965f);

} // namespace quorvel
