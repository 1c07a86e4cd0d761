#pragma once

#include <QAbstractButton>

namespace quorvel {

class QuorvelTooltipModifier;

// A square icon-only button of the palette card and its colour inspector:
// a symbol of 11 × scale points centred in a 26 × scale square that takes
// the clicks, with the light row button's hover and press fill.
class PaletteHoverIconButton final : public QAbstractButton {
    Q_OBJECT

public:
    PaletteHoverIconButton(const QString& symbol, const QString& accessibilityLabel, const QString& help,
        double scale = 1, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    QString symbol() const { return symbol_; }
    void setHelp(const QString& help);
    QString help() const { return help_; }
    double scale() const { return scale_; }
    double cornerRadius() const { return 5 * scale_; }
    double symbolSize() const { return 11 * scale_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString symbol_;
    QString help_;
    double scale_;
    bool hovered_ = false;
    QuorvelTooltipModifier* tooltip_ = nullptr;
};

} // namespace quorvel
