/*
 * Picks the chat's window from a list in up to three passes, by identifier, by name and by the
 * document shown, and returns a copy of the match or nothing. The last two passes rely on checks
 * that tell browser windows from others by comparing the window's instance and class with fixed
 * lists.
 */
#include "controller/TargetLookup.h"

namespace tavimor::lookup
{

namespace
{

// WM_CLASS instances of ordinary browser windows. Chromium-family browsers name them after the
// program, followed by " (<profile folder>)" for a profile outside the default place; their
// web-app windows are named after the app ("crx_<id>", or the address of an --app window).
// Firefox names its browser windows "Navigator".
const QStringList &browserInstances()
{
    // Entries must be lower case, since isOrdinaryBrowserWindow lowers the instance before looking
    // it up here.
    static const QStringList names{
        QStringLiteral("chromium"),
        QStringLiteral("chromium-browser"),
        QStringLiteral("google-chrome"),
        QStringLiteral("google-chrome-beta"),
        QStringLiteral("google-chrome-unstable"),
        QStringLiteral("microsoft-edge"),
        QStringLiteral("microsoft-edge-beta"),
        QStringLiteral("microsoft-edge-dev"),
        QStringLiteral("brave-browser"),
        QStringLiteral("brave-browser-beta"),
        QStringLiteral("brave-browser-nightly"),
        QStringLiteral("vivaldi-stable"),
        QStringLiteral("opera"),
        QStringLiteral("navigator"),
    };
    return names;
}

// WM_CLASS classes of the browsers' windows (compared without case).
const QStringList &browserClasses()
{
    static const QStringList names{
        QStringLiteral("chromium"),
        QStringLiteral("chromium-browser"),
        QStringLiteral("google-chrome"),
        QStringLiteral("google-chrome-beta"),
        QStringLiteral("google-chrome-unstable"),
        QStringLiteral("microsoft-edge"),
        QStringLiteral("microsoft-edge-beta"),
        QStringLiteral("microsoft-edge-dev"),
        QStringLiteral("brave-browser"),
        QStringLiteral("brave-browser-beta"),
        QStringLiteral("brave-browser-nightly"),
        QStringLiteral("vivaldi-stable"),
        QStringLiteral("opera"),
        QStringLiteral("firefox"),
        QStringLiteral("firefox-esr"),
        QStringLiteral("firefox-nightly"),
        QStringLiteral("firefox-developer-edition"),
    };
    return names;
}

} // namespace

QStringList chatSites(TargetApp app)
{
    switch (app) {
    case TargetApp::chatgpt:
        return {QStringLiteral("chatgpt.com"), QStringLiteral("chat.openai.com")};
    case TargetApp::claude:
        return {QStringLiteral("claude.ai")};
    }
    // Reached for a value with no case above; such a target gets no sites.
    return {};
}

bool isOrdinaryBrowserWindow(const platform::RunningApp &window)
{
    // Keeps what comes before the first " (", so "Google-chrome (/tmp/p)" becomes "google-chrome";
    // an instance without that mark is compared whole.
    const QString program = window.windowInstance.section(QStringLiteral(" ("), 0, 0).toLower();
    return browserInstances().contains(program);
}

bool isBrowserWindow(const platform::RunningApp &window)
{
    // The crx_ test minds case, the class test does not. A web-app window whose instance is an
    // address can still be recognised by its class.
    return isOrdinaryBrowserWindow(window) || window.windowInstance.startsWith(QLatin1String("crx_")) ||
           browserClasses().contains(window.windowClass.toLower());
}

std::optional<platform::RunningApp> findTarget(TargetApp target,
                                               const std::vector<platform::RunningApp> &windows,
                                               const QSet<quint64> &chatDocuments)
{
    const QStringList ids = bundleIdentifiers(target);
    // Covers the whole list before names are looked at, so a later identifier match beats an
    // earlier name match.
    for (const auto &w : windows) {
        if (w.bundleIdentifier && ids.contains(*w.bundleIdentifier))
            return w;
    }

    // By name, only among ordinary applications.
    const QString name = displayName(target);
    const platform::RunningApp *ordinaryBrowser = nullptr;
    for (const auto &w : windows) {
        if (w.activationPolicy != platform::ActivationPolicy::regular || w.localizedName != name)
            continue;
        if (!isOrdinaryBrowserWindow(w))
            return w;
        // Only the first is remembered and the loop goes on, because a later window of the same
        // name that is not an ordinary browser window must win.
        if (!ordinaryBrowser)
            ordinaryBrowser = &w;
    }
    if (ordinaryBrowser)
        return *ordinaryBrowser;

    // By the site a browser window shows.
    for (const auto &w : windows) {
        // A window numbered 0 never matches here, even if chatDocuments holds 0.
        if (w.window != 0 && chatDocuments.contains(w.window) && isBrowserWindow(w)) {
            // The list is const, so the sites are set on a copy; the earlier passes return
            // documentSites as they found it.
            platform::RunningApp found = w;
            found.documentSites = chatSites(target);
            return found;
        }
    }
    return std::nullopt;
}

} // namespace tavimor::lookup
