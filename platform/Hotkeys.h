#pragma once

#include <QtGlobal>
#include <functional>
#include <optional>

namespace tavimor::platform
{

// System-wide key combinations. Key codes are virtual key codes naming physical keys,
// masks are Carbon modifier masks (command 0x100, shift 0x200, option 0x800, control 0x1000).
class HotkeyService
{
public:
    using Handle = quint64;
    using PressHandler = std::function<void(quint32 signature, quint32 id)>;

    virtual ~HotkeyService() = default;

    // Grabs the combination; none when it cannot be taken (another program holds it, ...).
    virtual std::optional<Handle> registerHotkey(quint32 keyCode, quint32 modifiers, quint32 signature,
                                                 quint32 id) = 0;
    virtual void unregisterHotkey(Handle handle) = 0;
    // Presses arrive on the main thread with the identifier given at registration.
    // Returns whether the handler could be installed.
    virtual bool installHandler(PressHandler handler) = 0;
};

} // namespace tavimor::platform
