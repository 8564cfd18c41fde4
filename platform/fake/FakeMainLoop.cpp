/*
 * Runs queued jobs in virtual time on the caller's thread. One-shot jobs and timers share one
 * unsorted list; runOneDueBy picks the earliest entry, moves the clock to its due time and calls
 * it, and runPending and advance repeat that up to their limit. The serial queue stands apart: it
 * has no due times and simply runs from the front.
 */
#include "platform/fake/FakeMainLoop.h"

#include <algorithm>

namespace tavimor::fake
{

FakeClock::FakeClock()
    : start_(platform::Instant{} + std::chrono::hours(1000)), now_(start_),
      wallStart_(QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9), Qt::UTC))
{
}

QDateTime FakeClock::wallNow() const
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count();
    return wallStart_.addMSecs(ms);
}

void FakeMainLoop::post(platform::Job job)
{
    // A zero interval and a null alive flag mark a one-shot entry, which is never rescheduled or
    // counted as a timer.
    entries_.push_back({clock_.now(), nextSeq_++, std::move(job), {}, {}});
}

void FakeMainLoop::postDelayed(std::chrono::milliseconds delay, platform::Job job)
{
    entries_.push_back({clock_.now() + delay, nextSeq_++, std::move(job), {}, {}});
}

namespace
{
class FakeTimer : public platform::RepeatingTimer
{
public:
    explicit FakeTimer(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
    // Only clears the shared flag; the entry stays in the list until the next runOneDueBy erases
    // it.
    ~FakeTimer() override { *alive_ = false; }

private:
    std::shared_ptr<bool> alive_;
};
} // namespace

std::unique_ptr<platform::RepeatingTimer> FakeMainLoop::startRepeating(std::chrono::milliseconds interval,
                                                                       platform::Job fire)
{
    auto alive = std::make_shared<bool>(true);
    entries_.push_back({clock_.now() + interval, nextSeq_++, std::move(fire), interval, alive});
    return std::make_unique<FakeTimer>(alive);
}

int FakeMainLoop::activeTimers() const
{
    return int(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry &e) { return e.alive && *e.alive; }));
}

bool FakeMainLoop::runOneDueBy(platform::Instant limit)
{
    // Drop stopped timers first so they never count as due work.
    std::erase_if(entries_, [](const Entry &e) { return e.alive && !*e.alive; });
    // Among entries due at the same instant the lower sequence number wins, so they run in the
    // order they were queued.
    auto it = std::min_element(entries_.begin(), entries_.end(), [](const Entry &a, const Entry &b) {
        return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    if (it == entries_.end() || it->due > limit)
        return false;
    // Taken out before the call, because the job may post more work and reallocate the vector.
    Entry entry = std::move(*it);
    entries_.erase(it);
    clock_.advanceTo(entry.due);
    if (entry.interval.count() > 0) {
        // Reschedule before firing, as a real timer would stay scheduled during its callback.
        entries_.push_back({entry.due + entry.interval, nextSeq_++, entry.job, entry.interval, entry.alive});
    }
    entry.job();
    return true;
}

void FakeMainLoop::runPending()
{
    while (runOneDueBy(clock_.now())) {
    }
}

void FakeMainLoop::advance(std::chrono::milliseconds by)
{
    const auto target = clock_.now() + by;
    while (runOneDueBy(target)) {
    }
    // Covers the time left after the last job: advance(100ms) with a 30 ms timer fires at 30, 60
    // and 90, then ends at 100.
    clock_.advanceTo(target);
}

bool FakeSerialQueue::runNext()
{
    if (jobs_.empty())
        return false;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    job();
    return true;
}

int FakeSerialQueue::runAll()
{
    int n = 0;
    while (runNext())
        ++n;
    return n;
}

} // namespace tavimor::fake
