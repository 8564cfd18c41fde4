#pragma once

#include "platform/Recognition.h"

#include <chrono>
#include <memory>
#include <thread>

namespace tavimor::real
{

// Speech recognition with whisper.cpp, on this machine. Whisper hears a whole stretch of audio
// at once, so running results come from decoding the growing audio again, about once a second,
// with the encoder's window cut to the length of the audio (30 s by default, which would cost
// several times more for a short phrase); the final text comes from one more decoding once the
// audio has ended. A decoding still running when the audio ends or the task is cancelled is
// abandoned at once.
//
// One decoder thread does all the work: it loads a model (kept for the next dictation, one at a
// time), and recognises one request after the other. Neither the main thread nor the capture
// thread ever decodes.
class WhisperRecognition
{
public:
    struct Options {
        int threads = 0; // decoding threads; 0: one per core, at most 4
        std::chrono::milliseconds runningEvery{1000};
        // At most this many tokens per second of audio, plus `extraTokens`, in one decoding:
        // well above what speech holds, so that a model stuck repeating itself stops.
        double tokensPerSecond = 8;
        int extraTokens = 16;
    };

    WhisperRecognition() : WhisperRecognition(Options{}) {}
    explicit WhisperRecognition(Options options);
    ~WhisperRecognition();
    WhisperRecognition(const WhisperRecognition &) = delete;
    WhisperRecognition &operator=(const WhisperRecognition &) = delete;

    // Whether Whisper can transcribe a language ("it", "en").
    static bool knowsLanguage(const QString &language);

    // A recogniser of `language` with the model file at `modelPath` (checked beforehand with
    // checkWhisperModelFile). It is not available once loading that file has failed, until
    // the file changes.
    std::shared_ptr<platform::SpeechRecognizer> makeRecognizer(const QString &modelPath,
                                                               const QString &language);
    // Loads the model on the decoder thread while it has nothing else to do.
    void prepare(const QString &modelPath);

    struct Shared; // the decoder thread's queue, shared with requests and tasks

private:
    void ensureThread();

    Options options_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace tavimor::real
