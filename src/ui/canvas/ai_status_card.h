#pragma once

#include <QColor>
#include <QLabel>
#include <QMargins>
#include <QWidget>

namespace quorvel {

// The surface the AI status items share: a light material in a capsule or a
// rounded rectangle (corner radius 12), optionally with a hairline border and
// a soft double shadow. The shadow is drawn inside the widget, in `kShadow`
// around the shape; a layout on the card adds it to its own padding.
class AIStatusCard : public QWidget {
    Q_OBJECT

public:
    enum class Shape { Capsule, Rounded };

    static constexpr QMargins kShadow{3, 1, 3, 5};
    static constexpr double kCornerRadius = 12;

    AIStatusCard(Shape shape, bool framed, QWidget* parent = nullptr);

    // The card's shape inside the widget.
    QRectF shapeRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Shape shape_;
    bool framed_;
};

// The text colours of the AI surfaces.
struct AIStatusColours {
    static QColor primary() { return QColor::fromRgbF(0.11f, 0.12f, 0.14f); }
    static QColor secondary() { return QColor::fromRgbF(0.11f, 0.12f, 0.14f, 0.55f); }
    static QColor orange() { return QColor(255, 149, 0); }
};

// A label for text that may come from an AI application: always plain text,
// never markup, in the system font at `pixelSize` and `weight`.
QLabel* aiPlainLabel(const QString& objectName, int pixelSize, QFont::Weight weight, const QColor& colour, QWidget* parent);

} // namespace quorvel
