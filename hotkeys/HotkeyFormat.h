#pragma once

#include "platform/Input.h"
#include "settings/HotkeyPreset.h"

#include <QString>

// The labels of key combinations: as stored, and as shown to the user.
namespace tavimor::HotkeyFormat
{

// "⌃⌥⇧⌘" (Ctrl, Alt, Shift, Super) for the modifiers set, always in this order, without
// separators.
QString modsLabel(KeyModifiers mods);
// The key's fixed name, else its characters in upper case, else "tasto " and its code.
QString keyLabel(const platform::KeyPress &event);

// What the user reads: keys named as on a PC keyboard, "Ctrl+Alt+V". Labels are stored as
// modsLabel and keyLabel make them ("⌃⌥V") and turned into these only when shown.
//
// "Ctrl+", "Alt+", "Shift+", "Super+" for the bits set, always in this order.
QString modsDisplay(KeyModifiers mods);
// A stored label as shown: its leading modifier symbols become modsDisplay's names.
QString displayLabel(const QString &stored);
// The name of a key known only by its code: the fixed names, else the character of that
// position on a US keyboard, else "tasto " and the code.
QString keyName(quint32 keyCode);
// A combination known only by its codes, as shown: "Ctrl+Alt+Spazio".
QString comboLabel(KeyCombo combo);

} // namespace tavimor::HotkeyFormat
