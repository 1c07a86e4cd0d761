// Whether floating panels may be see-through: only where a compositing
// manager runs on the X display.
#include "platform/window_translucency.h"
#include "support/virtual_display.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

using quorvel::WindowTranslucency;
using quorvel::testing::VirtualDisplay;

// Stands in for a compositing manager: owns "_NET_WM_CM_S0" on `display`
// while it lives, as such managers announce themselves.
class CompositorStandIn {
public:
    explicit CompositorStandIn(const QString& display)
    {
        const QByteArray name = display.toLocal8Bit();
        connection_ = xcb_connect(name.constData(), nullptr);
        if (xcb_connection_has_error(connection_))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const xcb_window_t window = xcb_generate_id(connection_);
        xcb_create_window(connection_, 0, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        const char selection[] = "_NET_WM_CM_S0";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof selection - 1, selection), nullptr);
        if (!atom)
            return;
        xcb_set_selection_owner(connection_, window, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        // A round trip: the server has handled the request when it answers.
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, XCB_ATOM_PRIMARY), nullptr);
        std::free(owner);
        owning_ = true;
    }
    ~CompositorStandIn() { xcb_disconnect(connection_); }

    bool owning() const { return owning_; }

private:
    xcb_connection_t* connection_ = nullptr;
    bool owning_ = false;
};

// A client held for the test's life: it shows the server answers, so "no
// compositor" is never the answer of an unreachable server, and keeps the
// server from resetting (and dropping its selections) each time the last
// other client leaves.
class HeldClient {
public:
    explicit HeldClient(const QString& display)
        : connection_(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {
    }
    ~HeldClient() { xcb_disconnect(connection_); }
    bool connected() const { return !xcb_connection_has_error(connection_); }

private:
    xcb_connection_t* connection_;
};

TEST(WindowTranslucency, OnlyADisplayWithACompositingManagerShowsSeeThroughWindows)
{
    VirtualDisplay display;
    if (display.name().isEmpty())
        GTEST_SKIP() << "Xvfb is not available";
    const HeldClient held(display.name());
    ASSERT_TRUE(held.connected());
    EXPECT_FALSE(WindowTranslucency::compositorRunsOn(display.name())) << "a bare X server composites nothing";
    {
        CompositorStandIn compositor(display.name());
        ASSERT_TRUE(compositor.owning());
        EXPECT_TRUE(WindowTranslucency::compositorRunsOn(display.name()));
    }
    EXPECT_FALSE(WindowTranslucency::compositorRunsOn(display.name())) << "the selection goes with its owner";
    EXPECT_FALSE(WindowTranslucency::compositorRunsOn(QStringLiteral(":4711"))) << "an unreachable display";
}

TEST(WindowTranslucency, OffscreenWindowsNeedNoCompositor)
{
    EXPECT_TRUE(WindowTranslucency::available());
}

} // namespace
