/*
 * Joins the Whisper and pocketsphinx back ends behind one interface that works by locale. Making a
 * recogniser, explaining why there is none and preparing ahead all go through choose(), so they
 * follow the same rules.
 */
#include "platform/linux/whisper/LocalRecognition.h"

#include "platform/Log.h"

namespace tavimor::real
{

LocalRecognition::LocalRecognition(QString modelsDir, QString systemEnglish,
                                   WhisperRecognition::Options whisperOptions)
    : modelsDir_(modelsDir), systemEnglish_(systemEnglish), folder_(modelsDir), whisper_(whisperOptions),
      sphinx_(modelsDir, systemEnglish)
{
}

EngineChoice LocalRecognition::choose(const QString &locale)
{
    // Evaluated afresh on each call, with no choice stored here.
    return chooseEngine(locale, folder_.models(), &WhisperRecognition::knowsLanguage,
                        findSphinxModel(locale, modelsDir_, systemEnglish_).has_value());
}

std::shared_ptr<platform::SpeechRecognizer> LocalRecognition::makeRecognizer(const QString &locale)
{
    const EngineChoice choice = choose(locale);
    switch (choice.engine) {
    case Engine::whisper:
        qCDebug(log::dictation) << "dictation in" << locale << "with Whisper," << choice.model;
        return whisper_.makeRecognizer(choice.model, choice.language);
    case Engine::pocketsphinx:
        qCDebug(log::dictation) << "dictation in" << locale << "with pocketsphinx";
        return sphinx_.makeRecognizer(locale);
    case Engine::none:
        break;
    }
    qCInfo(log::dictation) << "no recogniser for" << locale;
    // The caller gets null here, and unavailableReason() with the same locale supplies the
    // explanation.
    return nullptr;
}

QString LocalRecognition::unavailableReason(const QString &locale)
{
    return choose(locale).reason;
}

void LocalRecognition::prepare(const QString &locale)
{
    // Remembered even when no engine serves the locale, so that modelsChanged() can prepare it
    // once a model has been installed.
    prepared_ = locale;
    const EngineChoice choice = choose(locale);
    if (choice.engine == Engine::whisper)
        whisper_.prepare(choice.model);
    else if (choice.engine == Engine::pocketsphinx)
        sphinx_.prepare(locale);
}

void LocalRecognition::modelsChanged()
{
    // Empty until the first prepare(), in which case there is nothing to redo.
    if (!prepared_.isEmpty())
        prepare(prepared_);
}

} // namespace tavimor::real
