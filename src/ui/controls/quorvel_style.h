#pragma once

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QRadialGradient>
#include <QRectF>

class QPainter;
class QWidget;

namespace quorvel {

// A colour kept as sRGB doubles (QColor keeps 16-bit channels), converted
// only to draw.
struct StyleColour {
    double red = 0, green = 0, blue = 0, alpha = 1;

    QColor toColor() const { return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha)); }
    StyleColour withAlpha(double a) const { return { red, green, blue, a }; }
    bool operator==(const StyleColour&) const = default;
};

enum class Appearance { Light, Dark };

// A colour that follows the appearance it is drawn under.
struct DynamicColour {
    StyleColour light;
    StyleColour dark;

    StyleColour resolve(Appearance appearance) const { return appearance == Appearance::Dark ? dark : light; }
};

// The shared palette: colours, the chrome gradients, the grain texture and
// the dark panel background of floating panels.
class QuorvelStyle {
public:
    QuorvelStyle() = delete;

    static constexpr StyleColour paper { 0.98, 0.976, 0.965, 1 };
    static constexpr DynamicColour accent { { 0.36, 0.39, 0.45, 1 }, { 0.88, 0.87, 0.84, 1 } };
    static constexpr DynamicColour accentFill { { 0.31, 0.34, 0.40, 1 }, { 0.55, 0.55, 0.57, 1 } };
    static constexpr DynamicColour buttonPrimary { { 0.27, 0.30, 0.36, 1 }, { 0.42, 0.45, 0.52, 1 } };
    static constexpr DynamicColour selection { { 0.88, 0.87, 0.84, 0.82 }, { 0.27, 0.29, 0.34, 1 } };
    static constexpr StyleColour panelForeground { 0.88, 0.89, 0.90, 1 };
    static constexpr StyleColour panelSelection { 1, 1, 1, 0.13 };

    // The chrome gradient across `rect`, top-left to bottom-right.
    static QLinearGradient chromeGradient(const QRectF& rect);
    // The soft glow from the top-left corner of `rect`.
    static QRadialGradient chromeGlow(const QRectF& rect);

    // The 96 × 96 speckle texture (premultiplied RGBA, made once): each pixel
    // is white at alpha 0.045 or black at alpha 0.03.
    static const QImage& grain();
    // The same grain converted once for painting on the GUI thread.
    static const QPixmap& grainPixmap();
    static constexpr int kGrainSize = 96;

    // Draws the dark chrome background of a floating panel filling `rect`:
    // gradient, glow, tiled grain and a hairline border inside the edge.
    // A rectangle with corners of `radius`, at most half its shorter side;
    // square corners for no radius.
    static QPainterPath roundedPath(const QRectF& rect, double radius);
    // `colour` with its alpha replaced.
    static QColor withAlpha(QColor colour, double alpha)
    {
        colour.setAlphaF(static_cast<float>(alpha));
        return colour;
    }
    static void paintPanelBackground(QPainter& painter, const QRectF& rect, double cornerRadius);

    // The appearance a widget is drawn under, read from its palette.
    static Appearance appearanceOf(const QWidget* widget);
    static Appearance appearanceOf(const QPalette& palette);
};

} // namespace quorvel
