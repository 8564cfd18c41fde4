// Reading a chat page shown by a real Chromium over AT-SPI, the way the Controller does it:
// every read on the accessibility queue's thread while the main thread runs Qt's event loop.
// Started by ax_real.sh, which brings up the headless desktop and passes CHAT_PID (a browser
// showing chat.html), CHAT_PAGE (that page), CHAT_START and CHAT_EXPECTED (see ChatBrowser.h).
// Each test sets up the state it needs: they run in any order.

#include "accessibility/AXReader.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/atspi/AtspiPermissions.h"
#include "platform/linux/atspi/tests/ChatBrowser.h"
#include "platform/linux/qt/QtMainLoop.h"
#include "tests/support/EventLoopWait.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <signal.h>

namespace tavimor
{
namespace
{

using testsupport::expectedChat;
using testsupport::until;

qint32 chatPid()
{
    return qEnvironmentVariableIntValue("CHAT_PID");
}

// The accessibility queue with the one AT-SPI service bound to its thread.
class RealReading : public testing::Test
{
protected:
    static inline real::AtspiAccessibility *ax = nullptr;
    static inline real::ThreadQueue *queue = nullptr;

    static void SetUpTestSuite()
    {
        ax = new real::AtspiAccessibility;
        queue = new real::ThreadQueue(QStringLiteral("ax-test"));
    }
    static void TearDownTestSuite()
    {
        delete queue;
        delete ax;
    }

    template <typename F> static auto onQueue(F job, int *ticks = nullptr)
    {
        return testsupport::onQueue(*queue, std::move(job), ticks);
    }

    // Reads until the lines are the expected ones, as a freshly woken page fills its tree.
    static QStringList readUntil(const QStringList &expected, int seconds, qint32 pid = chatPid())
    {
        QElapsedTimer t;
        t.start();
        QStringList lines;
        do {
            lines = onQueue([pid] { return AXReader::readLines(*ax, pid); });
            if (lines == expected)
                break;
            QThread::msleep(300);
        } while (t.elapsed() < seconds * 1000);
        return lines;
    }

    // Wakes the page's tree (Chromium builds it only when asked) and waits until it reads whole.
    static void wake(qint32 pid = chatPid())
    {
        onQueue([pid] {
            AXReader::enableManual(*ax, pid);
            return 0;
        });
        const QStringList expected = expectedChat();
        ASSERT_FALSE(expected.isEmpty());
        ASSERT_EQ(readUntil(expected, 30, pid), expected);
    }
};

bool busSaysEnabled()
{
    QDBusMessage get = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
    return !reply.arguments().isEmpty() &&
           reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

// Switches accessibility on the session's bus off, as a new session starts; false if refused.
bool switchBusOff()
{
    QDBusMessage set = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                      "org.freedesktop.DBus.Properties", "Set");
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
        << QVariant::fromValue(QDBusVariant(false));
    return QDBusConnection::sessionBus().call(set).type() == QDBusMessage::ReplyMessage;
}

TEST_F(RealReading, PermissionFollowsTheBusAndPromptingEnablesIt)
{
    ASSERT_TRUE(switchBusOff());
    ASSERT_FALSE(busSaysEnabled());
    real::AtspiPermissions permissions;
    EXPECT_FALSE(permissions.isAccessibilityTrusted());
    permissions.promptForAccessibility();
    EXPECT_TRUE(until([&] { return permissions.isAccessibilityTrusted(); }, 5000));
    EXPECT_TRUE(busSaysEnabled());
}

TEST_F(RealReading, WokenPageGivesTheLinesOfTheChat)
{
    wake();
    EXPECT_TRUE(busSaysEnabled());
}

TEST_F(RealReading, DumpListsTheWindowAndMapsTheRoles)
{
    ASSERT_NO_FATAL_FAILURE(wake());
    const QString dump = onQueue([] { return AXReader::dump(*ax, chatPid()); });
    const QStringList lines = dump.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], "Finestre trovate: 1");
    EXPECT_EQ(lines[1], "AXWindow [AXStandardWindow] titolo=\"Chat di prova\"");
    for (const char *piece :
         {"AXGroup [AXLandmarkBanner]", "AXGroup [AXLandmarkNavigation] titolo=\"Cronologia\"",
          "AXGroup [AXLandmarkComplementary] titolo=\"Suggerimenti\"", "AXGroup [AXApplicationStatus]",
          "AXTextArea titolo=\"Messaggio\" valore=\"bozza non inviata\"", "AXButton titolo=\"Copy\"",
          "AXHeading titolo=\"You said:\"", "AXListMarker titolo=\"1. \"", "AXGroup [AXCodeStyleGroup]",
          "AXGroup [AXStrongStyleGroup]", "AXStaticText valore=\"That is \"",
          "AXStaticText valore=\"ls -la /tmp\u23CEls *.txt\"", "AXLink titolo=\"manual page\""}) {
        EXPECT_TRUE(dump.contains(QString::fromUtf8(piece))) << piece;
    }
    // Chromium's hidden views (the page's file path, caption buttons) are absent.
    EXPECT_FALSE(dump.contains("chat.html"));
    EXPECT_FALSE(dump.contains("Minimize"));
}

TEST_F(RealReading, UnknownProcessReadsAsNothing)
{
    EXPECT_TRUE(onQueue([] { return AXReader::readLines(*ax, 0x7ffffff0); }).isEmpty());
    EXPECT_EQ(onQueue([] { return AXReader::dump(*ax, 0x7ffffff0); }), "Finestre trovate: 0");
}

TEST_F(RealReading, HungApplicationTimesOutWithoutBlockingTheMainThread)
{
    ASSERT_NO_FATAL_FAILURE(wake());
    ASSERT_EQ(::kill(chatPid(), SIGSTOP), 0);
    int ticks = 0;
    QElapsedTimer t;
    t.start();
    const QStringList lines = onQueue([] { return AXReader::readLines(*ax, chatPid()); }, &ticks);
    const qint64 ms = t.elapsed();
    ::kill(chatPid(), SIGCONT);
    EXPECT_TRUE(lines.isEmpty());
    // Each call waits at most 2 s; the main thread ticked all along.
    EXPECT_GE(ticks, int(ms / 50) / 2);
    // Once the application answers again, so do the reads.
    const QStringList expected = expectedChat();
    EXPECT_EQ(readUntil(expected, 30), expected);
}

// A browser of its own, killed: the page everyone else reads stays.
TEST_F(RealReading, VanishedApplicationReadsAsNothing)
{
    const qint32 pid =
        testsupport::startBrowser(qEnvironmentVariable("CHAT_PAGE"), QStringLiteral("Chat di prova"));
    ASSERT_GT(pid, 0);
    ASSERT_NO_FATAL_FAILURE(wake(pid));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(until([pid] { return testsupport::processEnded(pid); }, 10000));

    // Once the bus has seen the application go, neither reads nor dumps find anything of it.
    QStringList lines;
    QString dump;
    EXPECT_TRUE(until(
        [&] {
            lines = onQueue([pid] { return AXReader::readLines(*ax, pid); });
            dump = onQueue([pid] { return AXReader::dump(*ax, pid); });
            return lines.isEmpty() && dump == QStringLiteral("Finestre trovate: 0");
        },
        10000))
        << lines.join(QStringLiteral(" | ")).toStdString() << "\n"
        << dump.toStdString();
}

} // namespace
} // namespace tavimor
