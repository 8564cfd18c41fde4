#include "ui/TavimorApp.h"

#include "tests/support/EventLoopWait.h"
#include "ui/MenuView.h"
#include "ui/tests/PanelRig.h"

#include <QSystemTrayIcon>

using namespace tavimor;
using namespace tavimor::test;

namespace
{

struct AppRig {
    fake::FakeServices fakes;
    bool trayHost = false;
    int quits = 0;
    std::unique_ptr<TavimorApp> app;

    explicit AppRig(bool tray) : trayHost(tray)
    {
        TavimorApp::Options options;
        options.trayAvailable = [this] { return trayHost; };
        options.trayPoll = std::chrono::milliseconds(20);
        app = std::make_unique<TavimorApp>(fakes.services(), options);
        app->setQuitAction([this] { ++quits; });
        settle();
    }
    ControllerProbe probe() { return ControllerProbe{app->controller()}; }
    MenuView &panel() { return app->panel(); }
    // Lets the tray poll run.
    void waitPolls() { testsupport::settle(100); }
};

} // namespace

TEST(TavimorApp, TheControllerRunsBeforeThePanelIsEverOpened)
{
    AppRig rig(true);
    EXPECT_FALSE(rig.panel().isVisible());
    // The hot keys were registered while the Controller was constructed.
    EXPECT_TRUE(rig.fakes.log.contains(fake::FakeHotkeyService::registered(defaults::talkCombo, 1)))
        << rig.fakes.log.join(", ").toStdString();
    // The panel is made at start, not at its first opening, and follows the Controller while
    // closed: opened later, it shows the state at once.
    rig.probe().setStatus(QStringLiteral("Stato mentre il pannello è chiuso"));
    settle();
    EXPECT_FALSE(rig.panel().isVisible());
    const auto *status = dynamic_cast<ui::LineLimitedLabel *>(rig.panel().findChild<QWidget *>("statusText"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "Stato mentre il pannello è chiuso");
    EXPECT_EQ(rig.app->trayIconName(), "waveform");
    ASSERT_NE(rig.app->trayIcon(), nullptr);
    EXPECT_TRUE(rig.app->trayIcon()->isVisible());
}

TEST(TavimorApp, TrayIconFollowsDictation)
{
    AppRig rig(true);
    rig.probe().setIsListening(true);
    settle();
    EXPECT_EQ(rig.app->trayIconName(), "mic.fill");
    EXPECT_EQ(rig.app->trayIcon()->icon().name(), "mic.fill");
    rig.probe().setIsListening(false);
    settle();
    EXPECT_EQ(rig.app->trayIconName(), "waveform");
    EXPECT_EQ(rig.app->trayIcon()->icon().name(), "waveform");
}

TEST(TavimorApp, ClicksOnTheIconOpenAndCloseThePopup)
{
    AppRig rig(true);
    rig.app->togglePanel();
    settle();
    ASSERT_TRUE(rig.panel().isVisible());
    EXPECT_TRUE(rig.app->panelIsPopup());
    EXPECT_TRUE(rig.panel().windowFlags().testFlag(Qt::FramelessWindowHint));
    rig.app->togglePanel();
    settle();
    EXPECT_FALSE(rig.panel().isVisible());

    // A click outside closes the popup; when that click was on the icon, it must not reopen it.
    rig.fakes.clock.advance(std::chrono::milliseconds(500));
    rig.app->togglePanel();
    settle();
    ASSERT_TRUE(rig.panel().isVisible());
    rig.panel().close(); // what Qt does with a click outside a popup
    rig.app->togglePanel();
    settle();
    EXPECT_FALSE(rig.panel().isVisible());
    // Within the guard a click is still taken for the one that closed it; after it, one opens it.
    rig.fakes.clock.advance(std::chrono::milliseconds(300));
    rig.app->togglePanel();
    settle();
    EXPECT_FALSE(rig.panel().isVisible());
    rig.fakes.clock.advance(std::chrono::milliseconds(200));
    rig.app->togglePanel();
    settle();
    EXPECT_TRUE(rig.panel().isVisible());

    // Esc closes it too, wherever the focus is in it.
    QWidget *focus = rig.panel().findChild<QWidget *>("hotkeyPicker");
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(rig.panel().isVisible());
    EXPECT_EQ(rig.quits, 0);
}

TEST(TavimorApp, ThePopupClosesWhenADictationEndsBeforeItsTextIsPasted)
{
    AppRig rig(true);
    rig.app->togglePanel();
    settle();
    ASSERT_TRUE(rig.panel().isVisible());
    rig.probe().setIsListening(true);
    settle();
    EXPECT_TRUE(rig.panel().isVisible());
    rig.probe().setIsListening(false);
    settle();
    EXPECT_FALSE(rig.panel().isVisible());
}

TEST(TavimorApp, WithoutATrayThePanelIsAWindowUntilATrayAppears)
{
    AppRig rig(false);
    EXPECT_EQ(rig.app->trayIcon(), nullptr);
    ASSERT_TRUE(rig.panel().isVisible());
    EXPECT_EQ(rig.panel().windowType(), Qt::Window);
    EXPECT_EQ(rig.panel().windowTitle(), "Vesmira");
    EXPECT_EQ(rig.panel().width(), 380);

    // A dictation ending does not close the window: it holds no keyboard grab.
    rig.probe().setIsListening(true);
    rig.probe().setIsListening(false);
    settle();
    EXPECT_TRUE(rig.panel().isVisible());

    rig.trayHost = true;
    rig.waitPolls();
    ASSERT_NE(rig.app->trayIcon(), nullptr);
    EXPECT_TRUE(rig.app->trayIcon()->isVisible());
    // With an icon to come back to, closing the window only hides it.
    rig.panel().close();
    settle();
    EXPECT_FALSE(rig.panel().isVisible());
    EXPECT_EQ(rig.quits, 0);
    rig.fakes.clock.advance(std::chrono::milliseconds(500));
    rig.app->togglePanel();
    settle();
    EXPECT_TRUE(rig.app->panelIsPopup());

    // The tray goes away: the window comes back rather than leaving the program invisible.
    rig.trayHost = false;
    rig.waitPolls();
    EXPECT_EQ(rig.app->trayIcon(), nullptr);
    EXPECT_TRUE(rig.panel().isVisible());
    EXPECT_EQ(rig.panel().windowType(), Qt::Window);
}

TEST(TavimorApp, ClosingTheWindowWithoutATrayQuits)
{
    AppRig rig(false);
    rig.panel().close();
    settle();
    EXPECT_EQ(rig.quits, 1);
}

TEST(TavimorApp, PopupGoesUnderTheIconInsideTheAvailableArea)
{
    const QRect screen(0, 0, 1280, 800);
    const QSize panel(380, 600);
    struct Row {
        const char *what;
        QRect anchor;
        QPoint expected;
    };
    const Row rows[] = {
        {"icon in the middle of a top bar", QRect(600, 0, 24, 24), QPoint(611 - 190, 28)},
        {"icon at the right end: kept inside", QRect(1256, 0, 24, 24), QPoint(1280 - 380, 28)},
        {"icon at the left end", QRect(0, 0, 24, 24), QPoint(0, 28)},
        {"icon in a bottom bar: above it", QRect(600, 776, 24, 24), QPoint(611 - 190, 776 - 4 - 600)},
        {"pointer near the bottom right", QRect(1270, 790, 1, 1), QPoint(900, 790 - 4 - 600)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QPoint at = TavimorApp::popupPosition(row.anchor, panel, screen);
        EXPECT_EQ(at, row.expected);
        EXPECT_TRUE(screen.contains(QRect(at, panel)));
    }
    // Taller than the area: the top stays visible.
    EXPECT_EQ(TavimorApp::popupPosition(QRect(600, 0, 24, 24), QSize(380, 900), screen).y(), 0);
}

TEST(TavimorApp, HotKeysPressedInTheOpenPopupDoWhatTheyDoElsewhere)
{
    constexpr KeyModifier control = KeyModifier::control;
    constexpr KeyModifier alt = KeyModifier::alt;
    AppRig rig(true);
    auto &keys = rig.fakes.keyMonitor;
    const platform::KeyPress talk{9, control | alt, QStringLiteral("v")};
    const platform::KeyPress stop{1, control | alt, QStringLiteral("s")};

    // Closed: the global hot keys work by themselves, nothing is taken here.
    EXPECT_FALSE(keys.press(talk));

    rig.app->togglePanel();
    settle();
    EXPECT_TRUE(keys.press(talk));
    EXPECT_EQ(rig.app->controller().status(), "Apri prima ChatGPT");
    EXPECT_TRUE(keys.press(stop));
    EXPECT_EQ(rig.app->controller().status(), "Lettura fermata");
    EXPECT_FALSE(keys.press({9, control, QStringLiteral("v")}));

    // The combinations of the preset in force.
    rig.app->controller().settings().hotkey.set(HotkeyPreset::ctrlOptD);
    EXPECT_FALSE(keys.press(talk));
    EXPECT_TRUE(keys.press({2, control | alt, QStringLiteral("d")}));

    // While a row records, the key belongs to the recorder.
    rig.app->controller().settings().hotkey.set(HotkeyPreset::custom);
    settle();
    rig.panel().findChild<QAbstractButton *>("recordTalkButton")->click();
    rig.app->controller().settings().hotkey.set(HotkeyPreset::ctrlOptV);
    rig.probe().setStatus(QStringLiteral("Pronto"));
    EXPECT_TRUE(keys.press(talk));
    EXPECT_EQ(rig.app->controller().status(), "Pronto");
    EXPECT_EQ(rig.app->controller().settings().talkLabel.get(), "⌃⌥V");
    EXPECT_EQ(rig.app->controller().settings().customStamp.get(), 1);
}

TEST(TavimorApp, ASecondStartShowsThePanelWhereverItWas)
{
    const struct {
        const char *what;
        bool tray;
        std::function<void(AppRig &)> before;
        bool popup; // what the panel is afterwards
    } table[] = {
        {"closed, with a tray icon", true, [](AppRig &) {}, false},
        {"open under the icon: it stays there", true,
         [](AppRig &r) {
             r.app->togglePanel();
             settle();
         },
         true},
        {"a window minimised", false,
         [](AppRig &r) {
             r.panel().setWindowState(Qt::WindowMinimized);
             settle();
         },
         false},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        AppRig rig(row.tray);
        row.before(rig);
        rig.app->showPanel();
        settle();
        EXPECT_TRUE(rig.panel().isVisible());
        EXPECT_FALSE(rig.panel().windowState() & Qt::WindowMinimized);
        EXPECT_EQ(rig.app->panelIsPopup(), row.popup);
        EXPECT_EQ(rig.quits, 0);
    }
}
