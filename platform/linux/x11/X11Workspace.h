#pragma once

#include "platform/Workspace.h"
#include "platform/linux/x11/DesktopEntries.h"
#include "platform/linux/x11/X11Connection.h"

namespace tavimor::real
{

// The desktop's windows from the window manager's client list (EWMH), one entry per ordinary
// top-level window, in the list's order: a browser showing a web-app window and an ordinary
// window is listed twice, with the same process. Used from the thread that made it only.
class X11Workspace : public platform::Workspace
{
public:
    explicit X11Workspace(X11Connection &x);

    std::vector<platform::RunningApp> runningApplications() override;
    std::optional<platform::RunningApp> frontmostApplication() override;
    bool activate(const platform::RunningApp &app) override;

    // A top-level client window, if it is one we list.
    std::optional<platform::RunningApp> describe(xcb_window_t window);
    // The process that owns a window.
    std::optional<qint32> pidOf(xcb_window_t window);
    // The client window a window belongs to (itself, or the client inside a frame).
    std::optional<xcb_window_t> topLevelOf(xcb_window_t window);

private:
    std::vector<xcb_window_t> clientWindows();
    // The window's area on screen, in root coordinates; empty when it cannot be read.
    QRect geometryOf(xcb_window_t window);

    X11Connection &x_;
    DesktopEntries desktop_;
    qint32 ownPid_;
};

} // namespace tavimor::real
