#pragma once

#include "platform/DefaultsStore.h"
#include "settings/HotkeyPreset.h"
#include "settings/Observable.h"
#include "settings/TargetApp.h"

#include <QString>

namespace tavimor
{

class Settings;

// A persisted setting. Assigning it: (1) the settings announce they will change,
// (2) subscribers get the new value, (3) the value is stored, (4) it is written to the store.
template <class T> class Setting final : public Observable<T>
{
public:
    Setting(Settings &owner, QString key, T initial)
        : Observable<T>(std::move(initial)), owner_(owner), key_(std::move(key))
    {
    }
    const QString &key() const { return key_; }

protected:
    void willSet(const T &) override;
    void didSet() override;

private:
    Settings &owner_;
    QString key_;
};

// Every choice the user can make, loaded from the per-user store at construction and
// written back on every assignment. Main thread only.
class Settings
{
public:
    explicit Settings(platform::DefaultsStore &store);
    Settings(const Settings &) = delete;
    Settings &operator=(const Settings &) = delete;

    // Announced before any property changes (the panel redraws on it).
    Signal<> willChange;
    // Announced after an assignment whose value could not be written to the store, with the
    // cause in Italian ("disco pieno"). The value is in force all the same.
    Signal<QString> notSaved;

    // Declaration order is load order.
    Setting<TargetApp> target;
    Setting<bool> autoRead;
    Setting<double> rate;
    Setting<double> stability;
    Setting<QString> dictationLocale;
    Setting<bool> autoSend;
    Setting<bool> returnToPrevious;
    Setting<bool> onDevice;
    Setting<HotkeyPreset> hotkey;
    Setting<qint64> talkCode;
    Setting<qint64> talkMods;
    Setting<QString> talkLabel;
    Setting<qint64> stopCode;
    Setting<qint64> stopMods;
    Setting<QString> stopLabel;
    // Where recognition models are downloaded from: a folder address, the file name is appended.
    Setting<QString> modelDownloadAddress;
    // Announces a new custom combination while `hotkey` stays custom; never stored.
    Published<qint64> customStamp{0};

    // The talk and stop combinations of a preset. For custom, a stored value outside
    // 0...4294967295 (only possible by editing the store by hand) is replaced by that
    // field's default rather than wrapped into some other key.
    HotkeyCombos combos(HotkeyPreset preset) const;
    // Stores a recorded combination in the talk (1) or stop (2) slot with the label it was
    // recorded with, and announces it through customStamp.
    void setCustomCombo(qint64 slot, KeyCombo combo, const QString &label);

private:
    template <class T> friend class Setting;
    void write(const QString &key, bool v) { store_.setBool(key, v); }
    void write(const QString &key, double v) { store_.setDouble(key, v); }
    void write(const QString &key, qint64 v) { store_.setInteger(key, v); }
    void write(const QString &key, const QString &v) { store_.setString(key, v); }
    void write(const QString &key, TargetApp v) { store_.setString(key, rawValue(v)); }
    void write(const QString &key, HotkeyPreset v) { store_.setString(key, rawValue(v)); }
    template <class T> void persist(const QString &key, const T &v)
    {
        write(key, v);
        if (const QString why = store_.lastWriteError(); !why.isEmpty())
            notSaved.notify(why);
    }

    platform::DefaultsStore &store_;
};

template <class T> void Setting<T>::willSet(const T &)
{
    owner_.willChange.notify();
}

template <class T> void Setting<T>::didSet()
{
    owner_.persist(key_, this->get());
}

namespace defaults
{
inline constexpr double rate = 0.5;
inline constexpr double stability = 1.0;
// What a stored value is brought within when loaded: the rate slider's range, and for the
// stability (no control) from reading at once to a wait no reply outlasts.
inline constexpr double slowestRate = 0.35;
inline constexpr double fastestRate = 0.65;
inline constexpr double longestStability = 10.0;
// Ctrl+Alt+V talks, Ctrl+Alt+S stops: the ctrlOptV preset, and what a stored custom field
// that is out of range stands for.
inline constexpr KeyCombo talkCombo{keycode::v, KeyModifier::control | KeyModifier::alt};
inline constexpr KeyCombo stopCombo{keycode::s, KeyModifier::control | KeyModifier::alt};
// The host whisper.cpp's own download script fetches its models from.
inline const QString modelDownloadAddress =
    QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main");
} // namespace defaults

} // namespace tavimor
