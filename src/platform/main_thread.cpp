#include "platform/main_thread.h"

#include "platform/thread_hand_over.h"

#include <QEvent>

#include <mutex>
#include <unordered_map>
#include <vector>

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

// The deliveries waiting for one future's end. The future holds it as its
// continuation, which the thread that ends the future runs; that thread posts
// each delivery to the main thread. Qt 6.4 may run a continuation a second
// time (see continueOnMainThread): only the first run delivers.
class FinishFanOut {
public:
    explicit FinishFanOut(const void* key)
        : key_(key)
    {
    }

    // Deliveries never posted (the future's state went unfinished) are
    // destroyed on the main thread, where they were made.
    ~FinishFanOut()
    {
        if (!waiting_.empty())
            postToMainThread([dropped = std::make_shared<std::vector<std::function<void()>>>(std::move(waiting_))] {});
    }

    // Adds `deliver` unless the future has ended already (false then).
    bool wait(std::function<void()>& deliver)
    {
        if (ended_)
            return false;
        waiting_.push_back(std::move(deliver));
        return true;
    }

    std::vector<std::function<void()>> end()
    {
        if (ended_)
            return {};
        ended_ = true;
        return std::move(waiting_);
    }

    const void* key() const { return key_; }

private:
    const void* key_;
    bool ended_ = false;
    std::vector<std::function<void()>> waiting_;
};

// Every future's fan-out, by the address of its shared result store, while
// the future runs. Guarded by fanOutMutex().
std::mutex& fanOutMutex()
{
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

std::unordered_map<const void*, std::weak_ptr<FinishFanOut>>& fanOuts()
{
    static auto* const all = new std::unordered_map<const void*, std::weak_ptr<FinishFanOut>>;
    return *all;
}

void endFanOut(const std::shared_ptr<FinishFanOut>& fanOut)
{
    std::vector<std::function<void()>> deliveries;
    {
        const std::lock_guard lock(fanOutMutex());
        deliveries = fanOut->end();
        const auto found = fanOuts().find(fanOut->key());
        if (found != fanOuts().end() && found->second.lock() == fanOut)
            fanOuts().erase(found);
    }
    for (std::function<void()>& deliver : deliveries)
        postToMainThread(std::move(deliver));
}

// The continuation a fan-out's future holds. It is made before it is handed
// over and stays where it was made (Qt moves only its holder), so the thread
// that runs it finds it whole.
struct FanOutContinuation {
    std::shared_ptr<FinishFanOut> fanOut;

    void operator()(const QFutureInterfaceBase&) const
    {
        ThreadHandOver::acquire(this);
        endFanOut(fanOut);
    }
};

// Reaches the continuation of a future's shared state, which Qt keeps for
// the future's own then().
class ContinuationSlot final : public QFutureInterfaceBase {
public:
    explicit ContinuationSlot(const QFutureInterfaceBase& state)
        : QFutureInterfaceBase(state)
    {
    }

    void attach(std::function<void(const QFutureInterfaceBase&)> continuation) { setContinuation(std::move(continuation)); }
};

} // namespace

void postToMainThread(std::function<void()> work)
{
    if (!QCoreApplication::instance())
        return;
    auto* event = new MainThreadWorkEvent(std::move(work));
    ThreadHandOver::release(event);
    QCoreApplication::postEvent(mainThreadInbox(), event);
}

void deliverOnMainThreadWhenFinished(const QFutureInterfaceBase& state, std::function<void()> deliver)
{
    const void* key = &state.resultStoreBase();
    std::shared_ptr<FinishFanOut> made;
    {
        const std::lock_guard lock(fanOutMutex());
        auto& entry = fanOuts()[key];
        if (std::shared_ptr<FinishFanOut> running = entry.lock()) {
            if (running->wait(deliver))
                return;
        } else {
            made = std::make_shared<FinishFanOut>(key);
            made->wait(deliver);
            entry = made;
        }
    }
    if (!made) {
        // The future ended between the caller's look and ours.
        postToMainThread(std::move(deliver));
        return;
    }
    std::function<void(const QFutureInterfaceBase&)> continuation = FanOutContinuation{std::move(made)};
    ThreadHandOver::release(continuation.target<FanOutContinuation>());
    ContinuationSlot(state).attach(std::move(continuation));
}

} // namespace quorvel
