#pragma once

#include "platform/KeyCombo.h"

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

struct HotkeyCombos {
    KeyCombo talk;
    KeyCombo stop;
    friend bool operator==(const HotkeyCombos &, const HotkeyCombos &) = default;
};

} // namespace tavimor
