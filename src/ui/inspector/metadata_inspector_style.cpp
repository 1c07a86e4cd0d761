/*
 * Supplies the fonts, colours, labels, buttons and bare layouts from which the inspector's views
 * are built. font() turns a role into a size and weight, label() adds colour and line limits to
 * it, and symbolLabel() combines a label with an icon. The functions keep no state of their own;
 * widgets belong to the parent passed in, layouts to the widget the caller installs them on.
 */
#include "ui/inspector/metadata_inspector_style.h"

#include "ui/controls/immediate_button.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/controls/symbol_icons.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quorvel {

namespace MetadataInspectorStyle {

QFont font(TextRole role, QFont::Weight weight)
{
    QFont f = QApplication::font();
    double size = 11;
    switch (role) {
    case TextRole::Title2: size = 17; break;
    // A headline asked for at normal weight becomes demi-bold; another weight, such as bold, is
    // kept.
    case TextRole::Headline: size = 12.5; if (weight == QFont::Normal) weight = QFont::DemiBold; break;
    case TextRole::Subheadline: size = 11; break;
    case TextRole::Body: size = 12; break;
    case TextRole::Callout: size = 11.5; break;
    case TextRole::Caption: size = 9.5; break;
    case TextRole::Caption2: size = 8.5; break;
    }
    f.setPointSizeF(size);
    f.setWeight(weight);
    return f;
}

QColor secondaryColour()
{
    return QColor(0x6b, 0x6e, 0x76);
}

QColor primaryColour()
{
    return QColor(0x1d, 0x1f, 0x24);
}

QLabel* label(const QString& text, TextRole role, QWidget* parent, bool secondary, bool selectable, int lines, QFont::Weight weight)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font(role, weight));
    // Plain text, so that a title or value containing markup is shown as written instead of being
    // rendered.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(lines != 1);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, secondary ? secondaryColour() : primaryColour());
    l->setPalette(palette);
    if (selectable)
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (lines > 0) {
        const QFontMetrics metrics(l->font());
        // The limit is a height: two lines at a line spacing of 14 give 14 * 2 + 2 = 30, and text
        // beyond that is cut off.
        l->setMaximumHeight(metrics.lineSpacing() * lines + 2);
        if (lines == 1) {
            l->setText(text);
            l->setMinimumWidth(0);
            // Ignored lets a single-line label shrink below its text width, so a long text can't
            // force the panel wider.
            l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        }
    }
    return l;
}

QWidget* symbolLabel(const QString& symbol, const QString& text, TextRole role, bool secondary, QWidget* parent, QFont::Weight weight)
{
    auto* box = new QWidget(parent);
    auto* layout = row(5);
    box->setLayout(layout);
    auto* icon = new QLabel(box);
    const QFont f = font(role, weight);
    // The icon is as tall as the font, so it scales with the role.
    const int side = QFontMetrics(f).height();
    icon->setPixmap(SymbolIcons::pixmap(symbol, secondary ? secondaryColour() : primaryColour(), side, box->devicePixelRatioF()));
    icon->setObjectName(QStringLiteral("symbol:") + symbol);
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* title = label(text, role, box, secondary, false, 2, weight);
    layout->addWidget(title, 1);
    return box;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(0,0,0,28); border: none;"));
    return line;
}

ImmediateButton* iconButton(const QString& symbol, const QString& help, QWidget* parent)
{
    auto* button = new ImmediateButton(PointerActivationPhase::MouseDown, parent);
    button->setStyle(QuorvelIconButtonStyle { QuorvelButtonKind::Ghost, QuorvelButtonSize::Compact, QuorvelButtonTone::Automatic });
    button->setSymbol(symbol);
    button->setAccessibleName(help);
    quorvelHelp(button, help);
    return button;
}

ImmediateButton* textButton(const QString& text, int kind, int size, QWidget* parent)
{
    auto* button = new ImmediateButton(PointerActivationPhase::MouseDown, parent);
    // kind and size are cast without a check, so callers must pass values of the two enums.
    button->setStyle(QuorvelButtonStyle { QuorvelButtonKind(kind), QuorvelButtonSize(size), QuorvelButtonTone::Automatic });
    button->setText(text);
    button->setAccessibleName(text);
    return button;
}

QHBoxLayout* row(int spacing)
{
    // Without a parent the layout is owned by nobody until the caller hands it to setLayout().
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* column(int spacing)
{
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace MetadataInspectorStyle

} // namespace quorvel
