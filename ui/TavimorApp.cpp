#include "ui/TavimorApp.h"

#include "ui/MenuView.h"

#include "platform/Log.h"
#include "ui/PanelTexts.h"
#include "ui/PanelWidgets.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <algorithm>

namespace tavimor
{

namespace
{

// Until the key monitor of the platform exists: recording then waits for nothing.
class NoKeyMonitor : public platform::KeyMonitor
{
public:
    std::optional<int> add(Handler) override { return std::nullopt; }
    void remove(int) override {}
};

// A click on the icon while the popup is open first closes the popup (a click outside it),
// then reaches the icon: that click must not open the popup again.
constexpr std::chrono::milliseconds kReopenGuard{400};
constexpr int kPopupGap = 4;

const QString kWaveform = QStringLiteral("waveform");
const QString kMicrophone = QStringLiteral("mic.fill");

QIcon trayIconFor(const QString &name)
{
    return ui::symbolIcon(name, name == kMicrophone ? ui::colors::listening() : ui::colors::accent());
}

} // namespace

TavimorApp::TavimorApp(platform::Services services) : TavimorApp(std::move(services), Options{}) {}

TavimorApp::TavimorApp(platform::Services services, Options options)
    : services_(std::move(services)), options_(std::move(options)), quit_([] { QCoreApplication::quit(); })
{
    if (!options_.trayAvailable)
        options_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    ui::initResources();
    // Closing the popup or the window must not end a program that lives in the tray.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    start();
}

TavimorApp::~TavimorApp()
{
    trayPoll_.stop();
    if (forwarder_)
        keys_->remove(*forwarder_);
    changed_.cancel();
    tray_.reset();
    panel_.reset();
    controller_.reset();
}

Controller &TavimorApp::controller()
{
    if (!controller_)
        controller_ = std::make_unique<Controller>(services_);
    return *controller_;
}

void TavimorApp::start()
{
    // The icon's first read constructs the Controller: hot keys and the watcher start now,
    // whether or not the panel is ever opened.
    Controller &c = controller();
    iconName_ = c.isListening() ? kMicrophone : kWaveform;
    wasListening_ = c.isListening();
    changed_ = c.changed.subscribe([this] { scheduleUpdate(); });

    keys_ = services_.keyMonitor;
    if (!keys_) {
        noKeys_ = std::make_unique<NoKeyMonitor>();
        keys_ = noKeys_.get();
    }
    panel_ = std::make_unique<MenuView>(c, c.settings(), *keys_, *services_.sounds);
    panel_->setModels(services_.models);
    forwarder_ = keys_->add([this](const platform::KeyPress &press) { return forwardHotkey(press); });
    panel_->setQuitAction([this] { quit_(); });
    panel_->setResizedAction([this] {
        if (panelIsPopup() && panel_->isVisible())
            placePopup();
    });
    // The click that closes the popup is not passed on to what lies under it.
    panel_->setAttribute(Qt::WA_NoMouseReplay);
    panel_->installEventFilter(this);

    if (options_.trayAvailable()) {
        createTray();
    } else {
        qCInfo(log::ui, "no system tray: the panel is shown as a window");
        showWindow();
    }

    trayPoll_.setInterval(options_.trayPoll);
    connect(&trayPoll_, &QTimer::timeout, this, [this] { pollTray(); });
    trayPoll_.start();
}

void TavimorApp::setQuitAction(std::function<void()> quit)
{
    quit_ = std::move(quit);
}

bool TavimorApp::panelIsPopup() const
{
    return panel_->windowType() == Qt::Popup;
}

void TavimorApp::pollTray()
{
    const bool available = options_.trayAvailable();
    if (available && !tray_) {
        qCInfo(log::ui, "a system tray appeared: the icon is added");
        createTray();
    } else if (!available && tray_) {
        qCInfo(log::ui, "the system tray went away: the panel is shown as a window");
        // The tray host went away: a new icon is made when one comes back, and meanwhile
        // the window keeps the program visible.
        tray_.reset();
        if (!panel_->isVisible() || panelIsPopup())
            showWindow();
    }
}

void TavimorApp::createTray()
{
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setIcon(trayIconFor(iconName_));
    tray_->setToolTip(panel_text::title);
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context ||
            reason == QSystemTrayIcon::MiddleClick)
            togglePanel();
    });
    tray_->show();
}

void TavimorApp::togglePanel()
{
    if (panel_->isVisible() && panelIsPopup()) {
        panel_->close();
        return;
    }
    if (!panel_->isVisible() && popupClosedAt_ && services_.clock->now() - *popupClosedAt_ < kReopenGuard)
        return;
    openPopup(tray_ ? tray_->geometry() : QRect());
}

void TavimorApp::openPopup(const QRect &anchor)
{
    anchor_ = anchor;
    if (!panelIsPopup()) {
        panel_->hide();
        panel_->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    }
    placePopup();
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
}

void TavimorApp::placePopup()
{
    const QRect anchor = anchor_.isValid() ? anchor_ : QRect(QCursor::pos(), QSize(1, 1));
    QScreen *screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    panel_->move(popupPosition(anchor, panel_->size(), screen->availableGeometry()));
}

QPoint TavimorApp::popupPosition(const QRect &anchor, QSize size, const QRect &available)
{
    int x = anchor.center().x() - size.width() / 2;
    int y = anchor.bottom() + 1 + kPopupGap;
    const bool roomBelow = y + size.height() <= available.bottom() + 1;
    const bool roomAbove = anchor.top() - kPopupGap - size.height() >= available.top();
    if (!roomBelow && roomAbove)
        y = anchor.top() - kPopupGap - size.height();
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    return {x, y};
}

void TavimorApp::showPanel()
{
    if (panel_->isVisible() && panelIsPopup()) {
        panel_->raise();
        panel_->activateWindow();
        return;
    }
    showWindow();
    if (panel_->windowState() & Qt::WindowMinimized)
        panel_->setWindowState(panel_->windowState() & ~Qt::WindowMinimized);
}

void TavimorApp::showWindow()
{
    anchor_ = {};
    const bool placed = panel_->property("placedAsWindow").toBool();
    if (panelIsPopup() || !panel_->isWindow() || panel_->windowType() != Qt::Window) {
        panel_->hide();
        panel_->setWindowFlags(Qt::Window);
    }
    panel_->setWindowTitle(panel_text::title);
    if (!placed) {
        QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        const QRect available = screen->availableGeometry();
        panel_->move(available.center() - QPoint(panel_->width() / 2, panel_->height() / 2));
        panel_->setProperty("placedAsWindow", true);
    }
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
}

bool TavimorApp::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == panel_.get()) {
        if (event->type() == QEvent::Hide && panelIsPopup())
            popupClosedAt_ = services_.clock->now();
        // Without a tray icon the window is the program: closing it ends it, as "Esci" does,
        // rather than leaving a process nobody can see.
        if (event->type() == QEvent::Close && !panelIsPopup() && !tray_) {
            qCInfo(log::ui, "the panel's window was closed without a tray icon: the program ends");
            quit_();
        }
    }
    return QObject::eventFilter(watched, event);
}

bool TavimorApp::forwardHotkey(const platform::KeyPress &press)
{
    // A recording takes every key; in a window (no grab) the hot keys arrive by themselves.
    if (!panel_->isVisible() || !panelIsPopup() || panel_->recorder().recording.get() != 0)
        return false;
    Settings &settings = controller().settings();
    const HotkeyCombos combos = settings.combos(settings.hotkey.get());
    const KeyCombo pressed{press.keyCode, press.modifierFlags & kAnyKeyModifier};
    if (pressed == combos.talk) {
        controller().toggleTalk();
        return true;
    }
    if (pressed == combos.stop) {
        controller().stopReading();
        return true;
    }
    return false;
}

void TavimorApp::scheduleUpdate()
{
    if (updateQueued_)
        return;
    updateQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            updateQueued_ = false;
            update();
        },
        Qt::QueuedConnection);
}

void TavimorApp::update()
{
    const bool listening = controller().isListening();
    const QString name = listening ? kMicrophone : kWaveform;
    if (name != iconName_) {
        iconName_ = name;
        if (tray_)
            tray_->setIcon(trayIconFor(name));
    }
    // A dictation just ended and its text is about to be pasted: an open popup holds the
    // keyboard grab and would take the paste, so it goes away first.
    if (wasListening_ && !listening && panel_->isVisible() && panelIsPopup())
        panel_->close();
    wasListening_ = listening;
}

} // namespace tavimor
