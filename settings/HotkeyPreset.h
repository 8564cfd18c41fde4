#pragma once

#include <QString>
#include <QtGlobal>
#include <array>
#include <optional>

namespace tavimor
{

enum class HotkeyPreset { ctrlOptV, ctrlOptD, ctrlOptCmdV, ctrlOptSpace, ctrlOptCmdSpace, custom };

inline constexpr std::array<HotkeyPreset, 6> kAllHotkeyPresets{
    HotkeyPreset::ctrlOptV,     HotkeyPreset::ctrlOptD,        HotkeyPreset::ctrlOptCmdV,
    HotkeyPreset::ctrlOptSpace, HotkeyPreset::ctrlOptCmdSpace, HotkeyPreset::custom};

QString rawValue(HotkeyPreset preset);
// Exact, case-sensitive match of the raw value.
std::optional<HotkeyPreset> hotkeyPresetFromRaw(const QString &raw);
// The Italian description shown in the preset picker.
QString pickerLabel(HotkeyPreset preset);

// Carbon modifier bits; key codes are the virtual key codes of physical keys.
namespace carbon
{
inline constexpr quint32 cmdKey = 0x100;
inline constexpr quint32 shiftKey = 0x200;
inline constexpr quint32 optionKey = 0x800;
inline constexpr quint32 controlKey = 0x1000;
} // namespace carbon

namespace keycode
{
inline constexpr quint32 s = 1;
inline constexpr quint32 d = 2;
inline constexpr quint32 v = 9;
inline constexpr quint32 space = 49;
} // namespace keycode

struct KeyCombo {
    quint32 keyCode = 0;
    quint32 modifiers = 0;
    friend bool operator==(const KeyCombo &, const KeyCombo &) = default;
};

struct HotkeyCombos {
    KeyCombo talk;
    KeyCombo stop;
    friend bool operator==(const HotkeyCombos &, const HotkeyCombos &) = default;
};

} // namespace tavimor
