#pragma once

#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/SerialQueue.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace tavimor::fake
{

// Virtual time: moves only when a test (or a fake sleep) moves it.
class FakeClock : public platform::Clock
{
public:
    FakeClock();
    platform::Instant now() const override { return now_; }
    QDateTime wallNow() const override;
    void setWallStart(const QDateTime &utc) { wallStart_ = utc; }
    void advance(std::chrono::nanoseconds by) { now_ += by; }
    void advanceTo(platform::Instant t)
    {
        if (t > now_)
            now_ = t;
    }
    std::chrono::nanoseconds elapsed() const { return now_ - start_; }

private:
    platform::Instant start_;
    platform::Instant now_;
    QDateTime wallStart_;
};

// A main loop driven by virtual time: posted work runs when the test runs the loop,
// delayed work and timers when the test advances the clock past their due time.
class FakeMainLoop : public platform::MainLoop
{
public:
    explicit FakeMainLoop(FakeClock &clock) : clock_(clock) {}

    void post(platform::Job job) override;
    void postDelayed(std::chrono::milliseconds delay, platform::Job job) override;
    std::unique_ptr<platform::RepeatingTimer> startRepeating(std::chrono::milliseconds interval,
                                                             platform::Job fire) override;

    // Runs everything due now, including work posted while running.
    void runPending();
    // Moves virtual time forward, running each piece of work at its due time.
    void advance(std::chrono::milliseconds by);
    std::size_t pendingCount() const { return entries_.size(); }
    int activeTimers() const;

private:
    struct Entry {
        platform::Instant due;
        std::uint64_t seq;
        platform::Job job;
        std::chrono::milliseconds interval{0}; // repeating when non-zero
        std::shared_ptr<bool> alive;
    };
    bool runOneDueBy(platform::Instant limit);

    FakeClock &clock_;
    std::vector<Entry> entries_;
    std::uint64_t nextSeq_ = 0;
};

// Jobs wait until the test runs them, on the test's thread.
class FakeSerialQueue : public platform::SerialQueue
{
public:
    explicit FakeSerialQueue(QString label) : label_(std::move(label)) {}
    void submit(platform::Job job) override { jobs_.push_back(std::move(job)); }
    void submitFirst(platform::Job job) override { jobs_.push_front(std::move(job)); }
    bool runNext();
    int runAll();
    std::size_t size() const { return jobs_.size(); }
    const QString &label() const { return label_; }

private:
    QString label_;
    std::deque<platform::Job> jobs_;
};

// A worker's blocking sleep passes virtual time instead.
class FakeSleeper : public platform::Sleeper
{
public:
    explicit FakeSleeper(FakeClock &clock) : clock_(clock) {}
    void sleepFor(std::chrono::milliseconds d) override
    {
        slept += d;
        clock_.advance(d);
        if (onSleep)
            onSleep();
    }
    std::chrono::milliseconds slept{0};
    // Runs after each sleep: what happens elsewhere while the worker waits.
    std::function<void()> onSleep;

private:
    FakeClock &clock_;
};

} // namespace tavimor::fake
