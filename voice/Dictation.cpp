#include "voice/Dictation.h"

namespace tavimor
{

QString description(DictationError error)
{
    switch (error) {
    case DictationError::notAvailable:
        return QStringLiteral("Riconoscimento vocale non disponibile per questa lingua (o permesso negato)");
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
};

namespace
{
std::optional<DictationStartFailure> failure(DictationError error)
{
    return DictationStartFailure{error, description(error)};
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
    if (!recognizer || !recognizer->isAvailable())
        return failure(DictationError::notAvailable);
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

    engine_.prepare();
    if (auto error = engine_.start())
        return DictationStartFailure{std::nullopt, *error};

    // Runs on a thread of the recogniser's choosing: it only posts the text to the main thread.
    const Weak weak = self_;
    const auto run = run_;
    const auto sink = std::make_shared<const std::function<void(const QString &)>>(std::move(partial));
    platform::MainLoop *loop = &mainLoop_;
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

void Dictation::stop(std::function<void(const QString &)> done)
{
    if (engine_.isRunning())
        engine_.stop();
    engine_.removeTap();
    if (request_)
        request_->endAudio();

    // The wait is a delayed job: the main thread keeps running, and results posted before the
    // end of the wait are applied before `latest` is read.
    const Weak weak = self_;
    mainLoop_.postDelayed(stopWait,
                          [weak, run = run_, request = request_, task = task_, done = std::move(done)] {
                              const QString text = run->latest;
                              run->taken = true;
                              if (task)
                                  task->cancel();
                              if (auto strong = weak.lock()) {
                                  Dictation *self = *strong;
                                  // Only what still belongs to this dictation: a start made during the wait
                                  // keeps its own.
                                  if (self->task_ == task)
                                      self->task_ = nullptr;
                                  if (self->request_ == request)
                                      self->request_ = nullptr;
                                  if (self->run_ == run)
                                      self->run_ = std::make_shared<Run>();
                              }
                              if (done)
                                  done(text);
                          });
}

} // namespace tavimor
