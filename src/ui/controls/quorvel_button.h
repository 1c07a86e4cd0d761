#pragma once

#include "ui/controls/quorvel_button_style.h"

#include <QAbstractButton>
#include <QVariantAnimation>

#include <functional>
#include <optional>

namespace quorvel {

// A button drawn by one of the shared styles: its label is a text, a symbol
// or a custom drawing; the style decides the font, padding, minimum size,
// fill, border, text colour, hover and press feedback and the disabled look.
// The whole rounded area reacts to clicks and hover.
class QuorvelButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit QuorvelButton(QWidget* parent = nullptr);

    void setBody(const QuorvelButtonBody& body);
    void setStyle(const QuorvelButtonStyle& style) { setBody(style.body()); }
    void setStyle(const QuorvelIconButtonStyle& style) { setBody(style.body()); }
    void setStyle(const QuorvelRowButtonStyle& style) { setBody(style.body()); }
    const QuorvelButtonBody& body() const { return body_; }

    // The label: a symbol name (drawn in the label colour), else the text.
    void setSymbol(const QString& symbol);
    QString symbol() const { return symbol_; }
    // A custom label: drawn into the label rectangle in the label colour.
    using LabelPainter = std::function<void(QPainter& painter, const QRectF& rect, const QColor& colour)>;
    void setLabelPainter(LabelPainter painter, QSizeF size);
    // The label's font (the style's when not set).
    void setLabelFont(const QFont& font);
    // A minimum label width (the label is centred in it).
    void setMinimumLabelWidth(double width);

    QuorvelButtonInteraction interaction() const;
    bool isHovered() const { return hovered_; }
    // The fill as drawn now (mid-animation while feedback changes).
    StyleColour displayedFill() const { return displayedFill_; }
    // Where the label lies: the area that stands for the control.
    QRectF labelRect() const;
    QSizeF labelSize() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Feedback changes ease out over 80 ms unless motion is reduced. Qt has
    // no such system hint: it is off unless set.
    static void setReduceMotion(bool reduce);
    static bool reduceMotion();

    // Appearance of the surroundings (for the automatic tone).
    Appearance appearance() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void checkStateSet() override;
    void nextCheckState() override;
    bool event(QEvent* event) override;

    // Called when hover, press or enabled state may have changed.
    void refreshFeedback();
    // The body to draw with now (toggles switch kinds with their state).
    virtual QuorvelButtonBody currentBody() const { return body_; }
    void bodyChanged();

private:
    QuorvelButtonBody body_;
    QString symbol_;
    LabelPainter labelPainter_;
    QSizeF customLabelSize_;
    std::optional<QFont> labelFont_;
    double minimumLabelWidth_ = 0;
    // The label's size, measured once per label: every paint and every
    // hit region placement asks for it. Dropped by whatever changes the
    // label but its text, which is compared instead (QAbstractButton::setText
    // tells no one).
    mutable std::optional<QSizeF> labelSize_;
    mutable QString labelSizeText_;
    bool hovered_ = false;
    StyleColour displayedFill_;
    StyleColour animationFrom_;
    StyleColour animationTo_;
    QVariantAnimation animation_;
};

} // namespace quorvel
