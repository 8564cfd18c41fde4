/*
 * Loads the settings from the store and works out which keys a hotkey preset stands for. Each
 * loader checks the kind of the stored value and gives the default when it does not fit, so a
 * damaged entry costs only itself. Loading writes nothing back, because initial values go straight
 * into the settings and not through set(). Custom combinations are kept as plain numbers and are
 * checked against the 32-bit range only when combos() reads them.
 */
#include "settings/Settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavimor
{

namespace
{

// The kind is checked first because QVariant would convert: the text "false" or the number 0 gives
// the fallback here, not false.
bool loadBool(const platform::DefaultsStore &store, const QString &key, bool fallback)
{
    const QVariant v = store.object(key);
    return v.typeId() == QMetaType::Bool ? v.toBool() : fallback;
}

// Any numeric kind listed is accepted, so a rate stored as the integer 1 loads as 1.0; text gives
// the fallback even if it reads as a number.
double loadDouble(const platform::DefaultsStore &store, const QString &key, double fallback)
{
    const QVariant v = store.object(key);
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toDouble();
    default:
        return fallback;
    }
}

// A hand-edited value is brought within the range; one that is no number at all is the default.
double loadDouble(const platform::DefaultsStore &store, const QString &key, double fallback, double lowest,
                  double highest)
{
    const double v = loadDouble(store, key, fallback);
    // Finiteness comes before the clamp: infinity would otherwise become the upper limit and NaN
    // would pass through std::clamp unchanged. A finite 0.9 for the rate becomes 0.65.
    return std::isfinite(v) ? std::clamp(v, lowest, highest) : fallback;
}

// Floating-point values are not accepted, so a fraction is never cut down to some other key code.
qint64 loadInteger(const platform::DefaultsStore &store, const QString &key, qint64 fallback)
{
    const QVariant v = store.object(key);
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const qulonglong u = v.toULongLong();
        // An unsigned value above the largest qint64 would turn negative in the conversion.
        return u <= qulonglong(std::numeric_limits<qint64>::max()) ? qint64(u) : fallback;
    }
    default:
        return fallback;
    }
}

QString loadText(const platform::DefaultsStore &store, const QString &key, const QString &fallback)
{
    return store.string(key).value_or(fallback);
}

// Settings hold 64-bit integers while a KeyCombo holds 32-bit ones; this has to pass before
// narrowing, or 4294967296 + 256 would become 256, another valid mask.
bool fitsCombo(qint64 stored)
{
    return stored >= 0 && stored <= qint64(std::numeric_limits<quint32>::max());
}

// A combination as stored: the key code and the modifier mask, each a number of its own.
KeyCombo storedCombo(qint64 code, qint64 mods, KeyCombo fallback)
{
    // Each field falls back on its own: a code of -1 takes the default key but keeps a valid
    // stored mask.
    return {fitsCombo(code) ? quint32(code) : fallback.keyCode,
            fitsCombo(mods) ? KeyModifiers::fromInt(quint32(mods)) : fallback.modifiers};
}

qint64 storedMods(KeyModifiers mods)
{
    return qint64(mods.toInt());
}

} // namespace

// The initialisers read the parameter `store`, not `store_`, which is declared last and so is not
// yet bound while the settings load. Each setting merely keeps the reference to *this at this
// point.
Settings::Settings(platform::DefaultsStore &store)
    : target(*this, "target",
             targetAppFromRaw(store.string("target").value_or(QString())).value_or(TargetApp::chatgpt)),
      autoRead(*this, "autoRead", loadBool(store, "autoRead", true)),
      rate(*this, "rate",
           loadDouble(store, "rate", defaults::rate, defaults::slowestRate, defaults::fastestRate)),
      stability(*this, "stability",
                loadDouble(store, "stability", defaults::stability, 0.0, defaults::longestStability)),
      dictationLocale(*this, "dictationLocale", loadText(store, "dictationLocale", "it-IT")),
      autoSend(*this, "autoSend", loadBool(store, "autoSend", true)),
      returnToPrevious(*this, "returnToPrevious", loadBool(store, "returnToPrevious", true)),
      onDevice(*this, "onDevice", loadBool(store, "onDevice", true)),
      hotkey(
          *this, "hotkey",
          hotkeyPresetFromRaw(store.string("hotkey").value_or(QString())).value_or(HotkeyPreset::ctrlOptV)),
      talkCode(*this, "talkCode", loadInteger(store, "talkCode", defaults::talkCombo.keyCode)),
      talkMods(*this, "talkMods", loadInteger(store, "talkMods", storedMods(defaults::talkCombo.modifiers))),
      talkLabel(*this, "talkLabel", loadText(store, "talkLabel", QStringLiteral("⌃⌥V"))),
      stopCode(*this, "stopCode", loadInteger(store, "stopCode", defaults::stopCombo.keyCode)),
      stopMods(*this, "stopMods", loadInteger(store, "stopMods", storedMods(defaults::stopCombo.modifiers))),
      stopLabel(*this, "stopLabel", loadText(store, "stopLabel", QStringLiteral("⌃⌥S"))),
      modelDownloadAddress(*this, "modelDownloadAddress",
                           loadText(store, "modelDownloadAddress", defaults::modelDownloadAddress)),
      store_(store)
{
}

// Computed afresh on each call, so a custom combination follows the latest assignments.
HotkeyCombos Settings::combos(HotkeyPreset preset) const
{
    if (preset == HotkeyPreset::custom) {
        return {storedCombo(talkCode.get(), talkMods.get(), defaults::talkCombo),
                storedCombo(stopCode.get(), stopMods.get(), defaults::stopCombo)};
    }
    quint32 talkKey = keycode::v;
    if (preset == HotkeyPreset::ctrlOptD)
        talkKey = keycode::d;
    else if (preset == HotkeyPreset::ctrlOptSpace || preset == HotkeyPreset::ctrlOptCmdSpace)
        talkKey = keycode::space;
    KeyModifiers mods = KeyModifier::control | KeyModifier::alt;
    if (preset == HotkeyPreset::ctrlOptCmdV || preset == HotkeyPreset::ctrlOptCmdSpace)
        mods |= KeyModifier::super;
    // Stop is the S key with the same modifiers as talk: ctrlOptCmdSpace gives
    // Ctrl+Alt+Super+Space and Ctrl+Alt+Super+S.
    return {{talkKey, mods}, {keycode::s, mods}};
}

// Each set() notifies and writes by itself, so a subscriber to talkCode runs while talkMods and
// talkLabel are still the old ones. The preset in `hotkey` is left as it is.
void Settings::setCustomCombo(qint64 slot, KeyCombo combo, const QString &label)
{
    // Any slot other than 1 is taken as stop.
    if (slot == 1) {
        talkCode.set(combo.keyCode);
        talkMods.set(storedMods(combo.modifiers));
        talkLabel.set(label);
    } else {
        stopCode.set(combo.keyCode);
        stopMods.set(storedMods(combo.modifiers));
        stopLabel.set(label);
    }
    // Raised last, so whoever listens to the stamp finds code, modifiers and label already in
    // place.
    customStamp.set(customStamp.get() + 1);
}

} // namespace tavimor
