#include "web_player/web_player_user_input.h"

#include <QChildEvent>
#include <QEvent>
#include <QWidget>

namespace quorvel {

WebPlayerUserInput::WebPlayerUserInput(std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent)
    , clock_(clock ? std::move(clock) : Clock::system())
{
}

void WebPlayerUserInput::watch(QWidget* view)
{
    if (view)
        watchTree(view);
}

void WebPlayerUserInput::watchTree(QWidget* widget)
{
    // Installing twice keeps one filter: Qt moves it to the front.
    widget->installEventFilter(this);
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->installEventFilter(this);
}

bool WebPlayerUserInput::take()
{
    if (!inputAt_)
        return false;
    const double age = clock_->monotonicSeconds() - *inputAt_;
    inputAt_.reset();
    return age >= 0 && age <= kWindowSeconds;
}

bool WebPlayerUserInput::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
    case QEvent::ChildPolished:
        // The engine puts its render widget into the view once the page
        // has a renderer, and may replace it later.
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
            watchTree(child);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        // Only the window system's own events count, never one an
        // application made up.
        if (event->spontaneous())
            inputAt_ = clock_->monotonicSeconds();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quorvel
