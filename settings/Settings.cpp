#include "settings/Settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavimor
{

namespace
{

bool loadBool(const platform::DefaultsStore &store, const QString &key, bool fallback)
{
    const QVariant v = store.object(key);
    return v.typeId() == QMetaType::Bool ? v.toBool() : fallback;
}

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
    return std::isfinite(v) ? std::clamp(v, lowest, highest) : fallback;
}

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

quint32 comboPart(qint64 stored, qint64 fallback)
{
    if (stored < 0 || stored > qint64(std::numeric_limits<quint32>::max()))
        return quint32(fallback);
    return quint32(stored);
}

} // namespace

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
      talkCode(*this, "talkCode", loadInteger(store, "talkCode", defaults::talkCode)),
      talkMods(*this, "talkMods", loadInteger(store, "talkMods", defaults::talkMods)),
      talkLabel(*this, "talkLabel", loadText(store, "talkLabel", QStringLiteral("⌃⌥V"))),
      stopCode(*this, "stopCode", loadInteger(store, "stopCode", defaults::stopCode)),
      stopMods(*this, "stopMods", loadInteger(store, "stopMods", defaults::stopMods)),
      stopLabel(*this, "stopLabel", loadText(store, "stopLabel", QStringLiteral("⌃⌥S"))),
      modelDownloadAddress(*this, "modelDownloadAddress",
                           loadText(store, "modelDownloadAddress", defaults::modelDownloadAddress)),
      store_(store)
{
}

HotkeyCombos Settings::combos(HotkeyPreset preset) const
{
    if (preset == HotkeyPreset::custom) {
        const qint64 tc = talkCode.get();
        const qint64 tm = talkMods.get();
        const qint64 sc = stopCode.get();
        const qint64 sm = stopMods.get();
        return {{comboPart(tc, defaults::talkCode), comboPart(tm, defaults::talkMods)},
                {comboPart(sc, defaults::stopCode), comboPart(sm, defaults::stopMods)}};
    }
    quint32 talkKey = keycode::v;
    if (preset == HotkeyPreset::ctrlOptD)
        talkKey = keycode::d;
    else if (preset == HotkeyPreset::ctrlOptSpace || preset == HotkeyPreset::ctrlOptCmdSpace)
        talkKey = keycode::space;
    const bool withCommand = preset == HotkeyPreset::ctrlOptCmdV || preset == HotkeyPreset::ctrlOptCmdSpace;
    const quint32 mask = carbon::controlKey | carbon::optionKey | (withCommand ? carbon::cmdKey : 0);
    return {{talkKey, mask}, {keycode::s, mask}};
}

} // namespace tavimor
