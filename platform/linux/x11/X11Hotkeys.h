#pragma once

#include "platform/Hotkeys.h"
#include "platform/linux/x11/X11Connection.h"
#include "platform/linux/x11/X11Modifiers.h"
#include "platform/linux/x11/XkbKeymap.h"

#include <QHash>
#include <map>
#include <memory>

class QSocketNotifier;

namespace tavimor::real
{

// Global key combinations as passive key grabs on the root window.
//
// It keeps an X connection of its own, read through a socket notifier on the main thread:
// grabs belong to the connection that made them, so presses arrive here whatever Qt's
// platform plugin is, also under a plain QCoreApplication. Combinations are grabbed by
// physical key (the XKB key name of the stored virtual key code), so a recorded
// combination and a preset mean the same keys in every layout, and they are grabbed
// again with the new keycodes and modifier bits whenever the keyboard map changes.
// Main thread only.
class X11Hotkeys : public platform::HotkeyService
{
public:
    // None when there is no X display, or it has no XKB.
    static std::unique_ptr<X11Hotkeys> open(const char *display = nullptr);
    ~X11Hotkeys() override;
    X11Hotkeys(const X11Hotkeys &) = delete;
    X11Hotkeys &operator=(const X11Hotkeys &) = delete;

    // Fails when the key does not exist on this keyboard, a modifier has no bit, this
    // program already holds the combination, or another client grabbed any lock-key
    // variant of it (those that did succeed are released again).
    std::optional<Handle> registerHotkey(KeyCombo combo, quint32 signature, quint32 id) override;
    void unregisterHotkey(Handle handle) override;
    bool installHandler(PressHandler handler) override;

    // The keyboard map in force; replaced when the keyboard changes.
    const XkbKeymap &keymap() const { return *keymap_; }
    // How many times the keyboard map was read again after a change.
    int keymapReloads() const { return reloads_; }

private:
    struct Registration {
        KeyCombo combo;
        quint32 signature = 0;
        quint32 id = 0;
        bool grabbed = false;
        xcb_keycode_t keycode = 0; // as grabbed
        quint16 mods = 0;          // as grabbed
    };

    X11Hotkeys(std::unique_ptr<X11Connection> x, uint8_t xkbEvent);
    bool grab(Registration &r);
    void ungrab(Registration &r);
    std::vector<quint16> lockVariants() const;
    void reloadKeyboard();
    void readEvents();
    void scheduleRead();
    void handle(const xcb_generic_event_t *ev);

    std::unique_ptr<X11Connection> x_;
    uint8_t xkbEvent_;
    std::unique_ptr<XkbKeymap> keymap_;
    X11Modifiers mods_;
    std::map<Handle, Registration> regs_;
    Handle next_ = 1;
    PressHandler handler_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool keyboardChanged_ = false;
    int reloads_ = 0;
    // To tell the server's repeats of a held key from new presses: when each key not yet
    // released was last pressed, when each was released, and how long the server waits
    // before it repeats a key.
    void readRepeatDelay();
    QHash<xcb_keycode_t, xcb_timestamp_t> pressedAt_;
    QHash<xcb_keycode_t, xcb_timestamp_t> releasedAt_;
    quint32 repeatWindowMs_ = 0;
};

} // namespace tavimor::real
