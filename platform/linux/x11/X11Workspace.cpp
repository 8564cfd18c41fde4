/*
 * Lists the application windows on an X screen, describes them as RunningApp values, finds the
 * frontmost one and activates one on request. clientWindows() supplies the candidates; describe()
 * drops those that are not ordinary application windows and joins window properties with desktop
 * entries for the rest. Under a window manager the answers come from the properties it keeps on
 * the root window, otherwise from the window tree and the input focus. The queries wait for their
 * replies one after another, so a window can vanish between two of them, and a missing reply is
 * treated as an ordinary outcome.
 */
#include "platform/linux/x11/X11Workspace.h"

#include "platform/linux/x11/XcbOwned.h"

#include <QCoreApplication>
#include <algorithm>
#include <xcb/res.h>

namespace tavimor::real
{

X11Workspace::X11Workspace(X11Connection &x) : x_(x), ownPid_(qint32(QCoreApplication::applicationPid())) {}

std::vector<xcb_window_t> X11Workspace::clientWindows()
{
    if (auto list = x_.cardinals(x_.root(), x_.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW))
        return *list;
    // No window manager keeps a list: take the mapped top-level windows in stacking order.
    std::vector<xcb_window_t> result;
    auto tree =
        xcbOwned(xcb_query_tree_reply(x_.connection(), xcb_query_tree(x_.connection(), x_.root()), nullptr));
    if (!tree)
        return result;
    const xcb_window_t *kids = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < n; ++i) {
        auto attrs = xcbOwned(xcb_get_window_attributes_reply(
            x_.connection(), xcb_get_window_attributes(x_.connection(), kids[i]), nullptr));
        // No attributes means the window went away after the tree was read. Override-redirect
        // windows, such as menus and tooltips, bypass window management and are not applications.
        if (attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE && !attrs->override_redirect)
            result.push_back(kids[i]);
    }
    return result;
}

std::optional<qint32> X11Workspace::pidOf(xcb_window_t window)
{
    // A property holding 0 names no process and falls through to the server's own record.
    if (auto pid = x_.cardinal(window, x_.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL); pid && *pid > 0)
        return qint32(*pid);
    // The server knows the client's process when the window does not say.
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto r = xcbOwned(xcb_res_query_client_ids_reply(
        x_.connection(), xcb_res_query_client_ids(x_.connection(), 1, &spec), nullptr));
    if (!r)
        return std::nullopt;
    for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem;
         xcb_res_client_id_value_next(&it)) {
        // The length counts 32-bit values, so at least one must be there before the first is read
        // as the process ID.
        if (it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID &&
            xcb_res_client_id_value_value_length(it.data) >= 1)
            return qint32(*xcb_res_client_id_value_value(it.data));
    }
    return std::nullopt;
}

std::optional<platform::RunningApp> X11Workspace::describe(xcb_window_t window)
{
    if (auto types = x_.cardinals(window, x_.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM)) {
        // A window may list several types, and one ordinary type is enough: utility plus dialog
        // passes. A window with no type, or an empty list, counts as ordinary too.
        const bool ordinary = std::any_of(types->begin(), types->end(), [&](quint32 t) {
            return t == x_.atom("_NET_WM_WINDOW_TYPE_NORMAL") || t == x_.atom("_NET_WM_WINDOW_TYPE_DIALOG");
        });
        if (!types->empty() && !ordinary)
            return std::nullopt;
    }
    if (auto state = x_.cardinals(window, x_.atom("_NET_WM_STATE"), XCB_ATOM_ATOM)) {
        if (std::find(state->begin(), state->end(), x_.atom("_NET_WM_STATE_SKIP_TASKBAR")) != state->end())
            return std::nullopt;
    }
    // A window whose process is unknown cannot be described, and this program's own windows are
    // left out, so callers get nothing for either.
    const auto pid = pidOf(window);
    if (!pid || *pid == ownPid_)
        return std::nullopt;

    platform::RunningApp app;
    app.processIdentifier = *pid;
    app.window = window;
    app.activationPolicy = platform::ActivationPolicy::regular;

    // WM_CLASS holds "instance\0class\0".
    if (auto cls = x_.bytes(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
        // "xterm\0XTerm\0" splits into "xterm", "XTerm" and an empty third part, hence at least
        // two and not exactly two. With fewer, both fields stay empty.
        const QList<QByteArray> parts = cls->split('\0');
        if (parts.size() >= 2) {
            app.windowInstance = QString::fromLocal8Bit(parts[0]);
            app.windowClass = QString::fromLocal8Bit(parts[1]);
        }
    }
    // The UTF-8 title is preferred; the older property of type STRING is Latin-1 and is decoded as
    // such.
    if (auto name = x_.bytes(window, x_.atom("_NET_WM_NAME"), x_.atom("UTF8_STRING")))
        app.title = QString::fromUtf8(*name);
    else if (auto legacy = x_.bytes(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING))
        app.title = QString::fromLatin1(*legacy);
    app.geometry = geometryOf(window);

    std::optional<DesktopEntries::Entry> entry;
    for (const char *prop : {"_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE"}) {
        if (auto id = x_.bytes(window, x_.atom(prop), x_.atom("UTF8_STRING")); id && !id->isEmpty()) {
            const QString s = QString::fromUtf8(*id);
            entry = desktop_.forId(s);
            // An ID without a desktop entry is still kept, with an empty name. Since entry is then
            // set, the lookups by class below are skipped.
            if (!entry)
                entry = DesktopEntries::Entry{s, QString()};
            break;
        }
    }
    // A desktop entry's StartupWMClass names the class or, as for a browser's web apps
    // ("crx_<app id>"), the instance.
    if (!entry && !app.windowClass.isEmpty())
        entry = desktop_.forWindowClass(app.windowClass);
    if (!entry && !app.windowInstance.isEmpty())
        entry = desktop_.forWindowClass(app.windowInstance);

    // ID and name are chosen separately: an entry made from a bare ID supplies the identifier,
    // while the shown name falls back to the window class.
    if (entry && !entry->id.isEmpty()) {
        app.desktopEntry = entry->id;
        app.bundleIdentifier = entry->id;
    } else if (!app.windowClass.isEmpty()) {
        app.bundleIdentifier = app.windowClass;
    }
    if (entry && !entry->name.isEmpty())
        app.localizedName = entry->name;
    else if (!app.windowClass.isEmpty())
        app.localizedName = app.windowClass;
    return app;
}

QRect X11Workspace::geometryOf(xcb_window_t window)
{
    auto *c = x_.connection();
    // Both requests go out before either reply is awaited, which costs one round trip instead of
    // two.
    const auto geometry = xcb_get_geometry(c, window);
    // The geometry's own position is relative to the parent, which may be a manager's frame, so
    // the window's origin is translated to the root. A window at (4, 24) in a borderless frame at
    // (100, 200) gives (104, 224).
    const auto translated = xcb_translate_coordinates(c, window, x_.root(), 0, 0);
    auto g = xcbOwned(xcb_get_geometry_reply(c, geometry, nullptr));
    auto t = xcbOwned(xcb_translate_coordinates_reply(c, translated, nullptr));
    // Tested only after both replies are fetched, so neither is left waiting in the connection. A
    // failure gives a null rectangle.
    if (!g || !t)
        return {};
    return QRect(t->dst_x, t->dst_y, g->width, g->height);
}

// One entry per window, not per process: a program with two ordinary windows appears twice, in the
// order of clientWindows().
std::vector<platform::RunningApp> X11Workspace::runningApplications()
{
    std::vector<platform::RunningApp> apps;
    for (xcb_window_t w : clientWindows()) {
        if (auto app = describe(w))
            apps.push_back(std::move(*app));
    }
    return apps;
}

std::optional<xcb_window_t> X11Workspace::topLevelOf(xcb_window_t window)
{
    // Climb to the child of the root, then look for the client window at or below it.
    xcb_window_t w = window;
    // Each step is a round trip during which the tree may change, so the climb is limited to 64
    // levels.
    for (int guard = 0; guard < 64 && w != XCB_WINDOW_NONE; ++guard) {
        auto tree =
            xcbOwned(xcb_query_tree_reply(x_.connection(), xcb_query_tree(x_.connection(), w), nullptr));
        if (!tree)
            return std::nullopt;
        // Stops at a child of the root, or at once when the window given is the root itself.
        if (tree->parent == x_.root() || tree->root == w)
            break;
        w = tree->parent;
    }
    const auto clients = clientWindows();
    if (std::find(clients.begin(), clients.end(), w) != clients.end())
        return w;
    // A reparenting manager's frame: the client is one of its descendants.
    for (xcb_window_t c : clients) {
        xcb_window_t p = c;
        for (int guard = 0; guard < 64; ++guard) {
            auto tree =
                xcbOwned(xcb_query_tree_reply(x_.connection(), xcb_query_tree(x_.connection(), p), nullptr));
            if (!tree || tree->parent == x_.root() || tree->parent == XCB_WINDOW_NONE)
                break;
            p = tree->parent;
        }
        if (p == w)
            return c;
    }
    return std::nullopt;
}

std::optional<platform::RunningApp> X11Workspace::frontmostApplication()
{
    if (x_.windowManager()) {
        // The manager's word is final here: with no active window the result is none, and the
        // input focus is not consulted.
        auto active = x_.cardinal(x_.root(), x_.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
        if (!active || *active == XCB_WINDOW_NONE)
            return std::nullopt;
        return describe(*active);
    }
    auto focus =
        xcbOwned(xcb_get_input_focus_reply(x_.connection(), xcb_get_input_focus(x_.connection()), nullptr));
    if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == x_.root())
        return std::nullopt;
    auto top = topLevelOf(focus->focus);
    // Still none when describe() rejects the window, for example one of our own.
    return top ? describe(*top) : std::nullopt;
}

bool X11Workspace::activate(const platform::RunningApp &app)
{
    // An entry without a window gives nothing to raise.
    if (app.window == 0)
        return false;
    auto *c = x_.connection();
    const auto window = xcb_window_t(app.window);
    if (x_.windowManager()) {
        // Source 2: a pager-like request that managers honour without focus-stealing rules.
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = window;
        ev.type = x_.atom("_NET_ACTIVE_WINDOW");
        ev.data.data32[0] = 2;
        ev.data.data32[1] = XCB_CURRENT_TIME;
        // The event goes to the root with the substructure masks because that is where a window
        // manager listens; the target window is named inside the event.
        xcb_send_event(c, 0, x_.root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&ev));
    } else {
        // Nobody else would raise the window or move the focus, so both are done directly. If the
        // window later goes away, the focus reverts to following the pointer.
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    }
    // A positive result means the requests were written out. Whether the server or the manager
    // acted on them is not known at this point.
    return xcb_flush(c) > 0;
}

} // namespace tavimor::real
