#pragma once

#include "platform/MainLoop.h"

#include <QString>
#include <chrono>
#include <memory>

namespace tavimor::platform
{

// Jobs run one at a time, in submission order, off the main thread.
// Jobs receive plain values and post their results back with MainLoop::post.
class SerialQueue
{
public:
    virtual ~SerialQueue() = default;
    virtual void submit(Job job) = 0;
    // Runs the job before every job still waiting (after the one running, if any), for work a
    // user is waiting for.
    virtual void submitFirst(Job job) = 0;
};

// Blocking sleep of the calling (worker) thread; never used on the main thread.
class Sleeper
{
public:
    virtual ~Sleeper() = default;
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

} // namespace tavimor::platform
