#pragma once

#include <QString>

namespace tavimor::status
{

// Every text the Controller shows in the status line.
inline const QString ready = QStringLiteral("Pronto");
inline const QString hotkeysTaken =
    QStringLiteral("Scorciatoia già usata da macOS o da un'altra app: scegline un'altra");
inline const QString noReadableText = QStringLiteral("Nessun testo leggibile: usa «Salva diagnostica»");
inline const QString replyArriving = QStringLiteral("Risposta in arrivo…");
inline const QString reading = QStringLiteral("Lettura in corso…");
inline const QString readingStopped = QStringLiteral("Lettura fermata");
inline const QString needAccessibility = QStringLiteral("Serve il permesso Accessibilità");
inline const QString dictationNotStartedPrefix = QStringLiteral("Dettatura non avviata: ");
inline const QString listening = QStringLiteral("Ti ascolto… premi di nuovo per inviare");
inline const QString heardNothing = QStringLiteral("Non ho sentito nulla");
inline const QString sent = QStringLiteral("Inviato. Attendo la risposta…");
inline const QString diagnosticsRunning = QStringLiteral("Diagnostica in corso…");
// Speech output cannot be reached (no speech-dispatcher): nothing is being read aloud.
inline const QString speechUnavailable =
    QStringLiteral("Sintesi vocale non disponibile: installa speech-dispatcher");
inline const QString diagnosticsSaved = QStringLiteral("Diagnostica salvata sul Desktop");
inline QString diagnosticsNotSaved(const QString &why)
{
    return QStringLiteral("Diagnostica non salvata: ") + why;
}

// Composed with the selected chat application's display name.
inline QString notOpen(const QString &name)
{
    return name + QStringLiteral(" non è aperto");
}
inline QString listeningTo(const QString &name)
{
    return QStringLiteral("Pronto: ascolto ") + name;
}
inline QString openFirst(const QString &name)
{
    return QStringLiteral("Apri prima ") + name;
}
inline QString noLongerOpen(const QString &name)
{
    return name + QStringLiteral(" non è più aperto");
}
inline QString sendingTo(const QString &name)
{
    return QStringLiteral("Invio a ") + name + QStringLiteral("…");
}
inline QString dictationNotStarted(const QString &why)
{
    return dictationNotStartedPrefix + why;
}

// The capture ended by itself while listening; `why` is the audio engine's Italian reason.
inline QString dictationInterrupted(const QString &why)
{
    return QStringLiteral("Dettatura interrotta: ") + why;
}
inline QString dictationInterruptedTextOnClipboard(const QString &why)
{
    return dictationInterrupted(why) + QStringLiteral(". Il testo sentito è negli appunti, non inviato");
}

// Delivery could not reach the chat; the dictated text waits on the clipboard instead of being lost.
inline QString closedTextOnClipboard(const QString &name)
{
    return noLongerOpen(name) + QStringLiteral(": il testo è negli appunti");
}
inline QString notInFrontTextOnClipboard(const QString &name)
{
    return QStringLiteral("Non riesco a portare in primo piano ") + name +
           QStringLiteral(": il testo è negli appunti");
}

} // namespace tavimor::status
