/*
 * Decides which process is the running instance, and carries a later start's arguments to it over
 * a local socket. A file lock settles who the instance is; the socket is opened for listening only
 * once that lock is held. The later start connects, sends one line of JSON and blocks until one
 * line comes back. On the instance's side each connection is served from the event loop, and the
 * answer is sent when the handler's future ends.
 */
#include "ui/app/single_instance.h"

#include "platform/app_paths.h"
#include "platform/logging.h"
#include "platform/main_thread.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

constexpr qint64 kMaximumRequestBytes = 64 * 1024;
constexpr qint64 kMaximumAnswerBytes = 64 * 1024;
// An answer is a single line: either "ok", or "error " followed by the reason.
const QByteArray kAcknowledgement = QByteArrayLiteral("ok\n");
const QByteArray kFailurePrefix = QByteArrayLiteral("error ");

using HandOff = SingleInstance::HandOff;

HandOff handOffOutcome(HandOff::Outcome outcome, const QString& message)
{
    HandOff result;
    result.outcome = outcome;
    result.message = message;
    return result;
}

// Only this user may own and reach the folder that holds the socket: in any
// other folder, someone else could have put a listener there.
bool folderIsPrivate(const QString& folder)
{
    // lstat examines the path itself, so a symbolic link standing in for the folder fails the
    // directory test instead of being followed.
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    // Any permission bit for group or others fails the test: 0700 passes, while 0750 leaves 0050
    // after the mask.
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0077) == 0;
}

// The user id comes from the kernel's record of the connection, not from anything the other side
// sends.
bool peerIsThisUser(const QLocalSocket& socket)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return length == sizeof credentials && credentials.uid == ::getuid();
}

// A package path may end in a slash, as when a shell completes a folder name, so both endings
// count.
bool isPackageArgument(const QString& argument)
{
    return argument.endsWith(QStringLiteral(".quorvel"), Qt::CaseInsensitive)
        || argument.endsWith(QStringLiteral(".quorvel/"), Qt::CaseInsensitive);
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent)
    , socketPath_(std::move(socketPath))
{
}

SingleInstance::~SingleInstance()
{
    // The server closes before the lock is dropped. Closing removes the socket file, and in the
    // other order it could remove the one a successor has just made.
    if (server_)
        server_->close();
    if (lockDescriptor_ >= 0)
        ::close(lockDescriptor_);
}

QString SingleInstance::defaultSocketPath()
{
    return applicationDataPath(QStringLiteral("quorvel.sock"));
}

QString SingleInstance::lockPath() const
{
    return QFileInfo(socketPath_).absolutePath() + QStringLiteral("/quorvel.lock");
}

SingleInstance::Claim SingleInstance::acquire()
{
    // Only Held is worth another try. Once acquired, a second attempt would open the file anew,
    // and flock would then conflict with this process's own lock and report Held.
    if (claim_ && *claim_ != Claim::Held)
        return *claim_;
    if (!ensurePrivateFolder(QFileInfo(socketPath_).absolutePath())) {
        qCWarning(lcWorkspace) << "The data folder cannot be made private:" << QFileInfo(socketPath_).absolutePath();
        claim_ = Claim::Failed;
        return *claim_;
    }
    // O_CLOEXEC keeps the descriptor out of programs this process starts; one that inherited it
    // would keep the lock alive after the instance ended.
    const int descriptor = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        qCWarning(lcWorkspace) << "Cannot open the instance lock" << lockPath() << std::strerror(errno);
        claim_ = Claim::Failed;
        return *claim_;
    }
    int locked = -1;
    // LOCK_NB makes a taken lock fail at once with EWOULDBLOCK instead of waiting; a call
    // interrupted by a signal says nothing about the lock and is repeated.
    do {
        locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        // Held until the process ends: the descriptor is never closed early.
        lockDescriptor_ = descriptor;
        claim_ = Claim::Acquired;
    } else {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(descriptor);
        claim_ = error == EWOULDBLOCK ? Claim::Held : Claim::Failed;
        if (*claim_ == Claim::Failed)
            qCWarning(lcWorkspace) << "Cannot lock" << lockPath() << std::strerror(error);
    }
    return *claim_;
}

// Has to be set before handOff, which starts the notice's clock when it is called. An empty
// function means no notice.
void SingleInstance::setWaitingNotice(int afterMs, std::function<void()> notice)
{
    waitingNoticeAfterMs_ = afterMs;
    waitingNotice_ = std::move(notice);
}

QString SingleInstance::waitingText()
{
    return QStringLiteral("Waiting for the running Quorvel to answer…");
}

// Blocks the calling thread. Connecting, sending and answering are timed separately, so the whole
// call can last longer than either timeout. Nothing is written until both the folder and the
// listener have passed their checks.
HandOff SingleInstance::handOff(const QStringList& arguments, int connectTimeoutMs, int answerTimeoutMs) const
{
    const QString folder = QFileInfo(socketPath_).absolutePath();
    if (!folderIsPrivate(folder)) {
        return handOffOutcome(HandOff::Outcome::Refused,
                              QStringLiteral("The data folder %1 can be reached by other users; nothing was handed over.").arg(folder));
    }
    const auto seconds = [](int milliseconds) { return QString::number(milliseconds / 1000.0, 'g', 4); };
    // Each wait is cut at the notice's time, so the notice comes when due
    // whichever step the hand-over is in.
    const QDeadlineTimer noticeDeadline(waitingNoticeAfterMs_);
    // Without a notice it counts as already given, so the waits below ignore its deadline.
    bool noticed = !waitingNotice_;
    const auto waitSlice = [&](const QDeadlineTimer& deadline) {
        // With 3000 ms left to connect and the notice due in 800, the wait is 800 ms. The floor of
        // 1 keeps the value from being negative, which Qt takes as no time limit.
        qint64 remaining = deadline.remainingTime();
        if (!noticed)
            remaining = std::min(remaining, noticeDeadline.remainingTime());
        return static_cast<int>(std::max<qint64>(1, remaining));
    };
    const auto noticeWhenDue = [&] {
        if (!noticed && noticeDeadline.hasExpired()) {
            noticed = true;
            waitingNotice_();
        }
    };

    // The instance may be starting: it takes the lock before it listens.
    QLocalSocket socket;
    const QDeadlineTimer connectDeadline(connectTimeoutMs);
    for (;;) {
        socket.connectToServer(socketPath_);
        if (socket.waitForConnected(waitSlice(connectDeadline)))
            break;
        // Puts the socket back in the unconnected state, so the next round can connect again.
        socket.abort();
        noticeWhenDue();
        if (connectDeadline.hasExpired()) {
            return handOffOutcome(HandOff::Outcome::Unreachable,
                                  QStringLiteral("Gave up after %1 seconds: the running Quorvel holds the data folder but accepts no requests.")
                                      .arg(seconds(connectTimeoutMs)));
        }
        // Connecting to a socket that does not exist yet fails at once; without the pause the loop
        // would spin until the deadline.
        QThread::msleep(50);
    }
    if (!peerIsThisUser(socket)) {
        socket.abort();
        return handOffOutcome(HandOff::Outcome::Refused, QStringLiteral("The Quorvel socket belongs to another user; nothing was handed over."));
    }
    QJsonObject request;
    request.insert(QStringLiteral("request"), QStringLiteral("open"));
    request.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(arguments));
    // The line break marks the end of the request for the reader. Compact JSON contains none of
    // its own, since those inside strings are escaped.
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    if (!socket.waitForBytesWritten(connectTimeoutMs)) {
        return handOffOutcome(HandOff::Outcome::Unreachable,
                              QStringLiteral("Gave up after %1 seconds: the running Quorvel did not take the request.").arg(seconds(connectTimeoutMs)));
    }
    QByteArray answer;
    const QDeadlineTimer answerDeadline(answerTimeoutMs);
    // The answer may arrive in pieces, so they are gathered until a line break shows up or the
    // size limit is passed.
    while (!answer.contains('\n') && answer.size() <= kMaximumAnswerBytes) {
        if (answerDeadline.hasExpired()) {
            return handOffOutcome(HandOff::Outcome::Unreachable,
                                  QStringLiteral("Gave up after %1 seconds: the running Quorvel holds the data folder but did not answer "
                                                 "(it may be stopped or busy). It may still open the request once it runs again.")
                                      .arg(seconds(answerTimeoutMs)));
        }
        // False means either that the slice ran out or that the connection ended; the socket's
        // state tells them apart, and only the first is worth another round.
        if (!socket.waitForReadyRead(waitSlice(answerDeadline))) {
            if (socket.state() != QLocalSocket::ConnectedState) {
                return handOffOutcome(HandOff::Outcome::Unreachable,
                                      QStringLiteral("The running Quorvel closed the connection without answering."));
            }
            noticeWhenDue();
            continue;
        }
        answer += socket.readAll();
    }
    if (answer.startsWith(kAcknowledgement))
        return handOffOutcome(HandOff::Outcome::Done, {});
    if (answer.startsWith(kFailurePrefix)) {
        // For "error disk full" the line break is at 15 and the prefix takes 6, so the 9
        // characters from 6 on are the reason.
        const QByteArray text = answer.mid(kFailurePrefix.size(), answer.indexOf('\n') - kFailurePrefix.size());
        return handOffOutcome(HandOff::Outcome::Failed, QString::fromUtf8(text));
    }
    return handOffOutcome(HandOff::Outcome::Failed, QStringLiteral("The running Quorvel gave an answer that cannot be read."));
}

bool SingleInstance::listen()
{
    // The lock must come first: it is what makes removing the socket file below right.
    if (acquire() != Claim::Acquired)
        return false;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Holding the lock, no other instance can be listening: a socket file
    // here was left by one that ended.
    QLocalServer::removeServer(socketPath_);
    // On failure the lock stays held, so later starts still find an instance but cannot reach it.
    if (!server_->listen(socketPath_)) {
        qCWarning(lcWorkspace) << "Cannot listen for later starts on" << socketPath_ << server_->errorString();
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::setRequestHandler(RequestHandler handler)
{
    handler_ = std::move(handler);
}

QStringList SingleInstance::absoluteArguments(const QStringList& arguments, const QString& folder)
{
    QStringList absolute;
    absolute.reserve(arguments.size());
    const QDir base(folder);
    // Run in /work, "a.quorvel/" becomes "/work/a.quorvel", with the slash dropped by cleanPath.
    // Other arguments pass through unchanged, so an option is not mistaken for a path.
    for (const QString& argument : arguments)
        absolute.append(isPackageArgument(argument) ? QDir::cleanPath(base.absoluteFilePath(argument)) : argument);
    return absolute;
}

void SingleInstance::accept()
{
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    // Each socket deletes itself once disconnected.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Bounds what a client can pile up by sending without ever ending the line.
            if (socket->bytesAvailable() > kMaximumRequestBytes) {
                socket->abort();
                return;
            }
            // An incomplete line stays in the socket's buffer until more data brings the signal
            // again.
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine(kMaximumRequestBytes);
            const QJsonObject request = QJsonDocument::fromJson(line).object();
            // A line that is not a JSON object parses to an empty object, so it is dropped here as
            // well, without an answer.
            if (request.value(QStringLiteral("request")).toString() != QStringLiteral("open")) {
                socket->abort();
                return;
            }
            QStringList arguments;
            for (const QJsonValue& value : request.value(QStringLiteral("arguments")).toArray())
                arguments.append(value.toString());
            // The work may outlast the connection: if the later start has given up, the socket is
            // already deleted and the answer is discarded.
            const QPointer<QLocalSocket> client(socket);
            const auto answer = [client](const QString& failure) {
                if (!client)
                    return;
                if (failure.isEmpty()) {
                    client->write(kAcknowledgement);
                } else {
                    QString line = failure;
                    // The reader stops at the first line break, so one inside the reason would cut
                    // it short.
                    line.replace(u'\n', u' ');
                    client->write(kFailurePrefix + line.toUtf8() + '\n');
                }
                client->flush();
                // Closes only after pending bytes are written, whereas abort would discard them.
                client->disconnectFromServer();
            };
            Q_EMIT requestReceived(arguments);
            if (!handler_) {
                answer({});
                return;
            }
            QFuture<QString> outcome;
            // A handler can throw before it has a future to return; answering here spares the
            // later start from waiting out its timeout.
            try {
                outcome = handler_(arguments);
            } catch (const std::exception& error) {
                answer(QString::fromLocal8Bit(error.what()));
                return;
            }
            // The handler's future may be ended by a worker.
            settledOnMainThread(outcome).then(this, [answer](QFuture<QString> done) {
                // The continuation takes the future rather than its value, so it also runs when
                // the work failed; result() then rethrows the stored exception.
                try {
                    answer(done.result());
                } catch (const std::exception& error) {
                    answer(QString::fromLocal8Bit(error.what()));
                } catch (...) {
                    answer(QStringLiteral("The request failed."));
                }
            });
        });
    }
}

} // namespace quorvel
