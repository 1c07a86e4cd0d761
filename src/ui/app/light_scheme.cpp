#include "ui/app/light_scheme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace quorvel {

void useLightScheme()
{
    // Fusion draws from the palette alone, so its standard palette is light
    // even where the desktop's own style would follow a dark theme.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(QApplication::style()->standardPalette());
}

} // namespace quorvel
