#pragma once

#include "ui/controls/quorvel_tooltip_content.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QUuid>

#include <functional>
#include <optional>

class QWidget;

namespace quorvel {

// The shared tooltip for controls that a widget paints itself (bar buttons
// over a card, pins, a painted command bar): they have no widget of their
// own to hover, so the host answers which painted control lies under the
// pointer and the tooltip follows it as it follows a hovered widget, with
// the same delays, look and placement above the control. Qt's own tooltip
// never shows over such a control.
class QuorvelAreaTooltip final : public QObject {
    Q_OBJECT

public:
    struct Tip {
        QuorvelTooltipContent content;
        QRectF area; // the control, in the host's coordinates

        bool operator==(const Tip&) const = default;
    };
    // The painted control under a point of the host, if it explains itself.
    using Probe = std::function<std::optional<Tip>(QPointF)>;

    QuorvelAreaTooltip(QWidget* host, Probe probe);
    ~QuorvelAreaTooltip() override;

    // The control the pointer rests on, as far as this tooltip knows.
    const std::optional<Tip>& current() const { return current_; }
    const QUuid& id() const { return id_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(const std::optional<Tip>& tip);

    QPointer<QWidget> host_;
    Probe probe_;
    std::optional<Tip> current_;
    // The control last pressed, quiet until the pointer leaves it.
    std::optional<QRectF> pressedArea_;
    QUuid id_;
};

} // namespace quorvel
