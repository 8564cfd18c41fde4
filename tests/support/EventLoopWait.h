#pragma once

// Waiting in tests that run the program's Qt parts: the event loop keeps running meanwhile, so
// the program's own main-thread work (clipboard requests, posted results, timers) goes on.

#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <functional>

namespace testsupport
{

// Spins the event loop until the condition holds; false once `limit` has passed.
inline bool until(const std::function<bool()> &done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
    return true;
}

inline bool until(const std::function<bool()> &done, int ms)
{
    return until(done, std::chrono::milliseconds(ms));
}

// Lets the event loop run for a while, for checking that something does not happen.
inline void settle(std::chrono::milliseconds duration)
{
    until([] { return false; }, duration);
}

inline void settle(int ms)
{
    settle(std::chrono::milliseconds(ms));
}

// Runs the job on the queue while the main thread keeps its event loop going, and gives its
// result. `ticks`: how many 50 ms timer ticks the main thread ran meanwhile, which stop if
// anything blocks it.
template <typename F> auto onQueue(tavimor::platform::SerialQueue &queue, F job, int *ticks = nullptr)
{
    using R = decltype(job());
    R result{};
    QEventLoop loop;
    QTimer tick;
    int n = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++n; });
    tick.start(50);
    queue.submit([&] {
        result = job();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    if (ticks)
        *ticks = n;
    return result;
}

} // namespace testsupport
