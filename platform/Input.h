#pragma once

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

// Modifier bits of key events, as the program's key tables use them.
namespace eventflag
{
inline constexpr quint64 shift = 0x20000;
inline constexpr quint64 control = 0x40000;
inline constexpr quint64 option = 0x80000;
inline constexpr quint64 command = 0x100000;
inline constexpr quint64 anyModifier = shift | control | option | command; // 0x1E0000
} // namespace eventflag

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
    // The modifiers held right now on the physical keyboard (eventflag bits; Caps Lock and
    // Num Lock never show).
    virtual quint64 modifierFlags() = 0;
    // The modifier of the desktop's paste shortcut (Control on Linux, Command on macOS).
    virtual quint64 pasteModifier() = 0;
    // One key press and release, both carrying the flags; no separate modifier key events.
    virtual void postKey(quint16 keyCode, quint64 flags) = 0;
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

// The desktop clipboard. Callable from the delivery worker: implementations do the work on
// the main thread (which never blocks on it) and wait for it there.
class Clipboard
{
public:
    virtual ~Clipboard() = default;
    virtual ClipboardContents save() = 0;
    virtual void writeText(const QString &text) = 0;
    // Whether the clipboard still holds exactly this text (and nothing copied since).
    virtual bool holdsText(const QString &text) = 0;
    virtual void restore(const ClipboardContents &contents) = 0;
};

// One key-down addressed to the program, as the key recorder sees it.
struct KeyPress {
    quint16 keyCode = 0;       // virtual key code of the physical key
    quint64 modifierFlags = 0; // eventflag bits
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
