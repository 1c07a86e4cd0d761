// Leaves work posted to the main thread unrun when its application object
// goes, then ends. The work holds an object whose destructor posts an event
// as it goes; its first argument says how:
//   "posts"    - the object posts an event to another object
//   "queued"   - the object deletes an object whose `destroyed` signal is
//                connected to another object through a queued connection
//   "racing"   - a second thread keeps posting such work (of the "posts"
//                kind) while the application object is destroyed
//   "detached" - the work is posted once no application object is left
// At its very end the child says on standard output how many of those
// objects were released: "released <released> of <made>".
#include "platform/main_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <atomic>
#include <cstring>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>

#include <unistd.h>

using namespace quorvel;

namespace {

void say(const std::string& line)
{
    const std::string text = line + '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
}

std::atomic<int> made {0};
std::atomic<int> released {0};

// Made before main() starts, so destroyed after every static object made
// since, the last of which may still release work.
struct ReleaseWitness {
    ~ReleaseWitness() { say("released " + std::to_string(released.load()) + " of " + std::to_string(made.load())); }
} witness;

// Never destroyed: it receives what the held objects post as they go.
QObject* receiver()
{
    static QObject* const made = new QObject;
    return made;
}

// What the posted work holds.
class PostingHolder {
public:
    PostingHolder() { ++made; }
    ~PostingHolder()
    {
        QCoreApplication::postEvent(receiver(), new QEvent(QEvent::User));
        ++released;
    }
};

class QueuedSignalHolder {
public:
    QueuedSignalHolder()
        : sender_(new QObject)
    {
        QObject::connect(sender_, &QObject::destroyed, receiver(), [] {}, Qt::QueuedConnection);
        ++made;
    }
    ~QueuedSignalHolder()
    {
        delete sender_;
        ++released;
    }

private:
    QObject* sender_;
};

template <typename Holder>
void postHeldWork()
{
    postToMainThread([held = std::make_shared<Holder>()] {});
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    auto application = std::make_unique<QCoreApplication>(argc, argv);
    receiver();
    if (mode == "posts") {
        postHeldWork<PostingHolder>();
    } else if (mode == "queued") {
        postHeldWork<QueuedSignalHolder>();
    } else if (mode == "racing") {
        std::binary_semaphore posting {0};
        std::thread poster([&posting] {
            postHeldWork<PostingHolder>();
            posting.release();
            while (QCoreApplication::instance())
                postHeldWork<PostingHolder>();
            postHeldWork<PostingHolder>();
        });
        posting.acquire();
        application.reset();
        poster.join();
    } else if (mode == "detached") {
        application.reset();
        postHeldWork<PostingHolder>();
    } else {
        say("unknown mode");
        return 2;
    }
    application.reset();
    say("application gone");
    return 0;
}
