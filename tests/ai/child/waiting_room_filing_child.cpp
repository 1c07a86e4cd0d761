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
#include "ai/write/write_continuation.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "search/index/reference_index.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"
#include "support/fork_server.h"
#include "workspace/registry_board_sessions.h"
#include "workspace/workspace_store.h"

#include <QGuiApplication>
#include <QTimer>

#include <csignal>
#include <optional>
#include <unistd.h>

using namespace quorvel;

namespace {

// The failure's message, reported before the child ends.
[[noreturn]] void failed(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const QuorvelMCPFailure& error) {
        forkserver::report("X " + error.message.toUtf8());
    } catch (const std::exception& error) {
        forkserver::report(QByteArray("X ") + error.what());
    }
    ::_exit(3);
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

    // Each step goes on when the one before has ended, in turns of the
    // child's own loop, as the filing does in the application.
    std::optional<QuorvelWriteService::Call> call;
    QTimer::singleShot(0, &app, [&] {
        const BoardInfo inbox = *workspace->inbox();
        BoardInfo alpha;
        for (const BoardInfo& board : workspace->referenceContainers()) {
            if (board.title == u"Alpha")
                alpha = board;
        }
        QFuture<QuorvelMCPResponse> filed;
        try {
            const BoardLocation location{inbox.id, inbox.url, true, inbox.title};
            filed = continuedOnMainThread(registry.open(location), [&, inbox, alpha](const auto&...) {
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
                call.emplace(QuorvelWriteService::Call{
                    QuorvelMCPRequest{QStringLiteral("quorvel_file_waiting_room"), {}, QStringLiteral("crash"), QStringLiteral("Crash"), std::nullopt},
                    QuorvelMCPArguments(JsonObject{}, QStringLiteral("quorvel_get_changes")), context, std::nullopt, set});
                forkserver::report("READY");
                return filing.apply(*call, inbox, assignments, {});
            });
        } catch (...) {
            failed(std::current_exception());
        }
        whenSettledOnMainThread(filed, [&](const QFuture<QuorvelMCPResponse>& settled) {
            try {
                settledResult(settled);
                forkserver::report("FILED");

                // The user's Undo of the whole set.
                workspace->refresh();
                QuorvelWriteService::Context user = call->context;
                user.readable = workspace->referenceContainers();
                for (const BoardInfo& board : user.readable)
                    user.writable.insert(board.id);
                user.userInitiated = true;
                whenSettledOnMainThread(writer.revertThen(call->changeset->id, std::nullopt, user),
                                        [&](const QFuture<QuorvelWriteService::Reverted>& reverted) {
                                            try {
                                                const QuorvelWriteService::Reverted undone = settledResult(reverted);
                                                if (!undone.skipped.isEmpty()) {
                                                    forkserver::report("X undo skipped: " + undone.skipped.join(u'|').toUtf8());
                                                    ::_exit(3);
                                                }
                                                forkserver::report("DONE");
                                                ::_exit(0);
                                            } catch (...) {
                                                failed(std::current_exception());
                                            }
                                        });
            } catch (...) {
                failed(std::current_exception());
            }
        });
    });
    return app.exec();
}
