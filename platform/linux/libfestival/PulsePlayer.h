#pragma once

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavimor::real::festival
{

// Plays synthesised speech on PulseAudio's default output from a thread of its own, one
// message after another, at each buffer's own sample rate (PulseAudio converts to the
// device's). Stopping drops what is queued and flushes what the server holds, so the sound
// ends within a few milliseconds.
class PulsePlayer
{
public:
    struct Buffer {
        quint64 generation = 0; // played only while it is the current one
        qint64 message = 0;
        int sampleRate = 0;
        std::vector<std::int16_t> samples;
        bool last = false; // the message ends after this buffer
    };
    // Called on the player's thread when a message has been heard to its end (ok) or could
    // not be played (not ok), unless it was stopped.
    using Finished = std::function<void(qint64 message, bool ok)>;

    PulsePlayer(QString clientName, Finished finished);
    ~PulsePlayer();
    PulsePlayer(const PulsePlayer &) = delete;
    PulsePlayer &operator=(const PulsePlayer &) = delete;

    // Any thread.
    void enqueue(Buffer buffer);
    // Any thread: from now on only buffers of this generation play.
    void setGeneration(quint64 generation);

private:
    void run();
    bool current(const Buffer &buffer) const { return buffer.generation == generation_.load(); }

    QString clientName_;
    Finished finished_;
    std::atomic<quint64> generation_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Buffer> queue_;
    bool ending_ = false;
    std::thread thread_;
};

} // namespace tavimor::real::festival
