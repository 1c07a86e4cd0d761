#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace quorvel {

// The process's one channel for its own named announcements that several
// windows listen to ("quorvel.aiWrote", "quorvel.showBoard", ...), each with
// a map of values. Lives on the main thread; post() from there.
class NotificationHub : public QObject {
    Q_OBJECT

public:
    static NotificationHub& instance();

    void post(const QString& name, const QVariantMap& userInfo = {});

Q_SIGNALS:
    void posted(const QString& name, const QVariantMap& userInfo);

private:
    NotificationHub() = default;
};

} // namespace quorvel
