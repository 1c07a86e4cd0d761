/*
 * Shows the sidebar beside a narrow strip and turns mouse drags on the strip into a new column
 * width. The strip reports only how far the pointer is from where it was pressed; the column adds
 * that to the width it had when the drag began, limits it and applies it at once. The width is
 * written to the user defaults only on release.
 */
#include "ui/app/sidebar_column.h"

#include "ui/app/window_rules.h"
#include "platform/user_defaults.h"
#include "ui/workspace/workspace_sidebar.h"

#include <QHBoxLayout>
#include <QMouseEvent>

namespace quorvel {

namespace {

// The 3-point strip that resizes the column.
class ResizeHandle : public QWidget {
public:
    explicit ResizeHandle(SidebarColumn* column)
        : QWidget(column)
        , column_(column)
    {
        setObjectName(QStringLiteral("sidebar.resizeHandle"));
        setFixedWidth(WindowLayout::kHandleWidth);
        setCursor(Qt::SizeHorCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override { pressX_ = event->globalPosition().x(); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // Global coordinates are needed because the strip itself moves as the column resizes.
        if (pressX_ && std::abs(event->globalPosition().x() - *pressX_) >= 1)
            column_->dragChanged(event->globalPosition().x() - *pressX_);
    }
    void mouseReleaseEvent(QMouseEvent*) override
    {
        if (pressX_)
            column_->dragEnded();
        pressX_.reset();
    }

private:
    SidebarColumn* column_;
    std::optional<double> pressX_;
};

} // namespace

SidebarColumn::SidebarColumn(WorkspaceSidebar* sidebar, UserDefaults& defaults, QWidget* parent)
    : QWidget(parent)
    , sidebar_(sidebar)
    , defaults_(defaults)
    , width_(defaults.number(QString::fromLatin1(widthKey)).value_or(WindowLayout::kSidebarDefaultWidth))
{
    setObjectName(QStringLiteral("sidebar.column"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    sidebar_->setParent(this);
    layout->addWidget(sidebar_);
    layout->addWidget(new ResizeHandle(this));
    applyWidth();
}

void SidebarColumn::dragChanged(double translation)
{
    // The translation counts from the press, so the base must stay fixed during a drag: from 260,
    // translations of 30 and then 50 give 290 and 310, not 340.
    const double base = dragStart_.value_or(width_);
    width_ = WindowLayout::draggedSidebarWidth(base, translation);
    dragStart_ = base;
    applyWidth();
}

void SidebarColumn::dragEnded()
{
    defaults_.setValue(QString::fromLatin1(widthKey), width_);
    dragStart_.reset();
}

void SidebarColumn::applyWidth()
{
    // Both widths round the same value, so the sidebar and the handle fill the column exactly.
    sidebar_->setFixedWidth(static_cast<int>(std::lround(width_)));
    setFixedWidth(static_cast<int>(std::lround(width_)) + WindowLayout::kHandleWidth);
}

} // namespace quorvel
