// The program core on the real Linux services, as app/main.cpp builds it, writing down what it
// shows: every new status and permission state goes to LOG as
//   <milliseconds since the epoch> TAB status|trusted TAB <value>
// watch_e2e.sh drives a real chat window around it and checks the log and what was spoken.
// Ends cleanly on SIGTERM or SIGINT, so the sanitizers' exit checks run.
//
// Usage: e2e_watch_harness LOG

#include "controller/Controller.h"
#include "platform/linux/LinuxServices.h"
#include "tests/support/TestMain.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <optional>

namespace
{

std::atomic<bool> stopRequested{false};

extern "C" void requestStop(int)
{
    stopRequested = true;
}

int runHarness(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("tavimor"));
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LOG\n", argv[0]);
        return 2;
    }
    QFile log(QString::fromLocal8Bit(argv[1]));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 2;
    }
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);

    {
        tavimor::real::LinuxServices services;
        tavimor::Controller controller(services.services());

        QString lastStatus;
        std::optional<bool> lastTrusted;
        auto write = [&log](const char *kind, const QString &value) {
            log.write(QStringLiteral("%1\t%2\t%3\n")
                          .arg(QDateTime::currentMSecsSinceEpoch())
                          .arg(QLatin1String(kind), value)
                          .toUtf8());
            log.flush();
        };
        auto record = [&] {
            if (controller.status() != lastStatus) {
                lastStatus = controller.status();
                write("status", lastStatus);
            }
            if (controller.axTrusted() != lastTrusted) {
                lastTrusted = controller.axTrusted();
                write("trusted", *lastTrusted ? QStringLiteral("1") : QStringLiteral("0"));
            }
        };
        record();
        // `changed` comes just before the assignment: look once the current main-thread job is
        // over. Status is assigned at most once per job, so no value is missed.
        QObject context;
        const tavimor::Subscription watching = controller.changed.subscribe(
            [&] { QMetaObject::invokeMethod(&context, record, Qt::QueuedConnection); });

        QTimer stopper;
        QObject::connect(&stopper, &QTimer::timeout, QCoreApplication::instance(), [] {
            if (stopRequested)
                QCoreApplication::quit();
        });
        stopper.start(50);
        QCoreApplication::exec();
    }
    return 0;
}

} // namespace

// The shared test main makes the application as the program does; the harness runs no tests.
const testsupport::TestMain harness({
    .before = [](int argc, char **argv) -> std::optional<int> { return runHarness(argc, argv); },
});
