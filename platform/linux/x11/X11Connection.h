#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <vector>
#include <xcb/xcb.h>

namespace tavimor::real
{

// One connection to the X server, used from the thread that opened it only.
class X11Connection
{
public:
    // None when there is no X display (for instance a Wayland-only session).
    static std::unique_ptr<X11Connection> open(const char *display = nullptr);
    ~X11Connection();
    X11Connection(const X11Connection &) = delete;
    X11Connection &operator=(const X11Connection &) = delete;

    xcb_connection_t *connection() const { return conn_; }
    xcb_window_t root() const { return root_; }
    xcb_atom_t atom(const char *name);

    // Property readers; none when the property is missing or of another format.
    std::optional<std::vector<quint32>> cardinals(xcb_window_t w, xcb_atom_t property, xcb_atom_t type);
    std::optional<QByteArray> bytes(xcb_window_t w, xcb_atom_t property, xcb_atom_t type);
    std::optional<quint32> cardinal(xcb_window_t w, xcb_atom_t property, xcb_atom_t type);

    // The window of a window manager that follows the EWMH, when one is alive.
    std::optional<xcb_window_t> windowManager();

private:
    X11Connection(xcb_connection_t *conn, xcb_window_t root) : conn_(conn), root_(root) {}
    xcb_connection_t *conn_;
    xcb_window_t root_;
    QHash<QByteArray, xcb_atom_t> atoms_;
};

} // namespace tavimor::real
