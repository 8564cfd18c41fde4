#pragma once

#include "platform/MainLoop.h"
#include "platform/Recognition.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavimor
{

enum class DictationError { notAvailable, noMicrophone };

// The Italian text the user sees for the error.
QString description(DictationError error);

// Why a dictation could not start: one of ours, or the audio engine's own error.
struct DictationStartFailure {
    std::optional<DictationError> error; // none: the audio engine's error
    QString description;
};

// One speech recognition at a time on the microphone. Main thread only.
class Dictation
{
public:
    static constexpr int tapBufferFrames = 1024;
    static constexpr std::chrono::milliseconds stopWait{800};
    // A recogniser that decodes the whole dictation once more at its end (Whisper) may need
    // longer than the wait. While it says it is still at work, stop looks again every
    // `finalPoll`, for at most `finalWaitLimit` beyond the wait, before it takes what arrived.
    static constexpr std::chrono::milliseconds finalPoll{50};
    static constexpr std::chrono::milliseconds finalWaitLimit{5000};

    Dictation(platform::SpeechRecognition &recognition, platform::AudioEngine &engine,
              platform::MainLoop &mainLoop);
    Dictation(const Dictation &) = delete;
    Dictation &operator=(const Dictation &) = delete;
    // Stops a capture still running and cancels its recognition.
    ~Dictation();

    // Starts listening; partial receives whole running transcripts on the main thread.
    // Must not be called while a dictation is listening.
    std::optional<DictationStartFailure> start(const QString &locale, bool onDevice,
                                               std::function<void(const QString &)> partial);
    // Ends the recognition, waits 0.8 s for its last words without blocking the main thread,
    // and hands the recognised text (possibly empty) to done.
    void stop(std::function<void(const QString &)> done);

    // Lets the recogniser of this locale load ahead of the first start, in the background.
    void prepare(const QString &locale) { recognition_.prepare(locale); }

    // Called on the main thread when the capture of the dictation that is listening ends by
    // itself (the microphone went away), with why in Italian. The dictation is then still to be
    // stopped as usual.
    void setInterruptedHandler(std::function<void(const QString &why)> handler)
    {
        interrupted_ = std::move(handler);
    }

private:
    struct Run;
    using Weak = std::weak_ptr<Dictation *>;

    platform::SpeechRecognition &recognition_;
    platform::AudioEngine &engine_; // kept for the whole life of the object
    platform::MainLoop &mainLoop_;
    std::shared_ptr<platform::RecognitionRequest> request_;  // none when idle
    std::shared_ptr<platform::RecognitionTask> task_;        // none when idle
    std::shared_ptr<platform::SpeechRecognizer> recognizer_; // of the last successful start
    // Holds `latest`, the most recent text delivered. It lives in a Run of its own so that a
    // stop still waiting keeps the text of its dictation when the next one starts meanwhile.
    std::shared_ptr<Run> run_;
    std::function<void(const QString &)> interrupted_;
    std::shared_ptr<Dictation *> self_; // held weakly by the recogniser's results
};

} // namespace tavimor
