#pragma once

#include "controller/Controller.h"
#include "platform/Services.h"
#include "settings/Observable.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSystemTrayIcon;

namespace tavimor
{

class MenuView;

// The application entry: owns the one Controller and shows the tray icon ("waveform", or
// "mic.fill" while dictating) whose click opens the panel as a popup under the icon.
// Without a tray host (plain X, GNOME without the AppIndicator extension) the panel is shown
// as a small ordinary window instead, and the icon is added as soon as a tray appears.
// An open popup grabs the keyboard, which silences the global hot keys: while it is open the
// talk and stop combinations pressed in it do what the hot keys do, and it closes as soon as a
// dictation ends, before the text is pasted into the chat.
class TavimorApp : public QObject
{
public:
    struct Options {
        // Whether a tray host is running now; polled, since trays come and go.
        std::function<bool()> trayAvailable;
        std::chrono::milliseconds trayPoll{1000};
    };

    explicit TavimorApp(platform::Services services);
    TavimorApp(platform::Services services, Options options);
    ~TavimorApp() override;

    // Constructed on first use and kept for the life of the process.
    Controller &controller();
    MenuView &panel() { return *panel_; }
    // Null while no tray host has been seen.
    QSystemTrayIcon *trayIcon() const { return tray_.get(); }
    // The icon shown for the current state: "waveform" or "mic.fill".
    const QString &trayIconName() const { return iconName_; }
    bool panelIsPopup() const;

    // What a click on the tray icon does: opens the panel under the icon, or closes it.
    void togglePanel();
    // Opens the panel as a popup under `anchor` (a global rectangle; empty: at the pointer).
    void openPopup(const QRect &anchor);
    // Shows the panel as an ordinary window.
    void showWindow();
    // What a second start of the program asks for: the panel in front, as a window (an open
    // popup stays where it is), restored when it was minimised.
    void showPanel();

    // What "Esci", and closing the window while there is no tray icon, do.
    void setQuitAction(std::function<void()> quit);

    // Where a popup of `size` goes for an icon at `anchor`: centred under it, above it when
    // there is no room below, always inside `available`.
    static QPoint popupPosition(const QRect &anchor, QSize size, const QRect &available);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void start();
    void pollTray();
    void createTray();
    void scheduleUpdate();
    void update();
    void placePopup();
    bool forwardHotkey(const platform::KeyPress &press);

    platform::Services services_;
    Options options_;
    std::unique_ptr<platform::KeyMonitor> noKeys_;
    platform::KeyMonitor *keys_ = nullptr;
    std::optional<int> forwarder_;
    std::unique_ptr<Controller> controller_;
    std::unique_ptr<MenuView> panel_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::function<void()> quit_;
    Subscription changed_;
    QTimer trayPoll_;
    QString iconName_;
    bool updateQueued_ = false;
    bool wasListening_ = false;
    QRect anchor_;
    std::optional<platform::Instant> popupClosedAt_;
};

} // namespace tavimor
