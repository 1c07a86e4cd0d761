#pragma once

#include "onboarding/onboarding_event.h"

#include <QHash>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace quorvel {

class ImmediateButton;
class TipPresenter;

// Where a tip's bubble and arrow go for an anchor rectangle in an area.
struct TipPlacement {
    QRectF bubble;
    QRectF arrow;
    bool below = true; // the bubble below the anchor, its arrow pointing up

    static constexpr double kBubbleWidth = 250;
    static constexpr double kEdgeMargin = 12;
    static constexpr double kArrowWidth = 12;
    static constexpr double kArrowHeight = 7;

    static TipPlacement make(const QRectF& anchor, QSizeF area, double bubbleHeight);
};

// The bubble of one tip: title, body and the "Turn off tips" and "Got it"
// buttons on the dark panel.
class TipBubble : public QWidget {
    Q_OBJECT

public:
    explicit TipBubble(QWidget* parent = nullptr);
    void setTip(const TipDefinition& tip);
    ImmediateButton* gotIt() const { return gotIt_; }
    ImmediateButton* turnOff() const { return turnOff_; }
    // The text announced when the tip appears.
    static QString announcement(const TipDefinition& tip);

Q_SIGNALS:
    void dismissRequested();
    void turnOffRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_;
    QLabel* body_;
    ImmediateButton* turnOff_;
    ImmediateButton* gotIt_;
};

// The small triangle that points from the bubble at its control.
class TipArrow : public QWidget {
public:
    explicit TipArrow(QWidget* parent = nullptr);
    void setPointingUp(bool up);
    bool pointingUp() const { return up_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool up_ = true;
};

// Shows the presenter's tip over a window's content, next to the control
// its anchor names; controls register how to find themselves.
class TipHost : public QObject {
    Q_OBJECT

public:
    TipHost(TipPresenter& presenter, QWidget* content);

    // How to find an anchor's control: the widget, or none while it is not
    // on screen.
    void setAnchor(TipAnchor anchor, std::function<QWidget*()> find);
    // The anchor's rectangle in the content's coordinates, when on screen.
    std::optional<QRectF> anchorRect(TipAnchor anchor) const;

    TipBubble* bubble() const { return bubble_; }
    TipArrow* arrow() const { return arrow_; }
    // Reduced motion: the bubble only fades (QUORVEL_REDUCE_MOTION=1 or the
    // shared buttons' setting).
    static bool reduceMotion();
    void place();

private:
    void currentChanged();

    TipPresenter& presenter_;
    QWidget* content_;
    QHash<int, std::function<QWidget*()>> anchors_;
    TipBubble* bubble_;
    TipArrow* arrow_;
};

} // namespace quorvel
