#include "metadata/isolated_metadata_processor.h"

#include "metadata/metadata_helper_process.h"
#include "metadata/metadata_helper_protocol.h"
#include "colour/output/extraction_failures.h"
#include "platform/clock.h"

#include <QCoreApplication>
#include <QObject>

#include <map>
#include <optional>

#include <csignal>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvel {

namespace {

struct IdleHelper {
    std::unique_ptr<MetadataHelperProcess> helper;
    double since = 0; // the clock's monotonic seconds when it was given back
};

struct HelperPool {
    std::mutex mutex;
    QString program;
    QStringList arguments;
    quint64 generation = 0; // raised by every configure() and shutdown()
    // Warm helpers by gate: a recognition helper keeps its engine loaded.
    std::map<MetadataResource, std::vector<IdleHelper>> idle;
    QList<pid_t> busy;
    std::shared_ptr<Clock> clock = Clock::system();
    // The thread the idle timer fires on: the application's main thread.
    QObject* timerContext = nullptr;
    std::optional<Clock::TimerId> idleTimer;
};

HelperPool& pool()
{
    // Never destroyed: an extraction may still hand a helper back while the
    // process exits. Helpers end with the application (their input closes).
    static HelperPool* const instance = new HelperPool;
    return *instance;
}

// An idle helper of the gate, or a new one; with the generation it belongs to.
std::pair<std::unique_ptr<MetadataHelperProcess>, quint64> takeHelper(MetadataResource resource)
{
    QString program;
    QStringList arguments;
    quint64 generation = 0;
    {
        HelperPool& helpers = pool();
        std::lock_guard lock(helpers.mutex);
        if (helpers.program.isEmpty())
            throw ExtractionHelperFailed();
        auto& idle = helpers.idle[resource];
        while (!idle.empty()) {
            std::unique_ptr<MetadataHelperProcess> helper = std::move(idle.back().helper);
            idle.pop_back();
            // One that ended while idle would fail a job it never saw.
            if (!helper->stillRunning())
                continue;
            helpers.busy.append(helper->pid());
            return {std::move(helper), helpers.generation};
        }
        program = helpers.program;
        arguments = helpers.arguments;
        generation = helpers.generation;
    }
    auto helper = std::make_unique<MetadataHelperProcess>(program, arguments);
    HelperPool& helpers = pool();
    std::lock_guard lock(helpers.mutex);
    helpers.busy.append(helper->pid());
    return {std::move(helper), generation};
}

// Ends the helper's turn at a job: a spent one is killed and reaped here.
struct HelperTurn {
    pid_t pid;
    ~HelperTurn()
    {
        HelperPool& helpers = pool();
        std::lock_guard lock(helpers.mutex);
        helpers.busy.removeOne(pid);
    }
};

void endIdleHelpers();

// Arms the idle timer for the helper that has idled longest, unless it is
// armed already. Called with the pool's lock held.
void armIdleTimer(HelperPool& helpers)
{
    if (helpers.idleTimer || !helpers.timerContext)
        return;
    std::optional<double> oldest;
    for (const auto& [resource, idle] : helpers.idle) {
        for (const IdleHelper& entry : idle)
            oldest = oldest ? std::min(*oldest, entry.since) : entry.since;
    }
    if (!oldest)
        return;
    const double due = *oldest + IsolatedMetadataProcessor::kIdleExitSeconds - helpers.clock->monotonicSeconds();
    helpers.idleTimer = helpers.clock->schedule(std::max(0.0, due), helpers.timerContext, [] { endIdleHelpers(); });
}

// Ends every helper that has had no work for the idle time. A job either
// took its helper before this (it is busy, not idle) or finds none and
// starts a new one: the pool's lock orders the two.
void endIdleHelpers()
{
    std::vector<std::unique_ptr<MetadataHelperProcess>> ended;
    bool allIdleEnded = false;
    {
        HelperPool& helpers = pool();
        std::lock_guard lock(helpers.mutex);
        helpers.idleTimer.reset();
        const double now = helpers.clock->monotonicSeconds();
        for (auto& [resource, idle] : helpers.idle) {
            std::vector<IdleHelper> kept;
            for (IdleHelper& entry : idle) {
                if (now - entry.since >= IsolatedMetadataProcessor::kIdleExitSeconds)
                    ended.push_back(std::move(entry.helper));
                else
                    kept.push_back(std::move(entry));
            }
            idle = std::move(kept);
        }
        armIdleTimer(helpers);
        allIdleEnded = !ended.empty() && helpers.busy.isEmpty() && !helpers.idleTimer;
    }
    // Killed and reaped here, outside the lock.
    ended.clear();
    // No analysis for the idle time: the pages its decoding freed go back
    // to the system instead of staying with the allocator.
    if (allIdleEnded)
        malloc_trim(0);
}

void giveBack(MetadataResource resource, std::unique_ptr<MetadataHelperProcess> helper, quint64 generation)
{
    if (!helper->usable())
        return;
    HelperPool& helpers = pool();
    std::unique_lock lock(helpers.mutex);
    if (generation != helpers.generation) {
        lock.unlock();
        return; // of an earlier command: ends here, outside the lock
    }
    helpers.idle[resource].push_back(IdleHelper{std::move(helper), helpers.clock->monotonicSeconds()});
    armIdleTimer(helpers);
}

} // namespace

MetadataOutput IsolatedMetadataProcessor::extract(const MetadataInput& input, const CancellationCheck& isCancelled)
{
    return extractEncoded(input, isCancelled).output;
}

MetadataProcessor::Extracted IsolatedMetadataProcessor::extractEncoded(const MetadataInput& input, const CancellationCheck& isCancelled)
{
    throwIfCancelled(isCancelled);
    MetadataHelperProtocol::Request request;
    request.processor = descriptor_.id;
    request.configuration = descriptor_.configuration;
    request.input = input;
    const QByteArray line = MetadataHelperProtocol::encodeRequest(request);
    auto [helper, generation] = takeHelper(descriptor_.resource);
    QByteArray answer;
    {
        const HelperTurn turn{helper->pid()};
        // A helper that is killed or ends is spent (and reaped when it is
        // dropped); giveBack() keeps only a live one that answered.
        answer = helper->exchange(line, MetadataHelperProtocol::kMaxAnswerBytes, isCancelled);
        giveBack(descriptor_.resource, std::move(helper), generation);
    }
    Extracted extracted;
    extracted.output = MetadataHelperProtocol::decodeAnswer(answer, extracted.encoded);
    return extracted;
}

void IsolatedMetadataProcessor::configure(const QString& program, const QStringList& arguments,
    std::shared_ptr<Clock> clock)
{
    std::signal(SIGPIPE, SIG_IGN);
    decltype(HelperPool::idle) ended;
    {
        HelperPool& helpers = pool();
        std::lock_guard lock(helpers.mutex);
        helpers.program = program;
        helpers.arguments = arguments;
        ++helpers.generation;
        ended.swap(helpers.idle);
        if (helpers.idleTimer)
            helpers.clock->cancel(*helpers.idleTimer);
        helpers.idleTimer.reset();
        helpers.clock = clock ? std::move(clock) : Clock::system();
        if (!helpers.timerContext && QCoreApplication::instance()) {
            // Never destroyed, like the pool.
            helpers.timerContext = new QObject;
            helpers.timerContext->moveToThread(QCoreApplication::instance()->thread());
        }
    }
}

void IsolatedMetadataProcessor::shutdown()
{
    configure(QString(), {});
}

bool IsolatedMetadataProcessor::configured()
{
    HelperPool& helpers = pool();
    std::lock_guard lock(helpers.mutex);
    return !helpers.program.isEmpty();
}

bool IsolatedMetadataProcessor::isolates(const QString& processorID)
{
    static const QStringList parsers = {QStringLiteral("image.properties"), QStringLiteral("image.palette"),
                                        QStringLiteral("image.ocr"), QStringLiteral("link.palette"),
                                        QStringLiteral("video.properties")};
    return parsers.contains(processorID);
}

QList<pid_t> IsolatedMetadataProcessor::helpers()
{
    HelperPool& helpers = pool();
    std::lock_guard lock(helpers.mutex);
    QList<pid_t> pids = helpers.busy;
    for (const auto& [resource, idle] : helpers.idle) {
        for (const IdleHelper& entry : idle)
            pids.append(entry.helper->pid());
    }
    return pids;
}

} // namespace quorvel
