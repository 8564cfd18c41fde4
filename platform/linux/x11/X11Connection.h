#pragma once

#include "platform/linux/ThreadCheck.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <vector>
#include <xcb/xcb.h>

namespace tavimor::real
{

// One connection to the X server, used from one thread only: the first to use it, or after
// handOver() the next one (a connection set up on one thread and used on another). Debug and
// sanitizer builds stop at a use from another thread.
class X11Connection
{
public:
    // None when there is no X display (for instance a Wayland-only session).
    static std::unique_ptr<X11Connection> open(const char *display = nullptr);
    ~X11Connection();
    X11Connection(const X11Connection &) = delete;
    X11Connection &operator=(const X11Connection &) = delete;

    xcb_connection_t *connection() const
    {
        thread_.check("an X11 connection");
        return conn_;
    }
    // Set up: the next thread to use the connection owns it.
    void handOver() { thread_.release(); }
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
    mutable ThreadAffinity thread_;
};

} // namespace tavimor::real
