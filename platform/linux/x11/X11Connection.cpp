/*
 * Opens a connection to the X server and turns its replies into plain values. atom(), bytes() and
 * cardinals() each send a request and block until its reply comes, after checking that they run on
 * the thread that owns the connection. windowManager() builds on cardinal(), which takes the first
 * value from cardinals(), and on atom(), which keeps the atoms it has found for the life of the
 * connection.
 */
#include "platform/linux/x11/X11Connection.h"

#include "platform/linux/x11/XcbOwned.h"

namespace tavimor::real
{

std::unique_ptr<X11Connection> X11Connection::open(const char *display)
{
    int screenNumber = 0;
    xcb_connection_t *conn = xcb_connect(display, &screenNumber);
    if (!conn || xcb_connection_has_error(conn)) {
        // A failed connection still comes back as an object that has to be released.
        if (conn)
            xcb_disconnect(conn);
        return nullptr;
    }
    // Walks to the screen that the display string names: for ":0.1" that is one step, to the
    // second screen.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(conn);
        return nullptr;
    }
    return std::unique_ptr<X11Connection>(new X11Connection(conn, it.data->root));
}

X11Connection::~X11Connection()
{
    xcb_disconnect(conn_);
}

xcb_atom_t X11Connection::atom(const char *name)
{
    thread_.check("an X11 connection");
    const QByteArray key(name);
    auto it = atoms_.constFind(key);
    if (it != atoms_.cend())
        return *it;
    auto r = xcbOwned(
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, uint16_t(key.size()), name), nullptr));
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    // A failed lookup is not kept, so the next call asks the server again.
    if (a != XCB_ATOM_NONE)
        atoms_.insert(key, a);
    return a;
}

std::optional<QByteArray> X11Connection::bytes(xcb_window_t w, xcb_atom_t property, xcb_atom_t type)
{
    thread_.check("an X11 connection");
    // Reads at most 65536 units of 4 bytes, which is 256 KiB, and leaves the property in place.
    auto r = xcbOwned(
        xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, property, type, 0, 1 << 16), nullptr));
    if (!r || r->type == XCB_ATOM_NONE || r->format != 8)
        return std::nullopt;
    return QByteArray(static_cast<const char *>(xcb_get_property_value(r.get())),
                      xcb_get_property_value_length(r.get()));
}

std::optional<std::vector<quint32>> X11Connection::cardinals(xcb_window_t w, xcb_atom_t property,
                                                             xcb_atom_t type)
{
    thread_.check("an X11 connection");
    auto r = xcbOwned(
        xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, property, type, 0, 1 << 16), nullptr));
    if (!r || r->type == XCB_ATOM_NONE || r->format != 32)
        return std::nullopt;
    const auto *data = static_cast<const quint32 *>(xcb_get_property_value(r.get()));
    const int n = xcb_get_property_value_length(r.get()) / 4;
    return std::vector<quint32>(data, data + n);
}

std::optional<quint32> X11Connection::cardinal(xcb_window_t w, xcb_atom_t property, xcb_atom_t type)
{
    auto v = cardinals(w, property, type);
    // A property of another type than the one asked for comes back without data, so the list can
    // be empty here.
    if (!v || v->empty())
        return std::nullopt;
    return v->front();
}

std::optional<xcb_window_t> X11Connection::windowManager()
{
    // A conforming manager sets this on the root and on its own window; a stale value
    // left by a manager that exited points to a window that no longer answers.
    const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
    auto onRoot = cardinal(root_, check, XCB_ATOM_WINDOW);
    if (!onRoot)
        return std::nullopt;
    auto onSelf = cardinal(*onRoot, check, XCB_ATOM_WINDOW);
    if (!onSelf || *onSelf != *onRoot)
        return std::nullopt;
    return *onRoot;
}

} // namespace tavimor::real
