// The clipboard, the key monitor and pasting with synthetic keys, in a Qt application on a
// private X server under openbox (see desktop_input_test.sh). Other programs are played by
// xclip, xdotool and this binary started again as a clipboard owner (--own-clipboard).
#include "platform/linux/desktop/QtClipboard.h"
#include "platform/linux/desktop/QtKeyMonitor.h"
#include "platform/linux/x11/X11Hotkeys.h"
#include "platform/linux/x11/X11Input.h"
#include "tests/support/ClipboardManager.h"
#include "tests/support/ClipboardOwner.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestMain.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QShortcut>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

using testsupport::settle;
using testsupport::until;

using namespace tavimor;
using namespace tavimor::real;

namespace
{

// This test binary, started again as another program of the tests.
QString self()
{
    return QCoreApplication::applicationFilePath();
}

// Runs work on another thread, as text delivery does, while this thread goes on serving
// the clipboard and the windows.
template <class T> T fromWorker(std::function<T()> work)
{
    std::atomic<bool> done{false};
    T result{};
    std::thread worker([&] {
        result = work();
        done = true;
    });
    const bool finished = until([&] { return done.load(); }, 40000);
    worker.join();
    EXPECT_TRUE(finished);
    return result;
}

// Runs a program to its end while the event loop keeps running: it may ask us for the clipboard.
QByteArray run(const QString &program, const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    p.start(program, args);
    if (!input.isNull()) {
        p.write(input);
        p.closeWriteChannel();
    }
    const bool finished = until([&] { return p.state() == QProcess::NotRunning; }, 10000);
    EXPECT_TRUE(finished) << program.toStdString() << " " << args.join(' ').toStdString();
    if (!finished) {
        p.kill();
        p.waitForFinished();
    }
    return p.readAllStandardOutput();
}

QByteArray pasted(const char *target)
{
    return run(QStringLiteral("xclip"),
               {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                QStringLiteral("-t"), QString::fromLatin1(target)});
}

void xdotool(const QString &args)
{
    run(QStringLiteral("xdotool"), args.split(' '));
}

// Another program holding the clipboard with text, until it is stopped or loses it.
class XclipOwner
{
public:
    explicit XclipOwner(const QByteArray &text)
    {
        p.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                          QStringLiteral("clipboard"), QStringLiteral("-i")});
        p.write(text);
        p.closeWriteChannel();
        // It says so on stderr once it owns the selection.
        until([&] { return p.readAllStandardError().contains("Waiting"); }, 5000);
    }
    ~XclipOwner()
    {
        p.kill();
        p.waitForFinished();
    }
    QProcess p;
};

QByteArray pngBytes()
{
    QImage image(16, 8, QImage::Format_ARGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            image.setPixel(x, y, qRgba(x * 16, y * 32, 200, 128 + x));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class ClipboardTest : public ::testing::Test
{
protected:
    // Saves the clipboard and waits for the answer; `ticks` counts the 50 ms timer ticks this
    // thread ran meanwhile (the panel and the hot keys run on it).
    platform::ClipboardSave save(int *ticks = nullptr, qint64 *ms = nullptr)
    {
        std::optional<platform::ClipboardSave> saved;
        QTimer tick;
        int n = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++n; });
        tick.start(50);
        QElapsedTimer t;
        t.start();
        clipboard.save([&](platform::ClipboardSave s) { saved = std::move(s); });
        EXPECT_TRUE(until([&] { return saved.has_value(); }, 20000));
        if (ticks)
            *ticks = n;
        if (ms)
            *ms = t.elapsed();
        return saved.value_or(platform::ClipboardSave{{}, false});
    }
    QtClipboard clipboard;
};

TEST_F(ClipboardTest, EveryFormatComesBackByteForByte)
{
    const std::vector<std::pair<QString, QByteArray>> copied{
        {"image/png", pngBytes()},
        {"text/html", QStringLiteral("<meta charset=\"utf-8\"><b>Ciao</b> — àèì ☕").toUtf8()},
        {"text/plain", QStringLiteral("Ciao — àèì ☕").toUtf8()},
        {"application/x-tavimor-test", QByteArray("\x00\x01\xff binary\x00", 11)},
    };
    // Another program copies them all at once.
    QTemporaryDir dir;
    for (size_t i = 0; i < copied.size(); ++i) {
        QFile f(dir.filePath(QString::number(i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(copied[i].first.toUtf8() + '\n' + copied[i].second);
    }
    QProcess owner;
    owner.start(self(), {QStringLiteral("--own-clipboard"), dir.path()});
    ASSERT_TRUE(until([&] { return owner.readAllStandardOutput().contains("ready"); }));
    ASSERT_TRUE(until([] { return pasted("TARGETS").contains("image/png"); }));

    const platform::ClipboardSave save = this->save();
    EXPECT_TRUE(save.complete);
    const platform::ClipboardContents saved = save.contents;
    for (const auto &[format, bytes] : copied) {
        SCOPED_TRACE(format.toStdString());
        const auto it = std::find_if(saved.formats.begin(), saved.formats.end(),
                                     [&](const auto &f) { return f.first == format; });
        ASSERT_NE(it, saved.formats.end());
        EXPECT_EQ(it->second, bytes);
    }
    for (const auto &[format, bytes] : saved.formats)
        EXPECT_FALSE(QtClipboard::isPseudoFormat(format)) << format.toStdString();

    EXPECT_TRUE(clipboard.writeText(QStringLiteral("testo dettato")));
    EXPECT_EQ(clipboard.textRequests(), 0);
    EXPECT_EQ(pasted("UTF8_STRING"), "testo dettato");
    EXPECT_GE(clipboard.textRequests(), 1) << "another program asked for the text";
    EXPECT_TRUE(clipboard.holdsText(QStringLiteral("testo dettato")));
    // The other program lost the clipboard to us; it may go away now.
    owner.kill();
    owner.waitForFinished();

    clipboard.restore(saved);
    for (const auto &[format, bytes] : copied) {
        SCOPED_TRACE(format.toStdString());
        const char *target = format == "text/plain" ? "UTF8_STRING" : nullptr;
        const QByteArray name = format.toUtf8();
        EXPECT_EQ(pasted(target ? target : name.constData()), bytes);
    }
    EXPECT_FALSE(clipboard.holdsText(QStringLiteral("testo dettato")));
    // Saving what we hold ourselves gives it back whole too.
    const platform::ClipboardSave again = this->save();
    EXPECT_TRUE(again.complete);
    EXPECT_EQ(again.contents.formats.size(), saved.formats.size());
}

TEST_F(ClipboardTest, OurTextIsNoLongerHeldOnceAnotherProgramCopies)
{
    clipboard.writeText(QStringLiteral("dal dettato"));
    EXPECT_TRUE(clipboard.holdsText(QStringLiteral("dal dettato")));
    EXPECT_FALSE(clipboard.holdsText(QStringLiteral("altro")));
    // The same text copied by someone else is theirs, not ours: at once, before Qt hears of it.
    XclipOwner other("dal dettato");
    EXPECT_FALSE(clipboard.holdsText(QStringLiteral("dal dettato")));
}

TEST_F(ClipboardTest, RestoringNothingEmptiesTheClipboard)
{
    clipboard.writeText(QStringLiteral("resto"));
    clipboard.restore({});
    EXPECT_FALSE(clipboard.holdsText(QStringLiteral("resto")));
    const platform::ClipboardSave saved = save();
    EXPECT_TRUE(saved.complete);
    EXPECT_TRUE(saved.contents.isEmpty());
}

// Another program that answers each request for its data only after 4 s, as a busy or hung
// program does: saving costs a bounded wait, the main thread runs on meanwhile, and the
// delivery learns that the contents could not be kept.
TEST_F(ClipboardTest, ASlowOwnerCostsABoundedWaitAndNeverTheMainThread)
{
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("0")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("text/html\n<b>segreto</b>");
    f.close();
    QProcess owner;
    owner.start(self(), {QStringLiteral("--own-clipboard"), dir.path(), QStringLiteral("4000")});
    ASSERT_TRUE(until([&] { return owner.readAllStandardOutput().contains("ready"); }));
    ASSERT_TRUE(until([] { return pasted("TARGETS").contains("text/html"); }));

    int ticks = 0;
    qint64 ms = 0;
    const platform::ClipboardSave saved = save(&ticks, &ms);
    EXPECT_FALSE(saved.complete);
    EXPECT_LT(ms, 8000) << "a silent owner must not hold the delivery for long";
    EXPECT_GE(ticks, int(ms / 50 / 3)) << "the main thread stood still while the owner was asked";
    owner.kill();
    owner.waitForFinished();
}

// "Esci" ends the process without tearing anything down. What the clipboard held (the user's
// contents, put back after a delivery) must not vanish with it when the desktop has a
// clipboard manager; without one, the program says so and nothing else can be done.
TEST(ClipboardAtExit, HandedToTheClipboardManager)
{
    const struct {
        bool manager;
        QByteArray answer;
        QByteArray afterwards;
    } cases[] = {{true, "handed", "copiato prima di uscire"}, {false, "kept", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.manager);
        QProcess manager;
        if (c.manager) {
            manager.start(self(), {QStringLiteral("--clipboard-manager")});
            ASSERT_TRUE(until([&] { return manager.readAllStandardOutput().contains("ready"); }));
        }
        const QByteArray out =
            run(self(), {QStringLiteral("--copy-and-quit"), QStringLiteral("copiato prima di uscire")});
        EXPECT_TRUE(out.contains(c.answer)) << out.constData();
        EXPECT_EQ(pasted("UTF8_STRING"), c.afterwards);
        if (c.manager) {
            EXPECT_EQ(pasted("text/html"), QByteArray("<i>copiato prima di uscire</i>"));
        }
        manager.kill();
        manager.waitForFinished();
    }
}

namespace
{

// A window with a text field that has the keyboard.
class FieldWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        layout->addWidget(field);
        window.resize(400, 120);
        window.show();
        window.activateWindow();
        field->setFocus();
        ASSERT_TRUE(until([&] { return window.isActiveWindow() && field->hasFocus(); }))
            << "the window did not get the keyboard";
    }
    void TearDown() override { run(QStringLiteral("setxkbmap"), {QStringLiteral("us")}); }

    QWidget window;
    QLineEdit *field = nullptr;
};

} // namespace

TEST_F(FieldWindowTest, SyntheticControlVPastesAndReturnSubmits)
{
    auto input = X11Input::open();
    ASSERT_TRUE(input);
    int submitted = 0;
    QObject::connect(field, &QLineEdit::returnPressed, [&] { ++submitted; });
    XclipOwner owner("incollato qui");
    fromWorker<bool>([&] {
        input->postKey(keycode::v, input->pasteModifier());
        return true;
    });
    EXPECT_TRUE(until([&] { return field->text() == QStringLiteral("incollato qui"); }))
        << field->text().toStdString();
    fromWorker<bool>([&] {
        input->postKey(0, {}); // the A position
        input->postKey(keycode::returnKey, {});
        return true;
    });
    EXPECT_TRUE(until([&] { return submitted == 1; }));
    EXPECT_EQ(field->text(), QStringLiteral("incollato quia"));
}

// Ctrl+V is the key that types "v" in the layout in force: on Dvorak and Bépo another key
// than the V position, which there would be Ctrl+K or Ctrl+U.
TEST_F(FieldWindowTest, PasteIsTheKeyThatTypesVInTheLayout)
{
    auto input = X11Input::open();
    ASSERT_TRUE(input);
    const struct {
        QStringList setxkbmap;
    } layouts[] = {
        {{"us"}},
        {{"-layout", "us", "-variant", "dvorak"}},
        {{"-layout", "fr", "-variant", "bepo"}},
        {{"-layout", "ru,us"}},
        {{"-layout", "de"}},
    };
    for (const auto &layout : layouts) {
        SCOPED_TRACE(layout.setxkbmap.join(' ').toStdString());
        run(QStringLiteral("setxkbmap"), layout.setxkbmap);
        settle(200);
        field->clear();
        XclipOwner owner("incollato qui");
        fromWorker<bool>([&] {
            input->postCharacterKey(U'v', keycode::v, input->pasteModifier());
            return true;
        });
        EXPECT_TRUE(until([&] { return field->text() == QStringLiteral("incollato qui"); }, 3000))
            << field->text().toStdString();
    }
}

TEST_F(FieldWindowTest, KeyMonitorSeesPhysicalKeysAndSwallowsWhatItTakes)
{
    auto hotkeys = X11Hotkeys::open();
    ASSERT_TRUE(hotkeys);
    QtKeyMonitor monitor([&] { return &hotkeys->keymap(); });
    std::vector<platform::KeyPress> seen;
    bool swallow = true;
    const auto token = monitor.add([&](const platform::KeyPress &k) {
        seen.push_back(k);
        return swallow;
    });
    ASSERT_TRUE(token);

    const struct {
        const char *keys;
        quint32 keyCode;
        KeyModifiers flags;
        const char *characters;
    } cases[] = {
        {"ctrl+alt+v", keycode::v, KeyModifier::control | KeyModifier::alt, "v"},
        {"shift+a", 0, KeyModifier::shift, "a"},
        {"super+F5", 96, KeyModifier::super, ""},
        {"ctrl+Return", keycode::returnKey, KeyModifier::control, ""},
        {"Escape", keycode::escape, {}, ""},
        {"ctrl+space", keycode::space, KeyModifier::control, " "},
        {"ctrl+Print", 0x1000 + 107, KeyModifier::control, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        seen.clear();
        xdotool(QStringLiteral("key %1").arg(QLatin1String(c.keys)));
        ASSERT_TRUE(until([&] { return !seen.empty(); }));
        settle(100);
        ASSERT_EQ(seen.size(), 1u) << "one call per key press";
        EXPECT_EQ(seen[0].keyCode, c.keyCode);
        EXPECT_EQ(seen[0].modifierFlags, c.flags);
        EXPECT_EQ(seen[0].charactersIgnoringModifiers, QString::fromUtf8(c.characters));
    }
    EXPECT_EQ(field->text(), QString()) << "swallowed keys reached the field";

    swallow = false;
    xdotool(QStringLiteral("key b"));
    EXPECT_TRUE(until([&] { return field->text() == QStringLiteral("b"); }));

    monitor.remove(*token);
    seen.clear();
    xdotool(QStringLiteral("key c"));
    EXPECT_TRUE(until([&] { return field->text() == QStringLiteral("bc"); }));
    EXPECT_TRUE(seen.empty());
}

TEST_F(FieldWindowTest, KeyMonitorReadsCharactersInTheGroupInForce)
{
    auto hotkeys = X11Hotkeys::open();
    ASSERT_TRUE(hotkeys);
    QtKeyMonitor monitor([&] { return &hotkeys->keymap(); });
    std::vector<platform::KeyPress> seen;
    monitor.add([&](const platform::KeyPress &k) {
        seen.push_back(k);
        return true;
    });
    // US first, Russian second, Caps Lock switches between them.
    const int before = hotkeys->keymapReloads();
    run(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("us,ru"),
                                      QStringLiteral("-option"), QStringLiteral("grp:caps_toggle")});
    ASSERT_TRUE(until([&] { return hotkeys->keymapReloads() > before; }));
    xdotool(QStringLiteral("key ctrl+alt+v"));
    ASSERT_TRUE(until([&] { return seen.size() == 1; }));
    EXPECT_EQ(seen[0].charactersIgnoringModifiers, QStringLiteral("v"));
    xdotool(QStringLiteral("key Caps_Lock"));
    seen.clear();
    xdotool(QStringLiteral("key ctrl+alt+Cyrillic_em"));
    ASSERT_TRUE(until([&] { return !seen.empty(); }));
    EXPECT_EQ(seen[0].keyCode, keycode::v);
    EXPECT_EQ(seen[0].modifierFlags, KeyModifier::control | KeyModifier::alt);
    EXPECT_EQ(seen[0].charactersIgnoringModifiers, QStringLiteral("м"));
    xdotool(QStringLiteral("key Caps_Lock"));
}

TEST_F(FieldWindowTest, ShortcutsYieldWhileTheMonitorListens)
{
    auto hotkeys = X11Hotkeys::open();
    ASSERT_TRUE(hotkeys);
    int fired = 0;
    QShortcut shortcut(QKeySequence(QStringLiteral("Ctrl+Alt+V")), &window);
    QObject::connect(&shortcut, &QShortcut::activated, [&] { ++fired; });
    xdotool(QStringLiteral("key ctrl+alt+v"));
    ASSERT_TRUE(until([&] { return fired == 1; })) << "the shortcut works on its own";

    QtKeyMonitor monitor([&] { return &hotkeys->keymap(); });
    int seen = 0;
    const auto token = monitor.add([&](const platform::KeyPress &) {
        ++seen;
        return true;
    });
    xdotool(QStringLiteral("key ctrl+alt+v"));
    ASSERT_TRUE(until([&] { return seen == 1; }));
    settle(300);
    EXPECT_EQ(fired, 1);

    monitor.remove(*token);
    xdotool(QStringLiteral("key ctrl+alt+v"));
    EXPECT_TRUE(until([&] { return fired == 2; }));
}

// What the program does with the clipboard around a delivery and at "Esci": it holds the
// user's contents again (restored), then ends without tearing anything down.
int copyAndQuit(const QString &text)
{
    QtClipboard clipboard;
    clipboard.restore({{{QStringLiteral("text/plain"), text.toUtf8()},
                        {QStringLiteral("text/html"), ("<i>" + text + "</i>").toUtf8()}}});
    const bool handed = clipboard.handOver(std::chrono::milliseconds(3000));
    std::fputs(handed ? "handed\n" : "kept\n", stdout);
    std::fflush(stdout);
    std::_Exit(0);
}

// The clipboard needs a QApplication; the binary also plays the other programs of its tests.
const testsupport::TestMain testMain({
    .widgets = true,
    .before = [](int argc, char **argv) -> std::optional<int> {
        if (argc >= 3 && QByteArray(argv[1]) == "--own-clipboard")
            return testsupport::ownClipboard(QString::fromLocal8Bit(argv[2]),
                                             argc > 3 ? std::atoi(argv[3]) : 0);
        if (argc == 2 && QByteArray(argv[1]) == "--clipboard-manager")
            return testsupport::runClipboardManager();
        if (argc == 3 && QByteArray(argv[1]) == "--copy-and-quit")
            return copyAndQuit(QString::fromUtf8(argv[2]));
        return std::nullopt;
    },
});
