#include "platform/linux/qt/QtMainLoop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <memory>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace tavimor::real
{

namespace
{
// Qt hands a job to another thread under locks of its own that ThreadSanitizer cannot see
// (futexes in an uninstrumented library); the hand-over is told to it here, so that what the
// job carries does not read as a race while a real race still does.
platform::Job handedOver(platform::Job job)
{
#if defined(__SANITIZE_THREAD__)
    auto shared = std::make_shared<platform::Job>(std::move(job));
    __tsan_release(shared.get());
    return [shared] {
        __tsan_acquire(shared.get());
        (*shared)();
    };
#else
    return job;
#endif
}
} // namespace

void QtMainLoop::post(platform::Job job)
{
    // Queued to the application object, which lives on the main thread: safe from any thread.
    QMetaObject::invokeMethod(QCoreApplication::instance(), handedOver(std::move(job)), Qt::QueuedConnection);
}

void QtMainLoop::postDelayed(std::chrono::milliseconds delay, platform::Job job)
{
    QTimer::singleShot(delay, Qt::PreciseTimer, QCoreApplication::instance(), handedOver(std::move(job)));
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

namespace
{
// A job posted with a high priority: Qt hands it out before the ordinary events already waiting.
class UrgentJob : public QEvent
{
public:
    static QEvent::Type kind()
    {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    explicit UrgentJob(platform::Job run) : QEvent(kind()), job(std::move(run)) {}
    platform::Job job;
};

class JobRunner : public QObject
{
public:
    bool event(QEvent *e) override
    {
        if (e->type() != UrgentJob::kind())
            return QObject::event(e);
        static_cast<UrgentJob *>(e)->job();
        return true;
    }
};
} // namespace

ThreadQueue::ThreadQueue(const QString &label)
{
    thread_.setObjectName(label);
    context_ = new JobRunner;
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
    QMetaObject::invokeMethod(context_, handedOver(std::move(job)), Qt::QueuedConnection);
}

void ThreadQueue::submitFirst(platform::Job job)
{
    QCoreApplication::postEvent(context_, new UrgentJob(std::move(job)), Qt::HighEventPriority);
}

void ThreadQueue::setThreadHooks(platform::Job onStart, platform::Job onFinish)
{
    if (onStart)
        submit(std::move(onStart));
    if (onFinish)
        QObject::connect(&thread_, &QThread::finished, context_, std::move(onFinish), Qt::DirectConnection);
}

} // namespace tavimor::real
