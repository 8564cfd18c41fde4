#pragma once

#include "platform/Accessibility.h"
#include "platform/linux/atspi/AtspiMirror.h"
#include "platform/linux/atspi/AtspiWireSource.h"

#include <map>
#include <memory>
#include <optional>

namespace tavimor::real
{

// The mirrors of the applications read, one per process, over the program's own connection to
// the accessibility bus. Made and used on the accessibility thread only.
//
// Each read first handles the events that arrived since the last one (they mark what the
// mirrors must fetch again), then brings the process's mirror up to date. A process not read for
// ten minutes loses its mirror. When the bus goes away (its launcher died), every mirror goes;
// once the session has the bus running again the next read connects anew, and a process is
// found again only if its application registered on the new bus.
class AtspiMirrorSet
{
public:
    explicit AtspiMirrorSet(bool verify);
    ~AtspiMirrorSet();

    // The application element of a process, answering from its mirror; null when the process has
    // no application on the bus or it does not answer.
    platform::AXElementRef application(qint32 pid);
    std::optional<AtspiMirror::Stats> stats(qint32 pid) const;
    // A verification of the process's mirror now; false without a mirror or an answer.
    bool verify(qint32 pid);
    platform::Accessibility::Link link() const;
    // Whether the last application() or what was read of it since ran into an application that
    // stopped answering.
    bool lastPassStalled() const;

    struct RunningApp {
        QString name;
        qint32 pid = 0;
    };
    std::vector<RunningApp> runningApplications();

    // Calls to applications so far.
    quint64 calls() const { return wire_ ? wire_->calls : 0; }
    // Measurements and tests: read as if no application offered the Collection interface.
    void setCollection(bool offered) { collection_ = offered; }

private:
    bool connect(qint64 nowMs);

    struct Entry {
        std::shared_ptr<AtspiWireSource> source;
        std::unique_ptr<AtspiMirror> mirror;
    };
    std::shared_ptr<AtspiWire> wire_;
    platform::AXElementRef presented(Entry &entry, platform::AXElementRef element);

    std::map<qint32, Entry> mirrors_;
    qint32 lastPid_ = 0;
    quint64 generation_ = 0; // of the wire's connection the mirrors were read over
    bool verify_;
    bool collection_ = true;
};

// An element that answers nothing: a process without an application, or one that does not answer.
platform::AXElementRef nothingElement();

} // namespace tavimor::real
