#pragma once

#include <QString>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <pthread.h>

namespace tavimor::real
{

// A thread of our own that runs posted jobs one at a time, in posting order. For libraries
// that must be used from one thread only, or that block. SIGPIPE is blocked on it (and on
// the threads it starts), so a write to a dead peer fails instead of ending the program.
class JobThread
{
public:
    // stackBytes 0: the system's default stack size.
    explicit JobThread(const QString &name, std::size_t stackBytes = 0);
    // Runs what is already queued, then ends the thread.
    ~JobThread();
    JobThread(const JobThread &) = delete;
    JobThread &operator=(const JobThread &) = delete;

    // Safe from any thread, including a job.
    void post(std::function<void()> job);

    // An address near the top of the thread's stack, above every job's frames.
    const void *stackTop() const { return stackTop_; }

private:
    static void *run(void *self);
    void loop();

    pthread_t thread_{};
    bool started_ = false;
    QString name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool ending_ = false;
    const void *volatile stackTop_ = nullptr;
};

} // namespace tavimor::real
