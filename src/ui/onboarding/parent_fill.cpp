/*
 * Fits a child widget to its parent's rectangle at construction and again whenever the parent is
 * resized.
 */
#include "ui/onboarding/parent_fill.h"

#include <QEvent>
#include <QWidget>

namespace quorvel {

ParentFill::ParentFill(QWidget* child)
    : QObject(child)
    , child_(child)
{
    child->parentWidget()->installEventFilter(this);
    child->setGeometry(child->parentWidget()->rect());
}

bool ParentFill::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched == child_->parentWidget())
        child_->setGeometry(child_->parentWidget()->rect());
    // The resize is never consumed, so the parent still handles it.
    return false;
}

} // namespace quorvel
