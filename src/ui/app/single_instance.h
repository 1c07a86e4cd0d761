#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;

namespace quorvel {

// One running application per user data folder. The first process listens
// on a socket in the private data folder; a later start hands its request
// over that socket and exits, so two processes never share working copies.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket in the application data folder.
    static QString defaultSocketPath();

    // Hands the arguments to a running instance; true when one took them.
    bool handOff(const QStringList& arguments, int timeoutMs = 3000) const;
    // Starts answering later starts; a socket left by a crashed process is
    // replaced. False when the socket cannot be made.
    bool listen();

    const QString& socketPath() const { return socketPath_; }

Q_SIGNALS:
    // A later start's request, with its arguments (without the program name).
    void requestReceived(const QStringList& arguments);

private:
    void accept();

    QString socketPath_;
    QLocalServer* server_ = nullptr;
};

} // namespace quorvel
