#pragma once

#include "platform/Accessibility.h"

#include <QString>
#include <memory>
#include <optional>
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
//
// Reading a long chat literally costs seconds and much of the application's CPU, so by default
// the service answers from a mirror of each application's tree, kept current from AT-SPI events
// and checked against the live tree (AtspiMirror). Its answers equal a literal walk's.
class AtspiAccessibility : public platform::Accessibility
{
public:
    enum class Reading {
        mirror,     // from the mirror (the program)
        eventsOnly, // from the mirror, never verified by full reads: what events alone give (tests)
        literal,    // every answer a live call (comparisons, measurements)
    };
    explicit AtspiAccessibility(Reading reading = Reading::mirror);
    ~AtspiAccessibility() override;
    AtspiAccessibility(const AtspiAccessibility &) = delete;
    AtspiAccessibility &operator=(const AtspiAccessibility &) = delete;

    platform::AXElementRef application(qint32 pid) override;
    bool lastPassStalled() override;
    // The application element answering with live calls only, whatever the reading.
    platform::AXElementRef literalApplication(qint32 pid);
    // The same, as the toolkit exposes it: a Gecko application's text stays hypertext, not
    // presented as text elements (for recording trees that test how it is presented).
    platform::AXElementRef toolkitApplication(qint32 pid);

    // The mirror of an application read before, for diagnostics and the benchmark.
    struct MirrorStats {
        qsizetype nodes = 0;   // elements held
        qsizetype bytes = 0;   // an estimate of the heap they take
        int fullReads = 0;     // of the whole tree, the first build included
        int differences = 0;   // verifications that found a change no event announced
        int refetched = 0;     // elements fetched again after events
        bool fallback = false; // the application's events were found wanting
    };
    std::optional<MirrorStats> mirrorStats(qint32 pid) const;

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
    Reading reading_;
};

} // namespace tavimor::real
