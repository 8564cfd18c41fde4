#pragma once

// Waiting in tests that run against a real desktop: the event loop keeps running meanwhile,
// so the program's own main-thread work (clipboard requests, posted results) goes on.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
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

} // namespace testsupport
