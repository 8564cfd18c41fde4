// The commands and the one-instance guard on a real (private) session bus, started by
// control_service_test.sh. Each "program" has a connection of its own, as separate processes do.
#include "app/ControlService.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestMain.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QThread>
#include <future>
#include <gtest/gtest.h>

using namespace tavimor;

namespace
{

QDBusConnection connect(const QString &name)
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

// A caller must not block the thread that answers: the call goes from a thread of its own while
// this one keeps its event loop running.
control::CallResult callFromElsewhere(const QString &method, const QDBusConnection &bus,
                                      int timeoutMs = 10000)
{
    auto result = std::async(std::launch::async, [&] { return control::call(method, bus, timeoutMs); });
    testsupport::until(
        [&] { return result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 30000);
    return result.get();
}

void runEvents()
{
    testsupport::settle(200);
}

struct Program {
    QString connectionName;
    std::unique_ptr<control::ControlService> service;
    QStringList done;

    explicit Program(const QString &name) : connectionName(name)
    {
        service = std::make_unique<control::ControlService>(connect(name));
        service->setActions({[this] { done << "talk"; }, [this] { done << "stop"; },
                             [this] { done << "repeat"; }, [this] { done << "show"; }});
    }
    // As the process ending does: the bus lets its name go.
    void quit()
    {
        service.reset();
        QDBusConnection::disconnectFromBus(connectionName);
    }
};

} // namespace

TEST(ControlService, OneInstanceAnswersEachCommandWithItsAction)
{
    Program first(QStringLiteral("first"));
    ASSERT_EQ(first.service->claim(), control::ControlService::Claim::claimed);
    Program second(QStringLiteral("second"));
    EXPECT_EQ(second.service->claim(), control::ControlService::Claim::taken);

    const QDBusConnection caller = connect(QStringLiteral("caller"));
    const struct {
        const char *method;
        const char *action;
    } table[] = {{"Talk", "talk"}, {"Stop", "stop"}, {"Repeat", "repeat"}, {"ShowPanel", "show"}};
    for (const auto &row : table) {
        SCOPED_TRACE(row.method);
        first.done.clear();
        const control::CallResult r = callFromElsewhere(QString::fromLatin1(row.method), caller);
        EXPECT_EQ(r.outcome, control::CallResult::done) << r.error.toStdString();
        runEvents(); // the action runs after the answer
        EXPECT_EQ(first.done, QStringList{row.action});
    }
    EXPECT_TRUE(second.done.isEmpty()) << "the second instance answers nothing";

    // What no program has: an error, not an action.
    first.done.clear();
    const control::CallResult unknown = callFromElsewhere(QStringLiteral("Quit"), caller);
    EXPECT_EQ(unknown.outcome, control::CallResult::refused);
    runEvents();
    EXPECT_TRUE(first.done.isEmpty());

    // Once the first has quit, the next start is the session's instance.
    first.quit();
    runEvents();
    Program third(QStringLiteral("third"));
    EXPECT_EQ(third.service->claim(), control::ControlService::Claim::claimed);
    EXPECT_EQ(callFromElsewhere(QStringLiteral("Talk"), caller).outcome, control::CallResult::done);
    runEvents();
    EXPECT_EQ(third.done, QStringList{"talk"});
    third.quit();
}

TEST(ControlService, ACommandWithNoProgramRunningSaysSo)
{
    const QDBusConnection caller = connect(QStringLiteral("lonely"));
    const control::CallResult r = control::call(QStringLiteral("Talk"), caller);
    EXPECT_EQ(r.outcome, control::CallResult::notRunning) << r.error.toStdString();
    EXPECT_EQ(control::failureMessage(r), "tavimor non è in esecuzione: avvialo, poi ripeti il comando");

    // No bus at all.
    const QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
    EXPECT_EQ(control::call(QStringLiteral("Talk"), none).outcome, control::CallResult::noBus);
    control::ControlService service(none);
    EXPECT_EQ(service.claim(), control::ControlService::Claim::noBus);
}

TEST(ControlService, AProgramThatDoesNotAnswerIsToldApartFromNone)
{
    Program hung(QStringLiteral("hung"));
    ASSERT_EQ(hung.service->claim(), control::ControlService::Claim::claimed);
    // Its main thread is busy: nothing dispatches the call.
    const QDBusConnection caller = connect(QStringLiteral("impatient"));
    const control::CallResult r = control::call(QStringLiteral("Talk"), caller, 500);
    EXPECT_EQ(r.outcome, control::CallResult::noAnswer) << r.error.toStdString();
    EXPECT_EQ(control::failureMessage(r), "tavimor è in esecuzione ma non risponde");
    hung.quit();
}

const testsupport::TestMain testMain({
    .before = [](int, char **) -> std::optional<int> {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            std::fputs("SKIP: no private session bus\n", stderr);
            return 77;
        }
        return std::nullopt;
    },
});
