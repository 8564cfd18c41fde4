/*
 * Turns hotkey presets into the text kept in the settings store, back again, and into the label of
 * the picker. The way back has no table of its own: it compares against rawValue() for each entry
 * of kAllHotkeyPresets, so a new preset needs a case in both switches and a place in that array.
 * The keys themselves are chosen in Settings::combos, which the labels have to match by hand.
 */
#include "settings/HotkeyPreset.h"

namespace tavimor
{

// These strings are stored, so renaming one makes settings already written load as the default
// preset.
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
    // Reached only by a value outside the enumeration.
    return {};
}

// Gives nothing for unknown text such as "ctrlOptX"; the caller picks the default.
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
        return QStringLiteral("Ctrl+Alt+V (parla/invia) · Ctrl+Alt+S (stop lettura)");
    case HotkeyPreset::ctrlOptD:
        return QStringLiteral("Ctrl+Alt+D (parla/invia) · Ctrl+Alt+S (stop lettura)");
    case HotkeyPreset::ctrlOptCmdV:
        return QStringLiteral("Ctrl+Alt+Super+V (parla/invia) · Ctrl+Alt+Super+S (stop lettura)");
    case HotkeyPreset::ctrlOptSpace:
        return QStringLiteral("Ctrl+Alt+Spazio (parla/invia) · Ctrl+Alt+S (stop lettura) — può "
                              "coincidere con il cambio di lingua della tastiera o del metodo di input");
    case HotkeyPreset::ctrlOptCmdSpace:
        return QStringLiteral("Ctrl+Alt+Super+Spazio (parla/invia) · Ctrl+Alt+Super+S (stop lettura)");
    case HotkeyPreset::custom:
        return QStringLiteral("Personalizzata: scegli tu i tasti");
    }
    return {};
}

} // namespace tavimor
