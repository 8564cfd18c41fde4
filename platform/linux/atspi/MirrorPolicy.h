#pragma once

#include <QtGlobal>

namespace tavimor::real
{

// When a mirror of an application's tree is checked against, or replaced by, a full read of
// the live tree. A full read of a long chat costs seconds of the application's CPU, so each is
// allowed at most a set share of the time: one that took T waits at least T / share.
//
// Events are not a complete change log, so the mirror is verified now and then; a verification
// that finds a difference nobody announced means the application's events cannot be trusted
// (or it sends none), and the mirror falls back to full reads at a larger share, still bounded.
class MirrorPolicy
{
public:
    // Shares of the time, in (0, 1]. The defaults keep a 300-turn Chromium chat, whose full
    // read takes about 3 s, within a few tenths of a point of its idle CPU.
    static constexpr double verifyShare = 0.005;
    static constexpr double fallbackShare = 0.2;
    // Never more often than this, however cheap the read.
    static constexpr qint64 minimumGapMs = 2000;
    // A verification waits until the application has been quiet this long: while the read
    // runs (seconds on a long chat) the watcher gets no lines, which must not fall in the middle
    // of a reply. Full reads of the fall-back do not wait: they are all the application has.
    static constexpr qint64 quietMs = 10000;

    // A full read started at `startMs` took `tookMs`. `differed`: the mirror it was compared with
    // disagreed, and no event arrived while it ran that could explain it.
    void fullRead(qint64 startMs, qint64 tookMs, bool differed)
    {
        if (differed)
            fallback_ = true;
        const double share = fallback_ ? fallbackShare : verifyShare;
        next_ = startMs + qMax(minimumGapMs, qint64(double(tookMs) / share));
    }

    // An event changed the mirror.
    void changed(qint64 nowMs) { lastChange_ = nowMs; }

    // Whether a full read is due now.
    bool due(qint64 nowMs) const
    {
        return nowMs >= next_ && (fallback_ || lastChange_ < 0 || nowMs - lastChange_ >= quietMs);
    }
    // Whether the application's events were found wanting.
    bool fallback() const { return fallback_; }

private:
    qint64 next_ = 0;
    qint64 lastChange_ = -1;
    bool fallback_ = false;
};

} // namespace tavimor::real
