/*
 * Connects a widget's hover events to the shared tooltip controller. The modifier is a child of
 * its widget and filters that widget's events: Enter schedules a show under id_, and Leave, Hide
 * or the modifier's destruction cancels it under the same id.
 */
#include "ui/controls/quorvel_tooltip_modifier.h"

#include "ui/controls/quorvel_tooltip_controller.h"

#include <QEvent>
#include <QWidget>

namespace quorvel {

QuorvelTooltipModifier::QuorvelTooltipModifier(QWidget* target, const QString& text,
    const std::optional<QString>& shortcut)
    : QObject(target)
    , target_(target)
    , text_(text)
    , shortcut_(shortcut)
    , id_(QUuid::createUuid())
{
    setObjectName(QStringLiteral("quorvelHelp"));
    target->installEventFilter(this);
}

QuorvelTooltipModifier::~QuorvelTooltipModifier()
{
    QuorvelTooltipController::shared().cancel(id_);
}

// A tooltip already pending or shown keeps its own copy of the content; the new text appears from
// the next Enter on.
void QuorvelTooltipModifier::setText(const QString& text, const std::optional<QString>& shortcut)
{
    text_ = text;
    shortcut_ = shortcut;
}

bool QuorvelTooltipModifier::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == target_) {
        switch (event->type()) {
        case QEvent::Enter:
            QuorvelTooltipController::shared().schedule(id_, content(), target_);
            break;
        case QEvent::Leave:
        case QEvent::Hide:
            QuorvelTooltipController::shared().cancel(id_);
            break;
        case QEvent::ToolTip:
            return true; // the shared tooltip replaces Qt's own
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

QuorvelTooltipModifier* quorvelHelp(QWidget* widget, const QString& text, const std::optional<QString>& shortcut)
{
    // The object name set in the constructor marks the modifier. Searching direct children only
    // keeps a tooltip on a nested widget from being taken for this one.
    if (auto* existing = widget->findChild<QuorvelTooltipModifier*>(QStringLiteral("quorvelHelp"), Qt::FindDirectChildrenOnly)) {
        existing->setText(text, shortcut);
        return existing;
    }
    return new QuorvelTooltipModifier(widget, text, shortcut);
}

} // namespace quorvel
