#include "platform/main_thread.h"

#include "platform/thread_hand_over.h"

#include <QEvent>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace quorvel {

namespace {

// Work that was posted to the main thread and will never run there: its
// event was dropped unrun, or no application object was left to post it to.
//
// Such work is not released where it is dropped. Qt drops the events still
// queued when the application object goes (and those of a receiver that
// goes) while it holds the lock of the thread's posted events. Work may hold
// the last reference to objects whose destructors post events themselves (a
// timer told to stop, a queued `destroyed` call, a posted delete): posting
// takes that same lock, and the application's end would never finish. So
// the work is parked here, under a lock of our own, and released on the main
// thread at a point where Qt holds none of its locks:
//  - when the main thread next runs posted work of ours (it is inside event
//    delivery then, which Qt runs unlocked);
//  - from a post routine of each application object, which Qt runs at the
//    start of that object's destruction, before it drops the events still
//    queued: the routine takes our queued events out itself (Qt deletes the
//    events it takes out after unlocking) and releases their work;
//  - finally with the process's static objects, for work parked after that
//    routine (posted by another thread during the application's end, or
//    without any application object), together with the work of events
//    another thread posted just as the application object went, which no
//    one would ever run or drop.
void takeBackQueuedWork();

class ParkedWork {
public:
    static void park(std::function<void()> work)
    {
        if (!work)
            return;
        registerFinalRelease();
        const std::lock_guard lock(mutex());
        parked().push_back(std::move(work));
    }

    // Releases whatever is parked, and what that release parks in turn, up
    // to kRounds rounds (a thread that keeps posting while the application
    // ends must not hold the main thread here). Call it on the main thread
    // where Qt holds no lock. True if anything was released.
    static bool release()
    {
        bool released = false;
        for (int round = 0; round < kRounds; ++round) {
            std::vector<std::function<void()>> taken;
            {
                const std::lock_guard lock(mutex());
                taken.swap(parked());
            }
            if (taken.empty())
                break;
            released = true;
            taken.clear(); // outside our lock: the release may park more
        }
        return released;
    }

    // Work whose release parks more work (a chain of continuations) takes a
    // round for each link; chains are short, and what is left after the
    // last round waits for the next release.
    static constexpr int kRounds = 8;

private:
    // Made with the main thread's inbox (or the first time anything is
    // parked), so destroyed before the static objects made earlier.
    struct FinalRelease {
        ~FinalRelease()
        {
            takeBackQueuedWork();
            release();
        }
    };

public:
    static void registerFinalRelease() { static const FinalRelease finalRelease; }

private:

    // Never destroyed: a thread may park work while static objects go.
    static std::mutex& mutex()
    {
        static auto* const made = new std::mutex;
        return *made;
    }

    static std::vector<std::function<void()>>& parked()
    {
        static auto* const made = new std::vector<std::function<void()>>;
        return *made;
    }
};

// Work posted to the main thread. The event is made, with the work moved
// in, before it is handed over: the main thread finds both whole.
class MainThreadWorkEvent final : public QEvent {
public:
    explicit MainThreadWorkEvent(std::function<void()> work)
        : QEvent(type())
        , work_(std::move(work))
    {
    }

    // An event dropped unrun parks its work (see ParkedWork).
    ~MainThreadWorkEvent() override
    {
        ThreadHandOver::acquire(this);
        ParkedWork::park(std::move(work_));
    }

    static QEvent::Type type()
    {
        static const auto registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }

    void run()
    {
        std::function<void()> work = std::move(work_);
        work_ = nullptr; // a moved-from function need not be empty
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
        ParkedWork::release();
        static_cast<MainThreadWorkEvent*>(event)->run();
        return true;
    }
};

std::atomic<QObject*> madeInbox {nullptr};

QObject* mainThreadInbox()
{
    static QObject* const inbox = [] {
        auto* made = new MainThreadInbox;
        made->moveToThread(QCoreApplication::instance()->thread());
        ParkedWork::registerFinalRelease();
        madeInbox.store(made);
        return made;
    }();
    return inbox;
}

// Takes our events out of the main thread's queue, if it was ever used;
// their work is parked as they go. Qt deletes the events it takes out after
// it has let go of its lock.
void takeBackQueuedWork()
{
    if (QObject* inbox = madeInbox.load())
        QCoreApplication::removePostedEvents(inbox, MainThreadWorkEvent::type());
}

// The application object whose end releases our work (see ParkedWork);
// null again when the next application object is made.
std::atomic<const QCoreApplication*> releasingApplication {nullptr};

// A pre routine: Qt runs it for every application object made, so a new one
// (possibly at the old one's address) gets its own post routine.
void forgetEndedApplication()
{
    releasingApplication.store(nullptr);
}

// A post routine: takes our events still queued out of the queue and
// releases their work, then whatever that release posted or parked.
void releaseAtApplicationEnd()
{
    for (int round = 0; round < ParkedWork::kRounds; ++round) {
        takeBackQueuedWork();
        if (!ParkedWork::release())
            break;
    }
}

// Makes sure the end of `application` releases our work. Qt runs and then
// forgets its post routines at each application object's end, so each new
// one needs the routine again. The application stays marked while its end
// is under way: Qt runs post routines until none is left, so one added
// again by a thread that keeps posting during the end would keep that end
// from ever finishing.
void releaseAtEndOf(const QCoreApplication* application)
{
    static std::mutex* const registering = new std::mutex;
    if (releasingApplication.load() == application)
        return;
    const std::lock_guard lock(*registering);
    if (releasingApplication.load() == application)
        return;
    static const bool watchingNewApplications = [] {
        qAddPreRoutine(forgetEndedApplication);
        return true;
    }();
    Q_UNUSED(watchingNewApplications);
    qAddPostRoutine(releaseAtApplicationEnd);
    releasingApplication.store(application);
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
    const QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        // Dropped unrun: this may be Qt's own end of the application object,
        // dropping events under its lock.
        ParkedWork::park(std::move(work));
        return;
    }
    releaseAtEndOf(application);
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
