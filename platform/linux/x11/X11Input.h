#pragma once

#include "platform/Input.h"
#include "platform/linux/x11/X11Connection.h"
#include "platform/linux/x11/X11Modifiers.h"
#include "platform/linux/x11/X11Workspace.h"
#include "platform/linux/x11/XkbKeymap.h"

#include <memory>

namespace tavimor::real
{

// Synthetic keys and clicks through the XTEST extension, pointer moves and window
// activation, on an X connection of its own. Made on any thread, then used by one
// thread at a time (text delivery's worker).
class X11Input : public platform::InputSynthesizer
{
public:
    // None when there is no X display, or it lacks XKB or XTEST.
    static std::unique_ptr<X11Input> open(const char *display = nullptr);
    ~X11Input() override;

    KeyModifiers modifierFlags() override;
    KeyModifiers pasteModifier() override { return KeyModifier::control; }
    // Presses the modifier keys the flags need and the keyboard does not already hold,
    // then the key (down, up), then lets go of those modifiers.
    void postKey(quint16 keyCode, KeyModifiers flags) override;
    // The key that types the character in the layout group in force, found through XKB.
    void postCharacterKey(char32_t character, quint16 fallbackKeyCode, KeyModifiers flags) override;
    std::optional<platform::ScreenPoint> pointerLocation() override;
    void postLeftClick(platform::ScreenPoint at) override;
    void warpPointer(platform::ScreenPoint to) override;
    bool activate(const platform::RunningApp &app) override;
    std::optional<quint64> activeWindow() override;

private:
    X11Input(std::unique_ptr<X11Connection> x, uint8_t xkbEvent);
    // Drops queued events and errors, and reads the keyboard map again if it changed.
    void refresh();
    // Returns once the server has handled everything sent so far.
    void sync();
    void fakeKey(uint8_t type, xcb_keycode_t keycode);
    void press(xcb_keycode_t keycode, KeyModifiers flags);
    // The keyboard's effective layout group.
    std::optional<quint32> currentGroup();

    std::unique_ptr<X11Connection> x_;
    uint8_t xkbEvent_;
    X11Workspace workspace_;
    std::unique_ptr<XkbKeymap> keymap_;
    X11Modifiers mods_;
};

} // namespace tavimor::real
