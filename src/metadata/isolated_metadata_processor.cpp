#include "metadata/isolated_metadata_processor.h"

#include "metadata/metadata_helper_process.h"
#include "metadata/metadata_helper_protocol.h"
#include "colour/output/extraction_failures.h"

#include <map>

#include <csignal>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvel {

namespace {

struct HelperPool {
    std::mutex mutex;
    QString program;
    QStringList arguments;
    quint64 generation = 0; // raised by every configure() and shutdown()
    // Warm helpers by gate: a recognition helper keeps its engine loaded.
    std::map<MetadataResource, std::vector<std::unique_ptr<MetadataHelperProcess>>> idle;
    QList<pid_t> busy;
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
            std::unique_ptr<MetadataHelperProcess> helper = std::move(idle.back());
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
    helpers.idle[resource].push_back(std::move(helper));
}

} // namespace

MetadataOutput IsolatedMetadataProcessor::extract(const MetadataInput& input, const CancellationCheck& isCancelled)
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
    return MetadataHelperProtocol::decodeAnswer(answer);
}

void IsolatedMetadataProcessor::configure(const QString& program, const QStringList& arguments)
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
        for (const auto& helper : idle)
            pids.append(helper->pid());
    }
    return pids;
}

} // namespace quorvel
