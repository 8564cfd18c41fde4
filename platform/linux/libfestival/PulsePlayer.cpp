#include "platform/linux/libfestival/PulsePlayer.h"

#include "platform/Log.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <csignal>

namespace tavimor::real::festival
{

namespace
{
constexpr int bufferMs = 150; // what the server holds ahead: what a stop flushes
constexpr int pieceMs = 10;   // written at a time: how often a stop is looked for
// After running dry (the next piece still being synthesised) the stream waits for this much
// before it plays again. Without such a wait PulseAudio plays silence on, and a piece that
// comes late is written behind the play position: never heard.
constexpr int restartMs = 20;
constexpr auto idleClose = std::chrono::seconds(3); // then the device may sleep
} // namespace

PulsePlayer::PulsePlayer(QString clientName, Finished finished)
    : clientName_(std::move(clientName)), finished_(std::move(finished)), thread_([this] { run(); })
{
}

PulsePlayer::~PulsePlayer()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    generation_ = generation_ + 1;
    wake_.notify_one();
    thread_.join();
}

void PulsePlayer::enqueue(Buffer buffer)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(buffer));
    }
    wake_.notify_one();
}

void PulsePlayer::setGeneration(quint64 generation)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        generation_ = generation;
        // Whatever is queued belongs to an older generation now.
        queue_.clear();
    }
    wake_.notify_one();
}

void PulsePlayer::run()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    pa_simple *stream = nullptr;
    int streamRate = 0;
    quint64 streamGeneration = 0; // of what the stream last received
    qint64 failedMessage = -1;
    int error = 0;
    const auto close = [&] {
        if (stream)
            pa_simple_free(stream);
        stream = nullptr;
        streamRate = 0;
    };
    // A stop while the server still holds our audio: drop it there.
    const auto flushIfStopped = [&] {
        if (stream && streamGeneration != generation_.load()) {
            pa_simple_flush(stream, &error);
            streamGeneration = generation_.load();
        }
    };
    const auto fail = [&](qint64 message, const char *what) {
        qCWarning(log::speech) << "cannot play festival's speech:" << what << pa_strerror(error);
        close();
        failedMessage = message;
        finished_(message, false);
    };

    for (;;) {
        Buffer buffer;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            const bool woken = wake_.wait_for(lock, idleClose, [&] {
                return ending_ || !queue_.empty() || (stream && streamGeneration != generation_.load());
            });
            if (ending_)
                break;
            if (!woken) {
                close();
                continue;
            }
            if (queue_.empty()) {
                lock.unlock();
                flushIfStopped();
                continue;
            }
            buffer = std::move(queue_.front());
            queue_.pop_front();
        }
        flushIfStopped();
        if (!current(buffer) || buffer.message == failedMessage)
            continue;

        if (!buffer.samples.empty()) {
            // A tail shorter than the restart amount would wait for ever: pad the end.
            if (buffer.last)
                buffer.samples.resize(
                    buffer.samples.size() + std::size_t(buffer.sampleRate) * 2 * restartMs / 1000, 0);
            if (stream && streamRate != buffer.sampleRate)
                close();
            if (!stream) {
                pa_sample_spec spec{};
                spec.format = PA_SAMPLE_S16NE;
                spec.rate = uint32_t(buffer.sampleRate);
                spec.channels = 1;
                pa_buffer_attr attributes{};
                attributes.maxlength = uint32_t(-1);
                attributes.tlength = uint32_t(buffer.sampleRate * 2 * bufferMs / 1000);
                attributes.prebuf = uint32_t(buffer.sampleRate * 2 * restartMs / 1000);
                attributes.minreq = uint32_t(-1);
                attributes.fragsize = uint32_t(-1);
                const QByteArray name = clientName_.toUtf8();
                stream = pa_simple_new(nullptr, name.constData(), PA_STREAM_PLAYBACK, nullptr, "speech",
                                       &spec, nullptr, &attributes, &error);
                if (!stream) {
                    fail(buffer.message, "no audio output");
                    continue;
                }
                streamRate = buffer.sampleRate;
            }
            streamGeneration = buffer.generation;
            const std::size_t piece = std::size_t(buffer.sampleRate) * pieceMs / 1000;
            bool stopped = false;
            for (std::size_t at = 0; at < buffer.samples.size(); at += piece) {
                if (!current(buffer)) {
                    stopped = true;
                    break;
                }
                const std::size_t n = std::min(piece, buffer.samples.size() - at);
                if (pa_simple_write(stream, buffer.samples.data() + at, n * sizeof(std::int16_t), &error) <
                    0) {
                    fail(buffer.message, "the audio output went away:");
                    stopped = true;
                    break;
                }
            }
            flushIfStopped();
            if (stopped)
                continue;
        }
        if (!buffer.last)
            continue;
        // Heard to the end once the server has played all it holds; a stop meanwhile flushes.
        if (stream && current(buffer)) {
            const pa_usec_t latency = pa_simple_get_latency(stream, &error);
            if (latency != pa_usec_t(-1)) {
                const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(latency);
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait_until(lock, end, [&] { return ending_ || !current(buffer); });
            }
        }
        flushIfStopped();
        if (current(buffer)) {
            qCDebug(log::speech) << "festival message" << buffer.message << "played";
            finished_(buffer.message, true);
        }
    }
    close();
}

} // namespace tavimor::real::festival
