#pragma once

#include "platform/Accessibility.h"

#include <QString>
#include <memory>
#include <vector>

namespace tavimor::real
{

// The desktop's accessibility service over AT-SPI (libatspi), answering in the AX vocabulary
// through the role table of AtspiRoles.
//
// libatspi is not thread-safe and must not share GLib's default main context with a loop
// running in another thread (Qt's main loop is one), so the service binds itself to the thread
// of its first call, the accessibility queue's, and gives libatspi a main context of its own
// there. Calls from any other thread get elements that answer nothing.
//
// libatspi still hangs its direct connections to applications on GLib's default context; each
// read moves them onto its own context first, but a loop running the default context in
// another thread could take one in between. So the program runs Qt without its GLib event
// dispatcher (QT_NO_GLIB=1 set before the QApplication is made), and nothing iterates the
// default context.
//
// What the service hides from the reading logic:
// - elements without the visible state are absent (Chromium keeps hidden views in its tree);
// - text is read from leaves only, never from a container's Text interface, which repeats
//   its leaves;
// - interface lists are not trusted: an interface is used where the role says it applies;
// - every error reads as nothing, and each call waits at most the messaging timeout.
class AtspiAccessibility : public platform::Accessibility
{
public:
    AtspiAccessibility();
    ~AtspiAccessibility() override;
    AtspiAccessibility(const AtspiAccessibility &) = delete;
    AtspiAccessibility &operator=(const AtspiAccessibility &) = delete;

    platform::AXElementRef application(qint32 pid) override;

    // Calls into libatspi so far, each a possible round trip to another process.
    quint64 calls() const;

    // Developer diagnostics (tools/inspect), on the bound thread like everything else.
    struct RunningApp {
        QString name;
        qint32 pid = 0;
    };
    // Applications registered on the accessibility bus, in the registry's order.
    std::vector<RunningApp> runningApplications();
    // The application's raw AT-SPI tree, hidden elements included: role name, name,
    // "visible"/"showing" states and the attributes the role table looks at.
    QString rawTree(qint32 pid);

    struct Session;

private:
    std::shared_ptr<Session> session_;
};

} // namespace tavimor::real
