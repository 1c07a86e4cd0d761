#pragma once

#include "ui/controls/quorvel_tooltip_content.h"
#include "platform/clock.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QUuid>

#include <memory>
#include <optional>

class QPropertyAnimation;

namespace quorvel {

class QuorvelTooltipBubble;

// Shows the application's tooltips, one at a time, in one reused panel: a
// frameless, click-through window that never takes focus, placed above the
// hovered control (below it near the top of the screen) inside the screen's
// available area, and faded in. The show delay is 0.55 s, or 0.04 s while
// the user moves from one control to the next; any click, key press or
// scroll withdraws it.
class QuorvelTooltipController : public QObject {
    Q_OBJECT

public:
    static QuorvelTooltipController& shared();

    static constexpr double kColdDelay = 0.55;
    static constexpr double kWarmDelay = 0.04;
    static constexpr double kWarmWindow = 0.4;
    static constexpr int kFadeInMs = 120;
    static constexpr double kScreenInset = 4;
    static constexpr double kAnchorGap = 2;

    // The clock that times the delays (tests install a manual one).
    void setClock(std::shared_ptr<Clock> clock);

    // Starts the delayed show of `content` near `anchor` for `owner`. An
    // empty title does nothing at all. `area`, in the anchor's coordinates,
    // stands for a control the anchor paints itself: the tooltip goes by
    // that rectangle instead of the whole anchor.
    void schedule(const QUuid& owner, const QuorvelTooltipContent& content, QWidget* anchor,
        const std::optional<QRectF>& area = std::nullopt);
    // Withdraws the pending or shown tooltip of `owner`, or whatever is
    // pending or shown when no owner is given.
    void cancel(const std::optional<QUuid>& owner = std::nullopt);

    bool isVisible() const;
    bool hasPendingShow() const { return showTimer_ != 0; }
    std::optional<QUuid> owner() const { return owner_; }
    // The panel window (null until the first tooltip).
    QWidget* panel() const;
    QuorvelTooltipContent shownContent() const;

    // Where a panel of `size` goes for an anchor at `anchor` (global
    // coordinates) on a screen whose available area is `visible`.
    static QPointF placement(const QRectF& anchor, const QSizeF& size, const QRectF& visible);

private:
    QuorvelTooltipController();

    void present(const QuorvelTooltipContent& content, QWidget* anchor, const std::optional<QRectF>& area);
    void hide();
    void installMonitor();
    void ensurePanel(QWidget* window);

    std::shared_ptr<Clock> clock_;
    QPointer<QuorvelTooltipBubble> panel_;
    QPointer<QWidget> panelWindow_;
    std::optional<QUuid> owner_;
    Clock::TimerId showTimer_ = 0;
    double lastHidden_;
    bool monitorInstalled_ = false;
    QPointer<QPropertyAnimation> fade_;
};

} // namespace quorvel
