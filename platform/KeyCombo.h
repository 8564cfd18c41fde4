#pragma once

#include <QFlags>
#include <QtGlobal>

namespace tavimor
{

// The modifier keys of a combination or a key press. The bit values are the ones the settings
// store (`talkMods`, `stopMods`) and must never change; a stored mask may carry other bits,
// which are kept but name no key.
enum class KeyModifier : quint32 {
    super = 0x100,
    shift = 0x200,
    alt = 0x800,
    control = 0x1000,
};
Q_DECLARE_FLAGS(KeyModifiers, KeyModifier)
Q_DECLARE_OPERATORS_FOR_FLAGS(KeyModifiers)

inline constexpr KeyModifiers kAnyKeyModifier =
    KeyModifier::control | KeyModifier::alt | KeyModifier::shift | KeyModifier::super;

// Virtual key codes naming physical keys, by the character of that position on a US
// keyboard (9 is the key in the V position, whatever it types).
namespace keycode
{
inline constexpr quint32 s = 1;
inline constexpr quint32 d = 2;
inline constexpr quint32 v = 9;
inline constexpr quint32 returnKey = 36;
inline constexpr quint32 space = 49;
inline constexpr quint32 escape = 53;
} // namespace keycode

// A key combination: a physical key and the modifiers held with it.
struct KeyCombo {
    quint32 keyCode = 0;
    KeyModifiers modifiers;
    friend bool operator==(const KeyCombo &, const KeyCombo &) = default;
};

} // namespace tavimor
