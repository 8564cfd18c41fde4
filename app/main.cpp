#include "app/ControlService.h"
#include "platform/Log.h"
#include "platform/linux/LinuxServices.h"
#include "ui/MenuView.h"
#include "ui/TavimorApp.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QPixmap>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace
{

// SIGTERM and SIGINT end the program as "Esci" does. The handler only writes a byte; the
// event loop reads it and quits.
int signalPipe[2] = {-1, -1};

extern "C" void onTerminate(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void quitOnTerminate(QObject *context)
{
    // Not inherited by the processes the program starts (a recognition model check, speech-dispatcher).
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [notifier] {
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// What --print-status and --panel-png watch. `changed` is announced before the assignment,
// so the new state is looked at once the current main-thread job is over.
class Observer : public QObject
{
public:
    Observer(tavimor::TavimorApp &app, bool printStatus, QString panelPng)
        : app_(app), printStatus_(printStatus), panelPng_(std::move(panelPng))
    {
        // The panel refreshes after the same announcement: draw it a moment later.
        pictureDelay_.setSingleShot(true);
        pictureDelay_.setInterval(150);
        connect(&pictureDelay_, &QTimer::timeout, this, [this] { savePanel(); });
        look();
        subscription_ = app_.controller().changed.subscribe([this] {
            QMetaObject::invokeMethod(
                this, [this] { look(); }, Qt::QueuedConnection);
        });
    }

private:
    void look()
    {
        const QString &status = app_.controller().status();
        if (status == lastStatus_ && !first_)
            return;
        first_ = false;
        lastStatus_ = status;
        if (printStatus_) {
            const QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) +
                                 QLatin1Char('\t') + status + QLatin1Char('\n');
            std::fputs(line.toUtf8().constData(), stdout);
            std::fflush(stdout);
        }
        if (!panelPng_.isEmpty())
            pictureDelay_.start();
    }

    void savePanel()
    {
        QSaveFile file(panelPng_);
        if (!file.open(QIODevice::WriteOnly) || !app_.panel().grab().save(&file, "PNG") || !file.commit())
            std::fprintf(stderr, "tavimor: cannot write %s\n", qPrintable(panelPng_));
    }

    tavimor::TavimorApp &app_;
    bool printStatus_;
    QString panelPng_;
    QString lastStatus_;
    bool first_ = true;
    QTimer pictureDelay_;
    tavimor::Subscription subscription_;
};

// The commands for the instance already running, by option name: the D-Bus method each calls.
struct Command {
    const char *option;
    const char *method;
    const char *help;
};
constexpr Command kCommands[] = {
    {"talk", "Talk", "come il tasto Parla/invia: avvia la dettatura, o la invia se è in corso"},
    {"stop", "Stop", "come il tasto Stop lettura: ferma la lettura ad alta voce"},
    {"repeat", "Repeat", "come «Rileggi»: rilegge l'ultima risposta"},
    {"show", "ShowPanel", "mostra il pannello"},
};

QString helpText()
{
    QString text = QStringLiteral(
        "Uso: tavimor [opzione]\n"
        "\n"
        "Legge ad alta voce le risposte di un'app di chat AI sul desktop (ChatGPT o Claude) e ne\n"
        "prende la dettatura. Vive nell'area di notifica (o, se non c'è, in una piccola finestra).\n"
        "Un secondo avvio mostra il pannello del programma già aperto ed esce. SIGTERM e SIGINT lo\n"
        "chiudono come il pulsante «Esci».\n"
        "\n"
        "Comandi per il programma già aperto, da assegnare alle scorciatoie da tastiera del desktop\n"
        "(servono dove i tasti rapidi globali non funzionano, come su Wayland). Escono con 0 quando\n"
        "il programma ha ricevuto il comando, con 1 quando non è in esecuzione:\n");
    for (const Command &c : kCommands)
        text += QStringLiteral("  --%1%2\n")
                    .arg(QString::fromLatin1(c.option).leftJustified(17), QString::fromUtf8(c.help));
    text += QStringLiteral(
        "\n"
        "Opzioni che servono solo a osservarlo (demo, test); non cambiano nulla di ciò che fa:\n"
        "  --print-status     a ogni cambio della riga di stato la stampa sull'uscita standard:\n"
        "                     l'ora UTC (ISO 8601, millisecondi), una tabulazione, il testo\n"
        "  --panel-png FILE   a ogni cambio di stato salva un'immagine PNG del pannello in FILE\n"
        "  -h, --help         mostra questo aiuto\n");
    return text;
}

// Asks the running instance to do the command; this process needs no display.
int askRunningInstance(const Command &command, int &argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const tavimor::control::CallResult result = tavimor::control::call(QString::fromLatin1(command.method));
    if (result.outcome != tavimor::control::CallResult::done) {
        std::fputs(qPrintable(QStringLiteral("tavimor: ") + tavimor::control::failureMessage(result) +
                              QLatin1Char('\n')),
                   stderr);
        return 1;
    }
    return 0;
}

// What is wrong with the arguments, once Qt took its own out. Qt's own messages are English: the
// user reads these instead.
QString argumentError(const QCommandLineParser &parser)
{
    if (!parser.unknownOptionNames().isEmpty())
        return QStringLiteral("opzione sconosciuta: ") +
               parser.unknownOptionNames().join(QStringLiteral(", "));
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("argomento inatteso: ") + parser.positionalArguments().join(QLatin1Char(' '));
    return QStringLiteral("manca il nome del file dopo --panel-png");
}

// A second start: the first instance shows its panel, and this one leaves.
int showFirstInstance()
{
    qCInfo(tavimor::log::app, "another instance runs in this session: showing its panel");
    const tavimor::control::CallResult shown = tavimor::control::call(QStringLiteral("ShowPanel"));
    if (shown.outcome != tavimor::control::CallResult::done) {
        std::fputs(qPrintable(QStringLiteral("tavimor: ") + tavimor::control::failureMessage(shown) +
                              QLatin1Char('\n')),
                   stderr);
        return 1;
    }
    std::fputs("tavimor è già aperto: ne mostro il pannello\n", stdout);
    return 0;
}

// Ends the process at once, flushing our own streams only (see the end of main).
[[noreturn]] void leave(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
    // _Exit skips the leak check that sanitized builds run at exit: run it here, while
    // everything still alive is reachable, so only memory really lost is reported.
    __lsan_do_leak_check();
#endif
    std::_Exit(code);
}

// The program itself, until "Esci".
[[noreturn]] void runProgram(QApplication &app, tavimor::control::ControlService &service, bool printStatus,
                             const std::optional<QString> &panelPng)
{
    // The panel is drawn for Fusion's light controls, whatever the desktop's Qt style.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    quitOnTerminate(&app);
    tavimor::real::LinuxServices services;
    tavimor::TavimorApp tavimor(services.services());
    service.setActions({
        [&tavimor] { tavimor.controller().toggleTalk(); },
        [&tavimor] { tavimor.controller().stopReading(); },
        [&tavimor] { tavimor.controller().repeatLast(); },
        [&tavimor] { tavimor.showPanel(); },
    });
    std::unique_ptr<Observer> observer;
    if (printStatus || panelPng)
        observer = std::make_unique<Observer>(tavimor, printStatus, panelPng.value_or(QString()));
    qCInfo(tavimor::log::app, "started");
    const int code = QApplication::exec();
    qCInfo(tavimor::log::app, "ending");
    services.prepareExit();
    // "Esci" ends the process at once. Every setting was written when it changed, so there is
    // nothing to save, and a worker blocked in a read of the chat window or in the diagnostics
    // wait must not hold the exit up. Only our own streams are flushed: fflush(nullptr) would
    // wait for the lock of every open FILE, and libspeechd's reader thread holds the lock of its
    // socket's FILE while it waits for speech-dispatcher to say something.
    leave(code);
}

} // namespace

int main(int argc, char **argv)
{
    namespace control = tavimor::control;
    // libatspi binds its connections to GLib's default main context; Qt's GLib dispatcher
    // would run that context on the main thread and steal the accessibility worker's replies.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication::setApplicationName(QStringLiteral("tavimor"));
    // Standard error reaches the journal when the desktop starts the program: say which part
    // is speaking.
    qSetMessagePattern(
        QStringLiteral("%{category}: %{if-debug}debug: %{endif}%{if-warning}warning: %{endif}"
                       "%{if-critical}critical: %{endif}%{if-fatal}fatal: %{endif}%{message}"));

    // Read before any application object exists: --help and the commands need no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption printStatus(QStringLiteral("print-status"));
    const QCommandLineOption panelPng(QStringLiteral("panel-png"), QString(), QStringLiteral("file"));
    parser.addOptions({help, printStatus, panelPng});
    std::vector<QCommandLineOption> commands;
    for (const Command &c : kCommands) {
        commands.emplace_back(QString::fromLatin1(c.option));
        parser.addOption(commands.back());
    }
    // Qt's own options (-platform, -display, …) may still be there: errors wait for the full
    // check below, once QApplication has taken them out.
    parser.parse(arguments);
    if (parser.isSet(help)) {
        std::fputs(helpText().toUtf8().constData(), stdout);
        return 0;
    }
    const Command *command = nullptr;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (!parser.isSet(commands[i]))
            continue;
        if (command) {
            std::fputs("tavimor: un comando alla volta (--talk, --stop, --repeat o --show)\n", stderr);
            return 2;
        }
        command = &kCommands[i];
    }
    if (command)
        return askRunningInstance(*command, argc, argv);

    QApplication app(argc, argv);
    if (!parser.parse(QCoreApplication::arguments()) || !parser.positionalArguments().isEmpty()) {
        std::fputs(
            qPrintable(QStringLiteral("tavimor: %1 (vedi tavimor --help)\n").arg(argumentError(parser))),
            stderr);
        return 2;
    }

    // One instance per session: a second start shows the first one's panel and leaves.
    control::ControlService service;
    const control::ControlService::Claim claim = service.claim();
    if (claim == control::ControlService::Claim::taken)
        return showFirstInstance();

    runProgram(app, service, parser.isSet(printStatus),
               parser.isSet(panelPng) ? std::optional(parser.value(panelPng)) : std::nullopt);
}
