/*
 * Shows the presenter's current tip as a bubble with an arrow over a window's content. When the
 * tip changes, TipHost fills the bubble, then place() finds the anchor's control through its
 * registered finder, has TipPlacement compute both rectangles and shows the two widgets. A resize
 * of the content runs place() again, which works from the presenter's state and the control's
 * present position. The bubble's buttons go the other way: their signals reach the presenter,
 * whose next change notice comes back here. Bubble, arrow and host are children of the content
 * widget and share its coordinates.
 */
#include "ui/onboarding/onboarding_style.h"
#include "ui/onboarding/tip_host.h"

#include "ui/onboarding/tip_presenter.h"

#include "ui/controls/immediate_button.h"
#include "ui/controls/quorvel_button.h"
#include "ui/controls/quorvel_style.h"

#include <QAccessible>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

const QColor kTipArrowColour = QColor::fromRgbF(0.14f, 0.155f, 0.185f);
// The arrow is as dark as the sidebar it often points into: its two open
// edges carry a light hairline, as the bubble's edge does, so it shows there.
const QColor kTipArrowEdge = QColor::fromRgbF(0.88f, 0.89f, 0.90f, 0.7f);

// Re-places the bubble when the content resizes.
class TipResizeWatch : public QObject {
public:
    // The watch is a child of the widget it observes, so it needs no owner of its own and goes
    // away with that widget.
    TipResizeWatch(QWidget* watched, std::function<void()> changed)
        : QObject(watched)
        , changed_(std::move(changed))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The widget already has its new size when the resize event arrives, so the callback can
        // measure it. Returning false lets the event continue to the widget.
        if (event->type() == QEvent::Resize)
            changed_();
        return false;
    }

private:
    std::function<void()> changed_;
};

} // namespace

// With an 800 × 600 area, an anchor spanning x 20 to 60 and y 90 to 110 has its centre at (40,
// 100). That is in the upper half, so the bubble goes below, with its top at 110 + 12 = 122. Its
// centre is pushed from 40 to 137, so its left edge is at 12, while the arrow starts at x 34 and y
// 115.
TipPlacement TipPlacement::make(const QRectF& anchor, QSizeF area, double bubbleHeight)
{
    TipPlacement placement;
    const double half = kBubbleWidth / 2 + kEdgeMargin; // 137
    // The right-hand limit is applied last, so it wins in an area narrower than 274, where the two
    // limits cross.
    const double x = std::min(std::max(anchor.center().x(), half), area.width() - half);
    placement.below = anchor.center().y() < area.height() / 2;
    const double left = x - kBubbleWidth / 2;
    // The arrow follows the anchor's own centre, not the clamped x, so it still points at the
    // control when the bubble has been pushed sideways.
    const double arrowLeft = anchor.center().x() - kArrowWidth / 2;
    if (placement.below) {
        placement.bubble = QRectF(left, anchor.bottom() + kEdgeMargin, kBubbleWidth, bubbleHeight);
        placement.arrow = QRectF(arrowLeft, placement.bubble.top() - kArrowHeight, kArrowWidth, kArrowHeight);
    } else {
        // Above the anchor, the height is needed to find the top: an anchor top of 500 and a
        // height of 90 give a bubble from 398 to 488 and an arrow from 488 to 495.
        placement.bubble = QRectF(left, anchor.top() - kEdgeMargin - bubbleHeight, kBubbleWidth, bubbleHeight);
        placement.arrow = QRectF(arrowLeft, placement.bubble.bottom(), kArrowWidth, kArrowHeight);
    }
    return placement;
}

// MARK: bubble

TipBubble::TipBubble(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tip.bubble"));
    // The width is fixed so that the wrapped labels determine the height, which place() asks the
    // layout for.
    setFixedWidth(int(TipPlacement::kBubbleWidth));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(13, 11, 9, 7);
    column->setSpacing(4);
    const QString foreground = QuorvelStyle::panelForeground.toColor().name();
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("tip.title"));
    title_->setFont(OnboardingStyle::font(13, QFont::DemiBold));
    title_->setStyleSheet(QStringLiteral("color: white;"));
    title_->setWordWrap(true);
    column->addWidget(title_);
    body_ = new QLabel(this);
    body_->setObjectName(QStringLiteral("tip.body"));
    body_->setFont(OnboardingStyle::font(12.5));
    body_->setStyleSheet(QStringLiteral("color: %1;").arg(foreground));
    body_->setWordWrap(true);
    column->addWidget(body_);
    column->addSpacing(4);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addStretch(1);
    const QuorvelButtonStyle style {QuorvelButtonKind::Ghost, QuorvelButtonSize::Compact, QuorvelButtonTone::OnDark};
    turnOff_ = new ImmediateButton(PointerActivationPhase::MouseDown, this);
    turnOff_->setObjectName(QStringLiteral("tip.turnOff"));
    turnOff_->setStyle(style);
    turnOff_->setText(QStringLiteral("Turn off tips"));
    // The bubble only reports the press. It stays visible until the presenter drops the tip and
    // the host hides it.
    turnOff_->setAction([this] { Q_EMIT turnOffRequested(); });
    row->addWidget(turnOff_);
    gotIt_ = new ImmediateButton(PointerActivationPhase::MouseDown, this);
    gotIt_->setObjectName(QStringLiteral("tip.dismiss"));
    gotIt_->setStyle(style);
    gotIt_->setText(QStringLiteral("Got it"));
    gotIt_->setAction([this] { Q_EMIT dismissRequested(); });
    row->addWidget(gotIt_);
    column->addLayout(row);
}

QString TipBubble::announcement(const TipDefinition& tip)
{
    return QStringLiteral("Tip: ") + tip.title + QStringLiteral(". ") + tip.body;
}

// Both labels must have their text before place() measures the bubble, so the host calls this
// first.
void TipBubble::setTip(const TipDefinition& tip)
{
    title_->setText(tip.title);
    body_->setText(tip.body);
    setAccessibleName(QStringLiteral("Tip: ") + tip.title);
    setAccessibleDescription(announcement(tip));
    adjustSize();
}

void TipBubble::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QuorvelStyle::paintPanelBackground(painter, QRectF(rect()), 12);
}

// MARK: arrow

TipArrow::TipArrow(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tip.arrow"));
    setFixedSize(int(TipPlacement::kArrowWidth), int(TipPlacement::kArrowHeight));
    // Clicks on the arrow pass through to whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TipArrow::setPointingUp(bool up)
{
    up_ = up;
    update();
}

void TipArrow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // This path holds just the two slanted edges. The closed copy is used for the fill, while the
    // open one is stroked, so no hairline runs along the base where the arrow meets the bubble.
    QPainterPath edges;
    if (up_) {
        edges.moveTo(0.5, 7);
        edges.lineTo(6, 0.7);
        edges.lineTo(11.5, 7);
    } else {
        edges.moveTo(0.5, 0);
        edges.lineTo(6, 6.3);
        edges.lineTo(11.5, 0);
    }
    QPainterPath triangle = edges;
    triangle.closeSubpath();
    painter.fillPath(triangle, kTipArrowColour);
    QPen edge(kTipArrowEdge, 1);
    // A miter join keeps the arrow's point sharp.
    edge.setJoinStyle(Qt::MiterJoin);
    painter.strokePath(edges, edge);
}

// MARK: host

TipHost::TipHost(TipPresenter& presenter, QWidget* content)
    : QObject(content)
    , presenter_(presenter)
    , content_(content)
    , bubble_(new TipBubble(content))
    , arrow_(new TipArrow(content))
{
    // Children that are not explicitly hidden would appear together with the content, before there
    // is a tip to show.
    bubble_->hide();
    arrow_->hide();
    connect(bubble_, &TipBubble::dismissRequested, &presenter_, &TipPresenter::dismiss);
    connect(bubble_, &TipBubble::turnOffRequested, &presenter_, &TipPresenter::turnOffTips);
    connect(&presenter_, &TipPresenter::currentChanged, this, &TipHost::currentChanged);
    new TipResizeWatch(content_, [this] { place(); });
}

void TipHost::setAnchor(TipAnchor anchor, std::function<QWidget*()> find)
{
    // A second finder for the same anchor replaces the first.
    anchors_.insert(int(anchor), std::move(find));
}

std::optional<QRectF> TipHost::anchorRect(TipAnchor anchor) const
{
    // An unregistered anchor yields an empty function, which must not be called. The finder runs
    // on each query, so a control that was rebuilt is found again.
    const auto find = anchors_.value(int(anchor));
    QWidget* widget = find ? find() : nullptr;
    // mapTo() needs the content to be an ancestor of the widget, so a control in another window is
    // treated as not on screen.
    if (!widget || !widget->isVisible() || !content_->isAncestorOf(widget))
        return std::nullopt;
    const QRectF rect(widget->mapTo(content_, QPointF(0, 0)), QSizeF(widget->size()));
    // Off the content's area counts as not on screen.
    if (!QRectF(content_->rect()).intersects(rect))
        return std::nullopt;
    return rect;
}

bool TipHost::reduceMotion()
{
    const QByteArray forced = qgetenv("QUORVEL_REDUCE_MOTION");
    // A non-empty variable overrides the buttons' setting in both directions: "0" keeps the
    // motion, and other values reduce it.
    if (!forced.isEmpty())
        return forced != "0";
    return QuorvelButton::reduceMotion();
}

// Hiding here leaves the presenter's tip current, so a later call can bring the bubble back once
// its control is on screen again.
void TipHost::place()
{
    const std::optional<TipDefinition>& tip = presenter_.current();
    const std::optional<QRectF> anchor = tip ? anchorRect(tip->anchor) : std::nullopt;
    if (!tip || !anchor) {
        bubble_->hide();
        arrow_->hide();
        return;
    }
    // The body wraps: the bubble is as tall as its text at its fixed width.
    const int height = bubble_->layout()->hasHeightForWidth() ? bubble_->layout()->totalHeightForWidth(bubble_->width())
                                                             : bubble_->sizeHint().height();
    const TipPlacement placement = TipPlacement::make(*anchor, QSizeF(content_->size()), height);
    bubble_->setGeometry(placement.bubble.toRect());
    arrow_->move(placement.arrow.topLeft().toPoint());
    arrow_->setPointingUp(placement.below);
    bubble_->show();
    arrow_->show();
    // Raising both each time keeps them above content widgets created since. The arrow comes last
    // so that it lies over the bubble.
    bubble_->raise();
    arrow_->raise();
}

void TipHost::currentChanged()
{
    const std::optional<TipDefinition>& tip = presenter_.current();
    if (!tip) {
        place();
        return;
    }
    bubble_->setTip(*tip);
    place();
    // Qt 6.4 has no announcement event: an alert on the bubble carries it.
    QAccessibleEvent alert(bubble_, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    // Appearing: a fade (and, unless motion is reduced, a short slide).
    auto* effect = new QGraphicsOpacityEffect(bubble_);
    // The bubble takes ownership of the effect, and setting a new one deletes the previous one.
    // Clearing it when the fade ends deletes it too and returns the bubble to plain painting.
    bubble_->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", bubble_);
    fade->setDuration(180);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(fade, &QPropertyAnimation::finished, bubble_, [this] { bubble_->setGraphicsEffect(nullptr); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    if (!reduceMotion()) {
        // place() has just set the final position, which is where the slide ends. A bubble below
        // its anchor at y 122 starts at 114, one above starts 8 lower, so both move away from the
        // control. The arrow does not slide.
        const QPoint end = bubble_->pos();
        auto* slide = new QPropertyAnimation(bubble_, "pos", bubble_);
        slide->setDuration(180);
        slide->setStartValue(end + QPoint(0, arrow_->pointingUp() ? -8 : 8));
        slide->setEndValue(end);
        slide->setEasingCurve(QEasingCurve::OutCubic);
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

} // namespace quorvel
