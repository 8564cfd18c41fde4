#pragma once

#include "platform/Speech.h"

#include <QString>
#include <map>
#include <optional>

namespace tavimor
{

// Reads text aloud, one utterance per line, each with the best voice for its language.
// Main thread only.
class Speaker
{
public:
    // Pause after every utterance, in seconds.
    static constexpr double postUtteranceDelay = 0.15;

    Speaker(platform::SpeechSynthesizer &synth, platform::LanguageRecognizer &languages);
    Speaker(const Speaker &) = delete;
    Speaker &operator=(const Speaker &) = delete;

    // Queues the text behind whatever is already being spoken and returns at once.
    void speak(const QString &text);

    // Callers silence the speaker through its synthesiser.
    platform::SpeechSynthesizer &synth() { return synth_; }

    float rate() const { return rate_; }
    // Applies to utterances queued from now on.
    void setRate(float rate) { rate_ = rate; }

    // The key of the voice cache for a language identifier: its primary language subtag,
    // lower-cased ("it" for "it-IT", "zh" for "zh-Hant"); empty when there is none.
    static QString languageCode(const QString &identifier);

private:
    std::optional<platform::Voice> voiceFor(const QString &text);

    platform::SpeechSynthesizer &synth_;
    platform::LanguageRecognizer &languages_;
    std::map<QString, platform::Voice> voiceCache_;
    float rate_ = platform::kDefaultSpeechRate;
};

} // namespace tavimor
