#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace tavimor::platform
{

enum class ActivationPolicy { regular = 0, accessory = 1, prohibited = 2 };

// One window of a running application, as the desktop lists it. On Linux a process often shows
// several windows (a browser's web-app window and its ordinary windows share one process), so
// the workspace lists windows, not processes.
struct RunningApp {
    // The application's identifier: its desktop entry's id, else its window class.
    std::optional<QString> bundleIdentifier;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    // The application's name: its desktop entry's Name, else its window class.
    std::optional<QString> localizedName;
    // The process showing the window; the accessibility service knows applications by it.
    qint32 processIdentifier = 0;
    // The window itself (an X11 window id), 0 when the desktop names none: then every window of
    // the process counts as the application's.
    quint64 window = 0;
    QString windowInstance; // WM_CLASS instance ("chromium", "crx_<app id>", "Navigator")
    QString windowClass;    // WM_CLASS class ("Chromium", "ChatGPT", "firefox-esr")
    QString title;
    QRect geometry; // the window's area on screen, global coordinates; empty when unknown
    // The desktop entry (.desktop file id) the window belongs to, when one names it.
    std::optional<QString> desktopEntry;
    // Set by the target lookup, never by the workspace, for a chat found in a browser tab: only a
    // document on one of these sites (host names, subdomains included) is the chat.
    QStringList documentSites;
};

class Workspace
{
public:
    virtual ~Workspace() = default;
    // Every window of the running applications, in the system's order (the window manager's
    // client list: the order windows were mapped in).
    virtual std::vector<RunningApp> runningApplications() = 0;
    // The window that has the keyboard focus.
    virtual std::optional<RunningApp> frontmostApplication() = 0;
    // Brings the application's window to the front, ignoring other applications.
    virtual bool activate(const RunningApp &app) = 0;
};

} // namespace tavimor::platform
