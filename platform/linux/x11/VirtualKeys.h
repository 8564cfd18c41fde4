#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>

namespace tavimor::real
{

// The program stores keys as virtual key codes that name physical keys (9 is the key in
// the V position of the ANSI layout, whatever the layout). XKB names physical keys too
// (<AB04> is that same key), so the two meet through this table, one name per code and
// one code per name; the X keycode of a name comes from the keymap in force.
namespace virtualkeys
{

// The XKB key name ("AB04") of a virtual key code, if the code names a key we know.
std::optional<QByteArray> xkbName(quint32 virtualKey);
// The virtual key code of an XKB key name, if the name is in the table.
std::optional<quint16> fromXkbName(const QByteArray &name);

// Keys without a virtual key code of their own (media keys, Print, Pause...) are recorded
// as this base plus their X keycode, so they can still be grabbed on this machine.
inline constexpr quint32 rawKeycodeBase = 0x1000;
inline constexpr quint32 rawKeycodeLimit = rawKeycodeBase + 0x100;

} // namespace virtualkeys

} // namespace tavimor::real
