#pragma once

#include "platform/Recognition.h"

#include <QByteArray>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tavimor::real
{

// Why the default source can or cannot serve as a microphone, as the server tells it.
struct MicrophoneCheck {
    std::optional<QByteArray> source; // the default source's name when it is a real input
    QByteArray reason;                // why not, otherwise
};

// Asks the PulseAudio server (through its introspection API) for its default source, and
// refuses a source that is only the monitor of a sink: recording it would capture what the
// speakers play. Gives up after the timeout when no server answers.
MicrophoneCheck checkDefaultMicrophone(std::chrono::milliseconds timeout);

// What a PulseAudio error code means for the dictation, in Italian: why the record stream
// could not be opened (`starting`), or why a running capture ended.
QString pulseErrorText(int code, bool starting);

// The default PulseAudio source, captured as 16 kHz mono 16-bit through libpulse-simple on a
// capture thread of its own. Every call but the tap's comes from the main thread.
class PulseAudioEngine : public platform::AudioEngine
{
public:
    static constexpr int captureRate = 16000;

    PulseAudioEngine() = default;
    ~PulseAudioEngine() override;
    PulseAudioEngine(const PulseAudioEngine &) = delete;
    PulseAudioEngine &operator=(const PulseAudioEngine &) = delete;

    // 16000 when the default source is a usable microphone, 0 otherwise.
    double inputSampleRate() override;
    void removeTap() override;
    void installTap(int bufferFrames, Tap tap) override;
    void prepare() override {}
    // Opens the record stream on the source found by the last inputSampleRate().
    std::optional<QString> start() override;
    bool isRunning() override;
    // Returns at once: the capture thread ends after the read in progress (at most one
    // buffer), and no tap is called once stop has returned.
    void stop() override;
    // Called when the stream fails while capturing: the source was removed, the server died.
    void setEndedHandler(EndedHandler handler) override;

private:
    // Shared with the capture threads, which may outlive the engine when a read hangs.
    struct Taps {
        std::mutex mutex; // also guards Capture::stopping
        Tap tap;
        EndedHandler ended;
    };
    struct Capture {
        bool stopping = false;
        std::promise<void> done; // set by the capture thread as it ends
        std::future<void> finished = done.get_future();
        std::thread thread;
        bool hasFinished() const
        {
            return finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }
    };
    static void capture(void *stream, std::shared_ptr<Taps> taps, std::shared_ptr<Capture> c, int frames);
    void releaseCapture();

    QByteArray source_;
    int bufferFrames_ = 1024;
    std::shared_ptr<Taps> taps_ = std::make_shared<Taps>();
    std::shared_ptr<Capture> capture_;
};

} // namespace tavimor::real
