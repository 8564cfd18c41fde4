#pragma once

#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/SerialQueue.h"

#include <QObject>
#include <QThread>

namespace tavimor::real
{

// The main loop on Qt's event loop; needs a QCoreApplication (or subclass) to exist.
class QtMainLoop : public platform::MainLoop
{
public:
    void post(platform::Job job) override;
    void postDelayed(std::chrono::milliseconds delay, platform::Job job) override;
    std::unique_ptr<platform::RepeatingTimer> startRepeating(std::chrono::milliseconds interval,
                                                             platform::Job fire) override;
};

class SystemClock : public platform::Clock
{
public:
    platform::Instant now() const override { return std::chrono::steady_clock::now(); }
    QDateTime wallNow() const override { return QDateTime::currentDateTimeUtc(); }
};

class ThreadSleeper : public platform::Sleeper
{
public:
    void sleepFor(std::chrono::milliseconds d) override { QThread::msleep(ulong(d.count())); }
};

// A serial queue on a thread of its own with a Qt event loop.
class ThreadQueue : public platform::SerialQueue
{
public:
    explicit ThreadQueue(const QString &label);
    ~ThreadQueue() override;
    void submit(platform::Job job) override;
    void submitFirst(platform::Job job) override;
    // Runs once on the queue's thread before any job, and at exit after the last one.
    void setThreadHooks(platform::Job onStart, platform::Job onFinish);

private:
    QThread thread_;
    QObject *context_ = nullptr; // lives on thread_
};

} // namespace tavimor::real
