#include "voice/Speaker.h"

namespace tavimor
{

Speaker::Speaker(platform::SpeechSynthesizer &synth, platform::LanguageRecognizer &languages)
    : synth_(synth), languages_(languages)
{
}

void Speaker::speak(const QString &text)
{
    // Filled in with the speech-output work.
    (void)text;
}

std::optional<platform::Voice> Speaker::voiceFor(const QString &)
{
    return std::nullopt;
}

} // namespace tavimor
