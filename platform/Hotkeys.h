#pragma once

#include "platform/KeyCombo.h"

#include <QtGlobal>
#include <functional>
#include <optional>

namespace tavimor::platform
{

// System-wide key combinations. Key codes are virtual key codes naming physical keys.
class HotkeyService
{
public:
    using Handle = quint64;
    using PressHandler = std::function<void(quint32 signature, quint32 id)>;

    virtual ~HotkeyService() = default;

    // Grabs the combination; none when it cannot be taken (another program holds it, ...).
    virtual std::optional<Handle> registerHotkey(KeyCombo combo, quint32 signature, quint32 id) = 0;
    virtual void unregisterHotkey(Handle handle) = 0;
    // Presses arrive on the main thread with the identifier given at registration.
    // Returns whether the handler could be installed.
    virtual bool installHandler(PressHandler handler) = 0;
};

} // namespace tavimor::platform
