// A process that files Waiting Room references into a board and undoes
// filings until the crash test kills it. Two ways to run:
//
//   <inbox package> <inbox id> <board package> <board id> <settings> <copy 0|1> <undo 0|1> <step>
//       files every Waiting Room element (a move, or a copy), undoes that
//       filing when asked, and kills itself with SIGKILL right after the
//       durable write named <step>; "DONE" when it never got there.
//   --serve
//       reads one request a line ("<inbox package>\t<inbox id>\t<board
//       package>\t<board id>\t<settings>[\tmoves]") and forks one filer per
//       request, which files and undoes at random for ever (only moves when
//       the request ends in "moves"); reports "PID <pid>" and, once that
//       filer ended, "EXIT".
//
// On standard output (one write a line, so a kill never splits one):
//   "READY"               the filer has opened the Waiting Room
//   "B F<C|M> <n>"        a filing (copy or move) of n references begins
//   "B U"                 an undo begins
//   "W <step>"            a durable write completed
//   "E"                   the operation ended
//   "X <message>"         an operation failed (the filer then exits)
#include "store/inbox_error.h"
#include "support/fork_server.h"
#include "inbox/reference_transfer_service.h"
#include "platform/user_defaults.h"
#include "store/board_session_registry.h"
#include "support/held_metadata.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTimer>

#include <csignal>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvel;

namespace {

using forkserver::report;

QByteArray describe(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const InboxError& error) {
        return error.message().toUtf8();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

[[noreturn]] void fail(const std::exception_ptr& failure)
{
    report("X " + describe(failure).replace('\n', ' '));
    ::_exit(3);
}

struct Boards {
    BoardInfo inbox;
    BoardInfo destination;
    QString settings;
    bool movesOnly = false;

    static std::optional<Boards> parse(const QList<QByteArray>& fields)
    {
        if (fields.size() < 5)
            return std::nullopt;
        Boards boards;
        boards.inbox.url = QString::fromLocal8Bit(fields[0]);
        boards.inbox.id = QUuid::fromString(QString::fromLatin1(fields[1]));
        boards.inbox.title = QStringLiteral("Waiting Room");
        boards.inbox.isInbox = true;
        boards.destination.url = QString::fromLocal8Bit(fields[2]);
        boards.destination.id = QUuid::fromString(QString::fromLatin1(fields[3]));
        boards.destination.title = QStringLiteral("Destination");
        boards.settings = QString::fromLocal8Bit(fields[4]);
        boards.movesOnly = fields.value(5) == "moves";
        return boards;
    }

    BoardLocation inboxLocation() const { return BoardLocation{inbox.id, inbox.url, true, inbox.title}; }
};

// A registry and a transfer service as the application holds them, with the
// Waiting Room open the way the Waiting Room model opens it.
class Session {
public:
    Session(const Boards& boards, std::function<void(const QString&)> afterWrite)
        : boards_(boards)
        , defaults_(boards.settings)
    {
        BoardSessionRegistry::Options options;
        options.userDefaults = &defaults_;
        options.documents.userDefaults = &defaults_;
        registry_ = std::make_unique<BoardSessionRegistry>(options); // no prompt: unsaved edits are recovered
        ReferenceTransferService::Options serviceOptions;
        serviceOptions.userDefaults = &defaults_;
        serviceOptions.afterWrite = std::move(afterWrite);
        service_ = std::make_unique<ReferenceTransferService>(*registry_, serviceOptions);
    }

    QFuture<void> open()
    {
        return registry_->open(boards_.inboxLocation()).then(registry_.get(), [this](const BoardSessionRegistry::DocumentPtr& document) {
            document_ = document;
        });
    }

    QList<QUuid> waitingIds() const
    {
        QList<QUuid> ids;
        for (const CanvasElement& element : registry_->store(boards_.inbox.id)->loadElements())
            ids.append(element.id);
        return ids;
    }

    QList<ReferenceTransfer> journal() const { return registry_->store(boards_.inbox.id)->transfers(); }

    QFuture<ReferenceTransfer> file(const QList<QUuid>& ids, bool copy)
    {
        return service_->file(QSet<QUuid>(ids.cbegin(), ids.cend()), boards_.inbox, boards_.destination, copy);
    }

    QFuture<ReferenceTransfer> undo(const ReferenceTransfer& transfer)
    {
        return service_->undo(transfer, boards_.inbox, boards_.destination);
    }

    QObject* context() const { return registry_.get(); }

private:
    Boards boards_;
    UserDefaults defaults_;
    std::unique_ptr<BoardSessionRegistry> registry_;
    std::unique_ptr<ReferenceTransferService> service_;
    BoardSessionRegistry::DocumentPtr document_;
};

int runOnce(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QList<QByteArray> fields{argv[1], argv[2], argv[3], argv[4], argv[5]};
    const std::optional<Boards> boards = Boards::parse(fields);
    if (!boards)
        return 2;
    const bool copy = std::strcmp(argv[6], "1") == 0;
    const bool undo = std::strcmp(argv[7], "1") == 0;
    const QString stopAt = QString::fromLatin1(argv[8]);
    Session session(*boards, [stopAt](const QString& step) {
        report("W " + step.toLatin1());
        if (step == stopAt)
            ::raise(SIGKILL);
    });
    session.open()
        .then(session.context(), [&] { return session.file(session.waitingIds(), copy); })
        .unwrap()
        .then(session.context(), [&](const ReferenceTransfer& record) {
            return undo ? session.undo(record) : QtFuture::makeReadyFuture(record);
        })
        .unwrap()
        .then(session.context(), [](const ReferenceTransfer&) {
            report("DONE");
            ::_exit(0);
        })
        .onFailed(session.context(), [] { fail(std::current_exception()); });
    return app.exec();
}

// Files free Waiting Room references and undoes completed filings at random,
// one operation after another, for ever. A reference that a completed copy
// carried stays out of later filings until that copy is undone, so every
// reference is in at most one filing in effect.
class RandomFiler {
public:
    explicit RandomFiler(const Boards& boards)
        : session_(boards, [](const QString& step) { report("W " + step.toLatin1()); })
        , movesOnly_(boards.movesOnly)
        , random_(static_cast<quint32>(::getpid()))
    {
    }

    void start()
    {
        session_.open()
            .then(session_.context(), [this] {
                for (const ReferenceTransfer& record : session_.journal()) {
                    if (record.state == ReferenceTransfer::State::Completed)
                        inEffect_.append(record);
                }
                report("READY");
                step();
            })
            .onFailed(session_.context(), [] { fail(std::current_exception()); });
    }

private:
    void step()
    {
        QSet<QUuid> busy;
        for (const ReferenceTransfer& record : std::as_const(inEffect_)) {
            for (const StoredElement& original : record.originals)
                busy.insert(original.id);
        }
        QList<QUuid> free;
        for (const QUuid& id : session_.waitingIds()) {
            if (!busy.contains(id))
                free.append(id);
        }
        const bool fileNext = !free.isEmpty() && (inEffect_.isEmpty() || random_.bounded(5) < 3);
        QFuture<void> operation;
        if (fileNext) {
            const bool copy = !movesOnly_ && random_.bounded(2) == 1;
            const int count = 1 + random_.bounded(std::min<int>(4, static_cast<int>(free.size())));
            QList<QUuid> chosen;
            while (chosen.size() < count)
                chosen.append(free.takeAt(random_.bounded(static_cast<int>(free.size()))));
            report(QByteArray("B F") + (copy ? 'C' : 'M') + ' ' + QByteArray::number(count));
            operation = session_.file(chosen, copy).then(session_.context(), [this](const ReferenceTransfer& record) {
                inEffect_.append(record);
            });
        } else {
            const ReferenceTransfer record = inEffect_.takeAt(random_.bounded(static_cast<int>(inEffect_.size())));
            report("B U");
            operation = session_.undo(record).then(session_.context(), [](const ReferenceTransfer&) {});
        }
        operation
            .then(session_.context(), [this] {
                report("E");
                QTimer::singleShot(0, session_.context(), [this] { step(); });
            })
            .onFailed(session_.context(), [] { fail(std::current_exception()); });
    }

    Session session_;
    bool movesOnly_;
    QRandomGenerator random_;
    QList<ReferenceTransfer> inEffect_;
};

int runRandom(int argc, char** argv, const Boards& boards)
{
    QCoreApplication app(argc, argv);
    RandomFiler filer(boards);
    filer.start();
    return app.exec();
}

// Forking here, before any Qt object (and so any thread) exists, spares each
// filer the start of a new program.
int serve(int argc, char** argv)
{
    // What every filer would load for itself first: the locale.
    std::setlocale(LC_ALL, "");
    return forkserver::serve(
        [](const QList<QByteArray>& fields) { return Boards::parse(fields).has_value(); },
        [&](const QList<QByteArray>& fields) { return runRandom(argc, argv, *Boards::parse(fields)); });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--serve") == 0)
        return serve(argc, argv);
    if (argc != 9)
        return 2;
    return runOnce(argc, argv);
}
