#include "platform/window_translucency.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace quorvel {

bool WindowTranslucency::compositorRunsOn(const QString& display)
{
    const QByteArray name = display.toLocal8Bit();
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(display.isEmpty() ? nullptr : name.constData(), &screen);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    // A compositing manager owns the selection "_NET_WM_CM_S<screen>".
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(screen);
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(selection.size()), selection.constData()), nullptr);
    bool owned = false;
    if (atom) {
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
        owned = owner && owner->owner != XCB_NONE;
        std::free(owner);
        std::free(atom);
    }
    xcb_disconnect(connection);
    return owned;
}

bool WindowTranslucency::available()
{
    // Only X11 lets windows be translucent without a compositor's help
    // failing silently; Wayland always composites, offscreen has no screen.
    static const bool available = QGuiApplication::platformName() != QStringLiteral("xcb") || compositorRunsOn(QString());
    return available;
}

} // namespace quorvel
