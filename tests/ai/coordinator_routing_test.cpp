// The coordinator: admission under the grant, the boards AI tools see,
// routing, the generation check, the activity list, the bridge and the
// user's own actions.
#include "ai/ai_write_fixture.h"
#include "ai/busy_board_probe.h"
#include "ai/routing_read_service.h"
#include "ai/access/ai_visible_boards.h"
#include "ai/quorvel_mcp_app_coordinator.h"
#include "ai/collect/remote_fetcher.h"
#include "ai/read/quorvel_reference_service.h"
#include "ai/tools/quorvel_add_references.h"
#include "ai/tools/quorvel_write_tools.h"
#include "platform/main_thread.h"
#include "platform/user_defaults.h"
#include "support/isolated_network.h"
#include "support/test_http_server.h"

#include <QScopeGuard>
#include <QTimer>
#include <QtConcurrent/QtConcurrent>

#include <atomic>
#include <future>
#include <thread>

namespace quorvel::testing {
namespace {

class CoordinatorRouting : public AIWriteFixture {
protected:
    CoordinatorRouting()
    {
        QuorvelMCPAppCoordinator::setReadServiceFactory([this](std::shared_ptr<ReferenceIndex> index) {
            auto service = std::make_shared<RoutingReadService>(index);
            service->duringExecute = [this] {
                if (duringRead)
                    duringRead();
            };
            readServices.append(service);
            return service;
        });
        coordinator = makeCoordinator();
        coordinator->configure(workspaceStore.get());
    }

    ~CoordinatorRouting() override
    {
        coordinator.reset();
        QuorvelMCPAppCoordinator::setReadServiceFactory({});
    }

    std::unique_ptr<QuorvelMCPAppCoordinator> makeCoordinator()
    {
        QuorvelMCPAppCoordinator::Options options;
        options.bridgePath = sockets.file(QStringLiteral("bridge.sock"));
        options.defaults = &defaults;
        options.registry = registry.get();
        options.center = center.get();
        options.clock = clock;
        options.workspaceIndex = [this](const QString&) { return index; };
        auto made = std::make_unique<QuorvelMCPAppCoordinator>(options);
        made->setWriterSetup([this](QuorvelWriteService& service) {
            service.setHandler(QStringLiteral("quorvel_add_references"), [this](QuorvelWriteService& s, QuorvelWriteService::Call& call) {
                seen = call.context;
                if (duringWrite)
                    duringWrite();
                return addNotes(s, call);
            });
            service.setHandler(QStringLiteral("quorvel_arrange_board"), [this](QuorvelWriteService& s, QuorvelWriteService::Call& call) {
                return moveFirst(s, call);
            });
            service.setHandler(QStringLiteral("quorvel_remove_references"), [](QuorvelWriteService&, QuorvelWriteService::Call&) {
                return QuorvelMCPResponse::failure(QStringLiteral("REVISION_CONFLICT"), QStringLiteral("changed"));
            });
        });
        return made;
    }

    QuorvelMCPResponse handle(const QString& name, JsonObject arguments = {}, std::optional<QString> client = QStringLiteral("Claude"))
    {
        return awaitResult(coordinator->handle(request(name, std::move(arguments), QStringLiteral("1000:42:conn-a"), std::move(client))));
    }

    TempFolder sockets;
    std::unique_ptr<QuorvelMCPAppCoordinator> coordinator;
    QList<std::shared_ptr<RoutingReadService>> readServices;
    QuorvelWriteService::Context seen;
    std::function<void()> duringWrite;
    std::function<void()> duringRead;
};

TEST_F(CoordinatorRouting, AccessQueryIsAnsweredAtEveryLevel)
{
    coordinator->setLevel(AIAccessLevel::Off);
    const QuorvelMCPResponse reply = handle(QStringLiteral("__access"));
    EXPECT_FALSE(reply.isError);
    EXPECT_EQ(reply.payload, (JsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("level"), QStringLiteral("off")}}));
    EXPECT_EQ(coordinator->status(), QStringLiteral("AI access is off"));
    QuorvelMCPAppCoordinator detached(QuorvelMCPAppCoordinator::Options{std::nullopt, {}, {}, &defaults, registry.get(), center.get(), clock, {}});
    EXPECT_EQ(replyText(awaitResult(detached.handle(request(QStringLiteral("__access"), {}))), QStringLiteral("level")), QStringLiteral("off"));
    EXPECT_TRUE(coordinator->activity().isEmpty());
}

TEST_F(CoordinatorRouting, AdmissionFollowsTheLevel)
{
    const QString off = QStringLiteral("AI access is off for this workspace. The user can turn it on in Quorvel: AI > AI Access.");
    const QString readOnly = QStringLiteral(
        "AI access for this workspace is Read only. Ask the user to choose AI > AI Access > Drafts only or Edit with undo in Quorvel.");
    struct Case {
        AIAccessLevel level;
        QString name;
        QString status;
        QString message;
    };
    const QList<Case> cases{
        {AIAccessLevel::Off, QStringLiteral("quorvel_find_references"), QStringLiteral("ACCESS_DENIED"), off},
        {AIAccessLevel::Off, QStringLiteral("quorvel_add_references"), QStringLiteral("WRITE_ACCESS_DENIED"), off},
        {AIAccessLevel::ReadOnly, QStringLiteral("quorvel_create_board"), QStringLiteral("WRITE_ACCESS_DENIED"), readOnly},
        {AIAccessLevel::ReadOnly, QStringLiteral("__approve_proposal"), QStringLiteral("WRITE_ACCESS_DENIED"), readOnly},
        {AIAccessLevel::ReadOnly, QStringLiteral("quorvel_collect_from_url"), QStringLiteral("WRITE_ACCESS_DENIED"), readOnly},
        {AIAccessLevel::ReadOnly, QStringLiteral("quorvel_get_board"), QStringLiteral("ok"), QString()},
        {AIAccessLevel::ReadOnly, QStringLiteral("quorvel_find_references"), QStringLiteral("ok"), QString()},
    };
    for (const Case& c : cases) {
        coordinator->setLevel(c.level);
        const QuorvelMCPResponse reply = handle(c.name, {{QStringLiteral("board_id"), QStringLiteral("Alpha")}});
        EXPECT_EQ(replyStatus(reply), c.status) << c.name.toStdString();
        if (!c.message.isEmpty()) {
            EXPECT_EQ(replyText(reply, QStringLiteral("message")), c.message) << c.name.toStdString();
        }
    }
    EXPECT_EQ(coordinator->activity().size(), 2) << "refused requests are not recorded";
}

TEST_F(CoordinatorRouting, BoardsOfTheGrantReachTheServices)
{
    coordinator->setBoardAccess(boardA.id, BoardAIAccess::Hidden);
    coordinator->setBoardAccess(boardB.id, BoardAIAccess::ReadOnly);
    JsonObject arguments = addArguments(QStringLiteral("v1"));
    arguments.insert_or_assign(QStringLiteral("board_id"), uuidText(boardB.id));
    const QuorvelMCPResponse reply = handle(QStringLiteral("quorvel_add_references"), arguments);
    EXPECT_EQ(replyStatus(reply), QStringLiteral("BOARD_READ_ONLY_FOR_AI"));
    const QSet<QUuid> readable = aiBoardIDs(seen.readable);
    EXPECT_FALSE(readable.contains(boardA.id)) << "hidden";
    EXPECT_TRUE(readable.contains(boardB.id));
    EXPECT_FALSE(seen.writable.contains(boardB.id)) << "read only";
    EXPECT_TRUE(seen.writable.contains(workspaceStore->inbox()->id));
    ASSERT_EQ(seen.projects.size(), 1);
    EXPECT_EQ(seen.projects[0].boards.size(), 1) << "the write context lists only the boards AI tools see";

    coordinator->setBoardAccess(boardB.id, BoardAIAccess::Hidden);
    handle(QStringLiteral("quorvel_find_references"));
    ASSERT_FALSE(readServices.isEmpty());
    const auto& configuration = readServices.last()->configurations.last();
    EXPECT_TRUE(configuration.projects.isEmpty()) << "a project whose boards are all hidden is not listed to AI tools";
    EXPECT_EQ(configuration.boards.size(), 1);
    EXPECT_EQ(configuration.indexContainers->size(), 3) << "the index still reconciles every board";
    EXPECT_EQ(configuration.workspaceID, aiWorkspaceIdentifier(workspace.path()));
}

// A project whose boards are all hidden does not exist for AI tools: asked
// for by name or id it answers exactly as a made-up one, and nothing is
// written into it.
TEST_F(CoordinatorRouting, AProjectOfHiddenBoardsIsUnknownToCreateBoard)
{
    const ProjectInfo secret = awaitResult(workspaceStore->createProject(QStringLiteral("Secret")));
    const BoardInfo hidden = awaitResult(workspaceStore->createBoard(QStringLiteral("Plans"), secret.id));
    coordinator->setBoardAccess(hidden.id, BoardAIAccess::Hidden);
    const auto create = [this](JsonObject arguments) {
        arguments.insert_or_assign(QStringLiteral("title"), QStringLiteral("Looks"));
        arguments.insert_or_assign(QStringLiteral("request_key"), uuidText(makeUuid()));
        return handle(QStringLiteral("quorvel_create_board"), std::move(arguments));
    };
    struct Case {
        const char* name;
        JsonObject hiddenOne;
        JsonObject madeUp;
    };
    const Case cases[] = {
        {"by name", {{QStringLiteral("project_name"), QStringLiteral("Secret")}}, {{QStringLiteral("project_name"), QStringLiteral("Nowhere")}}},
        {"by name, dry run",
         {{QStringLiteral("project_name"), QStringLiteral("secret")}, {QStringLiteral("dry_run"), true}},
         {{QStringLiteral("project_name"), QStringLiteral("nowhere")}, {QStringLiteral("dry_run"), true}}},
        {"by id", {{QStringLiteral("project_id"), uuidText(secret.id)}}, {{QStringLiteral("project_id"), uuidText(makeUuid())}}},
        {"by id, dry run",
         {{QStringLiteral("project_id"), uuidText(secret.id)}, {QStringLiteral("dry_run"), true}},
         {{QStringLiteral("project_id"), uuidText(makeUuid())}, {QStringLiteral("dry_run"), true}}},
    };
    for (const Case& c : cases) {
        const QuorvelMCPResponse hiddenReply = create(c.hiddenOne);
        const QuorvelMCPResponse madeUpReply = create(c.madeUp);
        EXPECT_EQ(replyStatus(hiddenReply), QStringLiteral("PROJECT_NOT_FOUND")) << c.name;
        EXPECT_EQ(replyStatus(madeUpReply), QStringLiteral("PROJECT_NOT_FOUND")) << c.name;
        QString expected = replyText(madeUpReply, QStringLiteral("message"));
        expected.replace(QStringLiteral("nowhere"), QStringLiteral("secret")).replace(QStringLiteral("Nowhere"), QStringLiteral("Secret"));
        EXPECT_EQ(replyText(hiddenReply, QStringLiteral("message")), expected) << c.name;
        EXPECT_EQ(hiddenReply.isError, madeUpReply.isError) << c.name;
    }
    workspaceStore->refresh();
    for (const ProjectInfo& project : workspaceStore->projects()) {
        if (project.id == secret.id) {
            EXPECT_EQ(project.boards.size(), 1) << "nothing was written into the hidden project";
        }
    }
    // Shown again, the same project is found.
    coordinator->setBoardAccess(hidden.id, BoardAIAccess::ReadWrite);
    EXPECT_EQ(replyStatus(create({{QStringLiteral("project_name"), QStringLiteral("Secret")}, {QStringLiteral("dry_run"), true}})),
              QStringLiteral("ok"));
}

TEST_F(CoordinatorRouting, BoardListsOfTheAccessViews)
{
    const QList<BoardInfo> shareable = coordinator->shareableBoards();
    EXPECT_EQ(aiBoardIDs(shareable), (QSet<QUuid>{boardA.id, boardB.id}));
    const QList<BoardInfo> access = coordinator->accessBoards();
    ASSERT_EQ(access.size(), 3);
    EXPECT_TRUE(access.first().isInbox) << "the Waiting Room first";
    EXPECT_EQ(coordinator->access(boardA.id), BoardAIAccess::ReadWrite);
    coordinator->setBoardAccess(boardA.id, BoardAIAccess::ReadOnly);
    EXPECT_EQ(coordinator->access(boardA.id), BoardAIAccess::ReadOnly);
}

TEST_F(CoordinatorRouting, GrantChangeDuringACallAnswersAccessChanged)
{
    duringWrite = [&] { coordinator->setLevel(AIAccessLevel::DraftsOnly); };
    const QuorvelMCPResponse reply = handle(QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("g1")));
    EXPECT_EQ(replyStatus(reply), QStringLiteral("ACCESS_CHANGED"));
    EXPECT_EQ(replyText(reply, QStringLiteral("message")), QStringLiteral("Workspace access changed during this request. Resolve context again."));
    EXPECT_TRUE(coordinator->activity().isEmpty());
    EXPECT_TRUE(elementsOf(boardA).isEmpty()) << "the transaction saw the change before committing";
}

TEST_F(CoordinatorRouting, ActivityListsTheNewestFortyCalls)
{
    struct Case {
        QString name;
        JsonObject arguments;
        QString tool;
        QString detail;
    };
    const QList<Case> cases{
        {QStringLiteral("quorvel_find_references"), {{QStringLiteral("count"), 1}}, QStringLiteral("find references"), QStringLiteral("1 item")},
        {QStringLiteral("quorvel_find_references"), {{QStringLiteral("count"), 2}}, QStringLiteral("find references"), QStringLiteral("2 items")},
        {QStringLiteral("__read_scope"), {{QStringLiteral("scope_id"), QStringLiteral("s")}}, QStringLiteral("read overview"), QStringLiteral("done")},
        {QStringLiteral("quorvel_remove_references"), {{QStringLiteral("request_key"), QStringLiteral("r")}}, QStringLiteral("remove references"),
         QStringLiteral("declined: revision conflict")},
        {QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("a")), QStringLiteral("add references"), QStringLiteral("Added 1 notes")},
    };
    for (const Case& c : cases) {
        handle(c.name, c.arguments);
        ASSERT_FALSE(coordinator->activity().isEmpty()) << c.name.toStdString();
        EXPECT_EQ(coordinator->activity().first().tool, c.tool);
        EXPECT_EQ(coordinator->activity().first().detail, c.detail) << c.name.toStdString();
    }
    handle(QStringLiteral("__list_scopes"));
    handle(QStringLiteral("__read_brief"), {{QStringLiteral("uri"), QStringLiteral("quorvel://briefs/x")}});
    EXPECT_EQ(coordinator->activity().size(), cases.size()) << "internal requests are not listed";
    EXPECT_EQ(readServices.last()->owners, QStringList{QStringLiteral("1000:42:conn-a")});
    const QUuid oldest = coordinator->activity().last().id;
    for (int i = 0; i < 40; ++i)
        handle(QStringLiteral("quorvel_find_references"));
    EXPECT_EQ(coordinator->activity().size(), 40);
    EXPECT_NE(coordinator->activity().last().id, oldest);
}

TEST_F(CoordinatorRouting, AClientCalledYouIsAnAITool)
{
    for (const QString& client : {QStringLiteral("You"), QStringLiteral("yOU"), QString()}) {
        const QuorvelMCPResponse reply = handle(QStringLiteral("quorvel_add_references"), addArguments(client + QStringLiteral("k")), client);
        const auto set = center->store()->changeset(*parseUuid(replyText(reply, QStringLiteral("changeset_id"))));
        ASSERT_TRUE(set);
        EXPECT_EQ(set->client, QStringLiteral("AI tool"));
    }
    for (const CanvasElement& element : elementsOf(boardA))
        EXPECT_EQ(element.provenance->author, ElementProvenance::Author::AI);
}

TEST_F(CoordinatorRouting, GrantSurvivesARestartAndConfiguringAgainKeepsState)
{
    coordinator->setLevel(AIAccessLevel::ReadOnly);
    handle(QStringLiteral("quorvel_find_references"));
    const QUuid generation = coordinator->generation();
    coordinator->configure(workspaceStore.get());
    EXPECT_EQ(coordinator->generation(), generation);
    EXPECT_EQ(coordinator->activity().size(), 1);

    coordinator.reset();
    coordinator = makeCoordinator();
    coordinator->configure(workspaceStore.get());
    EXPECT_EQ(coordinator->level(), AIAccessLevel::ReadOnly);
    EXPECT_EQ(coordinator->status(), QStringLiteral("AI access: Read only"));
}

TEST_F(CoordinatorRouting, ConfiguringStartsTheBridgeThatServesRequests)
{
    ASSERT_TRUE(coordinator->bridgeRunning()) << coordinator->status().toStdString();
    EXPECT_EQ(fileMode(coordinator->bridgePath()) & 0777, 0600);
    QFuture<QuorvelMCPResponse> call = QtConcurrent::run([path = coordinator->bridgePath()] {
        return QuorvelMCPLocalBridge::call(QuorvelMCPRequest{QStringLiteral("__access"), {}, QStringLiteral("c"), std::nullopt, std::nullopt}, path);
    });
    EXPECT_EQ(replyText(awaitResult(call), QStringLiteral("level")), QStringLiteral("editWithUndo"));

    writeFileBytes(sockets.file(QStringLiteral("taken")), "regular file");
    QuorvelMCPAppCoordinator::Options options;
    options.bridgePath = sockets.file(QStringLiteral("taken"));
    options.defaults = &defaults;
    options.registry = registry.get();
    options.center = center.get();
    options.workspaceIndex = [this](const QString&) { return index; };
    QuorvelMCPAppCoordinator blocked(options);
    blocked.configure(workspaceStore.get());
    EXPECT_FALSE(blocked.bridgeRunning());
    EXPECT_TRUE(blocked.status().startsWith(QStringLiteral("AI bridge unavailable: "))) << blocked.status().toStdString();
    EXPECT_EQ(readFileBytes(sockets.file(QStringLiteral("taken"))), QByteArray("regular file"));
}

// A read through the bridge holds the main thread only while its grant is
// worked out: the read service is configured and answers on the bridge's
// thread, and the activity list hears of the read afterwards.
TEST_F(CoordinatorRouting, ABridgeReadIsAnsweredOffTheMainThread)
{
    const QString path = coordinator->bridgePath();
    QFuture<QuorvelMCPResponse> call = QtConcurrent::run([path] {
        return QuorvelMCPLocalBridge::call(
            request(QStringLiteral("quorvel_find_references"), JsonObject{{QStringLiteral("count"), 3}}, QStringLiteral("c"), QStringLiteral("Claude")),
            path);
    });
    const QuorvelMCPResponse reply = awaitResult(call);
    EXPECT_EQ(replyStatus(reply), QStringLiteral("ok"));
    ASSERT_EQ(readServices.size(), 1);
    EXPECT_EQ(readServices[0]->executed, QStringList{QStringLiteral("quorvel_find_references")});
    ASSERT_EQ(readServices[0]->threads.size(), 2) << "configured, then executed";
    for (QThread* thread : std::as_const(readServices[0]->threads))
        EXPECT_NE(thread, QCoreApplication::instance()->thread());
    // Posted before the reply left: one turn of the main thread lists it.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(coordinator->activity().size(), 1);
    EXPECT_EQ(coordinator->activity().first().detail, QStringLiteral("3 items"));
}

// A TLS site on a public-looking address in the test's network namespace
// whose every reply sends its headers and then nothing, until it is let go;
// it counts the replies it holds.
// Looks at every turn of the main thread for the deepest event loop it runs
// in, and calls `nested` once it finds one: work that waits nested for a
// held store would otherwise never return.
class NestingProbe {
public:
    explicit NestingProbe(std::function<void()> nested)
    {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this, nested = std::move(nested)] {
            deepest = std::max(deepest, QThread::currentThread()->loopLevel());
            if (deepest > 0)
                nested();
        });
        timer_.start();
    }
    void stop() { timer_.stop(); }

    int deepest = 0;

private:
    QTimer timer_;
};

class StalledSite {
public:
    explicit StalledSite(const QByteArray& type)
        : site_(
              [this, type](const TestHttpServer::Request&) {
                  TestHttpServer::Reply reply = TestHttpServer::text(200, QByteArray(), type);
                  reply.declareLength = false;
                  reply.stream = [this](const std::function<bool(const QByteArray&)>&) {
                      ++asked_;
                      released_.wait();
                  };
                  return reply;
              },
              true, kIsolatedPublicAddress, QStringList{QStringLiteral("site.test")})
    {
    }
    ~StalledSite() { letGo(); }

    void letGo()
    {
        if (!std::exchange(letGo_, true))
            release_.set_value();
    }
    int asked() const { return asked_.load(); }
    QString url(const QString& path) const { return site_.urlAt(QStringLiteral("site.test"), path).toString(); }
    std::shared_ptr<RemoteFetcher> fetcher() const
    {
        RemoteFetcher::Options options;
        options.caBundle = site_.caFile();
        options.resolver = [](const QString& host) { return host == u"site.test" ? QStringList{kIsolatedPublicAddress} : QStringList(); };
        return std::make_shared<RemoteFetcher>(options);
    }

private:
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    std::atomic<int> asked_ = 0;
    bool letGo_ = false;
    TestHttpServer site_;
};

// One client's collect waits on a site that never answers; meanwhile other
// connections ask for their access and read, and are answered while the
// collect is still pending.
TEST_F(CoordinatorRouting, AStalledFetchHoldsOnlyItsOwnConnection)
{
    if (!insideIsolatedNetwork())
        return;
    StalledSite site("text/html");
    ASSERT_EQ(replyStatus(handle(QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("w0")))), QStringLiteral("ok"));
    ASSERT_NE(coordinator->writer(), nullptr);
    coordinator->writer()->setFetcher(site.fetcher());

    const QString path = coordinator->bridgePath();
    const QString url = site.url(QStringLiteral("/stalled.html"));
    QFuture<QuorvelMCPResponse> collect = QtConcurrent::run([path, url] {
        return QuorvelMCPLocalBridge::call(request(QStringLiteral("quorvel_collect_from_url"), JsonObject{{QStringLiteral("urls"), JsonArray{url}}},
                                                   QStringLiteral("slow"), QStringLiteral("Claude")),
                                           path);
    });
    struct Seen {
        QString access;
        QString read;
        bool collectPending = false;
        int loopLevel = -1;
    };
    std::atomic<bool> finished = false;
    Seen seenMeanwhile;
    std::thread others([&] {
        for (int i = 0; i < 4000 && site.asked() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto ask = [&path](const QString& name, const QString& connection) {
            try {
                return replyStatus(QuorvelMCPLocalBridge::call(request(name, {}, connection, QStringLiteral("Claude")), path,
                                                               std::chrono::seconds(10)));
            } catch (const std::exception& error) {
                return QString::fromUtf8(error.what());
            }
        };
        seenMeanwhile.access = ask(QStringLiteral("__access"), QStringLiteral("a"));
        seenMeanwhile.read = ask(QStringLiteral("quorvel_find_references"), QStringLiteral("b"));
        // The main thread waits for the fetch in no event loop of its own:
        // it is back in its ordinary loop between the turns it takes.
        std::promise<int> level;
        postToMainThread([&level] { level.set_value(QThread::currentThread()->loopLevel()); });
        seenMeanwhile.loopLevel = level.get_future().get();
        seenMeanwhile.collectPending = site.asked() > 0 && !collect.isFinished();
        finished = true;
    });
    ASSERT_TRUE(processEventsUntil([&] { return finished.load(); }, std::chrono::seconds(60)));
    others.join();
    site.letGo();
    ASSERT_TRUE(processEventsUntil([&] { return collect.isFinished(); }, std::chrono::seconds(60)));
    EXPECT_EQ(seenMeanwhile.access, QStringLiteral("ok"));
    EXPECT_EQ(seenMeanwhile.read, QStringLiteral("ok"));
    EXPECT_TRUE(seenMeanwhile.collectPending) << "the others were answered while the fetch was stalled";
    EXPECT_EQ(seenMeanwhile.loopLevel, 0) << "no nested event loop waits for the fetch";
    EXPECT_FALSE(awaitResult(collect).payload.empty());
}

// A twelve-item add_references whose every image_url is on a site that
// never answers: while it waits, another connection's access and read are
// answered about as fast as when nothing waits, and the main thread waits
// in no event loop of its own.
TEST_F(CoordinatorRouting, AStalledAddReferencesHoldsOnlyItsOwnConnection)
{
    if (!insideIsolatedNetwork())
        return;
    StalledSite site("image/png");
    coordinator->setLevel(AIAccessLevel::EditWithUndo);
    ASSERT_EQ(replyStatus(handle(QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("w0")))), QStringLiteral("ok"));
    ASSERT_NE(coordinator->writer(), nullptr);
    coordinator->writer()->setFetcher(site.fetcher());
    // The application's own add_references, not the fixture's stand-in.
    QuorvelWriteTools::install(*coordinator->writer());

    const QString path = coordinator->bridgePath();
    struct Timed {
        QString status;
        std::chrono::nanoseconds took{};
    };
    const auto ask = [&path](const QString& name, const QString& connection) {
        const auto started = std::chrono::steady_clock::now();
        Timed timed;
        try {
            timed.status = replyStatus(QuorvelMCPLocalBridge::call(request(name, {}, connection, QStringLiteral("Claude")), path,
                                                                   std::chrono::seconds(30)));
        } catch (const std::exception& error) {
            timed.status = QString::fromUtf8(error.what());
        }
        timed.took = std::chrono::steady_clock::now() - started;
        return timed;
    };
    struct Round {
        Timed access;
        Timed read;
    };
    // Asked from a thread of their own, as another application would,
    // while the main thread goes on with its events.
    const auto round = [&](const std::function<void(Round&)>& after = {}) {
        Round seen;
        std::atomic<bool> finished = false;
        std::thread others([&] {
            seen.access = ask(QStringLiteral("__access"), QStringLiteral("a"));
            seen.read = ask(QStringLiteral("quorvel_find_references"), QStringLiteral("b"));
            if (after)
                after(seen);
            finished = true;
        });
        const bool done = processEventsUntil([&] { return finished.load(); }, std::chrono::seconds(90));
        others.join();
        EXPECT_TRUE(done);
        return seen;
    };
    const Round idle = round();

    JsonArray items;
    for (int i = 0; i < AddNetworkBudget::kMaxInlineURLs; ++i)
        items.emplace_back(JsonObject{{QStringLiteral("image_url"),
                                       site.url(QStringLiteral("/stalled-%1.png").arg(i))}});
    const JsonObject arguments{{QStringLiteral("board_id"), uuidText(boardA.id)},
                               {QStringLiteral("request_key"), QStringLiteral("stalled")},
                               {QStringLiteral("items"), items}};
    QFuture<QuorvelMCPResponse> adding = QtConcurrent::run([path, arguments] {
        return QuorvelMCPLocalBridge::call(request(QStringLiteral("quorvel_add_references"), arguments, QStringLiteral("slow"),
                                                   QStringLiteral("Claude")),
                                           path, std::chrono::seconds(120));
    });
    ASSERT_TRUE(processEventsUntil([&] { return site.asked() > 0 || adding.isFinished(); }, std::chrono::seconds(20)));
    ASSERT_FALSE(adding.isFinished()) << JsonValue(adding.result().payload).serialize().toStdString();
    bool addingPending = false;
    int loopLevel = -1;
    const Round stalled = round([&](Round&) {
        // The main thread is back in its ordinary loop between its turns.
        std::promise<int> level;
        postToMainThread([&level] { level.set_value(QThread::currentThread()->loopLevel()); });
        loopLevel = level.get_future().get();
        addingPending = !adding.isFinished();
    });
    site.letGo();
    ASSERT_TRUE(processEventsUntil([&] { return adding.isFinished(); }, std::chrono::seconds(90)));

    const auto ms = [](std::chrono::nanoseconds took) { return std::chrono::duration<double, std::milli>(took).count(); };
    EXPECT_EQ(stalled.access.status, QStringLiteral("ok"));
    EXPECT_EQ(stalled.read.status, QStringLiteral("ok"));
    EXPECT_TRUE(addingPending) << "the others were answered while the fetches were stalled";
    EXPECT_EQ(loopLevel, 0) << "no nested event loop waits for the fetches";
    // Each fetch may wait 15 s for the site; an answer in a few seconds was
    // never held behind it, however busy the machine is.
    for (const auto& [what, idleTook, stalledTook] :
         {std::tuple{"__access", idle.access.took, stalled.access.took}, std::tuple{"read", idle.read.took, stalled.read.took}}) {
        EXPECT_LT(stalledTook, std::chrono::seconds(5))
            << what << ": " << ms(stalledTook) << " ms while stalled, " << ms(idleTook) << " ms idle";
    }
    const QuorvelMCPResponse added = awaitResult(adding);
    EXPECT_FALSE(added.isError) << replyStatus(added).toStdString();
    const auto skipped = added.payload.find(QStringLiteral("skipped"));
    ASSERT_NE(skipped, added.payload.end());
    EXPECT_EQ(skipped->second.toArray().size(), size_t(AddNetworkBudget::kMaxInlineURLs));
}

// A write whose board's store is busy holds only its own connection: a
// write to another board from another connection and an access query are
// answered meanwhile, the main thread waits in no event loop of its own,
// and the held write goes on once its store is free.
TEST_F(CoordinatorRouting, AWriteToAHeldBoardHoldsOnlyItsOwnConnection)
{
    coordinator->setLevel(AIAccessLevel::EditWithUndo);
    const CanvasElement onA = noteElement(QStringLiteral("on A"), 0, 0, 1);
    const CanvasElement onB = noteElement(QStringLiteral("on B"), 0, 0, 1);
    putElements(boardA, {onA});
    putElements(boardB, {onB});
    const auto annotation = [](const BoardInfo& board, const CanvasElement& element, const QString& key) {
        return JsonObject{{QStringLiteral("request_key"), key},
                          {QStringLiteral("annotations"),
                           JsonArray{JsonObject{{QStringLiteral("reference_id"), uuidText(board.id) + u':' + uuidText(element.id)},
                                                {QStringLiteral("body"), key}}}}};
    };
    const QString path = coordinator->bridgePath();
    const auto ask = [path](const QString& name, const JsonObject& arguments, const QString& connection) {
        try {
            return replyStatus(QuorvelMCPLocalBridge::call(request(name, arguments, connection, QStringLiteral("Claude")), path,
                                                           std::chrono::seconds(60)));
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
    };

    // Board A's store is busy with work of its own until let go.
    BusyStore busy(registryStore(boardA));
    const auto open = [&] { busy.open(); };

    QFuture<QString> held = QtConcurrent::run([ask, arguments = annotation(boardA, onA, QStringLiteral("held"))] {
        return ask(QStringLiteral("quorvel_annotate_references"), arguments, QStringLiteral("slow"));
    });
    ASSERT_TRUE(processEventsUntil([&] { return registry->isLeased(boardA.id) || held.isFinished(); }));
    ASSERT_FALSE(held.isFinished()) << held.result().toStdString();

    QString access;
    QString other;
    bool heldPending = false;
    int loopLevel = -1;
    std::atomic<bool> finished = false;
    std::thread others([&] {
        access = ask(QStringLiteral("__access"), {}, QStringLiteral("a"));
        other = ask(QStringLiteral("quorvel_annotate_references"), annotation(boardB, onB, QStringLiteral("other")), QStringLiteral("b"));
        // The main thread is back in its ordinary loop between its turns.
        std::promise<int> level;
        postToMainThread([&level] { level.set_value(QThread::currentThread()->loopLevel()); });
        loopLevel = level.get_future().get();
        heldPending = !held.isFinished();
        finished = true;
    });
    const bool answered = processEventsUntil([&] { return finished.load(); }, std::chrono::seconds(90));
    open();
    if (!answered)
        processEventsUntil([&] { return finished.load(); }, std::chrono::seconds(90));
    others.join();
    ASSERT_TRUE(answered);
    ASSERT_TRUE(processEventsUntil([&] { return held.isFinished(); }, std::chrono::seconds(90)));

    EXPECT_EQ(access, QStringLiteral("ok"));
    EXPECT_EQ(other, QStringLiteral("ok"));
    EXPECT_TRUE(heldPending) << "the others were answered while board A's store was busy";
    EXPECT_EQ(loopLevel, 0) << "no nested event loop waits for the busy store";
    EXPECT_EQ(held.result(), QStringLiteral("ok"));
    for (const auto& [board, body] : {std::pair{boardA, QStringLiteral("held")}, std::pair{boardB, QStringLiteral("other")}}) {
        const QList<CanvasElement> elements = elementsOf(board);
        ASSERT_EQ(elements.size(), 1);
        ASSERT_EQ(elements[0].annotations.size(), 1);
        EXPECT_EQ(elements[0].annotations[0].body, body);
    }
}

// An add_references whose board's store is busy holds only its own
// connection: an access query and a read from other connections are
// answered meanwhile, the main thread waits in no event loop of its own,
// and the held write places its references once the store is free.
TEST_F(CoordinatorRouting, AnAddReferencesToAHeldBoardHoldsOnlyItsOwnConnection)
{
    coordinator->setLevel(AIAccessLevel::EditWithUndo);
    ASSERT_EQ(replyStatus(handle(QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("w0")))), QStringLiteral("ok"));
    ASSERT_NE(coordinator->writer(), nullptr);
    // The application's own add_references, not the fixture's stand-in.
    QuorvelWriteTools::install(*coordinator->writer());
    const QString path = coordinator->bridgePath();
    const auto ask = [path](const QString& name, const JsonObject& arguments, const QString& connection) {
        try {
            return QuorvelMCPLocalBridge::call(request(name, arguments, connection, QStringLiteral("Claude")), path, std::chrono::seconds(60));
        } catch (const std::exception& error) {
            return QuorvelMCPResponse::failure(QStringLiteral("BRIDGE"), QString::fromUtf8(error.what()));
        }
    };

    // Board A's store is busy with work of its own until let go.
    BusyStore busy(registryStore(boardA));
    const auto open = [&] { busy.open(); };
    // Looks at every turn of the main thread; a write that waits nested
    // would never return while the store is held, so the store is let go
    // then.
    NestingProbe probe(open);
    const int& deepest = probe.deepest;

    const JsonObject arguments{{QStringLiteral("board_id"), uuidText(boardA.id)},
                               {QStringLiteral("request_key"), QStringLiteral("held")},
                               {QStringLiteral("items"), JsonArray{JsonObject{{QStringLiteral("note_text"), QStringLiteral("held note")},
                                                                              {QStringLiteral("section"), QStringLiteral("Held")}}}}};
    QFuture<QuorvelMCPResponse> held = QtConcurrent::run([ask, arguments] {
        return ask(QStringLiteral("quorvel_add_references"), arguments, QStringLiteral("slow"));
    });
    ASSERT_TRUE(processEventsUntil([&] { return registry->isLeased(boardA.id) || held.isFinished(); }));
    ASSERT_FALSE(held.isFinished()) << "answered while its store was held (deepest main loop " << deepest
                                    << "): " << held.result().encoded().toStdString();

    QString access;
    QString read;
    bool heldPending = false;
    int loopLevel = -1;
    std::atomic<bool> finished = false;
    std::thread others([&] {
        access = replyStatus(ask(QStringLiteral("__access"), {}, QStringLiteral("a")));
        read = replyStatus(ask(QStringLiteral("quorvel_find_references"), {}, QStringLiteral("b")));
        // The main thread is back in its ordinary loop between its turns.
        std::promise<int> level;
        postToMainThread([&level] { level.set_value(QThread::currentThread()->loopLevel()); });
        loopLevel = level.get_future().get();
        heldPending = !held.isFinished();
        finished = true;
    });
    const bool answered = processEventsUntil([&] { return finished.load(); }, std::chrono::seconds(90));
    open();
    if (!answered)
        processEventsUntil([&] { return finished.load(); }, std::chrono::seconds(90));
    others.join();
    ASSERT_TRUE(answered);
    ASSERT_TRUE(processEventsUntil([&] { return held.isFinished(); }, std::chrono::seconds(90)));
    probe.stop();

    EXPECT_EQ(access, QStringLiteral("ok"));
    EXPECT_EQ(read, QStringLiteral("ok"));
    EXPECT_TRUE(heldPending) << "the others were answered while board A's store was busy";
    EXPECT_EQ(loopLevel, 0) << "no nested event loop waits for the busy store";
    EXPECT_EQ(deepest, 0) << "the main thread waited in a nested event loop";
    const QuorvelMCPResponse added = held.result();
    EXPECT_EQ(replyStatus(added), QStringLiteral("ok")) << added.encoded().toStdString();
    const auto created = added.payload.find(QStringLiteral("created_count"));
    ASSERT_NE(created, added.payload.end());
    EXPECT_EQ(created->second.toInteger(), 1);
    QStringList notes;
    for (const CanvasElement& element : elementsOf(boardA)) {
        if (const QString* text = element.kind.noteText())
            notes.append(*text);
    }
    EXPECT_TRUE(notes.contains(QStringLiteral("held note"))) << notes.join(u'|').toStdString();
}

// The user's Undo and Keep of a set on a board whose store is busy return
// at once, mark the set busy and end once the store answers: the main
// thread waits in no event loop of its own meanwhile.
TEST_F(CoordinatorRouting, TheUsersUndoAndKeepOnABusyBoardLeaveTheMainLoopUnnested)
{
    for (const bool undo : {true, false}) {
        SCOPED_TRACE(undo ? "undo" : "keep");
        const QuorvelMCPResponse added = run(request(QStringLiteral("quorvel_add_references"),
                                                     addArguments(undo ? QStringLiteral("u1") : QStringLiteral("k1"), QStringLiteral("busy"))));
        ASSERT_EQ(replyStatus(added), u"ok");
        const QUuid set = *parseUuid(replyText(added, QStringLiteral("changeset_id")));

        // Board A's store is busy with work of its own until the gate opens.
        std::promise<void> gate;
        std::shared_future<void> opened = gate.get_future().share();
        bool released = false;
        const auto release = [&] {
            if (!std::exchange(released, true))
                gate.set_value();
        };
        const auto releaseOnExit = qScopeGuard(release);
        const QFuture<void> holding = registryStore(boardA)->run([opened](BoardStore&) { opened.wait(); });

        QFuture<void> acting;
        bool pendingWhileHeld = false;
        int deepest = 0;
        // Looks at every turn of the main thread until the action ends; the
        // store is let go once the action has leased its board and waits on
        // it (or once it waits nested, which would never end otherwise).
        QTimer probe;
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            deepest = std::max(deepest, QThread::currentThread()->loopLevel());
            if (!released && (registry->isLeased(boardA.id) || deepest > 0)) {
                pendingWhileHeld = !acting.isFinished();
                release();
            }
        });
        probe.start();
        acting = undo ? coordinator->undoChangeset(set) : coordinator->keepChangeset(set);
        const bool returnedWhileHeld = !released;
        const bool busyWhileHeld = coordinator->isChangesetBusy(set);
        ASSERT_TRUE(processEventsUntil([&] { return acting.isFinished(); }));
        probe.stop();
        awaitResult(holding);

        EXPECT_TRUE(returnedWhileHeld) << "the action returned before the store it needs answered";
        EXPECT_TRUE(busyWhileHeld);
        EXPECT_TRUE(pendingWhileHeld);
        EXPECT_EQ(deepest, 0) << "the main thread waited in a nested event loop";
        EXPECT_FALSE(coordinator->isChangesetBusy(set));
        if (undo) {
            EXPECT_EQ(center->message(), QStringLiteral("Undid 1 AI change."));
            EXPECT_TRUE(elementsOf(boardA).isEmpty());
        } else {
            EXPECT_EQ(center->store()->changeset(set)->status, AIChangeSet::Status::Kept);
            ASSERT_EQ(elementsOf(boardA).size(), 1);
            EXPECT_TRUE(elementsOf(boardA)[0].provenance->adoptedAt);
        }
    }
}

// An AI application's undo on a board whose store is busy holds only its own
// connection: another connection's undo on another board, a read and an
// access query are answered meanwhile, the main thread waits in no event
// loop of its own, and the held undo ends once its store is free.
TEST_F(CoordinatorRouting, AnUndoOnAHeldBoardHoldsOnlyItsOwnConnection)
{
    coordinator->setLevel(AIAccessLevel::EditWithUndo);
    const CanvasElement onA = noteElement(QStringLiteral("on A"), 0, 0, 1);
    const CanvasElement onB = noteElement(QStringLiteral("on B"), 0, 0, 1);
    putElements(boardA, {onA});
    putElements(boardB, {onB});
    const QString path = coordinator->bridgePath();
    const auto call = [path](const QString& name, const JsonObject& arguments, const QString& connection) {
        try {
            return QuorvelMCPLocalBridge::call(request(name, arguments, connection, QStringLiteral("Claude")), path, std::chrono::seconds(60));
        } catch (const std::exception& error) {
            return QuorvelMCPResponse::failure(QStringLiteral("BRIDGE"), QString::fromUtf8(error.what()));
        }
    };
    // Each connection annotates its own board: a change set of its own.
    const auto annotate = [&](const BoardInfo& board, const CanvasElement& element, const QString& connection) {
        const JsonObject arguments{{QStringLiteral("request_key"), connection},
                                   {QStringLiteral("annotations"),
                                    JsonArray{JsonObject{{QStringLiteral("reference_id"), uuidText(board.id) + u':' + uuidText(element.id)},
                                                         {QStringLiteral("body"), connection}}}}};
        QFuture<QuorvelMCPResponse> reply = QtConcurrent::run([call, arguments, connection] {
            return call(QStringLiteral("quorvel_annotate_references"), arguments, connection);
        });
        EXPECT_TRUE(processEventsUntil([&] { return reply.isFinished(); }, std::chrono::seconds(90)));
        return reply.result();
    };
    const QuorvelMCPResponse slowSet = annotate(boardA, onA, QStringLiteral("slow"));
    const QuorvelMCPResponse otherSet = annotate(boardB, onB, QStringLiteral("b"));
    ASSERT_EQ(replyStatus(slowSet), u"ok") << slowSet.encoded().toStdString();
    ASSERT_EQ(replyStatus(otherSet), u"ok") << otherSet.encoded().toStdString();
    const auto undoOf = [](const QuorvelMCPResponse& set) {
        const QString id = replyText(set, QStringLiteral("changeset_id"));
        return JsonObject{{QStringLiteral("request_key"), QStringLiteral("undo ") + id}, {QStringLiteral("changeset_id"), id}};
    };

    // Board A's store is busy with work of its own until let go.
    BusyStore busy(registryStore(boardA));
    const auto open = [&] { busy.open(); };
    // Looks at every turn of the main thread; an undo that waits nested
    // would never return while the store is held, so the store is let go
    // then.
    NestingProbe probe(open);
    const int& deepest = probe.deepest;

    QFuture<QuorvelMCPResponse> held = QtConcurrent::run([call, arguments = undoOf(slowSet)] {
        return call(QStringLiteral("quorvel_undo_changes"), arguments, QStringLiteral("slow"));
    });
    ASSERT_TRUE(processEventsUntil([&] { return registry->isLeased(boardA.id) || held.isFinished(); }));
    ASSERT_FALSE(held.isFinished()) << held.result().encoded().toStdString();

    QString access;
    QString other;
    QString read;
    bool heldPending = false;
    int loopLevel = -1;
    std::atomic<bool> finished = false;
    std::thread others([&] {
        access = replyStatus(call(QStringLiteral("__access"), {}, QStringLiteral("a")));
        other = replyStatus(call(QStringLiteral("quorvel_undo_changes"), undoOf(otherSet), QStringLiteral("b")));
        read = replyStatus(call(QStringLiteral("quorvel_find_references"), {}, QStringLiteral("c")));
        // The main thread is back in its ordinary loop between its turns.
        std::promise<int> level;
        postToMainThread([&level] { level.set_value(QThread::currentThread()->loopLevel()); });
        loopLevel = level.get_future().get();
        heldPending = !held.isFinished();
        finished = true;
    });
    const bool answered = processEventsUntil([&] { return finished.load(); }, std::chrono::seconds(90));
    open();
    if (!answered)
        processEventsUntil([&] { return finished.load(); }, std::chrono::seconds(90));
    others.join();
    ASSERT_TRUE(answered);
    ASSERT_TRUE(processEventsUntil([&] { return held.isFinished(); }, std::chrono::seconds(90)));
    probe.stop();

    EXPECT_EQ(access, QStringLiteral("ok"));
    EXPECT_EQ(other, QStringLiteral("ok"));
    EXPECT_EQ(read, QStringLiteral("ok"));
    EXPECT_TRUE(heldPending) << "the others were answered while board A's store was busy";
    EXPECT_EQ(loopLevel, 0) << "no nested event loop waits for the busy store";
    EXPECT_EQ(deepest, 0) << "the main thread waited in a nested event loop";
    EXPECT_EQ(replyStatus(held.result()), QStringLiteral("ok")) << held.result().encoded().toStdString();
    for (const BoardInfo& board : {boardA, boardB}) {
        const QList<CanvasElement> elements = elementsOf(board);
        ASSERT_EQ(elements.size(), 1);
        EXPECT_TRUE(elements[0].annotations.isEmpty()) << board.title.toStdString();
    }
}

// The grant changed on the main thread while the bridge's thread reads: the
// reply is the access-changed failure and nothing is listed.
TEST_F(CoordinatorRouting, GrantChangeDuringABridgeReadAnswersAccessChanged)
{
    duringRead = [this] {
        const auto hide = [this] { coordinator->setBoardAccess(boardA.id, BoardAIAccess::Hidden); };
        if (QThread::currentThread() == coordinator->thread())
            hide();
        else
            QMetaObject::invokeMethod(coordinator.get(), hide, Qt::BlockingQueuedConnection);
    };
    const QString path = coordinator->bridgePath();
    QFuture<QuorvelMCPResponse> call = QtConcurrent::run([path] {
        return QuorvelMCPLocalBridge::call(request(QStringLiteral("quorvel_find_references"), {}, QStringLiteral("c"), QStringLiteral("Claude")), path);
    });
    const QuorvelMCPResponse reply = awaitResult(call);
    EXPECT_EQ(replyStatus(reply), QStringLiteral("ACCESS_CHANGED"));
    EXPECT_EQ(coordinator->access(boardA.id), BoardAIAccess::Hidden);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(coordinator->activity().isEmpty());
}

TEST_F(CoordinatorRouting, UserActionsReportThroughTheMessageLine)
{
    coordinator->setLevel(AIAccessLevel::Off);
    awaitResult(coordinator->undoChangeset(makeUuid()));
    EXPECT_EQ(center->message(), QStringLiteral("Unknown change set."))
        << "with AI access off the user still reaches the undo";
    coordinator->setChangeOperations(
        [](QuorvelWriteService&, const QUuid&, const std::optional<QSet<QUuid>>&, const QuorvelWriteService::Context& context) {
            EXPECT_TRUE(context.userInitiated);
            EXPECT_EQ(context.level, AIAccessLevel::EditWithUndo);
            return readyFuture(QuorvelMCPAppCoordinator::RevertResult{2, {}});
        },
        {}, {});
    awaitResult(coordinator->undoChangeset(makeUuid()));
    EXPECT_EQ(center->message(), QStringLiteral("Undid 2 AI changes."));
    awaitResult(coordinator->undoOps(makeUuid(), {makeUuid()}));
    EXPECT_EQ(center->message(), QStringLiteral("Undid the last AI change."));

    QuorvelMCPAppCoordinator detached(QuorvelMCPAppCoordinator::Options{std::nullopt, {}, {}, &defaults, registry.get(), center.get(), clock, {}});
    awaitResult(detached.keepChangeset(makeUuid()));
    EXPECT_EQ(center->message(), QStringLiteral("Open a workspace first."));
}

TEST_F(CoordinatorRouting, TheUsersUndoAndKeepReachTheWriteServicesOwnEngines)
{
    const QuorvelMCPResponse first = run(request(QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("k1"), QStringLiteral("undo me"))));
    ASSERT_EQ(replyStatus(first), u"ok");
    const QUuid undone = *parseUuid(replyText(first, QStringLiteral("changeset_id")));
    awaitResult(coordinator->undoChangeset(undone));
    EXPECT_EQ(center->message(), QStringLiteral("Undid 1 AI change."));
    EXPECT_TRUE(elementsOf(boardA).isEmpty());

    JsonObject arguments = addArguments(QStringLiteral("k2"), QStringLiteral("keep me"));
    arguments.insert_or_assign(QStringLiteral("changeset_title"), QStringLiteral("Kept"));
    const QuorvelMCPResponse second = run(request(QStringLiteral("quorvel_add_references"), arguments));
    ASSERT_EQ(replyStatus(second), u"ok");
    const QUuid kept = *parseUuid(replyText(second, QStringLiteral("changeset_id")));
    ASSERT_NE(kept, undone);
    awaitResult(coordinator->keepChangeset(kept));
    EXPECT_EQ(center->store()->changeset(kept)->status, AIChangeSet::Status::Kept);
    ASSERT_EQ(elementsOf(boardA).size(), 1);
    EXPECT_TRUE(elementsOf(boardA)[0].provenance->adoptedAt);
}

TEST_F(CoordinatorRouting, ApprovalInTheApplicationKeepsToTheGrantsBoards)
{
    putElements(boardB, {noteElement(QStringLiteral("mine"))});
    const QuorvelMCPResponse proposed = handle(QStringLiteral("quorvel_arrange_board"), arrangeArguments(QStringLiteral("p"), boardB));
    const QString id = replyText(proposed, QStringLiteral("proposal_id"));
    ASSERT_FALSE(id.isEmpty()) << proposed.encoded().toStdString();
    const int revokedBefore = readServices.isEmpty() ? 0 : readServices.last()->revoked;
    coordinator->setBoardAccess(boardB.id, BoardAIAccess::Hidden);
    awaitResult(coordinator->approveProposal(id));
    EXPECT_EQ(center->message(),
              QStringLiteral("The references changed after this was proposed. Read the board again and make a new request."));
    EXPECT_EQ(center->store()->proposal(id)->state, AIProposal::State::Conflict);
    Q_UNUSED(revokedBefore);
}

// An approval checks the proposal's references on their boards first: while
// that board's store is busy, other connections' access query and read
// are answered, the main thread waits in no event loop of its own, and the
// approval goes on once the store is free.
TEST_F(CoordinatorRouting, AnApprovalWaitingOnABusyBoardHoldsOnlyItsOwnConnection)
{
    coordinator->setLevel(AIAccessLevel::EditWithUndo);
    putElements(boardA, {noteElement(QStringLiteral("mine"))});
    const QuorvelMCPResponse proposed = handle(QStringLiteral("quorvel_arrange_board"), arrangeArguments(QStringLiteral("p"), boardA));
    const QString id = replyText(proposed, QStringLiteral("proposal_id"));
    ASSERT_FALSE(id.isEmpty()) << proposed.encoded().toStdString();
    const QString path = coordinator->bridgePath();
    const QString idleRead = bridgeStatusBeside(path, QStringLiteral("quorvel_find_references"), QStringLiteral("b"));
    ASSERT_EQ(idleRead, QStringLiteral("ok"));

    // Started from a turn of the main loop, as the banner's button does;
    // board A's store turns busy behind the work the approval has already
    // queued on it, so the approval holds board A's lease while it waits
    // to read the proposal's references.
    std::shared_ptr<BusyStore> busy;
    const std::shared_ptr<BoardStore> store = registryStore(boardA);
    QFuture<void> approval;
    bool returned = false;
    postToMainThread([&] {
        approval = coordinator->approveProposal(id);
        busy = std::make_shared<BusyStore>(store);
        returned = true;
    });
    const auto release = [busy = &busy] {
        if (*busy)
            (*busy)->open();
    };
    const AnsweredMeanwhile seen = answeredMeanwhile(
        path, [&] { return !returned || (!approval.isFinished() && registry->isLeased(boardA.id)); }, release);
    ASSERT_TRUE(seen.ended);
    ASSERT_TRUE(processEventsUntil([&] { return returned && approval.isFinished(); }, std::chrono::seconds(60)));

    EXPECT_EQ(seen.access, QStringLiteral("ok"));
    EXPECT_EQ(seen.read, idleRead);
    EXPECT_TRUE(seen.held) << "the others were answered while the approval waited on board A, under its lease";
    EXPECT_EQ(seen.loopLevel, 0) << "no nested event loop waits for the busy store";
    EXPECT_EQ(center->store()->proposal(id)->state, AIProposal::State::Executed);
    EXPECT_EQ(center->message(), QStringLiteral("Moved"));
    EXPECT_EQ(elementsOf(boardA).first().position.x(), 1.0);
}

TEST_F(CoordinatorRouting, RefreshingTheReadServiceKeepsItsIdentityAndHidesHiddenBoards)
{
    handle(QStringLiteral("quorvel_find_references"));
    coordinator->setBoardAccess(boardA.id, BoardAIAccess::Hidden);
    handle(QStringLiteral("quorvel_find_references"));
    auto service = readServices.last();
    const auto fromRequest = service->configurations.last();
    awaitResult(coordinator->refreshIndex());
    const auto fromRefresh = service->configurations.last();
    EXPECT_EQ(fromRefresh.workspaceID, fromRequest.workspaceID) << "a refresh must not revoke the AI application's cursors";
    EXPECT_EQ(aiBoardIDs(fromRefresh.boards), aiBoardIDs(fromRequest.boards));
    EXPECT_FALSE(aiBoardIDs(fromRefresh.projects[0].boards).contains(boardA.id));
}

// One connection's call through the coordinator's bridge, from a thread of
// its own; a reply that never comes fails the call instead of the run.
QFuture<QuorvelMCPResponse> bridgeCall(const QString& path, const QString& connection, const QString& name, JsonObject arguments = {})
{
    return QtConcurrent::run([path, connection, name, arguments] {
        return QuorvelMCPLocalBridge::call(QuorvelMCPRequest{name, arguments, connection, QStringLiteral("Claude"), std::nullopt}, path,
                                           std::chrono::seconds(20));
    });
}

// Once the main thread has prepared a read's grant, later plain reads under
// that grant are answered while the main thread is busy with other work.
TEST_F(CoordinatorRouting, ReadsUnderACurrentGrantNeedNoTurnOfTheMainThread)
{
    const QString path = coordinator->bridgePath();
    const QString find = QStringLiteral("quorvel_find_references");
    for (int i = 0; i < 2; ++i) {
        QCoreApplication::sendPostedEvents();
        ASSERT_EQ(replyStatus(awaitResult(bridgeCall(path, QStringLiteral("a"), find))), QStringLiteral("ok"));
    }
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(readServices.size(), 1);
    const int prepared = int(readServices[0]->configurations.size());

    // The main thread takes no turn until both are answered.
    QFuture<QuorvelMCPResponse> first = bridgeCall(path, QStringLiteral("a"), find);
    QFuture<QuorvelMCPResponse> second = bridgeCall(path, QStringLiteral("b"), find);
    EXPECT_EQ(replyStatus(first.result()), QStringLiteral("ok"));
    EXPECT_EQ(replyStatus(second.result()), QStringLiteral("ok"));
    const auto& configurations = readServices[0]->configurations;
    ASSERT_EQ(configurations.size(), prepared + 2);
    EXPECT_EQ(aiBoardIDs(configurations.last().boards), aiBoardIDs(configurations.first().boards));
}

// Reads answered off the main thread while it is busy are all listed in its
// next turn, with one notice to the views that show the list.
TEST_F(CoordinatorRouting, BridgeReadsAnsweredWhileTheMainThreadIsBusyAreListedInOneTurn)
{
    const QString path = coordinator->bridgePath();
    const QString find = QStringLiteral("quorvel_find_references");
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(replyStatus(awaitResult(bridgeCall(path, QStringLiteral("a"), find))), QStringLiteral("ok"));
    QCoreApplication::sendPostedEvents();
    const qsizetype listed = coordinator->activity().size();
    int notices = 0;
    const auto counting = QObject::connect(coordinator.get(), &QuorvelMCPAppCoordinator::changed, [&] { ++notices; });
    const auto disconnect = qScopeGuard([&] { QObject::disconnect(counting); });

    // The main thread takes no turn until all five are answered.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(replyStatus(bridgeCall(path, QStringLiteral("b%1").arg(i), find).result()), QStringLiteral("ok"));
    EXPECT_EQ(coordinator->activity().size(), listed);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(coordinator->activity().size(), listed + 5);
    EXPECT_EQ(notices, 1);
}

// A closed board's package written in place on disk, which the workspace's
// own folder watch does not see, is heard of: a read after it counts one more
// change, so the read service looks at that package and the index again.
TEST_F(CoordinatorRouting, AClosedBoardWrittenOnDiskIsHeardOfByTheNextRead)
{
    const QString path = coordinator->bridgePath();
    const QString find = QStringLiteral("quorvel_find_references");
    const auto changesOfARead = [&] {
        EXPECT_EQ(replyStatus(awaitResult(bridgeCall(path, QStringLiteral("a"), find))), QStringLiteral("ok"));
        return readServices.isEmpty() ? std::nullopt : readServices.last()->configurations.last().indexChanges;
    };
    changesOfARead();
    const std::optional<quint64> before = changesOfARead();
    ASSERT_TRUE(before);
    ASSERT_EQ(changesOfARead(), before) << "nothing changed";

    QFile manifest(boardB.url + QStringLiteral("/manifest.json"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadWrite));
    const QByteArray content = manifest.readAll();
    manifest.seek(0);
    manifest.write(content);
    manifest.close();

    // The watch's event comes through the main loop; a safety net, not a
    // measure of time.
    std::optional<quint64> after = before;
    for (int i = 0; i < 200 && after == before; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        after = changesOfARead();
    }
    ASSERT_TRUE(after);
    EXPECT_GT(*after, *before);
}

// Whatever changes what AI tools may see or change, the very next call of
// every connection sees it, however many reads went before under the grant
// prepared earlier.
TEST_F(CoordinatorRouting, AChangeOfAccessIsSeenByTheNextCallOfEveryConnection)
{
    const QString path = coordinator->bridgePath();
    const QString find = QStringLiteral("quorvel_find_references");
    const QStringList connections{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    const auto warm = [&] {
        for (int i = 0; i < 2; ++i) {
            for (const QString& connection : connections)
                ASSERT_EQ(replyStatus(awaitResult(bridgeCall(path, connection, find))), QStringLiteral("ok"));
        }
    };
    // The boards the read service was told of for one connection's next read.
    const auto nextRead = [&](const QString& connection) {
        const QuorvelMCPResponse reply = awaitResult(bridgeCall(path, connection, find));
        EXPECT_FALSE(readServices.isEmpty());
        return std::pair{replyStatus(reply), aiBoardIDs(readServices.last()->configurations.last().boards)};
    };

    // Hidden.
    warm();
    coordinator->setBoardAccess(boardA.id, BoardAIAccess::Hidden);
    for (const QString& connection : connections) {
        const auto [status, boards] = nextRead(connection);
        EXPECT_EQ(status, QStringLiteral("ok")) << qPrintable(connection);
        EXPECT_FALSE(boards.contains(boardA.id)) << qPrintable(connection);
        EXPECT_TRUE(boards.contains(boardB.id)) << qPrintable(connection);
    }

    // Paused: still read, never changed.
    warm();
    ASSERT_TRUE(coordinator->pauseBoardChanges(boardB.id));
    JsonObject add = addArguments(QStringLiteral("p"));
    add.insert_or_assign(QStringLiteral("board_id"), uuidText(boardB.id));
    for (const QString& connection : connections) {
        EXPECT_TRUE(nextRead(connection).second.contains(boardB.id)) << qPrintable(connection);
        add.insert_or_assign(QStringLiteral("request_key"), QStringLiteral("p-") + connection);
        EXPECT_EQ(replyStatus(awaitResult(bridgeCall(path, connection, QStringLiteral("quorvel_add_references"), add))),
                  QStringLiteral("BOARD_READ_ONLY_FOR_AI"))
            << qPrintable(connection);
    }

    // A board added to the workspace.
    warm();
    const BoardInfo added = awaitResult(workspaceStore->createBoard(QStringLiteral("Gamma"), std::nullopt));
    workspaceStore->refresh();
    for (const QString& connection : connections)
        EXPECT_TRUE(nextRead(connection).second.contains(added.id)) << qPrintable(connection);

    // Shown again.
    warm();
    coordinator->setBoardAccess(boardA.id, BoardAIAccess::ReadWrite);
    for (const QString& connection : connections)
        EXPECT_TRUE(nextRead(connection).second.contains(boardA.id)) << qPrintable(connection);

    // Off.
    warm();
    coordinator->setLevel(AIAccessLevel::Off);
    for (const QString& connection : connections)
        EXPECT_EQ(replyStatus(awaitResult(bridgeCall(path, connection, find))), QStringLiteral("ACCESS_DENIED")) << qPrintable(connection);
}

// The coordinator over the application's own read service.
class CoordinatorRealReads : public CoordinatorRouting {
protected:
    CoordinatorRealReads()
    {
        coordinator.reset();
        QuorvelMCPAppCoordinator::setReadServiceFactory(QuorvelReferenceService::factory());
        coordinator = makeCoordinator();
        coordinator->configure(workspaceStore.get());
    }
};

// Whatever narrows the grant on the main thread (a board hidden, its changes
// paused, access turned off) holds for the very next read of another
// connection, which the bridge answers while the main thread is still in the
// turn that changed the grant: the call below blocks this (the main) thread,
// so a grant published any later than the change itself is never seen.
TEST_F(CoordinatorRealReads, ANarrowedGrantHoldsForTheVeryNextReadOfAnotherConnection)
{
    const QString path = coordinator->bridgePath();
    const auto read = [&](const QString& connection, JsonObject arguments) {
        return QuorvelMCPLocalBridge::call(QuorvelMCPRequest{QStringLiteral("quorvel_find_references"), std::move(arguments), connection,
                                                             QStringLiteral("Claude"), std::nullopt},
                                           path, std::chrono::seconds(5));
    };
    const auto boardScope = [](const BoardInfo& board) {
        return JsonObject{{QStringLiteral("scope_type"), QStringLiteral("board")},
                          {QStringLiteral("scope_id"), uuidText(board.id)},
                          {QStringLiteral("query"), QString()}};
    };
    // Reads that leave a grant prepared on the main thread.
    const auto warm = [&] {
        for (int i = 0; i < 2; ++i) {
            const QuorvelMCPResponse reply = awaitResult(bridgeCall(path, QStringLiteral("a"), QStringLiteral("quorvel_find_references"), boardScope(boardB)));
            ASSERT_FALSE(reply.isError) << qPrintable(replyStatus(reply));
        }
    };

    warm();
    coordinator->setBoardAccess(boardA.id, BoardAIAccess::Hidden);
    EXPECT_EQ(replyStatus(read(QStringLiteral("b"), boardScope(boardA))), QStringLiteral("SCOPE_NOT_FOUND"));
    EXPECT_FALSE(read(QStringLiteral("c"), boardScope(boardB)).isError);

    warm();
    ASSERT_TRUE(coordinator->pauseBoardChanges(boardB.id));
    EXPECT_EQ(replyStatus(read(QStringLiteral("b"), boardScope(boardA))), QStringLiteral("SCOPE_NOT_FOUND"));
    EXPECT_FALSE(read(QStringLiteral("c"), boardScope(boardB)).isError);

    warm();
    coordinator->setLevel(AIAccessLevel::Off);
    for (const BoardInfo& board : {boardA, boardB})
        EXPECT_EQ(replyStatus(read(QStringLiteral("b"), boardScope(board))), QStringLiteral("ACCESS_DENIED"));
    // Turned on again, the next read is prepared on the main thread as
    // before.
    coordinator->setLevel(AIAccessLevel::ReadOnly);
    EXPECT_FALSE(awaitResult(bridgeCall(path, QStringLiteral("b"), QStringLiteral("quorvel_find_references"), boardScope(boardB))).isError);
}

} // namespace
} // namespace quorvel::testing
