#include "settings/HotkeyPreset.h"

namespace tavimor
{

QString rawValue(HotkeyPreset preset)
{
    switch (preset) {
    case HotkeyPreset::ctrlOptV:
        return QStringLiteral("ctrlOptV");
    case HotkeyPreset::ctrlOptD:
        return QStringLiteral("ctrlOptD");
    case HotkeyPreset::ctrlOptCmdV:
        return QStringLiteral("ctrlOptCmdV");
    case HotkeyPreset::ctrlOptSpace:
        return QStringLiteral("ctrlOptSpace");
    case HotkeyPreset::ctrlOptCmdSpace:
        return QStringLiteral("ctrlOptCmdSpace");
    case HotkeyPreset::custom:
        return QStringLiteral("custom");
    }
    return {};
}

std::optional<HotkeyPreset> hotkeyPresetFromRaw(const QString &raw)
{
    for (HotkeyPreset p : kAllHotkeyPresets) {
        if (rawValue(p) == raw)
            return p;
    }
    return std::nullopt;
}

QString pickerLabel(HotkeyPreset preset)
{
    switch (preset) {
    case HotkeyPreset::ctrlOptV:
        return QStringLiteral("⌃⌥V (parla/invia) · ⌃⌥S (stop lettura)");
    case HotkeyPreset::ctrlOptD:
        return QStringLiteral("⌃⌥D (parla/invia) · ⌃⌥S (stop lettura)");
    case HotkeyPreset::ctrlOptCmdV:
        return QStringLiteral("⌃⌥⌘V (parla/invia) · ⌃⌥⌘S (stop lettura)");
    case HotkeyPreset::ctrlOptSpace:
        return QStringLiteral("⌃⌥Spazio (parla/invia) · ⌃⌥S (stop lettura) — può coincidere con il "
                              "cambio tastiera di macOS");
    case HotkeyPreset::ctrlOptCmdSpace:
        return QStringLiteral("⌃⌥⌘Spazio (parla/invia) · ⌃⌥⌘S (stop lettura)");
    case HotkeyPreset::custom:
        return QStringLiteral("Personalizzata: scegli tu i tasti");
    }
    return {};
}

} // namespace tavimor
