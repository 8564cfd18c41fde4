#pragma once

#include "platform/MainLoop.h"
#include "platform/Recognition.h"

#include <QString>
#include <functional>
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
    Dictation(platform::SpeechRecognition &recognition, platform::AudioEngine &engine,
              platform::MainLoop &mainLoop);
    Dictation(const Dictation &) = delete;
    Dictation &operator=(const Dictation &) = delete;
    ~Dictation();

    // Starts listening; partial receives whole running transcripts on the main thread.
    std::optional<DictationStartFailure> start(const QString &locale, bool onDevice,
                                               std::function<void(const QString &)> partial);
    // Ends the recognition, waits 0.8 s for its last words without blocking the main thread,
    // and hands the recognised text (possibly empty) to done.
    void stop(std::function<void(const QString &)> done);

private:
    platform::SpeechRecognition &recognition_;
    platform::AudioEngine &engine_;
    platform::MainLoop &mainLoop_;
};

} // namespace tavimor
