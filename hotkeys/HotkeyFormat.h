#pragma once

#include "platform/Input.h"

#include <QString>

// Conversions between key events, Carbon modifier masks and the labels shown to the user.
namespace tavimor::HotkeyFormat
{

// Control, option, shift and command event flags to their Carbon bits; other flags ignored.
quint32 carbonMods(quint64 eventFlags);
// "⌃⌥⇧⌘" for the bits set, always in this order, without separators.
QString modsLabel(quint32 carbonMask);
// The key's fixed name, else its characters in upper case, else "tasto " and its code.
QString keyLabel(const platform::KeyPress &event);

} // namespace tavimor::HotkeyFormat
