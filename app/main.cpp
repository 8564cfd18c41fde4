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

} // namespace

int main(int argc, char **argv)
{
    // libatspi binds its connections to GLib's default main context; Qt's GLib dispatcher
    // would run that context on the main thread and steal the accessibility worker's replies.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication::setApplicationName(QStringLiteral("tavimor"));

    // Read before the application object exists: --help must work without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reads the replies of a desktop AI chat application aloud and takes dictation for it.\n"
        "It lives in the system tray (or, without a tray, in a small window); SIGTERM and\n"
        "SIGINT end it as its \"Esci\" button does. The options below only make it observable\n"
        "(demo, tests); they change nothing in what it does."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption printStatus(
        QStringLiteral("print-status"),
        QStringLiteral("Print the status line to standard output each time it changes: the UTC time "
                       "(ISO 8601, milliseconds), a tab, the status text."));
    const QCommandLineOption panelPng(
        QStringLiteral("panel-png"),
        QStringLiteral("Save a PNG picture of the panel to <file> each time the status changes "
                       "(the file is replaced; it shows the latest status)."),
        QStringLiteral("file"));
    parser.addOptions({help, printStatus, panelPng});
    // Qt's own options (-platform, -display, …) may still be there: errors wait for the full
    // check below, once QApplication has taken them out.
    parser.parse(arguments);
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                        QStringLiteral("tavimor"))),
                   stdout);
        return 0;
    }

    QApplication app(argc, argv);
    parser.process(app);

    // The panel is drawn for Fusion's light controls, whatever the desktop's Qt style.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    quitOnTerminate(&app);
    tavimor::real::LinuxServices services;
    tavimor::TavimorApp tavimor(services.services());
    std::unique_ptr<Observer> observer;
    if (parser.isSet(printStatus) || parser.isSet(panelPng))
        observer = std::make_unique<Observer>(tavimor, parser.isSet(printStatus), parser.value(panelPng));
    const int code = QApplication::exec();
    services.prepareExit();
    // "Esci" ends the process at once. Every setting was written when it changed, so there is
    // nothing to save, and a worker blocked in a read of the chat window or in the diagnostics
    // wait must not hold the exit up. Only our own streams are flushed: fflush(nullptr) would
    // wait for the lock of every open FILE, and libspeechd's reader thread holds the lock of its
    // socket's FILE while it waits for speech-dispatcher to say something.
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
    // _Exit skips the leak check that sanitized builds run at exit: run it here, while
    // everything still alive is reachable, so only memory really lost is reported.
    __lsan_do_leak_check();
#endif
    std::_Exit(code);
}
