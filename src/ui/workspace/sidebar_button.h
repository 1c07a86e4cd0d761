#pragma once

#include <QWidget>

#include <functional>

namespace quorvel {

// A row or icon control that acts on the press itself (or, for board rows,
// on the release), without waiting for a full click, and runs its
// double-click action instead of its action on the second click of a
// double click.
class SidebarButton : public QWidget {
    Q_OBJECT

public:
    enum class Phase { MouseDown, MouseUp };

    explicit SidebarButton(Phase phase, QWidget* parent = nullptr);

    std::function<void()> action;
    std::function<void()> doubleAction;
    // Called when a left-button drag moves past the start distance; a
    // dragged row does not also act on the release.
    std::function<void()> dragAction;

    Phase phase() const { return phase_; }
    void setHighlighted(bool highlighted, const QColor& colour);
    bool isHighlighted() const { return highlighted_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fire(bool secondClick);

    Phase phase_;
    bool pressed_ = false;
    bool secondClick_ = false;
    bool dragged_ = false;
    QPoint pressPosition_;
    bool highlighted_ = false;
    QColor highlight_;
};

} // namespace quorvel
