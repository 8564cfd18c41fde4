#pragma once

#include "platform/linux/atspi/AtspiSession.h"
#include "platform/linux/atspi/MirrorPolicy.h"

#include <QHash>
#include <deque>
#include <memory>
#include <vector>

namespace tavimor::real
{

// A copy, kept on the accessibility thread, of what the reading logic asks of one
// application's windows: per element its role and subrole, title, value, visibility and
// visible children in order. Built by one full read when the application is first read, then
// kept current from AT-SPI events: an event only marks the elements it names, and the next read
// fetches just those again. Elements keep their AtspiAccessible (libatspi keeps one object per
// bus name and path, so the pointer names the element in events).
//
// Events are not a complete change log: each read also compares the child counts of the
// containers that changed lately with the live ones, and now and then (MirrorPolicy) the whole
// tree is read again into a fresh mirror, compared and swapped in.
//
// Answers equal those of a literal walk: what the mirror does not hold (descriptions until asked,
// subtrees beyond its limits, focus and geometry) is read live. Every fetch is a live call too:
// libatspi caches answers only for a client that set a cache mask, which the service never does.
class AtspiMirror
{
public:
    using Session = AtspiAccessibility::Session;

    struct Node;
    struct Tree;

    // Takes over the reference to `application`. Without `verify`, no periodic full reads.
    AtspiMirror(std::shared_ptr<Session> session, AtspiAccessible *application, bool verify);
    ~AtspiMirror();
    AtspiMirror(const AtspiMirror &) = delete;
    AtspiMirror &operator=(const AtspiMirror &) = delete;

    AtspiAccessible *application() const { return application_; }
    qint64 lastReadMs = 0;

    // Marks what a change names, when it belongs to this application.
    void note(const AtspiChange &change, qint64 nowMs);
    // Everything may have changed (queued events were dropped).
    void invalidate() { rebuild_ = true; }

    // Brings the mirror up to date and gives the application element answering from it; null
    // when the application does not answer (hung or gone).
    platform::AXElementRef read(qint64 nowMs);
    // The last read found the application gone: it answered an error at once.
    bool gone() const { return gone_; }

    // Figures for diagnostics and the benchmark.
    struct Stats {
        qsizetype nodes = 0;
        qsizetype bytes = 0;   // an estimate of the heap the mirror holds
        int fullReads = 0;     // the first build included
        int differences = 0;   // verifications that found what no event announced
        int refetched = 0;     // elements fetched again after events
        bool fallback = false; // the application's events were found wanting
    };
    Stats stats() const;

private:
    bool fullRead(qint64 nowMs, bool verify);

    std::shared_ptr<Session> session_;
    AtspiAccessible *application_;
    std::shared_ptr<Tree> tree_;
    MirrorPolicy policy_;
    bool verify_;
    bool rebuild_ = false;
    bool suspect_ = false;
    bool gone_ = false;
    Stats stats_;
};

} // namespace tavimor::real
