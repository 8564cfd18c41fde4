/*
 * Checks how the running application or window that holds the selected chat is picked, using
 * tables of hand-built window lists. The first test goes through a controller wired to fake
 * services, so the stored choice and the workspace's list both take part. The second calls the
 * lookup directly and adds the set of windows known to show the chat in a document. The last two
 * cover the browser-window predicates that tell an ordinary window from an app-like one, and the
 * order of effects when accessibility permission is requested.
 */
#include "controller/TargetLookup.h"
#include "controller/tests/ControllerProbe.h"
#include "platform/fake/FakeServices.h"

#include <gtest/gtest.h>

using namespace tavimor;
using platform::ActivationPolicy;
using platform::RunningApp;

namespace
{
// Builds an entry without any window details, so only identifier, name and policy can decide a
// match. Passing std::nullopt means the system reported no value at all, which differs from an
// empty string.
RunningApp app(qint32 pid, std::optional<QString> id, std::optional<QString> name,
               ActivationPolicy policy = ActivationPolicy::regular)
{
    RunningApp a;
    a.processIdentifier = pid;
    a.bundleIdentifier = std::move(id);
    a.localizedName = std::move(name);
    a.activationPolicy = policy;
    return a;
}
} // namespace

// An identifier match beats a name match across the whole list, not just entry by entry: with pid
// 6 matching by name and pid 7 by identifier, 7 is expected although 6 comes first. A name counts
// only for a regular application, while an identifier also finds an accessory one.
TEST(TargetLookup, FindsTheSelectedApplication)
{
    const struct {
        const char *what;
        TargetApp target;
        std::vector<RunningApp> running;
        qint32 expected; // 0: none
    } table[] = {
        {"nothing running", TargetApp::chatgpt, {}, 0},
        {"both chat apps: only the selected one",
         TargetApp::claude,
         {app(1, "com.openai.chat", "ChatGPT"), app(2, "com.anthropic.claudefordesktop", "Claude")},
         2},
        {"two instances: the first listed",
         TargetApp::chatgpt,
         {app(3, "org.other", "Other"), app(4, "com.openai.chat", "ChatGPT"),
          app(5, "com.openai.chat", "ChatGPT")},
         4},
        {"identifier wins over an earlier name match",
         TargetApp::chatgpt,
         {app(6, "org.web", "ChatGPT"), app(7, "com.openai.chat", "Something")},
         7},
        {"accessory with a matching identifier is found",
         TargetApp::chatgpt,
         {app(8, "com.openai.chat", std::nullopt, ActivationPolicy::accessory)},
         8},
        {"accessory with only the name is not",
         TargetApp::chatgpt,
         {app(9, "org.helper", "ChatGPT", ActivationPolicy::accessory)},
         0},
        {"names are case-sensitive", TargetApp::chatgpt, {app(10, std::nullopt, "chatgpt")}, 0},
        {"name match without identifier", TargetApp::claude, {app(11, std::nullopt, "Claude")}, 11},
        {"Linux desktop-entry id", TargetApp::claude, {app(12, "claude-desktop", "Claude AI")}, 12},
        {"identifiers are case-sensitive", TargetApp::chatgpt, {app(13, "COM.OPENAI.CHAT", "Chat")}, 0},
    };
    for (const auto &row : table) {
        // Fresh fakes for each row keep one row's stored target and application list from leaking
        // into the next.
        fake::FakeServices fakes;
        // Stored before the controller is built, so the choice is in place even if settings are
        // read only during construction.
        fakes.defaults.values.insert("target", rawValue(row.target));
        Controller c(fakes.services());
        fakes.workspace.apps = row.running;
        const auto found = c.findTarget();
        // Zero doubles as "nothing found", so the rows must use nonzero process identifiers.
        EXPECT_EQ(found ? found->processIdentifier : 0, row.expected) << row.what;
    }
}

namespace
{
// A window as the X11 workspace lists it: the identifier and name come from its desktop entry,
// else from its class.
RunningApp win(qint32 pid, quint64 window, const QString &instance, const QString &cls,
               std::optional<QString> entry = std::nullopt, std::optional<QString> entryName = std::nullopt)
{
    RunningApp a;
    a.processIdentifier = pid;
    a.window = window;
    a.windowInstance = instance;
    a.windowClass = cls;
    a.desktopEntry = entry;
    // The two fallbacks are independent: a window with an entry but no entry name takes its
    // identifier from the entry and its name from the class. With neither, as for window 40, both
    // become "Chromium".
    a.bundleIdentifier = entry ? entry : std::optional(cls);
    a.localizedName = entryName ? entryName : std::optional(cls);
    return a;
}
} // namespace

// Where Linux users keep the chat: a desktop application, a browser's web-app window, a tab.
TEST(TargetLookup, FindsTheChatsWindowWhereverItLives)
{
    const RunningApp electron =
        win(1, 10, "chatgpt", "ChatGPT", QStringLiteral("chatgpt"), QStringLiteral("ChatGPT"));
    const RunningApp webApp =
        win(2, 20, "crx_cadlkienfkclaiaibeoongdcgmdikeeg", "Chromium",
            QStringLiteral("chromium-cadlkienfkclaiaibeoongdcgmdikeeg-Default"), QStringLiteral("ChatGPT"));
    // A browser started as `chromium --class=ChatGPT --app=…` gives that class to every window
    // it opens, its ordinary windows too.
    const RunningApp appWindow = win(3, 30, "chatgpt.com", "ChatGPT");
    // Shares pid 3 and its class with appWindow; only the instance and the window number tell the
    // two apart.
    const RunningApp ordinaryWithClass = win(3, 31, "chromium", "ChatGPT");
    const RunningApp chromium = win(4, 40, "chromium", "Chromium");
    const RunningApp chromium2 = win(4, 41, "chromium (/home/u/.config/other)", "Chromium");
    const RunningApp firefox = win(5, 50, "Navigator", "firefox-esr");
    const RunningApp editor = win(6, 60, "gedit", "Gedit");
    const struct {
        const char *what;
        TargetApp target;
        std::vector<RunningApp> windows;
        // Windows in which a document of the chat was seen. The set has no order, so with {50, 40}
        // it is the window list that makes 40 win over 50.
        QSet<quint64> chatDocuments;
        quint64 expected; // the window; 0: none
        // Filled only when the match is a tab, where the window also shows other pages; a desktop
        // or web-app match expects an empty list.
        QStringList sites;
    } table[] = {
        {"a desktop application by its identifier", TargetApp::chatgpt, {chromium, electron}, {40}, 10, {}},
        {"a web app by its desktop entry's name", TargetApp::chatgpt, {editor, webApp}, {}, 20, {}},
        {"the web-app window, not the ordinary window of the same browser",
         TargetApp::chatgpt,
         {ordinaryWithClass, appWindow},
         {},
         30,
         {}},
        {"an ordinary window of that class when there is nothing else",
         TargetApp::chatgpt,
         {ordinaryWithClass},
         {},
         31,
         {}},
        {"a web app before a tab", TargetApp::chatgpt, {chromium, webApp}, {40}, 20, {}},
        {"a tab: the first browser window showing the site",
         TargetApp::chatgpt,
         {editor, chromium, firefox},
         {50, 40},
         40,
         {"chatgpt.com", "chat.openai.com"}},
        {"a tab in Firefox", TargetApp::claude, {chromium, firefox}, {50}, 50, {"claude.ai"}},
        {"a tab in another profile's window",
         TargetApp::chatgpt,
         {chromium, chromium2},
         {41},
         41,
         {"chatgpt.com", "chat.openai.com"}},
        {"no browser window shows the site", TargetApp::chatgpt, {chromium, firefox}, {}, 0, {}},
        {"only browser windows count as tabs", TargetApp::chatgpt, {editor}, {60}, 0, {}},
        {"the web app of the other chat", TargetApp::claude, {webApp}, {}, 0, {}},
    };
    for (const auto &row : table) {
        const auto found = lookup::findTarget(row.target, row.windows, row.chatDocuments);
        // Compares windows rather than processes, because windows 30 and 31 belong to one process
        // and a pid could not show which was chosen.
        EXPECT_EQ(found ? found->window : 0, row.expected) << row.what;
        EXPECT_EQ(found ? found->documentSites : QStringList(), row.sites) << row.what;
    }
}

// Either the class or the instance can mark a browser: "chromium (/tmp/profile)" counts despite
// the class "ChatGPT". Being ordinary is narrower, so "chatgpt.com" with class "Chromium" is a
// browser window but not an ordinary one. "chromiumish" shows that merely starting with a
// browser's name is not enough.
TEST(TargetLookup, BrowserWindowsByClassAndInstance)
{
    const struct {
        const char *instance, *cls;
        bool browser, ordinary;
    } table[] = {
        {"chromium", "Chromium", true, true},
        {"chromium (/tmp/profile)", "ChatGPT", true, true},
        {"google-chrome", "Google-chrome", true, true},
        {"Navigator", "firefox-esr", true, true},
        {"Navigator", "firefox", true, true},
        {"crx_abcdefgh", "crx_abcdefgh", true, false},
        {"crx_abcdefgh", "Google-chrome", true, false},
        {"chatgpt.com", "Chromium", true, false}, // an --app window
        {"Places", "firefox-esr", true, false},   // Firefox's library window
        {"chatgpt.com", "ChatGPT", false, false},
        {"gedit", "Gedit", false, false},
        {"chromiumish", "Other", false, false},
    };
    for (const auto &row : table) {
        const RunningApp w = win(1, 1, QString::fromLatin1(row.instance), QString::fromLatin1(row.cls));
        EXPECT_EQ(lookup::isBrowserWindow(w), row.browser) << row.instance << " " << row.cls;
        EXPECT_EQ(lookup::isOrdinaryBrowserWindow(w), row.ordinary) << row.instance << " " << row.cls;
    }
}

TEST(TargetLookup, RequestAccessibilityPromptsThenOpensTheSettingsWithoutTouchingState)
{
    fake::FakeServices fakes;
    fakes.permissions.trusted = false;
    Controller c(fakes.services());
    // Runs what construction left pending before the log is cleared and the counter subscribed, so
    // start-up activity cannot be mistaken for effects of the request.
    fakes.loop.runPending();
    fakes.log.clear();
    int changes = 0;
    auto sub = c.changed.subscribe([&] { ++changes; });
    c.requestAccessibility();
    // Comparing the whole list fixes the order and also fails on any extra logged call.
    EXPECT_EQ(fakes.log, (QStringList{"permission.prompt", "permission.openSettings"}));
    EXPECT_EQ(changes, 0);
    // The fake still denies permission, so asking for it must not by itself make the controller
    // report it as granted.
    EXPECT_FALSE(c.axTrusted());
}
