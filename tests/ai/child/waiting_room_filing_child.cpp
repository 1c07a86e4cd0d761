// A process that files every Waiting Room element of a workspace through the
// AI write service's filing (half into the board "Alpha", half into a board
// the filing creates, with sections and labels, recorded in a change set)
// and then undoes the set as the user's Undo does, until the filing crash
// test kills it:
//
//   <workspace folder> <settings> <journal folder> <stop>
//
// With <stop> n > 0 it kills itself with SIGKILL right after the n-th
// reported step; with 0 it runs to the end (or until the test kills it).
//
// On standard output (one write a line, so a kill never splits one):
//   "READY"        the boards are open and the filing starts
//   "W <step>"     a durable write of a move or of the undo completed
//   "S <step>"     a step of the filing completed
//   "FILED"        the filing ended; the undo starts
//   "DONE"         the undo ended
//   "X <message>"  the filing or the undo failed
#include "ai/access/ai_workspace_identity.h"
#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_store.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "ai/tools/quorvel_waiting_room_filing.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "search/index/reference_index.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"
#include "support/fork_server.h"
#include "workspace/registry_board_sessions.h"
#include "workspace/workspace_store.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QTimer>

#include <csignal>
#include <unistd.h>

using namespace quorvel;

namespace {

// The result of `future`, the child's own loop running until it ends (the
// filing and the stores go on in its turns).
template <typename T>
T waited(QFuture<T> future)
{
    if (!future.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<T> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished())
            loop.exec();
    }
    if constexpr (std::is_void_v<T>)
        future.waitForFinished(); // rethrows a stored failure
    else
        return future.result();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    QGuiApplication app(argc, argv); // headings are measured with the note fonts
    const QString folder = QString::fromLocal8Bit(argv[1]);
    UserDefaults defaults(QString::fromLocal8Bit(argv[2]));
    const QString journal = QString::fromLocal8Bit(argv[3]);
    const int stopAt = QByteArray(argv[4]).toInt();

    int steps = 0;
    const auto reported = [&](const QByteArray& line) {
        forkserver::report(line);
        if (++steps == stopAt)
            ::raise(SIGKILL);
    };

    BoardSessionRegistry::Options options;
    options.userDefaults = &defaults;
    options.documents.userDefaults = &defaults;
    BoardSessionRegistry registry(options); // no prompt: unsaved edits are recovered
    WorkspaceServices workspaceServices;
    workspaceServices.sessions = std::make_shared<RegistryBoardSessions>(registry);
    workspaceServices.defaults = &defaults;
    std::unique_ptr<WorkspaceStore> workspace = WorkspaceStore::openFolder(folder, workspaceServices);
    AIChangeCenter center(Clock::system(), &defaults);
    center.configure(aiWorkspaceKey(folder), QStringLiteral("Crash"), journal);
    QuorvelWriteServices services;
    services.registry = &registry;
    services.center = &center;
    services.afterWrite = [&](const QString& step) { reported("W " + step.toLatin1()); };
    QuorvelWriteService writer(workspace.get(), std::make_shared<ReferenceIndex>(QStringLiteral(":memory:")), aiWorkspaceKey(folder),
                               services);

    QuorvelWaitingRoomFiling::Options filingOptions;
    filingOptions.afterStep = [&](const QString& step) { reported("S " + step.toLatin1()); };
    filingOptions.transfer.userDefaults = &defaults;
    filingOptions.transfer.afterWrite = [&](const QString& step) { reported("W " + step.toLatin1()); };
    QuorvelWaitingRoomFiling filing(writer, filingOptions);

    QTimer::singleShot(0, &app, [&] {
        try {
            const BoardInfo inbox = *workspace->inbox();
            BoardInfo alpha;
            for (const BoardInfo& board : workspace->referenceContainers()) {
                if (board.title == u"Alpha")
                    alpha = board;
            }
            waited(registry.open(BoardLocation{inbox.id, inbox.url, true, inbox.title}));
            QList<QuorvelWriteService::FilingAssignment> assignments;
            int i = 0;
            for (const CanvasElement& element : registry.store(inbox.id)->loadElements()) {
                const bool even = i % 2 == 0;
                assignments.append({element.id, uuidText(inbox.id) + u':' + uuidText(element.id),
                                    even ? std::optional<BoardInfo>(alpha) : std::nullopt,
                                    even ? std::nullopt : std::optional<QString>(QStringLiteral("Beta")),
                                    i % 4 < 2 ? QStringLiteral("Warm") : QStringLiteral("Cool"), {QStringLiteral("filed")}});
                ++i;
            }
            AIChangeSet set;
            set.id = makeUuid();
            set.client = QStringLiteral("Crash");
            set.owner = QStringLiteral("crash");
            set.title = QStringLiteral("Filed");
            set.createdAt = set.updatedAt = QDateTime::currentDateTimeUtc();
            center.store()->save(set);
            QuorvelWriteService::Context context;
            context.level = AIAccessLevel::EditWithUndo;
            context.readable = workspace->referenceContainers();
            for (const BoardInfo& board : context.readable)
                context.writable.insert(board.id);
            context.isCurrent = [] { return true; };
            QuorvelWriteService::Call call{
                QuorvelMCPRequest{QStringLiteral("quorvel_file_waiting_room"), {}, QStringLiteral("crash"), QStringLiteral("Crash"), std::nullopt},
                QuorvelMCPArguments(JsonObject{}, QStringLiteral("quorvel_get_changes")), context, std::nullopt, set};
            forkserver::report("READY");
            waited(filing.apply(call, inbox, assignments, {}));
            forkserver::report("FILED");

            // The user's Undo of the whole set.
            workspace->refresh();
            QuorvelWriteService::Context user = context;
            user.readable = workspace->referenceContainers();
            for (const BoardInfo& board : user.readable)
                user.writable.insert(board.id);
            user.userInitiated = true;
            const QuorvelWriteService::Reverted undone = writer.revert(set.id, std::nullopt, user);
            if (!undone.skipped.isEmpty()) {
                forkserver::report("X undo skipped: " + undone.skipped.join(u'|').toUtf8());
                ::_exit(3);
            }
            forkserver::report("DONE");
            ::_exit(0);
        } catch (const QuorvelMCPFailure& failure) {
            forkserver::report("X " + failure.message.toUtf8());
        } catch (const std::exception& error) {
            forkserver::report(QByteArray("X ") + error.what());
        }
        ::_exit(3);
    });
    return app.exec();
}
