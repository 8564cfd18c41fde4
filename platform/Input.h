#pragma once

#include "platform/KeyCombo.h"
#include "platform/Workspace.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <utility>

namespace tavimor::platform
{

struct ScreenPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const ScreenPoint &, const ScreenPoint &) = default;
};

// Synthetic keyboard and pointer input and window activation, used by text delivery from
// one worker thread only (an implementation may keep its own display connection there).
// Key codes are virtual key codes naming physical keys (9 = the V position, 36 = Return).
class InputSynthesizer
{
public:
    virtual ~InputSynthesizer() = default;
    // The modifiers held right now on the physical keyboard (Caps Lock and Num Lock never show).
    virtual KeyModifiers modifierFlags() = 0;
    // The modifier of the desktop's paste shortcut (Control on Linux, Command on macOS).
    virtual KeyModifiers pasteModifier() = 0;
    // One key press and release, both carrying the flags; no separate modifier key events.
    virtual void postKey(quint16 keyCode, KeyModifiers flags) = 0;
    // The same for the key that types the character in the keyboard layout in force (a
    // shortcut letter such as the "v" of paste): on Dvorak that is another key than on QWERTY.
    // A key of another layout group that types it serves when the one in force has none, and
    // the physical key of the fallback code when no group has it.
    virtual void postCharacterKey(char32_t character, quint16 fallbackKeyCode, KeyModifiers flags) = 0;
    virtual std::optional<ScreenPoint> pointerLocation() = 0;
    virtual void postLeftClick(ScreenPoint at) = 0; // button down then up at once
    virtual void warpPointer(ScreenPoint to) = 0;
    // Brings the application's window to the front, ignoring other applications.
    virtual bool activate(const RunningApp &app) = 0;
    // The active (keyboard-focused) top-level window, as RunningApp::window names it, if known.
    virtual std::optional<quint64> activeWindow() = 0;
};

// Everything the clipboard held, every format, so it can be put back as it was.
struct ClipboardContents {
    QList<std::pair<QString, QByteArray>> formats; // MIME type, bytes
    bool isEmpty() const { return formats.isEmpty(); }
};

// What reading the clipboard gave.
struct ClipboardSave {
    ClipboardContents contents;
    // False when the program holding the clipboard did not hand over every format in time
    // (it does not answer, or too slowly): the contents are then partial or empty.
    bool complete = true;
};

// The desktop clipboard, used on the main thread. No call waits for another program: reading
// what another program holds is done elsewhere and answered later.
class Clipboard
{
public:
    virtual ~Clipboard() = default;
    // Reads every format the clipboard holds; `done` runs later on the main thread, within a
    // few seconds however slow the program holding the clipboard is.
    virtual void save(std::function<void(ClipboardSave)> done) = 0;
    // Takes the clipboard with the text; false when it could not be taken.
    virtual bool writeText(const QString &text) = 0;
    // Whether the program still owns the clipboard with exactly this text (nothing copied since).
    virtual bool holdsText(const QString &text) = 0;
    // How many times other programs have asked for the text since the last writeText.
    virtual int textRequests() = 0;
    virtual void restore(const ClipboardContents &contents) = 0;
};

// One key-down addressed to the program, as the key recorder sees it.
struct KeyPress {
    quint16 keyCode = 0; // virtual key code of the physical key
    KeyModifiers modifierFlags;
    QString charactersIgnoringModifiers;
};

// Sees every key-down addressed to the program's own windows, on the main thread.
class KeyMonitor
{
public:
    // Returns true to swallow the key press.
    using Handler = std::function<bool(const KeyPress &)>;
    virtual ~KeyMonitor() = default;
    // A token, or none when no monitor could be installed.
    virtual std::optional<int> add(Handler handler) = 0;
    virtual void remove(int token) = 0;
};

} // namespace tavimor::platform
