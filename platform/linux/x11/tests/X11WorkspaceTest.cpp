// Runs inside a private X server (see x11_workspace_test.sh): windows made here play the
// other applications, with the window properties real ones carry.
#include "platform/linux/x11/X11Workspace.h"
#include "platform/linux/x11/XcbOwned.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace tavimor;
using namespace tavimor::real;

namespace
{

// Creates and maps a window carrying the properties of a foreign client. The pid is only a claim
// written into a property, so a test can pose as any process; with std::nullopt the property is
// left off altogether. It returns once the requests are sent, without waiting for the window to
// show up anywhere: settle() does the waiting.
xcb_window_t makeWindow(X11Connection &x, const QByteArray &instance, const QByteArray &cls,
                        std::optional<quint32> pid, const char *type = nullptr, bool skipTaskbar = false,
                        const QByteArray &title = {})
{
    auto *c = x.connection();
    const xcb_window_t w = xcb_generate_id(c);
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, x.root(), 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    // WM_CLASS is one property holding two NUL-terminated strings, instance first. "chat" and
    // "ChatGPT-web" make 5 + 12 = 17 bytes, and the size passed below has to count both
    // terminators.
    const QByteArray wmClass = instance + '\0' + cls + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        uint32_t(wmClass.size()), wmClass.constData());
    // With format 32 the length counts 32-bit items, not bytes, hence 1 for a single pid; the same
    // holds for the two atom properties below.
    if (pid)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &*pid);
    if (type) {
        const xcb_atom_t t = x.atom(type);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, x.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                            &t);
    }
    if (skipTaskbar) {
        const xcb_atom_t s = x.atom("_NET_WM_STATE_SKIP_TASKBAR");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, x.atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &s);
    }
    if (!title.isEmpty())
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"), 8,
                            uint32_t(title.size()), title.constData());
    // Mapped last: the server handles one connection's requests in order, so whoever reacts to the
    // new window already finds its class, pid, type and state in place.
    xcb_map_window(c, w);
    // xcb only queues requests on the client side; without the flush the window might not exist
    // while a test waits for it.
    xcb_flush(c);
    return w;
}

// Only words a failure message: the expectations are the same with and without a manager.
bool withWindowManager()
{
    return qEnvironmentVariableIsSet("TAVIMOR_TEST_WM");
}

// Polls until at least `expected` applications are listed. Running out of time is not reported
// here, so each caller asserts the exact count afterwards.
void settle(X11Connection &x, X11Workspace &ws, size_t expected)
{
    // The manager adopts new windows asynchronously.
    // Up to 20 s: a loaded machine running the sanitizer build can be that slow.
    for (int i = 0; i < 200 && ws.runningApplications().size() < expected; ++i) {
        xcbRoundTrip(x.connection());
        QThread::msleep(100);
    }
}

} // namespace

class X11WorkspaceTest : public ::testing::Test
{
protected:
    // Prepares the desktop entries and the environment before the connection opens and before a
    // test builds its X11Workspace, so that the lookup sees nothing but these two files.
    void SetUp() override
    {
        ASSERT_TRUE(qEnvironmentVariableIsSet("DISPLAY"));
        // Desktop entries that name a window class the way installed web apps do: by the class,
        // and (a browser's web app) by the instance.
        QDir().mkpath(data.filePath("applications"));
        QFile f(data.filePath("applications/chatgpt-web.desktop"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Matched by window class: a window of class "ChatGPT-web" is expected to get the file's
        // base name, "chatgpt-web", as its identifier and "ChatGPT" as its name.
        f.write("[Desktop Entry]\nType=Application\nName=ChatGPT\nName[de]=ChatGPT "
                "DE\nStartupWMClass=ChatGPT-web\n"
                "Exec=true\n");
        f.close();
        QFile crx(data.filePath("applications/chromium-abcdefgh-Default.desktop"));
        ASSERT_TRUE(crx.open(QIODevice::WriteOnly));
        // Matched by instance: the window's class is plain "Chromium", and only its instance
        // "crx_abcdefgh" leads to this entry.
        crx.write("[Desktop Entry]\nType=Application\nName=Claude\nStartupWMClass=crx_abcdefgh\nExec=true\n");
        crx.close();
        qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
        // This directory is never created. It keeps the entries installed on the machine out of
        // the lookup, which would otherwise make names and identifiers depend on the host.
        qputenv("XDG_DATA_DIRS", data.filePath("none").toLocal8Bit());
        x = X11Connection::open();
        ASSERT_TRUE(x);
    }
    // Removed with its files when the fixture goes. Members are destroyed in reverse order, so the
    // connection closes first.
    QTemporaryDir data;
    std::unique_ptr<X11Connection> x;
};

// Makes eight windows and expects five: the dock, the one that skips the taskbar and the one of
// this very process are left out, while the dialog stays.
TEST_F(X11WorkspaceTest, ListsEveryOrdinaryClientWindowWithItsApplication)
{
    X11Workspace ws(*x);
    const auto own = quint32(QCoreApplication::applicationPid());
    const xcb_window_t editor = makeWindow(*x, "editor", "Gedit", 4001, nullptr, false, "Notes · Editor");
    makeWindow(*x, "panel", "Panel", 4002, "_NET_WM_WINDOW_TYPE_DOCK");
    makeWindow(*x, "notifier", "Notifier", 4003, nullptr, true);
    makeWindow(*x, "chat", "ChatGPT-web", 4004);
    // Same pid and same class as the first window, so only the window id and the instance tell the
    // two apart.
    const xcb_window_t editor2 = makeWindow(*x, "editor2", "Gedit", 4001); // the same process again
    makeWindow(*x, "prefs", "Prefs", 4005, "_NET_WM_WINDOW_TYPE_DIALOG");
    // Shares pid 4001 with the Gedit windows: the expected identity comes from the window's own
    // instance, not from its process.
    makeWindow(*x, "crx_abcdefgh", "Chromium", 4001, nullptr, false, "Claude"); // a browser's web app
    makeWindow(*x, "self", "Tavimor", own);
    settle(*x, ws, 5);

    const auto apps = ws.runningApplications();
    // Must stop the test here: the loop below indexes `expected` by the size of `apps`, and a
    // sixth application would read past its five rows.
    ASSERT_EQ(apps.size(), 5u);
    // Rows stand in the order the windows were made and are compared by index, so the order of the
    // list is checked too. Where no desktop entry matches, identifier and name are both the window
    // class and desktopEntry is null.
    const struct {
        qint32 pid;
        const char *instance, *cls, *id, *name, *desktopEntry;
    } expected[] = {
        {4001, "editor", "Gedit", "Gedit", "Gedit", nullptr},
        {4004, "chat", "ChatGPT-web", "chatgpt-web", "ChatGPT", "chatgpt-web"},
        {4001, "editor2", "Gedit", "Gedit", "Gedit", nullptr},
        {4005, "prefs", "Prefs", "Prefs", "Prefs", nullptr},
        {4001, "crx_abcdefgh", "Chromium", "chromium-abcdefgh-Default", "Claude",
         "chromium-abcdefgh-Default"},
    };
    for (size_t i = 0; i < apps.size(); ++i) {
        const auto &a = apps[i];
        const auto &e = expected[i];
        SCOPED_TRACE(e.instance);
        EXPECT_EQ(a.processIdentifier, e.pid);
        EXPECT_EQ(a.windowInstance, QLatin1String(e.instance));
        EXPECT_EQ(a.windowClass, QLatin1String(e.cls));
        EXPECT_EQ(a.bundleIdentifier, QString::fromLatin1(e.id));
        EXPECT_EQ(a.localizedName, QString::fromLatin1(e.name));
        // A null entry in the table stands for an absent value, not for an empty string.
        EXPECT_EQ(a.desktopEntry,
                  e.desktopEntry ? std::optional(QString::fromLatin1(e.desktopEntry)) : std::nullopt);
        EXPECT_EQ(a.activationPolicy, platform::ActivationPolicy::regular);
    }
    EXPECT_EQ(apps[0].window, editor);
    EXPECT_EQ(apps[2].window, editor2) << "each window is its own entry";
    EXPECT_EQ(apps[0].title, QStringLiteral("Notes · Editor"));
    // Where it is on screen (a manager may have moved it, never resized it).
    EXPECT_EQ(apps[0].geometry.size(), QSize(200, 100));
}

TEST_F(X11WorkspaceTest, WindowWithoutPidPropertyIsTracedToItsClient)
{
    X11Workspace ws(*x);
    // Our own connection made it, so the server traces it to this very process: left out.
    makeWindow(*x, "nopid", "NoPid", std::nullopt);
    // The window that should be listed. It also gives settle() something to wait for, as the one
    // without a pid is expected never to appear.
    makeWindow(*x, "other", "Other", 4100);
    settle(*x, ws, 1);
    const auto apps = ws.runningApplications();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].processIdentifier, 4100);
}

TEST_F(X11WorkspaceTest, ActivatedApplicationBecomesFrontmost)
{
    X11Workspace ws(*x);
    const xcb_window_t a = makeWindow(*x, "a", "AppA", 4201);
    const xcb_window_t b = makeWindow(*x, "b", "AppB", 4202);
    settle(*x, ws, 2);
    // Goes back to the first window at the end, so an answer that merely named the newest window,
    // or one that stuck after the first switch, would fail.
    for (auto [pid, window] : {std::pair{4201, a}, std::pair{4202, b}, std::pair{4201, a}}) {
        // Only the pid and the window are filled in: activation has to work from these two alone.
        platform::RunningApp app;
        app.processIdentifier = pid;
        app.window = window;
        ASSERT_TRUE(ws.activate(app));
        std::optional<platform::RunningApp> front;
        // Focus may change some time after activate() returns, so the answer is polled for up to
        // 50 × 100 ms = 5 s.
        for (int i = 0; i < 50; ++i) {
            front = ws.frontmostApplication();
            if (front && front->processIdentifier == pid)
                break;
            QThread::msleep(100);
        }
        // Asserted, not just expected, because the next line dereferences `front`.
        ASSERT_TRUE(front) << (withWindowManager() ? "with" : "without") << " a window manager";
        EXPECT_EQ(front->processIdentifier, pid);
    }
}
