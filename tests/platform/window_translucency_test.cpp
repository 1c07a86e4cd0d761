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
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const xcb_window_t window = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const char selection[] = "_NET_WM_CM_S0";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof selection - 1, selection), nullptr);
        xcb_set_selection_owner(connection_, window, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        xcb_aux_sync();
    }
    ~CompositorStandIn() { xcb_disconnect(connection_); }

private:
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_ = nullptr;
};

TEST(WindowTranslucency, OnlyADisplayWithACompositingManagerShowsSeeThroughWindows)
{
    VirtualDisplay display;
    if (display.name().isEmpty())
        GTEST_SKIP() << "Xvfb is not available";
    EXPECT_FALSE(WindowTranslucency::compositorRunsOn(display.name())) << "a bare X server composites nothing";
    {
        CompositorStandIn compositor(display.name());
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
