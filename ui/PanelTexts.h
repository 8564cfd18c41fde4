#pragma once

#include <QString>
#include <array>
#include <utility>

// Every text the panel shows of its own (the status and the labels come from elsewhere).
namespace tavimor::panel_text
{

inline const QString title = QStringLiteral("Vesmira");
inline const QString grantAccessibility = QStringLiteral("Concedi il permesso Accessibilità…");
inline const QString talk = QStringLiteral("Parla");
inline const QString send = QStringLiteral("Invia");
inline const QString stop = QStringLiteral("Stop");
inline const QString repeat = QStringLiteral("Rileggi");

inline const QString conversation = QStringLiteral("Conversazione");
inline const QString targetPicker = QStringLiteral("App controllata");
inline const QString autoRead = QStringLiteral("Lettura automatica delle risposte");
inline const QString rate = QStringLiteral("Velocità di lettura");

inline const QString dictation = QStringLiteral("Dettatura");
inline const QString localePicker = QStringLiteral("Lingua");
inline const QString autoSend = QStringLiteral("Invia automaticamente dopo la dettatura");
inline const QString returnToPrevious = QStringLiteral("Torna all'app precedente dopo l'invio");
// Recognition never leaves the computer here, so there is nothing to choose: the panel says so.
inline const QString localRecognition =
    QStringLiteral("Riconoscimento vocale sempre sul computer: la voce non ne esce mai");

inline const QString shortcuts = QStringLiteral("Scorciatoie");
inline const QString hotkeyPicker = QStringLiteral("Scorciatoia");
inline const QString talkRow = QStringLiteral("Parla/invia: ");
inline const QString stopRow = QStringLiteral("Stop lettura: ");
inline const QString pressKeys = QStringLiteral("Premi i tasti…");
inline const QString change = QStringLiteral("Cambia");
inline const QString recorderHelp =
    QStringLiteral("Premi «Cambia», poi la combinazione: serve almeno Ctrl, Alt o Super. Esc annulla.");
// Under the shortcuts when the combinations do not all work system-wide: the desktop's own
// keyboard shortcuts can run the program's commands instead.
inline const QString hotkeysUnavailableNote = QStringLiteral(
    "In questa sessione (Wayland) i tasti rapidi globali non funzionano. Nelle impostazioni della "
    "tastiera del desktop crea due scorciatoie personalizzate con i comandi «tavimor --talk» "
    "(parla/invia) e «tavimor --stop» (stop lettura).");
inline const QString hotkeysTakenNote = QStringLiteral(
    "Un'altra app usa già questa combinazione: scegline un'altra, oppure crea nelle impostazioni "
    "della tastiera del desktop scorciatoie personalizzate con i comandi «tavimor --talk» e "
    "«tavimor --stop».");

inline const QString saveDiagnostics = QStringLiteral("Salva diagnostica");
inline const QString quit = QStringLiteral("Esci");

// The dictation languages offered: the identifier stored, the label shown.
inline const std::array<std::pair<const char *, const char *>, 6> locales{{
    {"it-IT", "Italiano"},
    {"en-US", "English (US)"},
    {"en-GB", "English (UK)"},
    {"fr-FR", "Français"},
    {"de-DE", "Deutsch"},
    {"es-ES", "Español"},
}};

} // namespace tavimor::panel_text
