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

Dictation::Dictation(platform::SpeechRecognition &recognition, platform::AudioEngine &engine,
                     platform::MainLoop &mainLoop)
    : recognition_(recognition), engine_(engine), mainLoop_(mainLoop)
{
}

Dictation::~Dictation() = default;

// Filled in with the dictation work.
std::optional<DictationStartFailure> Dictation::start(const QString &, bool,
                                                      std::function<void(const QString &)>)
{
    return DictationStartFailure{DictationError::notAvailable, description(DictationError::notAvailable)};
}

void Dictation::stop(std::function<void(const QString &)> done)
{
    mainLoop_.postDelayed(std::chrono::milliseconds(800), [done] { done(QString()); });
}

} // namespace tavimor
