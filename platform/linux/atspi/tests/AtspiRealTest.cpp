// Reading a chat page shown by a real Chromium over AT-SPI, the way the Controller does it:
// every read on the accessibility queue's thread while the main thread runs Qt's event loop.
// Started by ax_real.sh, which brings up the headless desktop and passes CHAT_PID and
// CHAT_EXPECTED (the page's transcript lines, written by hand).

#include "accessibility/AXReader.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/atspi/AtspiPermissions.h"
#include "platform/linux/qt/QtMainLoop.h"
#include "tests/support/EventLoopWait.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>
#include <signal.h>

namespace tavimor
{
namespace
{

qint32 chatPid()
{
    return qEnvironmentVariableIntValue("CHAT_PID");
}

QStringList expectedLines()
{
    QFile f(qEnvironmentVariable("CHAT_EXPECTED"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << "CHAT_EXPECTED";
    QStringList lines;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines << QString(line).replace(QChar(0x23CE), QLatin1Char('\n'));
    return lines;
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
    QStringList readUntil(const QStringList &expected, int seconds)
    {
        QElapsedTimer t;
        t.start();
        QStringList lines;
        do {
            lines = onQueue([] { return AXReader::readLines(*ax, chatPid()); });
            if (lines == expected)
                break;
            QThread::msleep(300);
        } while (t.elapsed() < seconds * 1000);
        return lines;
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

void spinFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs first: the session's bus starts with accessibility off.
TEST_F(RealReading, PermissionFollowsTheBusAndPromptingEnablesIt)
{
    ASSERT_FALSE(busSaysEnabled()) << "the session bus should start with accessibility off";
    real::AtspiPermissions permissions;
    EXPECT_FALSE(permissions.isAccessibilityTrusted());
    permissions.promptForAccessibility();
    QElapsedTimer t;
    t.start();
    while (!permissions.isAccessibilityTrusted() && t.elapsed() < 5000)
        spinFor(50);
    EXPECT_TRUE(permissions.isAccessibilityTrusted());
    EXPECT_TRUE(busSaysEnabled());
}

TEST_F(RealReading, WokenPageGivesTheLinesOfTheChat)
{
    onQueue([] {
        AXReader::enableManual(*ax, chatPid());
        return 0;
    });
    EXPECT_TRUE(busSaysEnabled());
    const QStringList expected = expectedLines();
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(readUntil(expected, 30), expected);
}

TEST_F(RealReading, DumpListsTheWindowAndMapsTheRoles)
{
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
    const QStringList expected = expectedLines();
    EXPECT_EQ(readUntil(expected, 30), expected);
}

// Runs last: the browser is gone afterwards.
TEST_F(RealReading, VanishedApplicationReadsAsNothing)
{
    ASSERT_EQ(::kill(chatPid(), SIGKILL), 0);
    QThread::msleep(500);
    EXPECT_TRUE(onQueue([] { return AXReader::readLines(*ax, chatPid()); }).isEmpty());
    EXPECT_EQ(onQueue([] { return AXReader::dump(*ax, chatPid()); }), "Finestre trovate: 0");
}

} // namespace
} // namespace tavimor

int main(int argc, char **argv)
{
    // As in the program: Qt's main loop must not run GLib's default main context, on which
    // libatspi hangs its direct connections to applications (see AtspiAccessibility).
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
