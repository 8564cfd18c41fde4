#pragma once

#include "platform/linux/atspi/MirrorPolicy.h"
#include "platform/linux/atspi/MirrorSource.h"

#include <memory>
#include <thread>

namespace tavimor::real
{

// A copy, kept on the accessibility thread, of what the reading logic asks of one
// application's windows: per element its role and subrole, title, value, description,
// visibility and children in order. Built by one full read when the application is first read,
// then kept current from the application's events: an event only marks the elements it names,
// and the next read fetches just those again.
//
// Events are not a complete change log: each read also compares the child counts of the
// containers that changed lately with the live ones, and now and then (MirrorPolicy) the whole
// tree is read again into a fresh mirror, compared and swapped in.
//
// Full reads are bulk reads where the source can (a subtree's elements all at once, then their
// facts in one pipelined batch) and a walk, level by level, where it cannot. Answers equal those
// of a literal walk: what the mirror does not hold (subtrees beyond its limits, focus and
// geometry) is read live.
//
// Every call is on the thread that made the mirror. All I/O goes through the MirrorSource.
class AtspiMirror
{
public:
    struct Node;
    struct Tree;
    struct Context;

    // Without `verify`, no periodic full reads.
    AtspiMirror(std::shared_ptr<MirrorSource> source, bool verify);
    ~AtspiMirror();
    AtspiMirror(const AtspiMirror &) = delete;
    AtspiMirror &operator=(const AtspiMirror &) = delete;

    qint64 lastReadMs = 0;

    // Marks what an event names. `ours`: the event came from the mirrored application.
    void note(MirrorChange change, const MirrorKey &key, bool ours, qint64 nowMs);
    // Everything may have changed (queued events were dropped).
    void invalidate() { rebuild_ = true; }

    // Brings the mirror up to date and gives the application element answering from it; null
    // when the application does not answer (hung or gone).
    platform::AXElementRef read(qint64 nowMs);
    // The last read found the application gone: its first call failed at once.
    bool gone() const { return gone_; }
    // Diagnostics and the benchmark: a verification now, whatever the policy says. False when
    // the application did not answer.
    bool verifyNow(qint64 nowMs);

    // Figures for diagnostics, tests and the benchmark.
    struct Stats {
        qsizetype nodes = 0;
        qsizetype bytes = 0;   // an estimate of the heap the mirror holds
        int fullReads = 0;     // the first build included
        int verifications = 0; // full reads compared with the mirror they replaced
        int differences = 0;   // verifications that found what no event announced
        int refetched = 0;     // elements fetched again after events
        int listed = 0;        // children lists read again after events (the counts included)
        bool fallback = false; // the application's events were found wanting
        qint64 lastFullReadMs = 0;
        bool lastFullReadBulk = false; // the last full read listed subtrees at once
    };
    Stats stats() const;

    // Subtrees of at most this many elements are asked for at once; bigger ones are split at
    // their children. Asking costs the application work in proportion to what it returns, and
    // some applications take time growing with the square of it.
    static constexpr int subtreeLimit = 1024;

private:
    bool fullRead(qint64 nowMs, bool verify);

    std::shared_ptr<Context> context_;
    std::shared_ptr<Tree> tree_;
    MirrorPolicy policy_;
    bool verify_;
    bool rebuild_ = false;
    bool suspect_ = false;
    bool gone_ = false;
    Stats stats_;
};

} // namespace tavimor::real
