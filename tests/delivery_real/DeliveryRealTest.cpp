// Text delivery into a real Chromium showing a chat's message box (tests/pages/compose.html),
// the way the Controller runs it: the sequence driven from the main thread, which also serves
// the clipboard; synthetic keys on the delivery worker; focusing over AT-SPI on the
// accessibility worker, with clicks on a connection of its own. Started by delivery_real.sh,
// which brings up the headless desktop and passes CHAT_PID and CHAT_WINDOW.
//
// The page reports what it received in its window title; a window of this program plays the
// application the user was in (the one a stray paste would land in).

#include "accessibility/AXReader.h"
#include "delivery/Injector.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/desktop/QtClipboard.h"
#include "platform/linux/qt/QtMainLoop.h"
#include "platform/linux/x11/X11Input.h"
#include "platform/linux/x11/X11Workspace.h"

#include "tests/support/ClipboardOwner.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestMain.h"
#include <atomic>
#include <memory>
#include <optional>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>

using testsupport::settle;
using testsupport::until;

// Readable failures for the page's texts.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace tavimor
{
namespace
{

using Outcome = Injector::Outcome;

// This test binary, started again as another program of the tests.
QString self()
{
    return QCoreApplication::applicationFilePath();
}

// Runs a program to its end while the event loop goes on: it may ask us for the clipboard.
QByteArray run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    const bool finished = until([&] { return p.state() == QProcess::NotRunning; });
    EXPECT_TRUE(finished) << program.toStdString() << " " << args.join(' ').toStdString();
    if (!finished) {
        p.kill();
        p.waitForFinished();
    }
    return p.readAllStandardOutput();
}

// What another program pasting a format of the clipboard gets.
QByteArray pasted(const QString &target)
{
    return run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                         QStringLiteral("clipboard"), QStringLiteral("-t"), target});
}

void xdotool(const QString &args)
{
    run(QStringLiteral("xdotool"), args.split(QLatin1Char(' ')));
}

// What the page says it received.
struct PageState {
    QString draft;
    QStringList sent;
    QStringList keys; // the last key presses, newest last
    int presses = -1; // every key press so far; -1 when the title could not be read
};

// Another program holding the clipboard with several formats at once (xclip offers one
// format per process): this binary started again with --own-clipboard.
class ClipboardOwner
{
public:
    explicit ClipboardOwner(const std::vector<std::pair<QString, QByteArray>> &formats)
    {
        for (size_t i = 0; i < formats.size(); ++i) {
            QFile f(dir.filePath(QString::number(i)));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(formats[i].first.toUtf8() + '\n' + formats[i].second);
        }
        p.start(self(), {QStringLiteral("--own-clipboard"), dir.path()});
        ready = until([&] { return p.readAllStandardOutput().contains("ready"); });
    }
    ~ClipboardOwner()
    {
        p.kill();
        p.waitForFinished();
    }
    QTemporaryDir dir;
    QProcess p;
    bool ready = false;
};

QByteArray pngBytes()
{
    QImage image(24, 12, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 10, y * 20, 180, 100 + x));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One worker thread for AT-SPI, XTest and the clipboard calls, as in the program; the real
// clipboard, and a window of ours standing for the application the user was in.
class RealDelivery : public testing::Test
{
protected:
    static inline real::AtspiAccessibility *ax = nullptr;
    static inline real::ThreadQueue *queue = nullptr; // the accessibility worker
    static inline real::ThreadQueue *deliveryQueue = nullptr;
    static inline real::QtMainLoop mainLoop;
    static inline std::unique_ptr<real::X11Input> input;   // on the delivery worker
    static inline std::unique_ptr<real::X11Input> axInput; // focusing's clicks, on the accessibility worker
    static inline real::QtClipboard *clipboard = nullptr;
    static inline std::unique_ptr<real::X11Connection> x;
    static inline real::X11Workspace *workspace = nullptr;
    static inline QWidget *other = nullptr;
    static inline QLineEdit *otherField = nullptr;
    static inline platform::RunningApp chat;
    static inline bool keepOtherInFront = false;

    // Runs the job on the worker while this thread keeps its event loop going.
    template <typename F> static auto onQueue(F job)
    {
        using R = decltype(job());
        R result{};
        QEventLoop loop;
        queue->submit([&] {
            result = job();
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        return result;
    }

    static qint32 chatPid() { return qEnvironmentVariableIntValue("CHAT_PID"); }
    static xcb_window_t chatWindow() { return xcb_window_t(qEnvironmentVariable("CHAT_WINDOW").toULong()); }

    static void SetUpTestSuite()
    {
        ax = new real::AtspiAccessibility;
        queue = new real::ThreadQueue(QStringLiteral("ax-test"));
        deliveryQueue = new real::ThreadQueue(QStringLiteral("delivery-test"));
        input = real::X11Input::open();
        axInput = real::X11Input::open();
        clipboard = new real::QtClipboard;
        x = real::X11Connection::open();
        if (x)
            workspace = new real::X11Workspace(*x);

        other = new QWidget;
        other->setWindowTitle(QStringLiteral("Altra applicazione"));
        auto *layout = new QVBoxLayout(other);
        otherField = new QLineEdit(other);
        layout->addWidget(otherField);
        // Over the chat's message box, so a click meant for it cannot reach the chat instead.
        other->setGeometry(0, 0, 900, 500);
        other->show();
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, other, [](QWindow *now) {
            if (keepOtherInFront && !now)
                workspace->activate(otherApp());
        });
    }
    static void TearDownTestSuite()
    {
        delete other;
        delete workspace;
        x.reset();
        delete clipboard;
        delete queue; // joins the workers before the services they used go away
        delete deliveryQueue;
        input.reset();
        axInput.reset();
        delete ax;
    }

    void SetUp() override
    {
        ASSERT_TRUE(input) << "no X display with XTEST";
        ASSERT_TRUE(workspace);
        ASSERT_GT(chatPid(), 0) << "CHAT_PID";
        if (chat.processIdentifier == 0) {
            // The chat as the workspace lists it, as the Controller finds it.
            for (const auto &app : workspace->runningApplications())
                if (app.processIdentifier == chatPid())
                    chat = app;
            ASSERT_EQ(chat.processIdentifier, chatPid()) << "the workspace does not list the browser";
            // Its tree, once the page has been laid out; delivery needs the message box in it.
            onQueue([] {
                AXReader::enableManual(*ax, chatPid());
                return 0;
            });
            QElapsedTimer t;
            t.start();
            bool found = false;
            while (!found && t.elapsed() < 60000) {
                found = onQueue([] {
                            return AXReader::dump(*ax, chatPid());
                        }).contains(QStringLiteral("AXTextArea titolo=\"Messaggio\""));
                if (!found)
                    settle(300);
            }
            ASSERT_TRUE(found) << "the page's message box never showed in its tree";
        }
        otherField->clear();
        bringOtherToFront();
    }

    void TearDown() override
    {
        xdotool(QStringLiteral("keyup ctrl alt"));
        run(QStringLiteral("setxkbmap"), {QStringLiteral("us")});
    }

    static platform::RunningApp otherApp()
    {
        platform::RunningApp app;
        app.processIdentifier = qint32(QCoreApplication::applicationPid());
        app.window = other->winId();
        return app;
    }

    static bool otherIsActive()
    {
        return QApplication::activeWindow() == other && otherField->hasFocus() &&
               x->cardinal(x->root(), x->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW) ==
                   std::optional<quint32>(quint32(other->winId()));
    }

    static void bringOtherToFront()
    {
        workspace->activate(otherApp());
        otherField->setFocus();
        ASSERT_TRUE(until(otherIsActive)) << "our window did not get the keyboard";
    }

    static Outcome send(const QString &text, const platform::RunningApp &to, bool autoSend,
                        const std::optional<platform::RunningApp> &returnTo)
    {
        Injector::Services s{
            mainLoop,
            *deliveryQueue,
            *input,
            *clipboard,
            [](platform::Job job) { queue->submitFirst(std::move(job)); },
            [](const platform::RunningApp &chat) { return AXReader::focusInput(*ax, *axInput, chat); }};
        std::optional<Outcome> outcome;
        Injector::send(s, text, to, autoSend, returnTo, [&](Injector::Result r) { outcome = r.outcome; });
        EXPECT_TRUE(until([&] { return outcome.has_value(); }, 20000));
        return outcome.value_or(Outcome::cancelled);
    }

    static PageState page()
    {
        PageState state;
        const auto title = x->bytes(chatWindow(), x->atom("_NET_WM_NAME"), x->atom("UTF8_STRING"));
        const QByteArray prefix = "Composer ";
        if (!title || !title->startsWith(prefix))
            return state;
        const QJsonObject o =
            QJsonDocument::fromJson(QByteArray::fromPercentEncoding(title->mid(prefix.size()))).object();
        if (o.isEmpty())
            return state;
        state.draft = o.value(QLatin1String("draft")).toString();
        for (const auto &v : o.value(QLatin1String("sent")).toArray())
            state.sent << v.toString();
        for (const auto &v : o.value(QLatin1String("keys")).toArray())
            state.keys << v.toString();
        state.presses = o.value(QLatin1String("presses")).toInt(-1);
        return state;
    }

    // The key presses the page saw since an earlier state.
    static QStringList keysSince(const PageState &before, const PageState &now)
    {
        const int n = now.presses - before.presses;
        return n <= 0 ? QStringList() : now.keys.mid(std::max<qsizetype>(0, now.keys.size() - n));
    }

    // Waits until the page has sent one more message.
    static PageState sentOneMore(const PageState &before)
    {
        PageState now;
        until([&] {
            now = page();
            return now.sent.size() > before.sent.size();
        });
        return now;
    }
};

TEST_F(RealDelivery, TextArrivesReturnSendsAndEveryClipboardFormatComesBack)
{
    const QByteArray png = pngBytes();
    const QByteArray html =
        QStringLiteral("<meta charset=\"utf-8\"><p>Copiato <b>prima</b> — àèì ☕</p>").toUtf8();
    ClipboardOwner owner({{QStringLiteral("image/png"), png}, {QStringLiteral("text/html"), html}});
    ASSERT_TRUE(owner.ready);
    ASSERT_TRUE(until([] {
        const QByteArray targets = pasted(QStringLiteral("TARGETS"));
        return targets.contains("image/png") && targets.contains("text/html");
    }));

    const PageState before = page();
    ASSERT_GE(before.presses, 0) << "the page's title cannot be read";
    const QString text = QStringLiteral("Ciao, ci vediamo alle 18 — perché no? ☕");
    EXPECT_EQ(send(text, chat, true, otherApp()), Outcome::delivered);

    const PageState after = sentOneMore(before);
    EXPECT_EQ(after.sent.size(), before.sent.size() + 1);
    EXPECT_EQ(after.sent.value(after.sent.size() - 1), text);
    EXPECT_EQ(after.draft, QString()) << "Return did not send the message";
    EXPECT_EQ(keysSince(before, after), QStringList({QStringLiteral("Ctrl+v"), QStringLiteral("Enter")}));

    // The copy is ours again, byte for byte, served by this program now.
    owner.p.kill();
    owner.p.waitForFinished();
    EXPECT_EQ(pasted(QStringLiteral("image/png")), png);
    EXPECT_EQ(pasted(QStringLiteral("text/html")), html);

    // Back in the application the user was in, which received nothing.
    EXPECT_TRUE(until(otherIsActive));
    EXPECT_EQ(otherField->text(), QString());
}

TEST_F(RealDelivery, WaitsForHeldModifiersBeforePasting)
{
    // The user still holds Ctrl and Alt of the hot key. They must outlast the waits after
    // activation and focusing (1 s), or a delivery that did not wait for them would get
    // through unharmed too; and end within the 2 s the delivery waits at most.
    xdotool(QStringLiteral("keydown ctrl alt"));
    ASSERT_EQ(onQueue([] { return axInput->modifierFlags(); }) & kAnyKeyModifier,
              KeyModifier::control | KeyModifier::alt);
    QProcess release;
    release.start(QStringLiteral("sh"),
                  {QStringLiteral("-c"), QStringLiteral("sleep 1.4; xdotool keyup ctrl alt")});

    const PageState before = page();
    const QString text = QStringLiteral("scritto mentre tenevo premuto");
    EXPECT_EQ(send(text, chat, true, std::nullopt), Outcome::delivered);
    EXPECT_TRUE(until([&] { return release.state() == QProcess::NotRunning; }));

    const PageState after = sentOneMore(before);
    EXPECT_EQ(after.sent.value(after.sent.size() - 1), text);
    EXPECT_EQ(after.draft, QString());
    // Held modifiers would have turned them into Ctrl+Alt+v and Ctrl+Alt+Enter.
    EXPECT_EQ(keysSince(before, after), QStringList({QStringLiteral("Ctrl+v"), QStringLiteral("Enter")}));
}

// On Dvorak the key in the V position types "k": Ctrl+V is wherever "v" is.
TEST_F(RealDelivery, PastesOnADvorakLayout)
{
    run(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("us"),
                                      QStringLiteral("-variant"), QStringLiteral("dvorak")});
    settle(300);
    const PageState before = page();
    const QString text = QStringLiteral("scritto con Dvorak");
    EXPECT_EQ(send(text, chat, true, otherApp()), Outcome::delivered);
    const PageState after = sentOneMore(before);
    EXPECT_EQ(after.sent.value(after.sent.size() - 1), text);
    EXPECT_EQ(keysSince(before, after), QStringList({QStringLiteral("Ctrl+v"), QStringLiteral("Enter")}));
}

// A long read of the chat holds the accessibility worker: the delivery does not wait for it
// beyond focusing's limit, and pastes where the chat's window has its keyboard focus (the
// message box, since the last delivery), but does not send what nothing confirms.
TEST_F(RealDelivery, ABusyAccessibilityWorkerHoldsTheDeliveryUpOnlySoLong)
{
    auto readOver = std::make_shared<std::atomic<bool>>(false);
    queue->submit([readOver] {
        QThread::msleep(8000);
        *readOver = true;
    });
    const PageState before = page();
    const QString text = QStringLiteral("mentre leggeva la chat");
    EXPECT_EQ(send(text, chat, true, otherApp()), Outcome::pastedNotSent);
    EXPECT_FALSE(*readOver) << "the delivery waited for the read";
    PageState after;
    EXPECT_TRUE(until([&] {
        after = page();
        return after.draft == text;
    }));
    EXPECT_EQ(after.sent, before.sent);
    EXPECT_EQ(QString::fromUtf8(pasted(QStringLiteral("UTF8_STRING"))), text);
    onQueue([] { return 0; }); // the read is over before the next test
    // The user sends it.
    xdotool(QStringLiteral("key Return"));
    sentOneMore(before);
}

// The same, but the chat's keyboard focus is on a button: the paste goes nowhere (Chromium
// asks for the clipboard all the same), and Return, which would press the button, is not sent.
TEST_F(RealDelivery, APasteThatReachesNoTextFieldIsNotSent)
{
    // Shift+Tab from the message box: the page's "Altro" button has the focus.
    workspace->activate(chat);
    ASSERT_TRUE(until([] {
        return x->cardinal(x->root(), x->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW) ==
               std::optional<quint32>(quint32(chatWindow()));
    }));
    xdotool(QStringLiteral("key shift+Tab"));
    settle(300);
    bringOtherToFront();

    auto readOver = std::make_shared<std::atomic<bool>>(false);
    queue->submit([readOver] {
        QThread::msleep(8000);
        *readOver = true;
    });
    const PageState before = page();
    const QString text = QStringLiteral("nessun campo di testo");
    EXPECT_EQ(send(text, chat, true, std::nullopt), Outcome::pastedNotSent);
    settle(300);
    const PageState after = page();
    EXPECT_EQ(after.sent, before.sent);
    EXPECT_EQ(keysSince(before, after), QStringList({QStringLiteral("Ctrl+v")})) << "Return was pressed";
    EXPECT_EQ(QString::fromUtf8(pasted(QStringLiteral("UTF8_STRING"))), text);
    onQueue([] { return 0; });
}

TEST_F(RealDelivery, ChatThatCannotComeToTheFrontGetsNothingAndTheTextStaysOnTheClipboard)
{
    // Another window keeps the keyboard: it takes it back whenever it loses it, as a modal
    // dialog of another program would. A paste or Return would land in it. (Focusing the
    // message box over AT-SPI makes Chromium activate its window by itself, so a window the
    // manager cannot activate is not enough on its own.)
    const struct {
        const char *name;
        quint64 window;
    } cases[] = {
        {"the chat's window", chat.window},
        {"a window that no longer exists", 0x7ffffff},
        {"no window known", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bringOtherToFront();
        platform::RunningApp target = chat;
        target.window = c.window;
        const PageState before = page();
        const QString text = QStringLiteral("non incollare qui: %1").arg(QLatin1String(c.name));

        keepOtherInFront = true;
        EXPECT_EQ(send(text, target, true, std::nullopt), Outcome::notInFront);
        settle(500);
        keepOtherInFront = false;
        EXPECT_EQ(otherField->text(), QString()) << "pasted into the window in front";
        const PageState after = page();
        EXPECT_EQ(after.presses, before.presses) << after.keys.join(' ').toStdString();
        EXPECT_EQ(after.draft, before.draft);
        EXPECT_EQ(after.sent, before.sent);
        EXPECT_EQ(QString::fromUtf8(pasted(QStringLiteral("UTF8_STRING"))), text);
    }
}

} // namespace
} // namespace tavimor

// The clipboard needs a QApplication; the binary also plays a clipboard owner of its tests.
const testsupport::TestMain testMain({
    .widgets = true,
    .before = [](int argc, char **argv) -> std::optional<int> {
        if (argc == 3 && QByteArray(argv[1]) == "--own-clipboard")
            return testsupport::ownClipboard(QString::fromLocal8Bit(argv[2]));
        return std::nullopt;
    },
});
