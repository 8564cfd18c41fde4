/*
 * Runs posted jobs on a single pthread. post() adds to a queue under the mutex and signals; loop()
 * takes one job at a time from the front. The destructor raises ending_ and joins, so it blocks
 * until the queue is drained.
 */
#include "platform/linux/speechd/JobThread.h"

#include <csignal>

namespace tavimor::real
{

JobThread::JobThread(const QString &name, std::size_t stackBytes) : name_(name)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackBytes > 0)
        pthread_attr_setstacksize(&attributes, stackBytes);
    // The new thread inherits the signal mask in force here.
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    started_ = pthread_create(&thread_, &attributes, &JobThread::run, this) == 0;
    // Gives the calling thread its own mask back; only the new thread keeps SIGPIPE blocked.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
}

JobThread::~JobThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    if (started_)
        pthread_join(thread_, nullptr);
}

void JobThread::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void *JobThread::run(void *self)
{
    static_cast<JobThread *>(self)->loop();
    return nullptr;
}

void JobThread::loop()
{
    volatile char top = 0;
    stackTop_ = const_cast<const char *>(&top);
    pthread_setname_np(pthread_self(), name_.left(15).toUtf8().constData());
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
            // Tests the queue, not ending_: jobs still waiting when the destructor runs are
            // carried out first.
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs with the mutex released, so a job can itself call post().
        job();
    }
}

} // namespace tavimor::real
