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
// Where a delivery that failed left the dictated text.
inline QString textWhere(bool onClipboard)
{
    return onClipboard ? QStringLiteral(": il testo è negli appunti")
                       : QStringLiteral(": il testo è andato perso, ripeti la dettatura");
}
inline QString notInFront(const QString &name, bool onClipboard)
{
    return QStringLiteral("Non riesco a portare in primo piano ") + name + textWhere(onClipboard);
}
// The chat never asked for the text after the paste key (no text field had the keyboard).
inline QString notPasted(const QString &name, bool onClipboard)
{
    return name + QStringLiteral(" non ha accettato l'incolla, messaggio non inviato") +
           textWhere(onClipboard);
}
// Another program took the clipboard just before the paste: nothing was pasted or sent.
inline QString clipboardTakenNotPasted(const QString &name, bool onClipboard)
{
    return QStringLiteral("Un altro programma ha preso gli appunti, niente incollato in ") + name +
           textWhere(onClipboard);
}
// Another program took the clipboard between the paste and Return: the message field may hold
// that program's text, so nothing was sent.
inline QString clipboardChangedNotSent(const QString &name, bool onClipboard)
{
    return QStringLiteral("Un altro programma ha cambiato gli appunti durante l'incolla: messaggio non "
                          "inviato, controlla il campo di ") +
           name + textWhere(onClipboard);
}
// The accessibility worker was busy reading the chat, so the message field was not focused:
// the text was pasted where the chat's focus was, and not sent.
inline QString pastedNotSent(const QString &name)
{
    return QStringLiteral("Lettura della chat in corso: testo incollato in ") + name +
           QStringLiteral(" senza inviarlo, controlla il campo (il testo è anche negli appunti)");
}
// Delivered, but the program holding the clipboard before did not hand its contents over in time.
inline const QString sentClipboardNotKept =
    QStringLiteral("Inviato, ma gli appunti di prima sono persi: il programma che li teneva non ha risposto");

} // namespace tavimor::status
