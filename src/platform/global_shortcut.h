#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace quorvel {

// The system-wide capture shortcut, Ctrl+Alt+Space, pressed in any
// application. X11 sessions grab the key on the root window; Wayland
// sessions ask the desktop portal's global shortcuts service; other
// sessions have none. `activated` is emitted on the main thread, in a later
// turn of the event loop than the press.
class GlobalShortcut : public QObject {
    Q_OBJECT

public:
    // Pending: the session answers later, through `settled`.
    enum class Outcome { Registered, InUse, Unsupported, Pending };

    // The shortcut of this desktop session (never null: sessions without one
    // get a shortcut whose grab answers Unsupported).
    static std::unique_ptr<GlobalShortcut> forSession(QObject* parent = nullptr);
    // An X11 grab on the display named `display` (empty: $DISPLAY) through
    // its own connection, so it works whatever Qt's platform plugin is.
    static std::unique_ptr<GlobalShortcut> x11(const QString& display = {}, QObject* parent = nullptr);
    // The desktop portal's service on the session bus; Unsupported when the
    // bus has no portal offering global shortcuts.
    static std::unique_ptr<GlobalShortcut> portal(QObject* parent = nullptr);
    // None at all.
    static std::unique_ptr<GlobalShortcut> unsupported(QObject* parent = nullptr);

    ~GlobalShortcut() override = default;

    // Takes the key. A second grab while held answers Registered, and while
    // an earlier grab waits for its answer, Pending. A release cancels a
    // grab that waits: its answer, when it comes, is not announced.
    virtual Outcome grab() = 0;
    virtual void release() = 0;
    // True only once the session confirmed the grab.
    virtual bool isGrabbed() const = 0;
    virtual bool isPending() const { return false; }

    // The user-facing sentence for a grab that did not register; it names
    // the Waiting Room icon only where there is one.
    static QString message(Outcome outcome, bool trayIcon = true);

Q_SIGNALS:
    void activated();
    // The answer to a grab that was Pending: Registered, or why not.
    void settled(quorvel::GlobalShortcut::Outcome outcome);

protected:
    explicit GlobalShortcut(QObject* parent) : QObject(parent) {}
};

} // namespace quorvel
