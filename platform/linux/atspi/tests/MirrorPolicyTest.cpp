// When the AT-SPI mirror reads the whole tree again: the share of time full reads may take, and
// the fall-back when a verification finds what no event announced.

#include "platform/linux/atspi/MirrorPolicy.h"

#include <gtest/gtest.h>

namespace tavimor::real
{
namespace
{

// The first moment a full read is due after one that started at 0 and took `tookMs`.
qint64 nextDue(MirrorPolicy &policy)
{
    qint64 t = 0;
    while (!policy.due(t))
        t += 1;
    return t;
}

TEST(MirrorPolicy, FullReadsTakeAtMostTheirShareOfTheTime)
{
    struct Case {
        const char *what;
        qint64 tookMs;
        bool differed;
        qint64 dueAfterMs;
    };
    const Case cases[] = {
        // A 300-turn chat read in 3 s is verified again after 10 minutes.
        {"slow read, events trusted", 3000, false, 600000},
        // A small tree is not read more often than the minimum gap.
        {"cheap read, events trusted", 5, false, MirrorPolicy::minimumGapMs},
        // Events found wanting: full reads at the larger share, still bounded.
        {"slow read, a difference found", 3000, true, 15000},
        {"cheap read, a difference found", 5, true, MirrorPolicy::minimumGapMs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MirrorPolicy policy;
        EXPECT_TRUE(policy.due(0)) << "the first read builds the mirror";
        policy.fullRead(0, c.tookMs, c.differed);
        EXPECT_EQ(nextDue(policy), c.dueAfterMs);
        EXPECT_EQ(policy.fallback(), c.differed);
    }
}

TEST(MirrorPolicy, OnceEventsAreFoundWantingTheFallBackStays)
{
    MirrorPolicy policy;
    policy.fullRead(0, 1000, true);
    // A later verification that agrees does not make the events trustworthy again: the tree
    // may simply not have changed in between.
    policy.fullRead(5000, 1000, false);
    EXPECT_TRUE(policy.fallback());
    EXPECT_FALSE(policy.due(5000 + 4999));
    EXPECT_TRUE(policy.due(5000 + 5000));
}

TEST(MirrorPolicy, AVerificationWaitsForTheApplicationToBeQuietButTheFallBackDoesNot)
{
    MirrorPolicy trusted;
    trusted.fullRead(0, 10, false); // due again at 2 s
    trusted.changed(5000);          // a reply streams in
    EXPECT_FALSE(trusted.due(5000 + MirrorPolicy::quietMs - 1));
    EXPECT_TRUE(trusted.due(5000 + MirrorPolicy::quietMs));

    MirrorPolicy fallback;
    fallback.fullRead(0, 10, true);
    fallback.changed(5000);
    EXPECT_TRUE(fallback.due(5000));
}

} // namespace
} // namespace tavimor::real
