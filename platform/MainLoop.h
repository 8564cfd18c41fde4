#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tavimor::platform
{

using Job = std::function<void()>;

// A running repeating timer; destroying the handle stops it.
class RepeatingTimer
{
public:
    virtual ~RepeatingTimer() = default;
};

// The main thread's event loop: everything that touches program state runs here.
class MainLoop
{
public:
    virtual ~MainLoop() = default;

    // Runs the job later on the main thread, after the work in progress, in posting order.
    // Safe to call from any thread.
    virtual void post(Job job) = 0;

    // Runs the job on the main thread once the delay has passed. Main thread only.
    // This is how a task "waits" without blocking the main thread.
    virtual void postDelayed(std::chrono::milliseconds delay, Job job) = 0;

    // Calls fire on the main thread every interval, the first time one interval from now.
    virtual std::unique_ptr<RepeatingTimer> startRepeating(std::chrono::milliseconds interval, Job fire) = 0;
};

} // namespace tavimor::platform
