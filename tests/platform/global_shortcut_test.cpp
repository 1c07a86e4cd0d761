// The X11 grab of Ctrl+Alt+Space against a real X server (Xvfb started by
// the test), with a second client holding the key and xdotool pressing it.
#include "platform/global_shortcut.h"
#include "support/test_support.h"
#include "support/virtual_display.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>

using namespace quorvel;
using quorvel::testing::VirtualDisplay;
using quorvel::testing::processEventsUntil;

namespace {

// Another program holding Ctrl+Alt+Space on the same display.
class OtherClient {
public:
    // Looks up the key code that produces a space in the server's keyboard mapping, then asks for
    // a grab of that key with Control and Mod1 on the root window. Whether it succeeded is known
    // when the constructor returns.
    explicit OtherClient(const QString& display)
    {
        const QByteArray name = display.toLocal8Bit();
        connection_ = xcb_connect(name.constData(), nullptr);
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        // A grab on the root window applies whichever window below it has the focus.
        const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
        // The number of key codes counts both ends, hence the + 1: codes 8 to 255 are 248. The
        // reply belongs to the caller and is freed below.
        xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
            connection_,
            xcb_get_keyboard_mapping(connection_, setup->min_keycode, uint8_t(setup->max_keycode - setup->min_keycode + 1)),
            nullptr);
        const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(map);
        const int count = xcb_get_keyboard_mapping_keysyms_length(map);
        for (int i = 0; i < count; ++i) {
            if (symbols[i] == 0x20) {
                // The mapping is a flat table with keysyms_per_keycode entries for each key code.
                // With 7 per code and a lowest code of 8, index 400 gives 8 + 400 / 7 = 65.
                const auto code = xcb_keycode_t(setup->min_keycode + i / map->keysyms_per_keycode);
                // The checked request waits for the server's verdict. A null error means the grab
                // was granted; a key already grabbed by another client gives an error instead.
                xcb_generic_error_t* error = xcb_request_check(
                    connection_, xcb_grab_key_checked(connection_, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1,
                                                      code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
                held_ = !error;
                std::free(error);
                break;
            }
        }
        std::free(map);
    }
    // Disconnecting is also what gives up the grab, since the server drops a client's grabs when
    // its connection closes.
    ~OtherClient() { xcb_disconnect(connection_); }
    bool holdsKey() const { return held_; }

private:
    xcb_connection_t* connection_ = nullptr;
    bool held_ = false;
};

// Sends one press of the shortcut to the given display. The ASSERT macros return from this helper
// alone, so a caller carries on after a failure here, though the test is marked as failed.
void pressCaptureShortcut(const QString& display)
{
    QProcess xdotool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Set for the child process only, so the press goes to the virtual display and not to the
    // desktop the tests run on.
    environment.insert(QStringLiteral("DISPLAY"), display);
    xdotool.setProcessEnvironment(environment);
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+space")});
    ASSERT_TRUE(xdotool.waitForFinished(10000));
    ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
}

} // namespace

TEST(X11GlobalShortcut, AKeyHeldByAnotherClientIsAlreadyInUse)
{
    VirtualDisplay display;
    if (display.name().isEmpty())
        GTEST_SKIP() << "Xvfb is not available";
    // Held by pointer so that the client can be disconnected in the middle of the test.
    auto other = std::make_unique<OtherClient>(display.name());
    ASSERT_TRUE(other->holdsKey());

    std::unique_ptr<GlobalShortcut> shortcut = GlobalShortcut::x11(display.name());
    EXPECT_EQ(shortcut->grab(), GlobalShortcut::Outcome::InUse);
    EXPECT_FALSE(shortcut->isGrabbed());
    EXPECT_EQ(GlobalShortcut::message(GlobalShortcut::Outcome::InUse),
              QStringLiteral("The capture shortcut is already in use. You can still click or drop onto the Waiting "
                             "Room menu bar icon."));

    // Once the other program lets go, the same shortcut can take the key.
    // The server frees its grab once it has handled the disconnection.
    other.reset();
    // The grab itself is retried in the condition, because an attempt made before the server has
    // handled the disconnection still finds the key in use.
    EXPECT_TRUE(processEventsUntil([&] { return shortcut->grab() == GlobalShortcut::Outcome::Registered; }));
    EXPECT_TRUE(shortcut->isGrabbed());
}

TEST(X11GlobalShortcut, APressAnywhereActivatesItUntilReleased)
{
    VirtualDisplay display;
    if (display.name().isEmpty())
        GTEST_SKIP() << "Xvfb is not available";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not available";

    std::unique_ptr<GlobalShortcut> shortcut = GlobalShortcut::x11(display.name());
    ASSERT_EQ(shortcut->grab(), GlobalShortcut::Outcome::Registered);
    // Grabbing again while held must not report InUse against the shortcut's own grab.
    EXPECT_EQ(shortcut->grab(), GlobalShortcut::Outcome::Registered) << "a second grab while held";
    // The spy is attached before the press, as it records only signals emitted from then on.
    QSignalSpy activated(shortcut.get(), &GlobalShortcut::activated);
    pressCaptureShortcut(display.name());
    EXPECT_TRUE(processEventsUntil([&] { return activated.count() == 1; }));

    // Released, the key belongs to whoever has the focus again: another
    // client can grab it and our presses stop.
    shortcut->release();
    EXPECT_FALSE(shortcut->isGrabbed());
    // This client's grab succeeds only if release() really freed the key on the server. It stays
    // alive through the next press, so that press goes to it.
    OtherClient other(display.name());
    EXPECT_TRUE(other.holdsKey());
    pressCaptureShortcut(display.name());
    QCoreApplication::processEvents();
    // Still the one activation from the first press.
    EXPECT_EQ(activated.count(), 1);
}

TEST(GlobalShortcutSession, WithoutADisplayOrPortalItIsUnsupportedWithAPlainMessage)
{
    // A display number that no server is expected to serve, so connecting fails. The factory must
    // still return an object whose grab() can be called.
    std::unique_ptr<GlobalShortcut> none = GlobalShortcut::x11(QStringLiteral(":9999"));
    EXPECT_EQ(none->grab(), GlobalShortcut::Outcome::Unsupported);
    EXPECT_FALSE(none->isGrabbed());
    EXPECT_EQ(GlobalShortcut::unsupported()->grab(), GlobalShortcut::Outcome::Unsupported);
    EXPECT_FALSE(GlobalShortcut::message(GlobalShortcut::Outcome::Unsupported).isEmpty());
    // Success has nothing to tell the user, so its message is empty.
    EXPECT_TRUE(GlobalShortcut::message(GlobalShortcut::Outcome::Registered).isEmpty());
}
