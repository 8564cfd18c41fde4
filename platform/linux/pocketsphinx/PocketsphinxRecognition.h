#pragma once

#include "platform/Recognition.h"
#include "platform/linux/pocketsphinx/SphinxModels.h"

#include <memory>
#include <thread>

namespace tavimor::real
{

// Speech recognition with pocketsphinx, entirely on this machine. A locale has a recogniser
// when a model for it is installed (see findSphinxModel).
//
// One decoder thread does all the work: it loads the model (about 0.6 s and 100 MB, kept
// for the next dictation), decodes the audio of one request after the other and hands the
// running hypothesis to the task's handler about every 0.15 s of audio, and the final one
// once the audio has ended. Neither the main thread nor the capture thread ever decodes.
class PocketsphinxRecognition : public platform::SpeechRecognition
{
public:
    PocketsphinxRecognition(QString userModels = defaultUserModelsDir(),
                            QString systemEnglish = systemEnglishModelDir());
    ~PocketsphinxRecognition() override;
    PocketsphinxRecognition(const PocketsphinxRecognition &) = delete;
    PocketsphinxRecognition &operator=(const PocketsphinxRecognition &) = delete;

    std::shared_ptr<platform::SpeechRecognizer> makeRecognizer(const QString &locale) override;
    // Loads the locale's model on the decoder thread while it has nothing else to do.
    void prepare(const QString &locale) override;

    struct Shared; // the decoder thread's queue, shared with requests and tasks

private:
    void ensureThread();

    QString userModels_;
    QString systemEnglish_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace tavimor::real
