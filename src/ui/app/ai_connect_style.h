#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>

namespace quorvel {

// The fonts and colours the connect window's pieces share.
struct AIConnectStyle {
    static inline const QColor secondary{0, 0, 0, 140};
    static inline const QColor orange{230, 126, 0};
    static inline const QColor green{40, 160, 70};

    static QFont font(double points, QFont::Weight weight = QFont::Normal)
    {
        QFont made;
        made.setPointSizeF(points);
        made.setWeight(weight);
        return made;
    }
    static void setTextColour(QLabel* label, const QColor& colour)
    {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
    }
    static QLabel* label(const QString& text, double points, const QColor& colour, QWidget* parent,
                         QFont::Weight weight = QFont::Normal)
    {
        auto* made = new QLabel(parent);
        // Client names, summaries and board titles come from AI tools: text,
        // never markup.
        made->setTextFormat(Qt::PlainText);
        made->setText(text);
        made->setFont(font(points, weight));
        setTextColour(made, colour);
        return made;
    }
};

} // namespace quorvel
