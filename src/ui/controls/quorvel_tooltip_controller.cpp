/*
 * Runs one shared tooltip from request to withdrawal. schedule() drops whatever is pending or
 * shown and starts a timer; when it fires, present() measures the content, places the panel and
 * shows it. owner_ ties each request to its caller, so a late cancel() from one control leaves
 * another's tooltip alone. lastHidden_, written by hide(), decides whether the next delay is short
 * or long.
 */
#include "ui/controls/quorvel_tooltip_controller.h"

#include "ui/controls/input_monitor.h"
#include "ui/controls/quorvel_tooltip_bubble.h"

#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWidget>

#include <limits>

namespace quorvel {

namespace {

// Wayland gives clients no global placement: the tooltip is then drawn
// inside the control's window instead of as a window of its own.
bool placesWindowsGlobally()
{
    return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

} // namespace

QuorvelTooltipController& QuorvelTooltipController::shared()
{
    // Never deleted, so modifiers destroyed late in shutdown can still call cancel().
    static QuorvelTooltipController* controller = new QuorvelTooltipController;
    return *controller;
}

QuorvelTooltipController::QuorvelTooltipController()
    : clock_(Clock::system())
    , lastHidden_(-std::numeric_limits<double>::infinity())
{
}

void QuorvelTooltipController::setClock(std::shared_ptr<Clock> clock)
{
    // The pending timer id belongs to the old clock, so it must be cancelled before the swap.
    cancel();
    clock_ = std::move(clock);
    // Times from two clocks can't be compared. Minus infinity makes the next show a cold one.
    lastHidden_ = -std::numeric_limits<double>::infinity();
}

bool QuorvelTooltipController::isVisible() const
{
    return panel_ && panel_->isVisible();
}

QWidget* QuorvelTooltipController::panel() const
{
    return panel_;
}

QuorvelTooltipContent QuorvelTooltipController::shownContent() const
{
    return panel_ ? panel_->content() : QuorvelTooltipContent();
}

void QuorvelTooltipController::schedule(const QUuid& owner, const QuorvelTooltipContent& content, QWidget* anchor,
    const std::optional<QRectF>& area)
{
    if (content.title.isEmpty())
        return;
    cancel();
    owner_ = owner;
    // cancel() above has just stamped lastHidden_ if a tooltip was showing, so moving straight to
    // another control counts as warm. Hidden at 10.0 s, a request at 10.3 s waits 0.04 s and one
    // at 10.5 s waits 0.55 s.
    const bool warm = isVisible() || clock_->monotonicSeconds() - lastHidden_ < kWarmWindow;
    // The anchor may be destroyed during the delay; the guarded pointer then reads null and the
    // callback gives up.
    QPointer<QWidget> anchorRef(anchor);
    showTimer_ = clock_->schedule(warm ? kWarmDelay : kColdDelay, this, [this, owner, content, anchorRef, area] {
        showTimer_ = 0;
        if (!anchorRef || owner_ != owner)
            return;
        present(content, anchorRef, area);
    });
}

void QuorvelTooltipController::cancel(const std::optional<QUuid>& owner)
{
    if (owner && owner != owner_)
        return;
    if (showTimer_ != 0) {
        clock_->cancel(showTimer_);
        showTimer_ = 0;
    }
    owner_.reset();
    hide();
}

void QuorvelTooltipController::hide()
{
    // Returning early keeps lastHidden_ at the real moment of hiding, so repeated cancels don't
    // stretch the warm window.
    if (!isVisible())
        return;
    if (fade_)
        fade_->stop();
    panel_->hide();
    lastHidden_ = clock_->monotonicSeconds();
}

void QuorvelTooltipController::ensurePanel(QWidget* window)
{
    const bool global = placesWindowsGlobally();
    if (panel_ && panelWindow_ == window)
        return;
    // The panel is a child of its window and is destroyed with it. Both guarded pointers then read
    // null, and the next show builds a new panel here.
    if (!panel_) {
        panel_ = new QuorvelTooltipBubble;
        panel_->setAttribute(Qt::WA_ShowWithoutActivating);
        panel_->setFocusPolicy(Qt::NoFocus);
    }
    const Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus
        | Qt::WindowTransparentForInput | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
    // A child window of the control's window: it goes with that window.
    panel_->setParent(window, global ? flags : Qt::Widget);
    panelWindow_ = window;
}

QPointF QuorvelTooltipController::placement(const QRectF& anchor, const QSizeF& size, const QRectF& visible)
{
    // Centred above the anchor: for an anchor at (100, 50) sized 40×20 and a panel of 80×30, x is
    // 120 − 40 = 80 and y is 50 − 2 − 30 = 18. With the anchor's top at 20, y would be −12, above
    // a screen that starts at 0, so the panel goes below at 40 + 2 = 42.
    double x = anchor.center().x() - size.width() / 2;
    double y = anchor.top() - kAnchorGap - size.height();
    if (y < visible.top())
        y = anchor.bottom() + kAnchorGap;
    x = std::max(x, visible.left() + kScreenInset);
    x = std::min(x, visible.right() - size.width() - kScreenInset);
    return { x, y };
}

void QuorvelTooltipController::present(const QuorvelTooltipContent& content, QWidget* anchor,
    const std::optional<QRectF>& area)
{
    QWidget* window = anchor ? anchor->window() : nullptr;
    // Checked when the delay ends, since the control may have been hidden or the application left
    // in the meantime.
    if (!anchor || !anchor->isVisible() || !window || !window->isVisible()
        || QGuiApplication::applicationState() != Qt::ApplicationActive)
        return;
    QuorvelTooltipBubble sizing;
    sizing.setContent(content);
    const QSize size = sizing.sizeHint();
    if (size.width() <= 1 || size.height() <= 1)
        return;

    hide();
    ensurePanel(window);
    panel_->setContent(content);
    const QRectF local = area ? *area : QRectF(QPointF(0, 0), QSizeF(anchor->size()));
    const QRectF anchorRect(anchor->mapToGlobal(local.topLeft()), local.size());
    QScreen* screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    const QRectF visible = screen ? QRectF(screen->availableGeometry()) : QRectF();
    const QPointF at = placement(anchorRect, QSizeF(size), visible);
    const QPoint topLeft(int(std::round(at.x())), int(std::round(at.y())));
    if (placesWindowsGlobally()) {
        panel_->setGeometry(QRect(topLeft, size));
        // Set before show(), so the panel doesn't flash at full opacity before the fade starts.
        panel_->setWindowOpacity(0);
        panel_->show();
        panel_->raise();
        auto* fade = new QPropertyAnimation(panel_, "windowOpacity", panel_);
        fade->setDuration(kFadeInMs);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade_ = fade;
        // The animation deletes itself when it ends or hide() stops it, which is why fade_ is a
        // guarded pointer.
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        // Here the panel is a child widget, so its position is relative to the window. Window
        // opacity acts only on top-level windows, hence no fade.
        panel_->setGeometry(QRect(window->mapFromGlobal(topLeft), size));
        panel_->show();
        panel_->raise();
    }
    installMonitor();
}

void QuorvelTooltipController::installMonitor()
{
    if (monitorInstalled_)
        return;
    // The flag keeps later shows from adding a second observer.
    monitorInstalled_ = true;
    InputMonitor::shared().add(InputMonitor::kObserverPriority, this, [this](const InputEvent& event) {
        using Type = InputEvent::Type;
        const bool withdraws = event.type == Type::LeftDown || event.type == Type::RightDown
            || event.type == Type::KeyDown || event.type == Type::Scroll;
        if (withdraws && (isVisible() || hasPendingShow()))
            cancel();
        return false;
    });
}

} // namespace quorvel
