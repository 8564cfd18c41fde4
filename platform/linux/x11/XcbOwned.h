#pragma once

#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace tavimor::real
{

// What libxcb hands over (replies, events, errors) is the caller's, released with free().
struct XcbFree {
    void operator()(void *p) const noexcept { std::free(p); }
};
template <class T> using XcbOwned = std::unique_ptr<T, XcbFree>;

// Takes a reply, event or error over; a null one stays null.
template <class T> XcbOwned<T> xcbOwned(T *p)
{
    return XcbOwned<T>(p);
}

// Returns once the server has handled every request sent so far on the connection.
inline void xcbRoundTrip(xcb_connection_t *c)
{
    xcbOwned(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace tavimor::real
