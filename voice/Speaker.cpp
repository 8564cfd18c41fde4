#include "voice/Speaker.h"

#include <QStringList>

namespace tavimor
{

Speaker::Speaker(platform::SpeechSynthesizer &synth, platform::LanguageRecognizer &languages)
    : synth_(synth), languages_(languages)
{
}

void Speaker::speak(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('\n'));
    for (const QString &part : parts) {
        // QString::trimmed drops exactly the Unicode White_Space characters (QChar::isSpace),
        // so the carriage return of a CR-LF pair goes too.
        const QString line = part.trimmed();
        if (line.isEmpty())
            continue;
        platform::Utterance utterance;
        utterance.text = line;
        utterance.rate = rate_;
        utterance.voice = voiceFor(line);
        utterance.postUtteranceDelay = postUtteranceDelay;
        synth_.speak(utterance);
    }
}

QString Speaker::languageCode(const QString &identifier)
{
    // The primary subtag rather than a fixed two characters: voice lists also carry
    // three-letter languages ("haw", "nog"), which must not answer for "ha" or "no".
    qsizetype end = 0;
    while (end < identifier.size() && identifier[end] != QLatin1Char('-') &&
           identifier[end] != QLatin1Char('_'))
        ++end;
    return identifier.left(end).toLower();
}

std::optional<platform::Voice> Speaker::voiceFor(const QString &text)
{
    const std::optional<QString> language = languages_.dominantLanguage(text);
    if (!language)
        return std::nullopt;
    const QString code = languageCode(*language);
    if (code.isEmpty())
        return std::nullopt;
    if (const auto cached = voiceCache_.find(code); cached != voiceCache_.end())
        return cached->second;

    std::optional<platform::Voice> best;
    for (const platform::Voice &voice : synth_.speechVoices()) {
        if (languageCode(voice.language) != code)
            continue;
        // Only a strictly better voice replaces the choice: ties go to the earliest listed.
        if (!best || voice.quality > best->quality)
            best = voice;
    }
    if (best)
        voiceCache_.emplace(code, *best);
    return best;
}

} // namespace tavimor
