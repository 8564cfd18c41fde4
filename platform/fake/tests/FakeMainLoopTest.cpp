/*
 * Checks the order in which FakeMainLoop runs its work. Each test queues lambdas that append to a
 * list, drives the loop with advance or runPending, and compares the list with the expected order.
 */
#include "platform/fake/FakeMainLoop.h"

#include <gtest/gtest.h>

using namespace tavimor;
using namespace std::chrono_literals;

// Every timing test stands on this loop, so it must order work as a real event loop would.
TEST(FakeMainLoop, RunsWorkAtItsVirtualTimeInOrder)
{
    fake::FakeClock clock;
    fake::FakeMainLoop loop(clock);
    const auto t0 = clock.now();
    QStringList ran;
    auto at = [&](const char *name) {
        // The name is copied because the returned lambda outlives this call; the other captures
        // are locals of the test.
        return [&, name] { ran << QStringLiteral("%1@%2").arg(name).arg(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - t0).count()); };
    };
    auto timer = loop.startRepeating(500ms, at("tick"));
    loop.postDelayed(800ms, at("wait"));
    loop.post(at("first"));
    loop.post(at("second"));
    loop.advance(1100ms);
    EXPECT_EQ(ran, (QStringList{"first@0", "second@0", "tick@500", "wait@800", "tick@1000"}));
    EXPECT_EQ(clock.now() - t0, 1100ms);
    // Dropping the handle must end the repetition. Otherwise the next 1000 ms, up to 2100, would
    // add ticks at 1500 and 2000 to the five entries.
    timer.reset();
    loop.advance(1000ms);
    EXPECT_EQ(ran.size(), 5);
}

TEST(FakeMainLoop, WorkPostedWhileRunningRunsInTheSamePass)
{
    fake::FakeClock clock;
    fake::FakeMainLoop loop(clock);
    QStringList ran;
    loop.post([&] {
        ran << "a";
        // Queued while "a" runs, so it goes behind "b", which was waiting already.
        loop.post([&] { ran << "c"; });
    });
    loop.post([&] { ran << "b"; });
    loop.runPending();
    EXPECT_EQ(ran, (QStringList{"a", "b", "c"}));
}
