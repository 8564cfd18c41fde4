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
    // True once the recogniser has handed over its last result after the end of the audio,
    // or will hand over none (cancelled, failed). Any thread. A recogniser that cannot tell
    // answers true, and the caller simply takes what has arrived.
    virtual bool isFinished() { return true; }
};

// Receives whole running transcripts (each replacing the previous one), or none on an error,
// on a thread of the recogniser's choosing.
using RecognitionResultHandler = std::function<void(std::optional<QString> transcript)>;

class SpeechRecognizer
{
public:
    virtual ~SpeechRecognizer() = default;
    virtual bool isAvailable() = 0;
    // Why it is not available, as a short Italian text for the user; empty: no reason known.
    virtual QString unavailableReason() { return {}; }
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
    // Why no recogniser serves the locale, as a short Italian text that says what to do;
    // empty: no reason known.
    virtual QString unavailableReason(const QString &locale)
    {
        (void)locale;
        return {};
    }
    // A hint that dictation in this locale is likely: a recogniser that needs time to load
    // may load it now, in the background. Returns at once; ignored by default.
    virtual void prepare(const QString &locale) { (void)locale; }
};

// The microphone.
class AudioEngine
{
public:
    using Tap = std::function<void(const AudioBuffer &buffer)>;
    // Why the capture ended by itself, in Italian ("il microfono è stato scollegato").
    using EndedHandler = std::function<void(const QString &why)>;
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
    // Called on the capture thread when a running capture ends without stop(): the source
    // went away, the sound server died. Replaces the previous handler.
    virtual void setEndedHandler(EndedHandler handler) { (void)handler; }
};

// The recognition models the user installs: which one is in use, and the download of the
// recommended one. Main thread only.
class RecognitionModels
{
public:
    struct Status {
        QString installed;     // the model in use, as shown ("Whisper base"); empty: none
        QString problem;       // an installed model that cannot be used, and what to do
        QString offer;         // what download() fetches, as shown ("Whisper base"); empty: nothing
        qint64 offerBytes = 0; // its size
        bool downloading = false;
        qint64 received = 0; // bytes so far
        qint64 total = 0;    // bytes expected
        QString error;       // why the last download failed, in Italian; empty otherwise
    };
    virtual ~RecognitionModels() = default;
    virtual Status status() = 0;
    // Starts downloading the offered model from `address` (a folder URL: the model's file name
    // is appended). Ignored while a download runs.
    virtual void download(const QString &address) = 0;
    virtual void cancel() = 0;
    // Called on the main thread after every change of status().
    virtual void setChangedHandler(std::function<void()> handler) = 0;
};

} // namespace tavimor::platform
