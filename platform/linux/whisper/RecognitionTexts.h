#pragma once

#include <QString>

// What the dictation says when no recogniser serves the chosen language. Each text follows
// "Dettatura non avviata: " in the status line and says what to do.
namespace tavimor::real::recognition_text
{

// "l'italiano", "il francese", ...; "questa lingua" for a language without a name here.
QString languageName(const QString &language);

// Whisper knows the language but no model is installed.
inline QString modelMissing(const QString &language)
{
    return QStringLiteral("per ") + languageName(language) +
           QStringLiteral(" serve il modello vocale: scaricalo dal pannello, sezione Dettatura");
}

// The installed model cannot be read or loaded.
inline QString modelBroken(const QString &fileName)
{
    return QStringLiteral("il modello vocale ") + fileName +
           QStringLiteral(" è danneggiato: scaricalo di nuovo dal pannello, sezione Dettatura");
}

// No recogniser knows the language at all.
inline const QString languageUnknown =
    QStringLiteral("Riconoscimento vocale non disponibile per questa lingua");

} // namespace tavimor::real::recognition_text
