#include "platform/main_thread.h"

#include "platform/thread_hand_over.h"

#include <QEvent>

namespace quorvel {

namespace {

// Work posted to the main thread. The event is made, with the work moved
// in, before it is handed over: the main thread finds both whole.
class MainThreadWorkEvent final : public QEvent {
public:
    explicit MainThreadWorkEvent(std::function<void()> work)
        : QEvent(type())
        , work_(std::move(work))
    {
    }

    // A queue dropped with the application object deletes the event unrun.
    ~MainThreadWorkEvent() override { ThreadHandOver::acquire(this); }

    static QEvent::Type type()
    {
        static const auto registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }

    void run()
    {
        std::function<void()> work = std::move(work_);
        work();
    }

private:
    std::function<void()> work_;
};

// Receives the posted work on the main thread. Made once and never
// destroyed: the main thread outlives every application object.
class MainThreadInbox final : public QObject {
public:
    bool event(QEvent* event) override
    {
        ThreadHandOver::acquire(event); // before even its type is read
        if (event->type() != MainThreadWorkEvent::type())
            return QObject::event(event);
        static_cast<MainThreadWorkEvent*>(event)->run();
        return true;
    }
};

QObject* mainThreadInbox()
{
    static QObject* const inbox = [] {
        auto* made = new MainThreadInbox;
        made->moveToThread(QCoreApplication::instance()->thread());
        return made;
    }();
    return inbox;
}

} // namespace

void postToMainThread(std::function<void()> work)
{
    if (!QCoreApplication::instance())
        return;
    auto* event = new MainThreadWorkEvent(std::move(work));
    ThreadHandOver::release(event);
    QCoreApplication::postEvent(mainThreadInbox(), event);
}

} // namespace quorvel
