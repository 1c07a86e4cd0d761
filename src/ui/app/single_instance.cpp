#include "ui/app/single_instance.h"

#include "platform/app_paths.h"
#include "platform/logging.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>

namespace quorvel {

namespace {

constexpr qint64 kMaximumRequestBytes = 64 * 1024;
const QByteArray kAcknowledgement = QByteArrayLiteral("ok\n");

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent)
    , socketPath_(std::move(socketPath))
{
}

SingleInstance::~SingleInstance()
{
    if (server_)
        server_->close();
}

QString SingleInstance::defaultSocketPath()
{
    return applicationDataPath(QStringLiteral("quorvel.sock"));
}

bool SingleInstance::handOff(const QStringList& arguments, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QJsonObject request;
    request.insert(QStringLiteral("request"), QStringLiteral("open"));
    request.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(arguments));
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
        answer += socket.readAll();
    }
    return answer.startsWith(kAcknowledgement);
}

bool SingleInstance::listen()
{
    if (!ensurePrivateFolder(QFileInfo(socketPath_).absolutePath()))
        return false;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_)) {
        // Nobody answered the hand-off, so the socket is a leftover.
        QLocalServer::removeServer(socketPath_);
        if (!server_->listen(socketPath_)) {
            qCWarning(lcWorkspace) << "Cannot listen for later starts on" << socketPath_ << server_->errorString();
            return false;
        }
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > kMaximumRequestBytes) {
                socket->abort();
                return;
            }
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine(kMaximumRequestBytes);
            const QJsonObject request = QJsonDocument::fromJson(line).object();
            if (request.value(QStringLiteral("request")).toString() != QStringLiteral("open")) {
                socket->abort();
                return;
            }
            QStringList arguments;
            for (const QJsonValue& value : request.value(QStringLiteral("arguments")).toArray())
                arguments.append(value.toString());
            socket->write(kAcknowledgement);
            socket->flush();
            socket->disconnectFromServer();
            Q_EMIT requestReceived(arguments);
        });
    }
}

} // namespace quorvel
