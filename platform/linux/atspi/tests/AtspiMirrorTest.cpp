// The mirror of an application's tree against a literal walk, in a real Chromium: after every
// kind of change a page makes to itself, after the browser quits and starts again, and around
// a hung browser; then a Qt window, which has no Collection interface and is walked; then the
// accessibility bus restarted under the reader. The service answers from events alone here (no
// periodic full reads), so that a missed or misapplied event shows. Started by ax_mirror.sh,
// which brings up the headless desktop and passes CHAT_START (a script that opens a page and
// prints the browser's process), PAGES (tests/pages), CHAT_EXPECTED (chat.html's transcript
// lines), QT_WINDOW (tests' Qt chat window) and BUS_KILL (a script that kills the AT-SPI bus, its
// launcher and registry, as a crash would).

#include "accessibility/AXReader.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/atspi/tests/ChatBrowser.h"
#include "platform/linux/qt/QtMainLoop.h"
#include "tests/support/EventLoopWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>
#include <signal.h>

namespace tavimor
{
namespace
{

using testsupport::expectedChat;
using testsupport::startBrowser;
using testsupport::stopBrowser;

class Literal : public platform::Accessibility
{
public:
    explicit Literal(real::AtspiAccessibility &ax) : ax_(ax) {}
    platform::AXElementRef application(qint32 pid) override { return ax_.literalApplication(pid); }

private:
    real::AtspiAccessibility &ax_;
};

QString page(const char *name)
{
    return qEnvironmentVariable("PAGES") + QLatin1Char('/') + QLatin1String(name);
}

class Mirror : public testing::Test
{
protected:
    static inline real::AtspiAccessibility *ax = nullptr;
    static inline Literal *literal = nullptr;
    static inline real::ThreadQueue *queue = nullptr;

    static void SetUpTestSuite()
    {
        ax = new real::AtspiAccessibility(real::AtspiAccessibility::Reading::eventsOnly);
        literal = new Literal(*ax);
        queue = new real::ThreadQueue(QStringLiteral("ax-mirror-test"));
    }
    static void TearDownTestSuite()
    {
        delete queue;
        delete literal;
        delete ax;
    }

    template <typename F> static auto onQueue(F job, int *ticks = nullptr)
    {
        return testsupport::onQueue(*queue, std::move(job), ticks);
    }

    // Reads from the mirror until the lines are the expected ones.
    QStringList readUntil(qint32 pid, const QStringList &expected, int seconds)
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

    // The mirror's lines and dump, read between two literal walks; none while the page changes.
    struct Still {
        QStringList literalLines, mirrorLines;
        QString literalDump, mirrorDump;
    };
    static std::optional<Still> readStill(qint32 pid)
    {
        Still s;
        s.literalLines = AXReader::readLines(*literal, pid);
        s.mirrorLines = AXReader::readLines(*ax, pid);
        s.mirrorDump = AXReader::dump(*ax, pid);
        s.literalDump = AXReader::dump(*literal, pid);
        if (AXReader::readLines(*literal, pid) != s.literalLines)
            return std::nullopt;
        return s;
    }
};

QString stepOf(const QStringList &lines)
{
    static const QRegularExpression marker(QStringLiteral("^Passo (\\d+):"));
    for (const QString &line : lines) {
        if (const auto m = marker.match(line); m.hasMatch())
            return m.captured(1);
    }
    return {};
}

TEST_F(Mirror, EqualsALiteralWalkAfterEveryKindOfChange)
{
    const qint32 pid = startBrowser(page("mutations.html"), QStringLiteral("Mutazioni"));
    ASSERT_GT(pid, 0);
    onQueue([pid] {
        AXReader::enableManual(*ax, pid);
        return 0;
    });
    // Step, what the page did, a line it must show then, and one it must not.
    struct Case {
        int step;
        const char *change;
        const char *shows;
        const char *hides;
    };
    const Case cases[] = {
        {0, "the page as loaded", "Testo da cambiare", nullptr},
        {1, "a turn appended", "Risposta aggiunta in coda", nullptr},
        {2, "text streamed into a paragraph", "Flusso: una parola alla volta fino alla fine", nullptr},
        {3, "a text node edited in place", "Testo cambiato sul posto", "Testo da cambiare"},
        {4, "an inline element's text edited", "corsivo", "grassetto"},
        {5, "a turn removed", "Testo cambiato sul posto", "Risposta da togliere"},
        {6, "a paragraph hidden", "Testo cambiato sul posto", "Paragrafo che sparisce e torna"},
        {7, "the paragraph shown again", "Paragrafo che sparisce e torna", nullptr},
        {8, "a list item appended", "Voce due", nullptr},
        {9, "the whole conversation replaced", "Conversazione tutta nuova", "Testo cambiato sul posto"},
        {10, "another page opened", "Pagina nuova dopo la navigazione", "Conversazione tutta nuova"},
        {11, "a turn appended to the new page", "Turno sulla pagina nuova", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.change);
        std::optional<Still> still;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000) {
            // Each tick reads the mirror, as the watcher does.
            auto s = onQueue([pid] { return readStill(pid); });
            const QString step = s ? stepOf(s->literalLines) : QString();
            if (!step.isEmpty() && step.toInt() > c.step)
                break; // missed: the page went on
            if (step.toInt() == c.step && !step.isEmpty() && s) {
                still = s;
                break;
            }
            QThread::msleep(250);
        }
        ASSERT_TRUE(still) << "the page never held still at step " << c.step;
        const QString text = still->literalLines.join(QLatin1Char('\n'));
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.shows))) << qPrintable(text);
        if (c.hides) {
            EXPECT_FALSE(text.contains(QString::fromUtf8(c.hides))) << qPrintable(text);
        }
        EXPECT_EQ(still->mirrorLines, still->literalLines);
        EXPECT_EQ(still->mirrorDump, still->literalDump);
    }
    const auto stats = onQueue([pid] { return ax->mirrorStats(pid); });
    ASSERT_TRUE(stats);
    EXPECT_GT(stats->refetched + stats->fullReads, 1) << "nothing was fetched again: the events went unseen";
    stopBrowser(pid);
}

TEST_F(Mirror, ARestartedBrowserGetsAMirrorOfItsOwn)
{
    const QStringList expected = expectedChat();
    const qint32 first = startBrowser(page("chat.html"), QStringLiteral("Chat di prova"));
    ASSERT_GT(first, 0);
    onQueue([first] {
        AXReader::enableManual(*ax, first);
        return 0;
    });
    EXPECT_EQ(readUntil(first, expected, 30), expected);
    ASSERT_TRUE(onQueue([first] { return ax->mirrorStats(first); }));

    stopBrowser(first);
    EXPECT_TRUE(onQueue([first] { return AXReader::readLines(*ax, first); }).isEmpty());
    EXPECT_FALSE(onQueue([first] { return ax->mirrorStats(first); }))
        << "the mirror of a quit browser is kept";

    const qint32 second = startBrowser(page("chat.html"), QStringLiteral("Chat di prova"));
    ASSERT_GT(second, 0);
    ASSERT_NE(second, first);
    onQueue([second] {
        AXReader::enableManual(*ax, second);
        return 0;
    });
    EXPECT_EQ(readUntil(second, expected, 30), expected);
    EXPECT_EQ(onQueue([second] { return AXReader::readLines(*literal, second); }), expected);
    stopBrowser(second);
}

TEST_F(Mirror, AHungBrowserNeverBlocksTheMainThreadAndIsReadAgainAfterwards)
{
    const qint32 pid =
        startBrowser(QStringLiteral("file://") + page("chat-stream.html"), QStringLiteral("ChatGPT"));
    ASSERT_GT(pid, 0);
    onQueue([pid] {
        AXReader::enableManual(*ax, pid);
        return 0;
    });
    // Filled: two literal reads agree and the mirror gives the same.
    QStringList before;
    QElapsedTimer fill;
    fill.start();
    do {
        QThread::msleep(500);
        before = onQueue([pid] { return AXReader::readLines(*literal, pid); });
    } while ((before.isEmpty() || before != onQueue([pid] { return AXReader::readLines(*literal, pid); })) &&
             fill.elapsed() < 30000);
    ASSERT_FALSE(before.isEmpty());
    EXPECT_EQ(onQueue([pid] { return AXReader::readLines(*ax, pid); }), before);

    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    for (int i = 0; i < 2; ++i) {
        int ticks = 0;
        QElapsedTimer t;
        t.start();
        const QStringList lines = onQueue([pid] { return AXReader::readLines(*ax, pid); }, &ticks);
        const qint64 ms = t.elapsed();
        // Nothing from a browser that does not answer, within a few timeouts, the main thread
        // ticking all along.
        EXPECT_TRUE(lines.isEmpty());
        EXPECT_LT(ms, 3 * 2000 + 1000);
        EXPECT_GE(ticks, int(ms / 50) / 2);
    }
    ::kill(pid, SIGCONT);
    EXPECT_EQ(readUntil(pid, before, 30), before);
    EXPECT_EQ(onQueue([pid] { return AXReader::dump(*ax, pid); }),
              onQueue([pid] { return AXReader::dump(*literal, pid); }));
    stopBrowser(pid);
}

TEST_F(Mirror, AWalkOfChromiumGivesWhatTheBulkReadGives)
{
    const qint32 pid = startBrowser(page("chat.html"), QStringLiteral("Chat di prova"));
    ASSERT_GT(pid, 0);
    onQueue([pid] {
        AXReader::enableManual(*ax, pid);
        return 0;
    });
    const QStringList expected = expectedChat();
    EXPECT_EQ(readUntil(pid, expected, 30), expected);
    // A second service that reads as for an application without Collection.
    const auto walked = onQueue([pid] {
        real::AtspiAccessibility walker(real::AtspiAccessibility::Reading::eventsOnly);
        walker.setCollection(false);
        struct Read {
            QStringList lines;
            QString dump;
            bool bulk = true;
        } r{AXReader::readLines(walker, pid), AXReader::dump(walker, pid), true};
        if (const auto stats = walker.mirrorStats(pid))
            r.bulk = stats->lastFullReadBulk;
        return r;
    });
    EXPECT_EQ(walked.lines, expected);
    EXPECT_FALSE(walked.bulk) << "the walk listed subtrees at once";
    EXPECT_EQ(walked.dump, onQueue([pid] { return AXReader::dump(*ax, pid); }));
    EXPECT_TRUE(onQueue([pid] { return ax->mirrorStats(pid)->lastFullReadBulk; }))
        << "Chromium's tree was not read in bulk";
    stopBrowser(pid);
}

TEST_F(Mirror, AQtWindowWithoutCollectionIsWalkedAndFollowed)
{
    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    window.setProcessEnvironment(env);
    window.start(qEnvironmentVariable("QT_WINDOW"), {QStringLiteral("Chat Qt")});
    ASSERT_TRUE(window.waitForStarted(10000));
    const qint32 pid = qint32(window.processId());
    const QStringList expected{QStringLiteral("Prima risposta dalla finestra Qt"),
                               QStringLiteral("Seconda risposta, più lunga della prima")};
    EXPECT_EQ(readUntil(pid, expected, 30), expected);
    const auto still = onQueue([pid] { return readStill(pid); });
    ASSERT_TRUE(still);
    EXPECT_EQ(still->mirrorLines, still->literalLines);
    EXPECT_EQ(still->mirrorDump, still->literalDump);
    const auto stats = onQueue([pid] { return ax->mirrorStats(pid); });
    ASSERT_TRUE(stats);
    EXPECT_FALSE(stats->lastFullReadBulk);

    // A turn appended: Qt's events alone bring it into the mirror.
    ::kill(pid, SIGUSR1);
    QStringList appended = expected;
    appended << QStringLiteral("Turno aggiunto 1");
    EXPECT_EQ(readUntil(pid, appended, 20), appended);
    EXPECT_EQ(onQueue([pid] { return AXReader::dump(*ax, pid); }),
              onQueue([pid] { return AXReader::dump(*literal, pid); }));
    window.terminate();
    window.waitForFinished(5000);
}

// Runs last: the session's accessibility bus is restarted.
TEST_F(Mirror, AfterTheBusRestartsTheReaderConnectsAgain)
{
    const QStringList expected = expectedChat();
    const qint32 first = startBrowser(page("chat.html"), QStringLiteral("Chat di prova"));
    ASSERT_GT(first, 0);
    onQueue([first] {
        AXReader::enableManual(*ax, first);
        return 0;
    });
    EXPECT_EQ(readUntil(first, expected, 30), expected);
    const auto before = onQueue([] { return ax->link(); });
    EXPECT_TRUE(before.up);

    // The bus, its launcher and registry die, as in a crash. Asking for the bus again starts a
    // new launcher (D-Bus activation), as a desktop session does.
    QProcess kill;
    kill.start(QStringLiteral("bash"), {qEnvironmentVariable("BUS_KILL")});
    ASSERT_TRUE(kill.waitForFinished(20000));
    ASSERT_EQ(kill.exitCode(), 0);

    // Reads never hang. What they return is not checked: until the reader notices the loss, the
    // old browser may still answer over its direct connection, which outlives the bus.
    QElapsedTimer t;
    t.start();
    platform::Accessibility::Link after;
    do {
        int ticks = 0;
        QElapsedTimer read;
        read.start();
        onQueue([first] { return AXReader::readLines(*ax, first); }, &ticks);
        EXPECT_GE(ticks, int(read.elapsed() / 50) / 2) << "the main thread was blocked";
        after = onQueue([] { return ax->link(); });
        if (after.up && after.generation > before.generation)
            break;
        QThread::msleep(300);
    } while (t.elapsed() < 30000);
    EXPECT_TRUE(after.up) << "the reader never connected to the restarted bus";
    EXPECT_GT(after.generation, before.generation);
    EXPECT_FALSE(onQueue([first] { return ax->mirrorStats(first); })) << "a mirror from the old bus was kept";

    // A browser started now is on the new bus: it is read, with a mirror of its own.
    const qint32 second = startBrowser(page("chat.html"), QStringLiteral("Chat di prova"));
    ASSERT_GT(second, 0);
    onQueue([second] {
        AXReader::enableManual(*ax, second);
        return 0;
    });
    EXPECT_EQ(readUntil(second, expected, 30), expected);
    EXPECT_EQ(onQueue([] { return ax->link(); }).generation, after.generation);
    stopBrowser(second);
    stopBrowser(first);
}

} // namespace
} // namespace tavimor
