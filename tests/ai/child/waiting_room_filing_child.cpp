// A process that files every Waiting Room element into a board through the
// AI write service's filing (sections and labels, recorded in a change set)
// until the filing crash test kills it:
//
//   <inbox package> <inbox id> <board package> <board id> <settings> <journal folder> <stop>
//
// With <stop> n > 0 it kills itself with SIGKILL right after the n-th
// reported step; with 0 it runs to the end (or until the test kills it).
//
// On standard output (one write a line, so a kill never splits one):
//   "READY"        the boards are open and the filing starts
//   "W <step>"     a durable write of the transfer completed
//   "S <step>"     a step of the filing completed
//   "DONE"         the filing ended
//   "X <message>"  the filing failed
#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_store.h"
#include "ai/changes/ai_support.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "ai/tools/quorvel_waiting_room_filing.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"
#include "support/fork_server.h"

#include <QGuiApplication>
#include <QTimer>

#include <csignal>
#include <unistd.h>

using namespace quorvel;

int main(int argc, char** argv)
{
    if (argc != 8)
        return 2;
    QGuiApplication app(argc, argv); // headings are measured with the note fonts
    BoardInfo inbox;
    inbox.url = QString::fromLocal8Bit(argv[1]);
    inbox.id = QUuid::fromString(QString::fromLatin1(argv[2]));
    inbox.title = QStringLiteral("Waiting Room");
    inbox.isInbox = true;
    BoardInfo board;
    board.url = QString::fromLocal8Bit(argv[3]);
    board.id = QUuid::fromString(QString::fromLatin1(argv[4]));
    board.title = QStringLiteral("Alpha");
    UserDefaults defaults(QString::fromLocal8Bit(argv[5]));
    const QString journal = QString::fromLocal8Bit(argv[6]);
    const int stopAt = QByteArray(argv[7]).toInt();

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
    AIChangeCenter center(Clock::system(), &defaults);
    center.configure(QStringLiteral("filing-crash"), QStringLiteral("Crash"), journal);
    QuorvelWriteServices services;
    services.registry = &registry;
    services.center = &center;
    QuorvelWriteService writer(nullptr, nullptr, QStringLiteral("filing-crash"), services);

    QuorvelWaitingRoomFiling::Options filingOptions;
    filingOptions.afterStep = [&](const QString& step) { reported("S " + step.toLatin1()); };
    filingOptions.transfer.userDefaults = &defaults;
    filingOptions.transfer.afterWrite = [&](const QString& step) { reported("W " + step.toLatin1()); };
    QuorvelWaitingRoomFiling filing(writer, filingOptions);

    QTimer::singleShot(0, &app, [&] {
        try {
            aiAwait(registry.open(BoardLocation{inbox.id, inbox.url, true, inbox.title}));
            QList<QuorvelWriteService::FilingAssignment> assignments;
            int i = 0;
            for (const CanvasElement& element : registry.store(inbox.id)->loadElements()) {
                assignments.append({element.id, uuidText(inbox.id) + u':' + uuidText(element.id), board, std::nullopt,
                                    i % 2 ? QStringLiteral("Odd") : QStringLiteral("Even"), {QStringLiteral("filed")}});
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
            context.readable = {board, inbox};
            context.writable = {board.id, inbox.id};
            QuorvelWriteService::Call call{
                QuorvelMCPRequest{QStringLiteral("quorvel_file_waiting_room"), {}, QStringLiteral("crash"), QStringLiteral("Crash"), std::nullopt},
                QuorvelMCPArguments(JsonObject{}, QStringLiteral("quorvel_get_changes")), context, std::nullopt, set};
            forkserver::report("READY");
            filing.apply(call, inbox, assignments, {});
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
