/*
 * Holds Ctrl+Alt+Space as a system-wide key and emits activated when it is pressed. forSession()
 * picks an implementation from the Qt platform name. The X11 one looks up the keycode of the space
 * key when it is built, and grab() and release() then take and give back the key. A socket
 * notifier leads presses to drainEvents(), which passes them on only while the key is held.
 */
#include "platform/global_shortcut.h"

#include "platform/logging.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <optional>

namespace quorvel {

namespace {

constexpr xcb_keysym_t kSpaceKeysym = 0x20;
constexpr uint16_t kCaptureModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1; // Ctrl+Alt
// Caps Lock and Num Lock change the modifier state of a press; the grab is
// repeated under each of their combinations so it works whatever they are.
constexpr std::array<uint16_t, 4> kLockVariants = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                    XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// The X error code for a key combination that another client has already grabbed.
constexpr uint8_t kBadAccess = 10;

// Used where no grab is possible, so callers still get an object: grab() answers Unsupported and
// release() has nothing to undo.
class NoGlobalShortcut final : public GlobalShortcut {
public:
    explicit NoGlobalShortcut(QObject* parent) : GlobalShortcut(parent) {}
    Outcome grab() override { return Outcome::Unsupported; }
    void release() override {}
    bool isGrabbed() const override { return false; }
};

// A key grab on the root window through a connection of its own: presses of
// a grabbed key go to the client that grabbed it, whatever window has focus.
class X11GlobalShortcut final : public GlobalShortcut {
public:
    // A step that fails returns early and leaves root_ or keycode_ unset. Nothing is thrown;
    // usable() then turns false and grab() answers Unsupported.
    X11GlobalShortcut(const QString& display, QObject* parent) : GlobalShortcut(parent)
    {
        int screenNumber = 0;
        const QByteArray name = display.toLocal8Bit();
        // A null name makes xcb read DISPLAY. The result is not null even when connecting fails,
        // so the error state is what has to be asked, and the connection still needs its
        // disconnect.
        connection_ = xcb_connect(display.isEmpty() ? nullptr : name.constData(), &screenNumber);
        if (xcb_connection_has_error(connection_)) {
            qCInfo(lcWorkspace) << "global shortcut: no X display" << display;
            return;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        // Display ":0.1" gives screenNumber 1, so one step reaches the second screen.
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        if (screens.rem == 0)
            return;
        root_ = screens.data->root;
        keycode_ = spaceKeycode();
        notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { drainEvents(); });
    }

    ~X11GlobalShortcut() override
    {
        release();
        if (connection_)
            xcb_disconnect(connection_);
    }

    Outcome grab() override
    {
        if (grabbed_)
            return Outcome::Registered;
        if (!usable())
            return Outcome::Unsupported;
        bool inUse = false;
        bool failed = false;
        // The loop goes on after a refusal to learn whether any variant is in use. One failure
        // then undoes the others, so the key is held under all four lock states or none.
        for (uint16_t variant : kLockVariants) {
            xcb_void_cookie_t cookie = xcb_grab_key_checked(connection_, 1, root_, kCaptureModifiers | variant,
                                                            *keycode_, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            // Waits for the server's answer to this request, so a refusal arrives here and not as
            // an event. The error is ours to free.
            if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
                inUse = inUse || error->error_code == kBadAccess;
                failed = true;
                std::free(error);
            }
        }
        if (failed) {
            ungrabAll();
            return inUse ? Outcome::InUse : Outcome::Unsupported;
        }
        grabbed_ = true;
        // Waiting for the answers above may have moved events from the socket into xcb's own
        // queue, where the notifier would not notice them.
        drainEvents();
        return Outcome::Registered;
    }

    void release() override
    {
        if (!grabbed_)
            return;
        ungrabAll();
        grabbed_ = false;
    }

    bool isGrabbed() const override { return grabbed_; }

private:
    bool usable() const { return connection_ && !xcb_connection_has_error(connection_) && root_ && keycode_; }

    std::optional<xcb_keycode_t> spaceKeycode() const
    {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        // Both ends count: keycodes 8 to 255 give 248, which fits the uint8_t of the request.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, uint8_t(count)), nullptr);
        if (!reply)
            return std::nullopt;
        std::optional<xcb_keycode_t> found;
        const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(reply);
        const int perCode = reply->keysyms_per_keycode;
        for (int code = 0; code < count && !found; ++code) {
            for (int column = 0; column < perCode; ++column) {
                // The table is flat, with perCode symbols for each key. With perCode 7 the key at
                // index 57 starts at entry 399, and with min_keycode 8 it is keycode 65.
                if (symbols[code * perCode + column] == kSpaceKeysym) {
                    found = xcb_keycode_t(setup->min_keycode + code);
                    break;
                }
            }
        }
        std::free(reply);
        return found;
    }

    // Also cleans up after a partly failed grab, since X ignores an ungrab of a combination this
    // client does not hold. The flush sends the requests now instead of leaving them in xcb's
    // buffer. Needs keycode_ to be set.
    void ungrabAll()
    {
        for (uint16_t variant : kLockVariants)
            xcb_ungrab_key(connection_, *keycode_, root_, kCaptureModifiers | variant);
        xcb_flush(connection_);
    }

    void drainEvents()
    {
        // Reads until the queue is empty, because one wake-up of the notifier can stand for
        // several events.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            // The top bit only marks events sent by another client, so it is masked off before
            // comparing.
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
                const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
                // Only the Ctrl and Alt bits are compared: a press with Num Lock on still counts.
                // Checking grabbed_ drops presses that were still queued when the key was
                // released.
                if (grabbed_ && press->detail == *keycode_
                    && (press->state & kCaptureModifiers) == kCaptureModifiers) {
                    // Queued, so receivers run from the event loop, after this loop has finished
                    // with the event and the connection.
                    QMetaObject::invokeMethod(this, &GlobalShortcut::activated, Qt::QueuedConnection);
                }
            }
            std::free(event);
        }
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    std::optional<xcb_keycode_t> keycode_;
    QSocketNotifier* notifier_ = nullptr;
    bool grabbed_ = false;
};

} // namespace

std::unique_ptr<GlobalShortcut> GlobalShortcut::forSession(QObject* parent)
{
    const QString platform = QGuiApplication::platformName();
    // Checked before DISPLAY, which is often set under Wayland too; a grab through XWayland would
    // miss keys typed into native Wayland windows.
    if (platform.startsWith(QLatin1String("wayland")))
        return portal(parent);
    if (platform == QLatin1String("xcb"))
        return x11({}, parent);
    // Offscreen and other platforms: an X display may still be there.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        return x11({}, parent);
    return unsupported(parent);
}

std::unique_ptr<GlobalShortcut> GlobalShortcut::x11(const QString& display, QObject* parent)
{
    return std::make_unique<X11GlobalShortcut>(display, parent);
}

std::unique_ptr<GlobalShortcut> GlobalShortcut::unsupported(QObject* parent)
{
    return std::make_unique<NoGlobalShortcut>(parent);
}

// An empty text means there is nothing to report, which covers Pending as well as Registered. For
// the other outcomes trayIcon decides which remaining way to the panel the text names.
QString GlobalShortcut::message(Outcome outcome, bool trayIcon)
{
    const QString fromTheMenu = QStringLiteral("You can still open the capture panel with Quick Capture in the File menu (Ctrl+Alt+I).");
    switch (outcome) {
    case Outcome::Registered:
    case Outcome::Pending:
        return {};
    case Outcome::InUse:
        return QStringLiteral("The capture shortcut is already in use. ")
            + (trayIcon ? QStringLiteral("You can still click or drop onto the Waiting Room menu bar icon.") : fromTheMenu);
    case Outcome::Unsupported:
        break;
    }
    return QStringLiteral("This desktop session offers no global shortcuts, so Ctrl+Alt+Space stays off. ")
        + (trayIcon ? QStringLiteral("You can still open the capture panel from the File menu or the Waiting Room icon.")
                    : fromTheMenu);
}

} // namespace quorvel
