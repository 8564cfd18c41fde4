#include "voice/Dictation.h"

#include "platform/Log.h"

namespace tavimor
{

QString description(DictationError error)
{
    switch (error) {
    case DictationError::notAvailable:
        // No permission guards speech recognition on this system: no "(o permesso negato)".
        return QStringLiteral("Riconoscimento vocale non disponibile per questa lingua");
    case DictationError::noMicrophone:
        return QStringLiteral("Microfono non disponibile");
    }
    return {};
}

// What one start hands to its results and to its stop. Main thread only.
struct Dictation::Run {
    QString latest;
    // Set once stop has read `latest`: results arriving later change nothing.
    bool taken = false;
    // Set by stop: an end of the capture after it is no interruption.
    bool stopped = false;
};

namespace
{
std::optional<DictationStartFailure> failure(DictationError error, const QString &reason = {})
{
    return DictationStartFailure{error, reason.isEmpty() ? description(error) : reason};
}
} // namespace

Dictation::Dictation(platform::SpeechRecognition &recognition, platform::AudioEngine &engine,
                     platform::MainLoop &mainLoop)
    : recognition_(recognition), engine_(engine), mainLoop_(mainLoop), run_(std::make_shared<Run>()),
      self_(std::make_shared<Dictation *>(this))
{
}

Dictation::~Dictation()
{
    self_.reset();
    engine_.setEndedHandler(nullptr);
    if (task_)
        task_->cancel();
    if (engine_.isRunning())
        engine_.stop();
    engine_.removeTap();
}

std::optional<DictationStartFailure> Dictation::start(const QString &locale, bool onDevice,
                                                      std::function<void(const QString &)> partial)
{
    run_ = std::make_shared<Run>();

    auto recognizer = recognition_.makeRecognizer(locale);
    if (!recognizer)
        return failure(DictationError::notAvailable, recognition_.unavailableReason(locale));
    if (!recognizer->isAvailable())
        return failure(DictationError::notAvailable, recognizer->unavailableReason());
    recognizer_ = recognizer;

    auto request = recognizer->makeRequest();
    request->setShouldReportPartialResults(true);
    if (onDevice && recognizer->supportsOnDeviceRecognition())
        request->setRequiresOnDeviceRecognition(true);
    request_ = request;

    if (!(engine_.inputSampleRate() > 0))
        return failure(DictationError::noMicrophone);

    // A tap left by an earlier failed start goes first. The tap holds the request only.
    engine_.removeTap();
    engine_.installTap(tapBufferFrames,
                       [request](const platform::AudioBuffer &buffer) { request->appendAudio(buffer); });

    const Weak weak = self_;
    const auto run = run_;
    platform::MainLoop *loop = &mainLoop_;
    // The capture thread only posts; whether this dictation is still listening is decided here.
    engine_.setEndedHandler([weak, run, loop](const QString &why) {
        loop->post([weak, run, why] {
            auto strong = weak.lock();
            if (!strong || run->stopped)
                return;
            Dictation *self = *strong;
            if (self->run_ != run)
                return;
            qCWarning(log::dictation) << "the capture ended during a dictation:" << why;
            if (self->interrupted_)
                self->interrupted_(why);
        });
    });

    engine_.prepare();
    if (auto error = engine_.start())
        return DictationStartFailure{std::nullopt, *error};

    // Runs on a thread of the recogniser's choosing: it only posts the text to the main thread.
    const auto sink = std::make_shared<const std::function<void(const QString &)>>(std::move(partial));
    task_ = recognizer->startTask(request, [weak, run, sink, loop](std::optional<QString> transcript) {
        if (!transcript)
            return; // errors end the results, nothing more
        loop->post([weak, run, sink, text = *transcript] {
            if (run->taken)
                return;
            if (auto strong = weak.lock()) {
                Dictation *self = *strong;
                run->latest = text;
                // A newer dictation is running: this text is for its own stop, not for display.
                if (self->run_ != run)
                    return;
            }
            if (*sink)
                (*sink)(text);
        });
    });
    return std::nullopt;
}

namespace
{

// The end of a stop: after the 0.8 s wait, and after the recogniser's last result when it
// needs longer (within a limit).
struct StopEnd {
    platform::MainLoop *loop;
    std::shared_ptr<platform::RecognitionTask> task;
    std::function<void()> take; // reads the text and releases what belongs to the dictation
    std::chrono::milliseconds waited{0};

    void check()
    {
        if (task && !task->isFinished() && waited < Dictation::finalWaitLimit) {
            waited += Dictation::finalPoll;
            loop->postDelayed(Dictation::finalPoll, [end = *this]() mutable { end.check(); });
            return;
        }
        if (task && waited > std::chrono::milliseconds(0) && !task->isFinished())
            qCWarning(log::dictation) << "no final result" << Dictation::finalWaitLimit.count()
                                      << "ms after the wait; the last running text is used";
        // The last result was posted before the recogniser said it had finished: one more
        // turn of the loop applies it before the text is read.
        loop->post(std::move(take));
    }
};

} // namespace

void Dictation::stop(std::function<void(const QString &)> done)
{
    run_->stopped = true;
    if (engine_.isRunning())
        engine_.stop();
    engine_.removeTap();
    if (request_)
        request_->endAudio();

    // The wait is a delayed job: the main thread keeps running, and results posted before the
    // end of the wait are applied before `latest` is read.
    const Weak weak = self_;
    StopEnd end;
    end.loop = &mainLoop_;
    end.task = task_;
    end.take = [weak, run = run_, request = request_, task = task_, done = std::move(done)] {
        const QString text = run->latest;
        run->taken = true;
        if (task)
            task->cancel();
        if (auto strong = weak.lock()) {
            Dictation *self = *strong;
            // Only what still belongs to this dictation: a start made during the wait keeps its own.
            if (self->task_ == task)
                self->task_ = nullptr;
            if (self->request_ == request)
                self->request_ = nullptr;
            if (self->run_ == run)
                self->run_ = std::make_shared<Run>();
        }
        if (done)
            done(text);
    };
    mainLoop_.postDelayed(stopWait, [end = std::move(end)]() mutable { end.check(); });
}

} // namespace tavimor
