#pragma once

#include <QtGlobal>
#include <atomic>
#include <thread>

namespace tavimor::real
{

// Debug and sanitizer builds (TAVIMOR_THREAD_CHECKS) stop the program where a thread rule is
// broken, so that the mistake shows in tests with its stack; release builds let the caller's own
// guard take over (an answer of nothing, a job run on the right thread).
#ifdef TAVIMOR_THREAD_CHECKS
inline constexpr bool threadChecks = true;
#else
inline constexpr bool threadChecks = false;
#endif

// Stops a checked build: `what` was used from a thread other than its own.
[[noreturn]] inline void threadRuleBroken(const char *what)
{
    qFatal("thread rule broken: %s used from a thread other than its own", what);
}

// The one thread an object may be used from.
class ThreadAffinity
{
public:
    // Binds the calling thread unless one is bound already.
    void bindHere()
    {
        std::thread::id none;
        owner_.compare_exchange_strong(none, std::this_thread::get_id());
    }
    bool onOwnThread() const { return owner_.load() == std::this_thread::get_id(); }
    // The next thread to use the object owns it (one that was set up elsewhere).
    void release() { owner_.store(std::thread::id{}); }
    // True on the object's thread, binding the calling thread first when none is bound. Elsewhere
    // a checked build stops and a release build gives false.
    bool check(const char *what)
    {
        bindHere();
        if (onOwnThread())
            return true;
        if constexpr (threadChecks)
            threadRuleBroken(what);
        return false;
    }

private:
    std::atomic<std::thread::id> owner_{};
};

} // namespace tavimor::real
