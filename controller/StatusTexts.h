#pragma once

#include <QString>
#include <QStringList>

namespace tavimor::status
{

// Every text the Controller shows in the status line. Each fits the panel's two status lines.
inline const QString ready = QStringLiteral("Pronto");
inline const QString noReadableText = QStringLiteral("Nessun testo leggibile: usa «Salva diagnostica»");
inline const QString replyArriving = QStringLiteral("Risposta in arrivo…");
// The chat's tree is over the reading limits, so part of it (the newest, or text nested very
// deep) is never read: said while nothing is being read, in place of the ready status.
inline const QString chatTooLong = QStringLiteral("Chat troppo lunga da leggere tutta: apri una nuova chat");
inline const QString textTooDeep = QStringLiteral("Parte del testo è troppo annidata e non viene letta");
inline const QString reading = QStringLiteral("Lettura in corso…");
inline const QString readingStopped = QStringLiteral("Lettura fermata");
inline const QString needAccessibility = QStringLiteral("Serve il permesso Accessibilità");
inline const QString dictationNotStartedPrefix = QStringLiteral("Dettatura non avviata: ");
inline const QString listening = QStringLiteral("Ti ascolto… premi di nuovo per inviare");
inline const QString heardNothing = QStringLiteral("Non ho sentito nulla");
inline const QString sent = QStringLiteral("Inviato. Attendo la risposta…");
inline const QString diagnosticsRunning = QStringLiteral("Diagnostica in corso…");
// Speech output cannot be reached: nothing is being read aloud, and nothing will be until it can.
inline const QString speechUnavailable =
    QStringLiteral("Sintesi vocale non disponibile: speech-dispatcher non risponde (è installato?)");
// The speech service went away under a reply being read.
inline const QString speechStopped = QStringLiteral("Lettura interrotta: la sintesi vocale si è fermata");
inline const QString diagnosticsSaved = QStringLiteral("Diagnostica salvata sul Desktop");
// The desktop's accessibility service (the AT-SPI bus) cannot be reached: nothing can be read
// until it is back, and the program reconnects by itself.
inline const QString accessibilityLost =
    QStringLiteral("Servizio di accessibilità interrotto: mi ricollego appena riparte…");
inline QString diagnosticsNotSaved(const QString &why)
{
    return QStringLiteral("Diagnostica non salvata: ") + why;
}
// A setting is in force but could not be written to the disk; `why` names the cause.
inline QString settingsNotSaved(const QString &why)
{
    return QStringLiteral("Impostazioni non salvate: ") + why;
}

// No global hot key can be had in this session (Wayland, no X server): the desktop's own
// shortcuts can run the program's commands instead.
inline const QString hotkeysUnavailable =
    QStringLiteral("Tasti rapidi non disponibili: usa scorciatoie del desktop con tavimor --talk e --stop");
// Some combinations are held by another program: `labels` names them as the panel shows them,
// `commands` the program's commands that do their job from the desktop's own shortcuts.
inline QString hotkeysTaken(const QStringList &labels, const QStringList &commands)
{
    const QString use = QStringLiteral(" o usa tavimor ") + commands.join(QStringLiteral(" e "));
    if (labels.size() == 1)
        return labels.front() + QStringLiteral(" è già presa: scegline un'altra") + use;
    return QStringLiteral("Tasti rapidi già presi: scegline altri") + use;
}

// Composed with the selected chat application's display name.
inline QString notOpen(const QString &name)
{
    return name + QStringLiteral(" non è aperto");
}
// A read of the chat waited in vain: the application is frozen or too busy to answer.
inline QString notAnswering(const QString &name)
{
    return name + QStringLiteral(" non risponde: riprovo finché non torna attivo");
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
// The accessibility service was restarted and the chat application is not on it: applications
// register with it when they start.
inline QString accessibilityRestarted(const QString &name)
{
    return QStringLiteral("Servizio di accessibilità riavviato: riapri ") + name +
           QStringLiteral(" per leggerlo");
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
// Where a delivery that failed left the dictated text.
inline QString textWhere(bool onClipboard)
{
    return onClipboard ? QStringLiteral(": il testo è negli appunti")
                       : QStringLiteral(": dettatura persa, ripetila");
}
// The status line holds two lines, so these notices are short: the cause first, then where the
// dictated text is.
inline QString notInFront(const QString &name, bool onClipboard)
{
    if (onClipboard)
        return QStringLiteral("Non riesco a portare in primo piano ") + name + textWhere(true);
    return name + QStringLiteral(" non viene in primo piano") + textWhere(false);
}
// The chat never asked for the text after the paste key (no text field had the keyboard).
inline QString notPasted(const QString &name, bool onClipboard)
{
    return QStringLiteral("Incolla rifiutato da ") + name + QStringLiteral(", non inviato") +
           textWhere(onClipboard);
}
// Another program took the clipboard just before the paste: nothing was pasted or sent.
inline QString clipboardTakenNotPasted(const QString &name, bool onClipboard)
{
    Q_UNUSED(name);
    return QStringLiteral("Niente incollato, appunti presi da altri") + textWhere(onClipboard);
}
// Another program took the clipboard between the paste and Return: the message field may hold
// that program's text, so nothing was sent.
inline QString clipboardChangedNotSent(const QString &name, bool onClipboard)
{
    return QStringLiteral("Appunti cambiati, non inviato: controlla ") + name + textWhere(onClipboard);
}
// The accessibility worker was busy reading the chat, so the message field was not focused:
// the text was pasted where the chat's focus was, and Return was not pressed.
inline QString pastedNotSent(const QString &name)
{
    return QStringLiteral("Incollato in ") + name +
           QStringLiteral(" senza inviarlo: il testo è anche negli appunti");
}
// Delivered, but the program holding the clipboard before did not hand its contents over in time.
inline const QString sentClipboardNotKept = QStringLiteral("Inviato, ma gli appunti di prima sono persi");

} // namespace tavimor::status
