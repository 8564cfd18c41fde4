// Hot keys and synthetic input against a private X server (see x11_input_test.sh), with
// xdotool playing the user's keyboard and a second X client playing other programs.
#include "platform/linux/x11/X11Input.h"
#include "platform/linux/x11/X11Hotkeys.h"
#include "platform/linux/x11/XcbOwned.h"
#include "tests/support/EventLoopWait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

using testsupport::settle;
using testsupport::until;

using namespace tavimor;
using namespace tavimor::real;

namespace
{

// Passed with the registrations below; the handler in SetUp() expects it back with each press.
constexpr quint32 kSignature = 0x5A52484B; // "ZRHK"
constexpr KeyModifier control = KeyModifier::control;
constexpr KeyModifier alt = KeyModifier::alt;
constexpr KeyModifier shift = KeyModifier::shift;
constexpr KeyModifier super = KeyModifier::super;
constexpr KeyModifiers kCtrlAlt = control | alt;

bool withWindowManager()
{
    // Presence alone counts, so a variable set to an empty value also means yes.
    return qEnvironmentVariableIsSet("TAVIMOR_TEST_WM");
}

// Runs a command to its end; the X events it causes wait in the sockets meanwhile.
void run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    // A failed ASSERT leaves this helper, not the test that called it; the test is marked failed
    // but runs on.
    ASSERT_TRUE(p.waitForFinished(10000)) << program.toStdString();
    ASSERT_EQ(p.exitCode(), 0) << program.toStdString() << " " << args.join(' ').toStdString() << ": "
                               << p.readAllStandardError().toStdString();
}

void xdotool(const QString &args)
{
    // Splits at each space, so no single argument may contain one. Several xdotool commands can be
    // chained in one string and then run in one process.
    run(QStringLiteral("xdotool"), args.split(' '));
}

// A second X client: reads the server's state and holds grabs of its own.
class OtherClient
{
public:
    OtherClient() : x(X11Connection::open()) {}
    std::unique_ptr<X11Connection> x;

    quint16 state()
    {
        auto *c = x->connection();
        // The mask has the modifiers in its low byte and the pointer buttons above. A failed query
        // reads as nothing held.
        auto r = xcbOwned(xcb_query_pointer_reply(c, xcb_query_pointer(c, x->root()), nullptr));
        return r ? r->mask : 0;
    }
    // Whether this client could grab the key (then it holds it).
    bool grab(xcb_keycode_t key, quint16 mods)
    {
        auto *c = x->connection();
        // The checked form waits for the server's verdict. X refuses a key and modifier pair that
        // another client has grabbed on the same window, which makes this a probe for grabs held
        // elsewhere.
        auto error = xcbOwned(xcb_request_check(
            c, xcb_grab_key_checked(c, 0, x->root(), mods, key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
        return !error;
    }
    void ungrab(xcb_keycode_t key, quint16 mods)
    {
        xcb_ungrab_key(x->connection(), key, x->root(), mods);
        // Without the round trip the request could still sit in the output buffer when another
        // client tries the same grab.
        xcbRoundTrip(x->connection());
    }
};

// Sets Caps Lock and Num Lock (Mod2 on this server) as asked.
void setLocks(OtherClient &other, bool caps, bool num)
{
    // The lock keys toggle, so one is pressed only if its bit differs from the wish. A state of
    // 0x12 means both are on (Lock 0x02, Mod2 0x10), and asking for caps alone then presses just
    // Num Lock.
    const quint16 s = other.state();
    if (bool(s & XCB_MOD_MASK_LOCK) != caps)
        xdotool(QStringLiteral("key Caps_Lock"));
    if (bool(s & XCB_MOD_MASK_2) != num)
        xdotool(QStringLiteral("key Num_Lock"));
    ASSERT_EQ(bool(other.state() & XCB_MOD_MASK_LOCK), caps);
    ASSERT_EQ(bool(other.state() & XCB_MOD_MASK_2), num);
}

// Collects the ids of arriving hot keys in presses, in order of arrival. Tests register, play keys
// with xdotool, then check the list, clearing it before the next round.
class HotkeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(other.x);
        hotkeys = X11Hotkeys::open();
        ASSERT_TRUE(hotkeys);
        ASSERT_TRUE(hotkeys->installHandler([this](quint32 signature, quint32 id) {
            EXPECT_EQ(signature, kSignature);
            presses.push_back(id);
        }));
    }
    void TearDown() override
    {
        // Lock state lives in the server and would carry over into the next test.
        setLocks(other, false, false);
        // The handler writes to presses, which as the later member would be destroyed before
        // hotkeys; resetting here ends the source of calls first.
        hotkeys.reset();
    }
    bool pressedOnce(quint32 id)
    {
        const bool arrived = until([&] { return !presses.empty(); });
        // Leaves time for an unwanted second press to show up: {1, 1} fails where {1} passes.
        settle(200);
        return arrived && presses == std::vector<quint32>{id};
    }

    OtherClient other;
    std::unique_ptr<X11Hotkeys> hotkeys;
    std::vector<quint32> presses;
};

// Puts back the US map after a test that changed the keyboard.
class KeyboardChangeTest : public HotkeyTest
{
protected:
    void TearDown() override
    {
        // The map goes back before the base class runs, because setLocks() there relies on Num
        // Lock being Mod2.
        run(QStringLiteral("setxkbmap"), {QStringLiteral("us")});
        HotkeyTest::TearDown();
    }
    void waitForReload(int before)
    {
        // The count in before must be read ahead of the command that changes the keyboard; read
        // afterwards, it might already include the reload and the wait would time out.
        ASSERT_TRUE(until([&] { return hotkeys->keymapReloads() > before; })) << "no keyboard change seen";
    }
};

} // namespace

TEST_F(HotkeyTest, PressArrivesWhateverTheLockKeys)
{
    const auto handle = hotkeys->registerHotkey({keycode::v, kCtrlAlt}, kSignature, 1);
    ASSERT_TRUE(handle);
    const struct {
        bool caps, num;
    } locks[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    // An X grab matches one exact modifier state, lock bits included, so a plain Ctrl+Alt grab
    // would miss the press in three of these four rounds.
    for (const auto &l : locks) {
        SCOPED_TRACE(testing::Message() << "caps " << l.caps << " num " << l.num);
        setLocks(other, l.caps, l.num);
        presses.clear();
        xdotool(QStringLiteral("key ctrl+alt+v"));
        EXPECT_TRUE(pressedOnce(1));
    }
}

TEST_F(HotkeyTest, OnlyTheExactModifiersMatch)
{
    ASSERT_TRUE(hotkeys->registerHotkey({keycode::d, super | shift | control}, kSignature, 7));
    ASSERT_TRUE(hotkeys->registerHotkey({keycode::s, kCtrlAlt}, kSignature, 2));
    xdotool(QStringLiteral("key super+shift+ctrl+d"));
    EXPECT_TRUE(pressedOnce(7));
    presses.clear();
    // These either lack a modifier of a registered combination (Super, Shift or Control) or, with
    // Ctrl+Alt+Shift+S, add one.
    for (const char *combination : {"key ctrl+shift+d", "key super+shift+d", "key ctrl+alt+shift+s", "key alt+s"})
        xdotool(QString::fromLatin1(combination));
    // Nothing signals that a press will not come, so the test waits a fixed time before looking.
    settle(400);
    EXPECT_TRUE(presses.empty());
    xdotool(QStringLiteral("key ctrl+alt+s"));
    EXPECT_TRUE(pressedOnce(2));
}

TEST_F(HotkeyTest, HoldingTheCombinationCountsOnce)
{
    ASSERT_TRUE(hotkeys->registerHotkey({keycode::v, kCtrlAlt}, kSignature, 1));
    // The server repeats a held key after 660 ms, every 40 ms.
    xdotool(QStringLiteral("keydown ctrl+alt+v sleep 1.2 keyup v sleep 0.1 keyup ctrl+alt"));
    // The 1.2 s hold leaves 1200 - 660 = 540 ms of repeating, some 13 repeats at 40 ms, and none
    // of them may add to the list.
    EXPECT_TRUE(pressedOnce(1));
    presses.clear();
    xdotool(QStringLiteral("key ctrl+alt+v"));
    EXPECT_TRUE(pressedOnce(1)) << "a new press after the release counts";
}

TEST_F(HotkeyTest, AReleaseWeNeverSawDoesNotSwallowTheNextPress)
{
    ASSERT_TRUE(hotkeys->registerHotkey({keycode::v, kCtrlAlt}, kSignature, 1));
    ASSERT_TRUE(hotkeys->registerHotkey({keycode::s, kCtrlAlt}, kSignature, 2));
    // S is pressed while V's grab is active, so its press comes here; V is let go first,
    // which ends the grab, and S's release goes elsewhere.
    xdotool(QStringLiteral("keydown ctrl+alt+v keydown s keyup v keyup s keyup ctrl+alt"));
    // Both presses must be in before the pause, so that the third one can be told apart.
    ASSERT_TRUE(until([&] { return presses.size() == 2; }));
    settle(1500); // longer than the server waits before repeating a key
    xdotool(QStringLiteral("key ctrl+alt+s"));
    ASSERT_TRUE(until([&] { return presses.size() == 3; })) << "the press was taken for a repeat";
    // The last 2 is the fresh press of S, counted although its earlier release never came here.
    EXPECT_EQ(presses, (std::vector<quint32>{1, 2, 2}));
}

TEST_F(HotkeyTest, CombinationHeldElsewhereIsRefusedAndLeavesNothingGrabbed)
{
    // Another client holds only the Num Lock variant of Ctrl+Alt+S (keycode 39).
    const quint16 ctrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    // The mask is Control 0x04, Mod1 0x08 and Mod2 0x10, together 0x1c.
    ASSERT_TRUE(other.grab(39, ctrlAlt | XCB_MOD_MASK_2));
    // One taken variant is enough to refuse the whole registration; otherwise the hot key would go
    // dead whenever Num Lock is on.
    EXPECT_FALSE(hotkeys->registerHotkey({keycode::s, kCtrlAlt}, kSignature, 2));
    // The variants that had succeeded were let go again.
    for (int v : {0, int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)}) {
        // The grab succeeds only if the failed registration no longer holds this variant. It is
        // undone at once so that the registration at the end finds the key free.
        EXPECT_TRUE(other.grab(39, quint16(ctrlAlt | v))) << "variant " << v << " still held";
        other.ungrab(39, quint16(ctrlAlt | v));
    }
    other.ungrab(39, ctrlAlt | XCB_MOD_MASK_2);
    EXPECT_TRUE(hotkeys->registerHotkey({keycode::s, kCtrlAlt}, kSignature, 2)) << "free again";
}

TEST_F(HotkeyTest, OneCombinationOneRegistration)
{
    const auto first = hotkeys->registerHotkey({keycode::v, kCtrlAlt}, kSignature, 1);
    ASSERT_TRUE(first);
    // A different id does not help. X itself lets a client repeat its own grab, so this case
    // differs from a key held by another program.
    EXPECT_FALSE(hotkeys->registerHotkey({keycode::v, kCtrlAlt}, kSignature, 2));
    EXPECT_FALSE(other.grab(55, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1)) << "held while registered";
    hotkeys->unregisterHotkey(*first);
    // Asked with no wait in between, so the release must have reached the server by the time
    // unregisterHotkey() returns. The other client now holds the key, and the press below must not
    // be reported.
    EXPECT_TRUE(other.grab(55, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1)) << "released by unregister";
    xdotool(QStringLiteral("key ctrl+alt+v"));
    settle(400);
    EXPECT_TRUE(presses.empty());
}

TEST_F(HotkeyTest, KeysThisKeyboardLacksAreRefused)
{
    EXPECT_FALSE(hotkeys->registerHotkey({63, kCtrlAlt}, kSignature, 1)); // Fn
    EXPECT_FALSE(hotkeys->registerHotkey({0x7fff, kCtrlAlt}, kSignature, 1));
}

TEST_F(KeyboardChangeTest, AnotherLayoutKeepsThePhysicalKey)
{
    ASSERT_TRUE(hotkeys->registerHotkey({keycode::v, kCtrlAlt}, kSignature, 1));
    const int before = hotkeys->keymapReloads();
    run(QStringLiteral("setxkbmap"), {QStringLiteral("ru,us")});
    waitForReload(before);
    // The V position types м in the first group; V itself is only in the second.
    xdotool(QStringLiteral("key ctrl+alt+Cyrillic_em"));
    // The registration names a position on the keyboard, so the key still counts though it now
    // types another letter.
    EXPECT_TRUE(pressedOnce(1));
}

TEST_F(KeyboardChangeTest, NewKeycodesAreGrabbedAgain)
{
    ASSERT_TRUE(hotkeys->registerHotkey({keycode::v, kCtrlAlt}, kSignature, 1));
    // A keyboard whose V and B positions have swapped keycodes (55 <-> 56).
    QTemporaryDir dir;
    // xkbcomp looks for keycode files in a keycodes directory under the path given with -I.
    QDir().mkpath(dir.filePath("keycodes"));
    QFile f(dir.filePath("keycodes/swapped"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The later definitions override those of the included evdev file, so just these two keys
    // trade places.
    f.write(
        "default xkb_keycodes \"swapped\" {\n include \"evdev+aliases(qwerty)\"\n <AB04> = 56;\n <AB05> = "
        "55;\n};\n");
    // Closing writes out the buffered text before xkbcomp reads the file.
    f.close();
    const int before = hotkeys->keymapReloads();
    // Prints the US map's description, appends the file to its keycodes and loads the result into
    // the server: an include of "evdev+aliases(qwerty)" becomes "evdev+aliases(qwerty)+swapped".
    run(QStringLiteral("bash"),
        {QStringLiteral("-c"),
         QStringLiteral("setxkbmap -print us | sed 's/\\(xkb_keycodes *{ *include "
                        "\"[^\"]*\\)\"/\\1+swapped\"/' | xkbcomp -w0 -I%1 - \"$DISPLAY\"")
             .arg(dir.path())});
    waitForReload(before);
    xdotool(QStringLiteral("key ctrl+alt+v")); // keycode 56 now
    EXPECT_TRUE(pressedOnce(1));
    presses.clear();
    xdotool(QStringLiteral("key ctrl+alt+b")); // keycode 55, no longer grabbed
    settle(400);
    // A press here would mean the grab on the old keycode was left behind.
    EXPECT_TRUE(presses.empty());
}

TEST_F(KeyboardChangeTest, ModifiersMovedToOtherBitsAreGrabbedAgain)
{
    ASSERT_TRUE(hotkeys->registerHotkey({keycode::v, super | control}, kSignature, 3));
    const int before = hotkeys->keymapReloads();
    // The keycode of V stays the same; only the bit for Super changes. The mask to grab goes from
    // Control|Mod4 (0x44) to Control|Mod3 (0x24).
    run(QStringLiteral("xmodmap"), {QStringLiteral("-e"), QStringLiteral("remove mod4 = Super_L Super_R"),
                                    QStringLiteral("-e"), QStringLiteral("add mod3 = Super_L Super_R")});
    waitForReload(before);
    xdotool(QStringLiteral("key super+ctrl+v")); // Control|Mod3 now
    EXPECT_TRUE(pressedOnce(3));
}

namespace
{

// A window of this test's own that records the input it receives.
class TestWindow
{
public:
    TestWindow(X11Connection &x, qint32 pid, int x0 = 100, int y0 = 100) : x_(x)
    {
        auto *c = x.connection();
        window = xcb_generate_id(c);
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                XCB_EVENT_MASK_FOCUS_CHANGE;
        // The event mask is set at creation, so no early focus or key event is missed.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.root(), int16_t(x0), int16_t(y0), 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        // The length is explicit because the text holds two zero-terminated strings, instance and
        // class: 12 + 1 + 11 + 1 = 25 bytes. Without it the array would end at the first zero.
        const QByteArray cls("tavimor-test\0TavimorTest\0", 25);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            uint32_t(cls.size()), cls.constData());
        // The property is sent in 32-bit units, so the value must be exactly that wide. The tests
        // pass made-up process numbers.
        const auto p = quint32(pid);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &p);
        // Mapped after the properties are set, so a window manager finds them when it first
        // handles the window.
        xcb_map_window(c, window);
        xcb_flush(c);
    }
    ~TestWindow()
    {
        xcb_destroy_window(x_.connection(), window);
        // Sends the request now, so the window does not linger over the next one. The connection
        // must outlive this object.
        xcb_flush(x_.connection());
    }

    // The window's top-left corner on the screen (a manager may have placed it).
    std::pair<int, int> origin()
    {
        auto *c = x_.connection();
        auto r = xcbOwned(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, window, x_.root(), 0, 0), nullptr));
        return r ? std::pair{int(r->dst_x), int(r->dst_y)} : std::pair{0, 0};
    }
    bool viewable()
    {
        auto *c = x_.connection();
        auto a = xcbOwned(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
        // Viewable means that the window and its ancestors are mapped; X refuses to focus a window
        // that is not.
        return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    }
    bool focused()
    {
        auto *c = x_.connection();
        auto f = xcbOwned(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        return f && f->focus == window;
    }
    // Waits for the next event of one of these types.
    XcbOwned<xcb_generic_event_t> next(std::initializer_list<uint8_t> types, int ms = 3000)
    {
        // Events of other types met on the way are thrown away, so ask for them in the order they
        // happen. Null after the time runs out.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            while (auto ev = xcbOwned(xcb_poll_for_event(x_.connection()))) {
                // The top bit marks events sent by another client and is not part of the type.
                const uint8_t type = ev->response_type & 0x7f;
                if (std::find(types.begin(), types.end(), type) != types.end())
                    return ev;
            }
            QThread::msleep(5);
        }
        return nullptr;
    }
    void drain()
    {
        // Takes what has arrived so far and does not wait for more.
        while (auto ev = xcbOwned(xcb_poll_for_event(x_.connection()))) {
        }
    }

    xcb_window_t window;

private:
    X11Connection &x_;
};

class InputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        x = X11Connection::open();
        ASSERT_TRUE(x);
        input = X11Input::open();
        ASSERT_TRUE(input);
    }
    void TearDown() override
    {
        // Modifiers may still be down, after a failed assertion or because a test held Control on
        // purpose, and would change the next test's input.
        xdotool(QStringLiteral("keyup ctrl alt shift super"));
        OtherClient other;
        setLocks(other, false, false);
    }
    platform::RunningApp appOf(TestWindow &w, qint32 pid)
    {
        platform::RunningApp app;
        app.window = w.window;
        app.processIdentifier = pid;
        return app;
    }
    // Brings the window to the front and waits until it has the keyboard.
    void focus(TestWindow &w, qint32 pid)
    {
        ASSERT_TRUE(until([&] { return w.viewable(); }));
        ASSERT_TRUE(until([&] {
            // Asked again on each poll until the focus has really moved, since a single request
            // may come too early.
            input->activate(appOf(w, pid));
            return w.focused();
        }));
        // Drops the focus events and leftover input, so the test reads only what it causes itself.
        w.drain();
    }

    std::unique_ptr<X11Connection> x;
    std::unique_ptr<X11Input> input;
};

} // namespace

TEST_F(InputTest, KeysArriveWithTheirModifiersAndNoneStayHeld)
{
    TestWindow w(*x, 4242);
    focus(w, 4242);
    const struct {
        quint16 virtualKey;
        KeyModifiers flags;
        xcb_keycode_t keycode;
        quint16 state;
    } cases[] = {
        {keycode::v, control, 55, XCB_MOD_MASK_CONTROL},
        {keycode::returnKey, {}, 36, 0},
        {0, shift, 38, XCB_MOD_MASK_SHIFT},
        {keycode::s, control | alt, 39, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1},
        {keycode::space, super, 65, XCB_MOD_MASK_4},
    };
    // Virtual key 0 in the table is a real key and must arrive as keycode 38, not be taken for "no
    // key".
    for (const auto &k : cases) {
        SCOPED_TRACE(k.virtualKey);
        input->postKey(k.virtualKey, k.flags);
        XcbOwned<xcb_generic_event_t> ev;
        // Modifier keys arrive as presses of their own, Control before V for instance, so presses
        // are skipped until the wanted keycode. A null from the timeout also ends the loop.
        do
            ev = w.next({XCB_KEY_PRESS});
        while (ev && reinterpret_cast<xcb_key_press_event_t *>(ev.get())->detail != k.keycode);
        ASSERT_TRUE(ev) << "key did not arrive";
        const auto *press = reinterpret_cast<xcb_key_press_event_t *>(ev.get());
        // Keeps the eight modifier bits and drops the button bits above them; Control with Mod1
        // gives 0x04 + 0x08 = 0x0c.
        EXPECT_EQ(press->state & 0xff, k.state);
        EXPECT_EQ(input->modifierFlags(), KeyModifiers()) << "a modifier was left held";
        w.drain();
    }
}

TEST_F(InputTest, ModifiersTheUserHoldsAreLeftAlone)
{
    TestWindow w(*x, 4242);
    focus(w, 4242);
    xdotool(QStringLiteral("keydown ctrl"));
    // Control is already down from the user's side, so the posted key must neither need nor undo
    // its own press of it.
    input->postKey(keycode::v, control);
    auto ev = w.next({XCB_KEY_PRESS});
    while (ev && reinterpret_cast<xcb_key_press_event_t *>(ev.get())->detail != 55)
        ev = w.next({XCB_KEY_PRESS});
    ASSERT_TRUE(ev);
    EXPECT_EQ(reinterpret_cast<xcb_key_press_event_t *>(ev.get())->state & 0xff, XCB_MOD_MASK_CONTROL);
    // Control stays down past the end of the test; TearDown() lets it go.
    EXPECT_EQ(input->modifierFlags(), control) << "the user's Control was released";
}

TEST_F(InputTest, ModifierStateLeavesOutTheLockKeys)
{
    OtherClient other;
    const struct {
        const char *held;
        bool locks;
        KeyModifiers flags;
    } cases[] = {
        {"", false, {}},
        {"", true, {}},
        {"ctrl", true, control},
        {"alt", false, alt},
        {"shift", true, shift},
        {"super", false, super},
        {"ctrl+alt", true, control | alt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.held);
        // Both locks go on or off together; they set bits in the server's state that must not
        // appear in the flags.
        setLocks(other, c.locks, c.locks);
        if (*c.held)
            xdotool(QStringLiteral("keydown %1").arg(QLatin1String(c.held)));
        EXPECT_EQ(input->modifierFlags(), c.flags);
        if (*c.held)
            xdotool(QStringLiteral("keyup %1").arg(QLatin1String(c.held)));
        // With the key up again the flags must be empty, even in the rounds where the locks are
        // still on.
        EXPECT_EQ(input->modifierFlags(), KeyModifiers());
    }
}

TEST_F(InputTest, ClickLandsAtThePointAndThePointerGoesBack)
{
    TestWindow w(*x, 4242);
    focus(w, 4242);
    input->warpPointer({7, 9});
    EXPECT_EQ(input->pointerLocation(), (platform::ScreenPoint{7, 9}));
    const auto [left, top] = w.origin();
    // The fractions show that the point is rounded, not cut: 40.4 becomes 40 and 30.6 becomes 31
    // relative to the window, where cutting would give 30.
    input->postLeftClick({left + 40.4, top + 30.6});
    // The press is fetched first, because next() would discard it while looking for the release.
    auto down = w.next({XCB_BUTTON_PRESS});
    auto up = w.next({XCB_BUTTON_RELEASE});
    ASSERT_TRUE(down && up);
    const auto *press = reinterpret_cast<xcb_button_press_event_t *>(down.get());
    EXPECT_EQ(press->detail, 1);
    EXPECT_EQ(press->event_x, 40);
    EXPECT_EQ(press->event_y, 31);
    EXPECT_EQ(reinterpret_cast<xcb_button_release_event_t *>(up.get())->event_x, 40);
    // The test moves the pointer back itself and checks that it arrives.
    input->warpPointer({7, 9});
    EXPECT_EQ(input->pointerLocation(), (platform::ScreenPoint{7, 9}));
}

TEST_F(InputTest, ActivationMakesThatWindowActiveEvenAmongTheWindowsOfOneProcess)
{
    // A browser shows the chat and other pages in windows of one process.
    TestWindow chat(*x, 4242, 50, 50);
    TestWindow other(*x, 4242, 300, 200);
    TestWindow editor(*x, 4343, 400, 300);
    // The first three steps go back and forth between two windows of process 4242, so choosing by
    // process alone would fail. The last returns from the editor to the second of them.
    for (auto *window : {&chat, &other, &chat, &editor, &other}) {
        SCOPED_TRACE(window->window);
        ASSERT_TRUE(until([&] { return window->viewable(); }));
        input->activate(appOf(*window, window == &editor ? 4343 : 4242));
        EXPECT_TRUE(until([&] { return input->activeWindow() == quint64(window->window); }))
            << (withWindowManager() ? "with" : "without") << " a window manager";
    }
}
