#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavimor::platform
{

// One block of captured microphone audio: signed 16-bit samples.
struct AudioBuffer {
    std::vector<qint16> samples; // mono
    double sampleRate = 0;
};

// Audio given to the recogniser for one dictation.
class RecognitionRequest
{
public:
    virtual ~RecognitionRequest() = default;
    virtual void setShouldReportPartialResults(bool on) = 0;
    virtual void setRequiresOnDeviceRecognition(bool on) = 0;
    // Called on the capture thread.
    virtual void appendAudio(const AudioBuffer &buffer) = 0;
    // No more audio: the recogniser finishes what it has and delivers its last result.
    // Audio appended afterwards is ignored.
    virtual void endAudio() = 0;
};

class RecognitionTask
{
public:
    virtual ~RecognitionTask() = default;
    // Stops the recognition; the handler is called no more once the recogniser notices.
    virtual void cancel() = 0;
};

// Receives whole running transcripts (each replacing the previous one), or none on an error,
// on a thread of the recogniser's choosing.
using RecognitionResultHandler = std::function<void(std::optional<QString> transcript)>;

class SpeechRecognizer
{
public:
    virtual ~SpeechRecognizer() = default;
    virtual bool isAvailable() = 0;
    virtual bool supportsOnDeviceRecognition() = 0;
    virtual std::shared_ptr<RecognitionRequest> makeRequest() = 0;
    virtual std::shared_ptr<RecognitionTask> startTask(std::shared_ptr<RecognitionRequest> request,
                                                       RecognitionResultHandler handler) = 0;
};

class SpeechRecognition
{
public:
    virtual ~SpeechRecognition() = default;
    // A recogniser for a locale identifier such as "it-IT", or none when no model exists for it.
    virtual std::shared_ptr<SpeechRecognizer> makeRecognizer(const QString &locale) = 0;
    // A hint that dictation in this locale is likely: a recogniser that needs time to load
    // may load it now, in the background. Returns at once; ignored by default.
    virtual void prepare(const QString &locale) { (void)locale; }
};

// The microphone.
class AudioEngine
{
public:
    using Tap = std::function<void(const AudioBuffer &buffer)>;
    virtual ~AudioEngine() = default;
    // Sample rate of the input on bus 0; 0 or less when there is no usable input.
    virtual double inputSampleRate() = 0;
    virtual void removeTap() = 0;
    // The tap runs on the capture thread.
    virtual void installTap(int bufferFrames, Tap tap) = 0;
    virtual void prepare() = 0;
    // Starts capturing; the error's description when it cannot.
    virtual std::optional<QString> start() = 0;
    virtual bool isRunning() = 0;
    virtual void stop() = 0;
};

} // namespace tavimor::platform
