#pragma once

#include <QFuture>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

class QLocalServer;

namespace quorvel {

// One running application per user data folder. The instance is the process
// that holds an exclusive lock on "quorvel.lock" in the private data folder,
// for its whole life; the kernel drops the lock when the process ends,
// however it ends. The socket beside it only carries a later start's request
// to the instance and its answer back, so two processes never share working
// copies, whatever happens to the socket file.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket in the application data folder.
    static QString defaultSocketPath();
    // The lock file beside the socket.
    QString lockPath() const;

    enum class Claim {
        Acquired, // this process is the instance
        Held,     // another process is
        Failed,   // the lock file cannot be made or locked
    };
    // Takes the lock. Once acquired or failed, later calls answer the same;
    // while another process holds it, each call tries again (that process
    // may have ended meanwhile).
    Claim acquire();

    struct HandOff {
        enum class Outcome {
            Done,        // the instance did what was asked
            Failed,      // the instance answered that it could not
            Unreachable, // no instance answered (or none runs)
            Refused,     // the folder or the listener is not this user's own
        };
        Outcome outcome = Outcome::Unreachable;
        QString message; // for every outcome but Done
        bool done() const { return outcome == Outcome::Done; }
    };
    // Hands the arguments to the running instance and waits for its answer.
    // Only a listener of this user, in a folder only this user can reach,
    // is handed anything.
    HandOff handOff(const QStringList& arguments, int connectTimeoutMs = 3000, int answerTimeoutMs = 120000) const;

    // Called once during a hand-over that has waited `afterMs` without an
    // answer (an instance that is stopped or busy), so that the start can
    // say what it is waiting for instead of seeming to hang.
    void setWaitingNotice(int afterMs, std::function<void()> notice);
    // What a start prints while it waits.
    static QString waitingText();

    // Starts answering later starts. Takes the lock when not yet held; a
    // socket file found while holding it is a leftover and is replaced.
    // False when the lock is another's or the socket cannot be made.
    bool listen();

    // The work a later start's request asks for: the future's text is empty
    // when done, else the reason it could not be done, which goes back to the
    // later start. Without a handler requests are acknowledged at once.
    using RequestHandler = std::function<QFuture<QString>(const QStringList& arguments)>;
    void setRequestHandler(RequestHandler handler);

    const QString& socketPath() const { return socketPath_; }

    // Makes the paths among a start's arguments absolute against `folder`
    // (the folder the start ran in): the instance runs elsewhere.
    static QStringList absoluteArguments(const QStringList& arguments, const QString& folder);

Q_SIGNALS:
    // A later start's request, with its arguments (without the program name).
    void requestReceived(const QStringList& arguments);

private:
    void accept();

    QString socketPath_;
    QLocalServer* server_ = nullptr;
    int lockDescriptor_ = -1;
    std::optional<Claim> claim_;
    RequestHandler handler_;
    int waitingNoticeAfterMs_ = 0;
    std::function<void()> waitingNotice_;
};

} // namespace quorvel
