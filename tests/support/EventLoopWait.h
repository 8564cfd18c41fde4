#pragma once

// Waiting in tests that run against a real desktop: the event loop keeps running meanwhile,
// so the program's own main-thread work (clipboard requests, posted results) goes on.

#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <functional>

namespace testsupport
{

// Spins the event loop until the condition holds; false once `ms` have passed.
inline bool until(const std::function<bool()> &done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Lets the event loop run for a while, for checking that something does not happen.
inline void settle(int ms)
{
    until([] { return false; }, ms);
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
