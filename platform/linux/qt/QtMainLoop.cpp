#include "platform/linux/qt/QtMainLoop.h"

#include <QCoreApplication>
#include <QTimer>

namespace tavimor::real
{

void QtMainLoop::post(platform::Job job)
{
    // Queued to the application object, which lives on the main thread: safe from any thread.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job), Qt::QueuedConnection);
}

void QtMainLoop::postDelayed(std::chrono::milliseconds delay, platform::Job job)
{
    QTimer::singleShot(delay, Qt::PreciseTimer, QCoreApplication::instance(), std::move(job));
}

namespace
{
class QtRepeatingTimer : public platform::RepeatingTimer
{
public:
    QtRepeatingTimer(std::chrono::milliseconds interval, platform::Job fire)
    {
        timer_.setInterval(interval);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, std::move(fire));
        timer_.start();
    }

private:
    QTimer timer_;
};
} // namespace

std::unique_ptr<platform::RepeatingTimer> QtMainLoop::startRepeating(std::chrono::milliseconds interval,
                                                                     platform::Job fire)
{
    return std::make_unique<QtRepeatingTimer>(interval, std::move(fire));
}

ThreadQueue::ThreadQueue(const QString &label)
{
    thread_.setObjectName(label);
    context_ = new QObject;
    context_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, context_, &QObject::deleteLater);
    thread_.start();
}

ThreadQueue::~ThreadQueue()
{
    thread_.quit();
    thread_.wait();
}

void ThreadQueue::submit(platform::Job job)
{
    QMetaObject::invokeMethod(context_, std::move(job), Qt::QueuedConnection);
}

void ThreadQueue::setThreadHooks(platform::Job onStart, platform::Job onFinish)
{
    if (onStart)
        submit(std::move(onStart));
    if (onFinish)
        QObject::connect(&thread_, &QThread::finished, context_, std::move(onFinish), Qt::DirectConnection);
}

} // namespace tavimor::real
