#pragma once

// What one recognition task handed to its handler, in order; none stands for an error. The
// handler runs on the recogniser's own thread, so the test waits on a condition, not on an
// event loop.

#include "platform/Recognition.h"

#include <QString>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace testsupport
{

class RecognitionResults
{
public:
    // Starts a task on `request` whose results are collected in the returned object.
    static std::shared_ptr<RecognitionResults>
    collect(tavimor::platform::SpeechRecognizer &recognizer,
            const std::shared_ptr<tavimor::platform::RecognitionRequest> &request,
            std::shared_ptr<tavimor::platform::RecognitionTask> *task = nullptr)
    {
        auto results = std::make_shared<RecognitionResults>();
        auto started = recognizer.startTask(request, [results](std::optional<QString> text) {
            std::lock_guard lock(results->mutex_);
            results->results_.push_back(std::move(text));
            results->arrived_.notify_all();
        });
        if (task)
            *task = std::move(started);
        return results;
    }

    std::size_t count()
    {
        std::lock_guard lock(mutex_);
        return results_.size();
    }
    // True once at least `n` results came; false when `limit` passed first.
    bool waitFor(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return results_.size() >= n; });
    }
    std::vector<std::optional<QString>> all()
    {
        std::lock_guard lock(mutex_);
        return results_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::optional<QString>> results_;
};

} // namespace testsupport
