#pragma once

#include "platform/Sounds.h"
#include "platform/linux/desktop/CueTones.h"

#include <array>
#include <chrono>
#include <vector>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace tavimor::real
{

// The cue sounds through the PulseAudio server (or PipeWire's PulseAudio service).
// The sounds are put in the server's sample cache once connected, and playing one is a
// single request that the server carries out on its own: callers never wait for audio.
// Without a sound server nothing is heard; connecting is tried again at the next sound.
class PulseSounds : public platform::Sounds
{
public:
    PulseSounds();
    ~PulseSounds() override;
    PulseSounds(const PulseSounds &) = delete;
    PulseSounds &operator=(const PulseSounds &) = delete;

    void beep() override;
    void play(platform::Cue cue) override;

    // Whether every sound is in the server's cache.
    bool ready();

private:
    struct Upload {
        PulseSounds *owner = nullptr;
        int index = 0;
        pa_stream *stream = nullptr;
        size_t written = 0;
        bool done = false;
    };

    void request(cuetones::Tone tone);
    void connect();
    void uploadAll();
    static void onContextState(pa_context *context, void *self);
    static void onUploadState(pa_stream *stream, void *upload);
    static void onUploadWritable(pa_stream *stream, size_t bytes, void *upload);

    pa_threaded_mainloop *loop_ = nullptr;
    pa_context *context_ = nullptr;
    std::array<std::vector<qint16>, 3> samples_;
    std::array<Upload, 3> uploads_;
    // A sound asked for before its upload finished, played when it is there unless by
    // then it would come too late to mean anything.
    int pending_ = -1;
    std::chrono::steady_clock::time_point pendingSince_;
};

} // namespace tavimor::real
