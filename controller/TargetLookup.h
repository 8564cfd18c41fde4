#pragma once

#include "platform/Workspace.h"
#include "settings/TargetApp.h"

#include <QSet>
#include <QStringList>
#include <optional>
#include <vector>

// Which of the desktop's windows is the chat. The chat lives in one of three places: a desktop
// application of its own (found by its identifier), a web-app window of a browser (its own
// window class and desktop entry, found by name), or a tab of an ordinary browser window (found
// by the site of the document it shows).
namespace tavimor::lookup
{

// The sites the chat's web pages are served from (host names; subdomains count too).
QStringList chatSites(TargetApp app);

// A window of a web browser (Chromium family or Firefox): an ordinary browser window or a
// browser's web-app window, by its window class and instance.
bool isBrowserWindow(const platform::RunningApp &window);
// An ordinary browser window, with tabs, address bar and all: never the chat by its class alone.
bool isOrdinaryBrowserWindow(const platform::RunningApp &window);

// The chat's window among the desktop's windows, in this order:
//   1. identifier: the first window whose identifier is one of the target's;
//   2. name: among ordinary applications, the first window named as the target (its desktop
//      entry's Name, else its window class), a web-app window before an ordinary browser window
//      (a browser started with --class=ChatGPT gives that class to every window it opens);
//   3. site: the first browser window listed in `chatDocuments`, the windows the accessibility
//      worker last found showing a document on the chat's site; returned with documentSites set,
//      so that only that document is read.
std::optional<platform::RunningApp> findTarget(TargetApp target,
                                               const std::vector<platform::RunningApp> &windows,
                                               const QSet<quint64> &chatDocuments);

} // namespace tavimor::lookup
