#pragma once

#include "platform/Recognition.h"
#include "platform/linux/pocketsphinx/PocketsphinxRecognition.h"
#include "platform/linux/whisper/EngineChoice.h"
#include "platform/linux/whisper/WhisperModels.h"
#include "platform/linux/whisper/WhisperRecognition.h"

namespace tavimor::real
{

// The program's recognition: Whisper for every language an installed Whisper model knows,
// pocketsphinx for US and British English (and any locale the user installed a pocketsphinx
// model for) when no Whisper model serves it, otherwise nothing, with a reason that says what
// to do. The models folder is looked at again at each dictation, so a model downloaded or put
// in place by hand is used without a restart. Main thread only.
class LocalRecognition : public platform::SpeechRecognition
{
public:
    explicit LocalRecognition(QString modelsDir = defaultUserModelsDir(),
                              QString systemEnglish = systemEnglishModelDir(),
                              WhisperRecognition::Options whisperOptions = {});

    std::shared_ptr<platform::SpeechRecognizer> makeRecognizer(const QString &locale) override;
    QString unavailableReason(const QString &locale) override;
    void prepare(const QString &locale) override;

    // The models changed (a download finished): the last prepared locale's model loads now.
    void modelsChanged();

    EngineChoice choose(const QString &locale);

private:
    QString modelsDir_;
    QString systemEnglish_;
    WhisperModelFolder folder_;
    WhisperRecognition whisper_;
    PocketsphinxRecognition sphinx_;
    QString prepared_;
};

} // namespace tavimor::real
