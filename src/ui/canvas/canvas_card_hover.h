#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class QWidget;

namespace quorvel {

// Follows the pointer over a canvas's cards: which card it hovers (its
// shadow deepens). It watches the
// canvas's events beside the canvas's own handling and never takes a press.
class CanvasCardHover final : public QObject {
    Q_OBJECT
public:
    struct Probe {
        // The topmost card under a view point, if any.
        std::function<std::optional<QUuid>(QPointF)> cardAt;
        // A pointer button is down or a gesture runs: hover stands still.
        std::function<bool()> busy;
        // Optional: the topmost element of any kind under a view point, and
        // whether an element is a card. Given both, a pointer move asks
        // `hitAt` once and keeps the answer for the canvas's own handling
        // of the same move (takeMoveHit), instead of both hit-testing.
        std::function<std::optional<QUuid>(QPointF)> hitAt;
        std::function<bool(const QUuid&)> isCard;
    };

    CanvasCardHover(QWidget* canvas, Probe probe);

    const std::optional<QUuid>& hovered() const { return hovered_; }
    // Re-reads the card under the pointer's last position (cards moved).
    void refresh();
    // What `hitAt` answered for the pointer move now being handled, when
    // that move was at `point`; once per move.
    std::optional<std::optional<QUuid>> takeMoveHit(QPointF point);

Q_SIGNALS:
    // The hovered card changed: both the old and the new one are repainted.
    void hoveredChanged(const std::optional<QUuid>& before, const std::optional<QUuid>& now);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setHovered(const std::optional<QUuid>& id);

    QWidget* canvas_;
    Probe probe_;
    std::optional<QUuid> hovered_;
    std::optional<QPointF> pointer_;
    struct MoveHit {
        QPointF point;
        std::optional<QUuid> element;
    };
    std::optional<MoveHit> moveHit_;
};

} // namespace quorvel
