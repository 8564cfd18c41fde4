#pragma once

#include <QDateTime>
#include <chrono>

namespace tavimor::platform
{

using Instant = std::chrono::steady_clock::time_point;

// Time source, replaceable so that waits and stability checks cost no wall time in tests.
class Clock
{
public:
    virtual ~Clock() = default;
    // Monotonic time, for measuring elapsed intervals.
    virtual Instant now() const = 0;
    // Calendar time in UTC, for what is shown to the user.
    virtual QDateTime wallNow() const = 0;
};

inline double secondsBetween(Instant from, Instant to)
{
    return std::chrono::duration<double>(to - from).count();
}

} // namespace tavimor::platform
