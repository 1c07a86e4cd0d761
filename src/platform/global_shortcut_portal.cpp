/*
 * Registers the capture shortcut through the desktop portal on the session bus, as a chain of
 * asynchronous requests. grab() checks that the portal answers, createSession() asks for a
 * session, onSessionCreated() stores it and calls bindShortcut(), and onBound() ends the chain by
 * emitting `settled`. `pending_` and `grabbed_` are the shared state, at most one of them true:
 * the answering slots read `pending_` to learn whether release() came in between. Presses arrive
 * as a D-Bus signal and are passed on only while `grabbed_` holds.
 */
#include "platform/global_shortcut.h"

#include "platform/logging.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QUuid>
#include <QVariantMap>

namespace quorvel {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kShortcutID = QStringLiteral("capture");

// One entry of the portal's shortcut list, D-Bus signature (sa{sv}).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// qDBusRegisterMetaType() needs this operator and the one below. Both must keep the same order, id
// and then properties, or the entry no longer has the signature above.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace
} // namespace quorvel

// Has to stand at global scope, which is why both namespaces are closed before it and opened again
// after it.
Q_DECLARE_METATYPE(quorvel::PortalShortcut)

namespace quorvel {
namespace {

// The Id128 form of a UUID is hex digits only, without braces or dashes, so the token is legal as
// the last element of a D-Bus object path.
QString token()
{
    return QStringLiteral("quorvel_") + QUuid::createUuid().toString(QUuid::Id128);
}

// The desktop portal's global shortcuts: a session is created, the capture
// shortcut bound to it (the desktop may ask the user and may pick another
// key), and the portal's Activated signal for that session is the press.
class PortalGlobalShortcut final : public GlobalShortcut {
public:
    explicit PortalGlobalShortcut(QObject* parent)
        : GlobalShortcut(parent), bus_(QDBusConnection::sessionBus())
    {
        // The entry and its list must both be registered before bindShortcut() puts them in a
        // message: QtDBus cannot marshal a custom type it has not been told about.
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
    }

    ~PortalGlobalShortcut() override { release(); }

    // The portal answers later (the desktop may ask the user first): the
    // grab is Pending until the shortcut is bound or refused.
    Outcome grab() override
    {
        if (grabbed_)
            return Outcome::Registered;
        if (pending_)
            return Outcome::Pending;
        // Checked before any state changes, so after Unsupported a later grab() starts afresh.
        if (!available())
            return Outcome::Unsupported;
        pending_ = true;
        createSession();
        return Outcome::Pending;
    }

    void release() override
    {
        if (!grabbed_ && !pending_)
            return;
        grabbed_ = false;
        pending_ = false;
        // A grab released before onSessionCreated() ran has no session to close here; that slot
        // then finds `pending_` false and closes the late session itself.
        if (!session_.isEmpty()) {
            bus_.disconnect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                            SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
            bus_.asyncCall(QDBusMessage::createMethodCall(kService, session_, QStringLiteral("org.freedesktop.portal.Session"),
                                                          QStringLiteral("Close")));
            session_.clear();
        }
    }

    bool isGrabbed() const override { return grabbed_; }
    bool isPending() const override { return pending_; }

private:
    Q_OBJECT

    bool available() const
    {
        // The property read below blocks the caller for up to 2000 ms, so a missing bus or service
        // is ruled out first. A portal without this interface replies with an error, which counts
        // as not available.
        if (!bus_.isConnected() || !bus_.interface() || !bus_.interface()->isServiceRegistered(kService))
            return false;
        QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << kInterface << QStringLiteral("version");
        const QDBusMessage reply = bus_.call(get, QDBus::Block, 2000);
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    // The object path on which the portal answers a request with `handle`.
    QString requestPath(const QString& handle) const
    {
        // The path is built from the connection's unique name: :1.42 loses its colon and its dot
        // becomes an underscore, so the handle `h` gives a path ending in /request/1_42/h.
        QString sender = bus_.baseService().mid(1);
        sender.replace(u'.', u'_');
        return kPath + QStringLiteral("/request/") + sender + u'/' + handle;
    }

    void createSession()
    {
        const QString handle = token();
        pendingRequest_ = requestPath(handle);
        // Subscribed before the call is sent: the answer is a signal, and one emitted before the
        // subscription would be lost.
        bus_.connect(kService, pendingRequest_, kRequestInterface, QStringLiteral("Response"), this,
                     SLOT(onSessionCreated(uint, QVariantMap)));
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CreateSession"));
        call << QVariantMap{{QStringLiteral("handle_token"), handle}, {QStringLiteral("session_handle_token"), token()}};
        bus_.asyncCall(call);
    }

    void bindShortcut()
    {
        const QString handle = token();
        pendingRequest_ = requestPath(handle);
        bus_.connect(kService, pendingRequest_, kRequestInterface, QStringLiteral("Response"), this,
                     SLOT(onBound(uint, QVariantMap)));
        const QList<PortalShortcut> shortcuts{
            {kShortcutID,
             {{QStringLiteral("description"), QStringLiteral("Open the Waiting Room capture panel")},
              {QStringLiteral("preferred_trigger"), QStringLiteral("CTRL+ALT+space")}}}};
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("BindShortcuts"));
        // The session path is wrapped so that it travels as a D-Bus object path and not as a plain
        // string.
        call << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(shortcuts) << QString()
             << QVariantMap{{QStringLiteral("handle_token"), handle}};
        bus_.asyncCall(call);
    }

    void refused()
    {
        // The state is reset before the signal, so a slot on `settled` finds no grab pending and
        // may call grab() again.
        release();
        Q_EMIT settled(Outcome::Unsupported);
    }

private Q_SLOTS:
    void onSessionCreated(uint response, const QVariantMap& results)
    {
        // Comes first because `pendingRequest_` still names this request; bindShortcut()
        // overwrites it.
        bus_.disconnect(kService, pendingRequest_, kRequestInterface, QStringLiteral("Response"), this,
                        SLOT(onSessionCreated(uint, QVariantMap)));
        const QString session = results.value(QStringLiteral("session_handle")).toString();
        if (!pending_) {
            // Released while the portal was answering: its session goes too.
            if (response == 0 && !session.isEmpty())
                bus_.asyncCall(QDBusMessage::createMethodCall(kService, session, QStringLiteral("org.freedesktop.portal.Session"),
                                                              QStringLiteral("Close")));
            return;
        }
        session_ = session;
        if (response != 0 || session_.isEmpty()) {
            qCInfo(lcWorkspace) << "global shortcut: the portal refused a session" << response;
            refused();
            return;
        }
        // Listening starts before the binding is asked for; onActivated() drops whatever arrives
        // before onBound() sets `grabbed_`.
        bus_.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                     SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        bindShortcut();
    }

    void onBound(uint response, const QVariantMap&)
    {
        bus_.disconnect(kService, pendingRequest_, kRequestInterface, QStringLiteral("Response"), this,
                        SLOT(onBound(uint, QVariantMap)));
        // A release() during the binding has already closed the session, so nothing is left to
        // undo.
        if (!pending_)
            return;
        if (response != 0) {
            qCInfo(lcWorkspace) << "global shortcut: the portal did not bind the shortcut" << response;
            refused();
            return;
        }
        pending_ = false;
        grabbed_ = true;
        Q_EMIT settled(Outcome::Registered);
    }

    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&)
    {
        // The subscription covers the portal's shared path, so both the session and the id have to
        // match. The queued call keeps receivers from running inside the D-Bus delivery.
        if (grabbed_ && session.path() == session_ && id == kShortcutID)
            QMetaObject::invokeMethod(this, &GlobalShortcut::activated, Qt::QueuedConnection);
    }

private:
    QDBusConnection bus_;
    // Empty while no session is open; set by onSessionCreated() and cleared by release().
    QString session_;
    // Path of the latest request. release() leaves it in place so that the slot receiving the
    // answer can still unsubscribe.
    QString pendingRequest_;
    bool grabbed_ = false;
    bool pending_ = false;
};

} // namespace

std::unique_ptr<GlobalShortcut> GlobalShortcut::portal(QObject* parent)
{
    return std::make_unique<PortalGlobalShortcut>(parent);
}

} // namespace quorvel

#include "global_shortcut_portal.moc"
