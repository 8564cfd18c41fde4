/*
 * Checks Settings against a store held in memory: what loads from good and bad entries, in which
 * order an assignment is announced and written, and which keys each preset yields. The tests seed
 * `values` before they construct Settings, since loading happens only there, and afterwards look
 * at `values` and `writes` to see what was saved. Setting `failure` makes the store report a write
 * error.
 */
#include "settings/Settings.h"
#include "platform/fake/MemoryDefaultsStore.h"

#include <gtest/gtest.h>
#include <limits>

using namespace tavimor;
using tavimor::fake::MemoryDefaultsStore;

namespace
{
// As stored numbers, 0x1000 for control and 0x800 for alt make 0x1800 = 6144; super adds 0x100,
// giving 0x1900.
constexpr KeyModifiers ctrlAlt = KeyModifier::control | KeyModifier::alt;
constexpr KeyModifiers ctrlAltSuper = ctrlAlt | KeyModifier::super;

// The same widening as storedMods() in Settings.cpp, which is local to that file.
qint64 stored(KeyModifiers mods)
{
    return qint64(mods.toInt());
}
} // namespace

// With nothing in the store, every setting has to come from its fallback.
TEST(Settings, FreshUserGetsTheDefaults)
{
    MemoryDefaultsStore store;
    Settings s(store);
    EXPECT_EQ(s.target.get(), TargetApp::chatgpt);
    EXPECT_TRUE(s.autoRead.get());
    EXPECT_EQ(s.rate.get(), 0.5);
    EXPECT_EQ(s.stability.get(), 1.0);
    EXPECT_EQ(s.dictationLocale.get(), "it-IT");
    EXPECT_TRUE(s.autoSend.get());
    EXPECT_TRUE(s.returnToPrevious.get());
    EXPECT_TRUE(s.onDevice.get());
    EXPECT_EQ(s.hotkey.get(), HotkeyPreset::ctrlOptV);
    EXPECT_EQ(s.talkCode.get(), keycode::v);
    EXPECT_EQ(s.talkMods.get(), stored(ctrlAlt));
    EXPECT_EQ(s.talkLabel.get(), QStringLiteral("⌃⌥V"));
    EXPECT_EQ(s.stopCode.get(), keycode::s);
    EXPECT_EQ(s.stopMods.get(), stored(ctrlAlt));
    EXPECT_EQ(s.stopLabel.get(), QStringLiteral("⌃⌥S"));
    EXPECT_EQ(s.customStamp.get(), 0);
    // A default written back at load would count as the user's choice from then on.
    EXPECT_TRUE(store.writes.isEmpty()) << "loading writes nothing";
}

// What a stored value loads as: kind mismatches and unknown raw values give the default.
struct LoadCase {
    const char *key;
    QVariant stored;
    // Returns the loaded setting as a QVariant, so that one comparison serves settings of every
    // type.
    std::function<QVariant(const Settings &)> read;
    QVariant expected;
};

// Carries no state: each row of the table builds its own store and Settings.
class SettingsLoad : public ::testing::TestWithParam<LoadCase>
{
};

TEST_P(SettingsLoad, LoadsOrFallsBack)
{
    const LoadCase &c = GetParam();
    MemoryDefaultsStore store;
    // Put straight into the map and before Settings is constructed; an entry added later would not
    // be seen.
    store.values.insert(c.key, c.stored);
    Settings s(store);
    EXPECT_EQ(c.read(s), c.expected) << c.key << " stored as " << c.stored.toString().toStdString();
}

namespace
{
// Enumerations are compared by their raw text, which also keeps failure messages readable.
QVariant target(const Settings &s)
{
    return rawValue(s.target.get());
}
QVariant hotkey(const Settings &s)
{
    return rawValue(s.hotkey.get());
}
QVariant autoRead(const Settings &s)
{
    return s.autoRead.get();
}
QVariant onDevice(const Settings &s)
{
    return s.onDevice.get();
}
QVariant rate(const Settings &s)
{
    return s.rate.get();
}
QVariant stability(const Settings &s)
{
    return s.stability.get();
}
// Converted to qlonglong to have the same kind as the values ll() makes for the table.
QVariant talkCode(const Settings &s)
{
    return QVariant::fromValue<qlonglong>(s.talkCode.get());
}
QVariant stopMods(const Settings &s)
{
    return QVariant::fromValue<qlonglong>(s.stopMods.get());
}
QVariant locale(const Settings &s)
{
    return s.dictationLocale.get();
}
QVariant talkLabel(const Settings &s)
{
    return s.talkLabel.get();
}
// Makes a 64-bit integer variant, whereas a bare literal such as 3 would be stored as a plain int.
QVariant ll(qlonglong v)
{
    return QVariant::fromValue(v);
}
} // namespace

// Each row holds the key, the stored value, the reader and the expected result. "Claude" with a
// capital is unknown text and gives chatgpt; a rate of 0.9 is a number out of range and becomes
// 0.65, while infinity is no usable number and gives the default 0.5. The mask -5 loads unchanged,
// because the range of custom fields is checked in combos() and not at load.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsLoad,
    ::testing::Values(
        LoadCase{"target", "claude", target, "claude"}, LoadCase{"target", "Claude", target, "chatgpt"},
        LoadCase{"target", true, target, "chatgpt"},
        LoadCase{"hotkey", "ctrlOptCmdSpace", hotkey, "ctrlOptCmdSpace"},
        LoadCase{"hotkey", "ctrlOptX", hotkey, "ctrlOptV"}, LoadCase{"hotkey", "", hotkey, "ctrlOptV"},
        LoadCase{"hotkey", ll(3), hotkey, "ctrlOptV"}, LoadCase{"autoRead", false, autoRead, false},
        LoadCase{"autoRead", "false", autoRead, true}, LoadCase{"onDevice", ll(0), onDevice, true},
        // Hand-edited numbers are brought within what the panel offers (stability: 0 to 10 s).
        LoadCase{"rate", 0.62, rate, 0.62}, LoadCase{"rate", 0.9, rate, 0.65},
        LoadCase{"rate", ll(1), rate, 0.65}, LoadCase{"rate", -1.0, rate, 0.35},
        LoadCase{"rate", "fast", rate, 0.5},
        LoadCase{"rate", std::numeric_limits<double>::infinity(), rate, 0.5},
        LoadCase{"stability", false, stability, 1.0}, LoadCase{"stability", 0.0, stability, 0.0},
        LoadCase{"stability", 1e308, stability, 10.0}, LoadCase{"stability", -2.0, stability, 0.0},
        LoadCase{"stability", std::numeric_limits<double>::quiet_NaN(), stability, 1.0},
        LoadCase{"talkCode", ll(49), talkCode, ll(49)}, LoadCase{"talkCode", 9.5, talkCode, ll(9)},
        LoadCase{"talkCode", "12", talkCode, ll(9)}, LoadCase{"stopMods", ll(-5), stopMods, ll(-5)},
        LoadCase{"dictationLocale", "en-GB", locale, "en-GB"},
        LoadCase{"dictationLocale", ll(5), locale, "it-IT"}, LoadCase{"talkLabel", "", talkLabel, ""}));

TEST(Settings, AssignmentNotifiesThenStoresThenWrites)
{
    MemoryDefaultsStore store;
    Settings s(store);
    QStringList seen;
    // The subscription has to be kept in a variable: a discarded one ends at once and the handler
    // would hear nothing.
    auto will = s.willChange.subscribe([&] { seen << QStringLiteral("will %1").arg(s.rate.get()); });
    auto sub = s.rate.subscribeChanges([&](const double &v) {
        // During notification the property and the store still hold the old value.
        seen << QStringLiteral("sub %1 old %2 stored %3")
                    .arg(v)
                    .arg(s.rate.get())
                    .arg(store.values.value("rate").toString());
    });
    s.rate.set(0.6);
    // The text after "stored" is missing because the store has no rate yet: the default was never
    // written, and the new value is written only after both handlers ran.
    EXPECT_EQ(seen, (QStringList{"will 0.5", "sub 0.6 old 0.5 stored "}));
    EXPECT_EQ(s.rate.get(), 0.6);
    EXPECT_EQ(store.values.value("rate"), QVariant(0.6));
    // The kind matters as much as the number, since a rate written as text would load as the
    // default.
    EXPECT_EQ(store.values.value("rate").typeId(), QMetaType::Double);
}

// A failed write is reported through notSaved but does not undo the assignment.
TEST(Settings, AWriteTheStoreRefusesIsAnnouncedAndTheValueStays)
{
    MemoryDefaultsStore store;
    Settings s(store);
    QStringList reported;
    auto sub = s.notSaved.subscribe([&](const QString &why) { reported << why; });
    s.rate.set(0.6);
    EXPECT_TRUE(reported.isEmpty());
    // From here on each write reports this error, so the two assignments below give two reports,
    // one per setting, while the one before gave none.
    store.failure = QStringLiteral("disco pieno");
    s.rate.set(0.4);
    s.autoSend.set(false);
    EXPECT_EQ(reported, (QStringList{"disco pieno", "disco pieno"}));
    EXPECT_EQ(s.rate.get(), 0.4);
    EXPECT_FALSE(s.autoSend.get());
}

// The target of a new store is chatgpt already, so neither assignment changes anything; set()
// makes no comparison and still announces and writes both times.
TEST(Settings, EveryAssignmentNotifiesAndWritesEvenWhenUnchanged)
{
    MemoryDefaultsStore store;
    Settings s(store);
    int notified = 0;
    auto sub = s.target.subscribeChanges([&](const TargetApp &) { ++notified; });
    s.target.set(TargetApp::chatgpt);
    s.target.set(TargetApp::chatgpt);
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(store.writes, (QStringList{"target", "target"}));
}

TEST(Settings, SubscribeDeliversCurrentValueChangesOnlyDoesNot)
{
    MemoryDefaultsStore store;
    // Differs from the default of true, so the first value delivered shows that the loaded value
    // is handed out and not the default.
    store.values.insert("autoRead", false);
    Settings s(store);
    std::vector<bool> withCurrent, changesOnly;
    // This handler is called once inside subscribe() with false, and again on the assignment
    // below; the other one hears only the assignment.
    auto a = s.autoRead.subscribe([&](const bool &v) { withCurrent.push_back(v); });
    auto b = s.autoRead.subscribeChanges([&](const bool &v) { changesOnly.push_back(v); });
    s.autoRead.set(true);
    EXPECT_EQ(withCurrent, (std::vector<bool>{false, true}));
    EXPECT_EQ(changesOnly, (std::vector<bool>{true}));
    // Only `b` is cancelled; the assignment after it must leave its list at one entry.
    b.cancel();
    s.autoRead.set(false);
    EXPECT_EQ(changesOnly.size(), 1u) << "a cancelled subscription hears nothing";
}

// The kind written has to be one the loaders accept: a bool stored as a number, for instance,
// would come back as the default on the next start.
TEST(Settings, ValuesAreWrittenWithTheirKind)
{
    MemoryDefaultsStore store;
    Settings s(store);
    s.target.set(TargetApp::claude);
    s.onDevice.set(false);
    s.stability.set(2.0);
    // The literal becomes a qint64 on the way into the setting, which selects the integer overload
    // of write() and gives the 64-bit kind expected below.
    s.talkCode.set(49);
    s.hotkey.set(HotkeyPreset::custom);
    // The stamp is a Published field and not a Setting, so assigning it reaches its subscribers
    // but no write.
    s.customStamp.set(s.customStamp.get() + 1);
    EXPECT_EQ(store.values.value("target"), QVariant("claude"));
    EXPECT_EQ(store.values.value("onDevice").typeId(), QMetaType::Bool);
    EXPECT_EQ(store.values.value("stability").typeId(), QMetaType::Double);
    EXPECT_EQ(store.values.value("talkCode").typeId(), QMetaType::LongLong);
    EXPECT_EQ(store.values.value("hotkey"), QVariant("custom"));
    EXPECT_FALSE(store.values.contains("customStamp")) << "the stamp is never stored";
}

// Nothing is recorded in this store, so the custom row equals the ctrlOptV row.
TEST(Settings, ComboTableForEveryPreset)
{
    MemoryDefaultsStore store;
    Settings s(store);
    const struct {
        HotkeyPreset preset;
        HotkeyCombos combos;
    } table[] = {
        {HotkeyPreset::ctrlOptV, {{keycode::v, ctrlAlt}, {keycode::s, ctrlAlt}}},
        {HotkeyPreset::ctrlOptD, {{keycode::d, ctrlAlt}, {keycode::s, ctrlAlt}}},
        {HotkeyPreset::ctrlOptCmdV, {{keycode::v, ctrlAltSuper}, {keycode::s, ctrlAltSuper}}},
        {HotkeyPreset::ctrlOptSpace, {{keycode::space, ctrlAlt}, {keycode::s, ctrlAlt}}},
        {HotkeyPreset::ctrlOptCmdSpace, {{keycode::space, ctrlAltSuper}, {keycode::s, ctrlAltSuper}}},
        // nothing recorded: the defaults
        {HotkeyPreset::custom, {{keycode::v, ctrlAlt}, {keycode::s, ctrlAlt}}},
    };
    // Each row names its preset on failure, as the combinations alone would not tell which one was
    // asked for.
    for (const auto &row : table)
        EXPECT_EQ(s.combos(row.preset), row.combos) << rawValue(row.preset).toStdString();
}

// First only the talk pair is recorded: custom then mixes it with the default stop pair, while a
// fixed preset ignores recorded values.
TEST(Settings, CustomCombosFollowRecordedValuesOnly)
{
    MemoryDefaultsStore store;
    Settings s(store);
    const KeyCombo ctrlShiftF5{96, KeyModifier::control | KeyModifier::shift};
    s.talkCode.set(ctrlShiftF5.keyCode);
    s.talkMods.set(stored(ctrlShiftF5.modifiers));
    EXPECT_EQ(s.combos(HotkeyPreset::custom), (HotkeyCombos{ctrlShiftF5, defaults::stopCombo}));
    EXPECT_EQ(s.combos(HotkeyPreset::ctrlOptV), (HotkeyCombos{defaults::talkCombo, defaults::stopCombo}));
    // Equal talk and stop pairs are returned as they are.
    s.stopCode.set(ctrlShiftF5.keyCode);
    // Talk and stop are now the same keys. combos() neither rejects nor alters such a pair, so a
    // caller that needs them distinct has to check for itself.
    s.stopMods.set(stored(ctrlShiftF5.modifiers));
    EXPECT_EQ(s.combos(HotkeyPreset::custom), (HotkeyCombos{ctrlShiftF5, ctrlShiftF5}));
}

// Covers both ends of the 32-bit range, which combos() checks for every field separately.
TEST(Settings, OutOfRangeCustomValuesFallBackPerFieldInsteadOfWrapping)
{
    MemoryDefaultsStore store;
    // Cut to 32 bits, -1 would become 4294967295, a key code that counts as valid.
    store.values.insert("talkCode", QVariant::fromValue<qlonglong>(-1));
    // One step of 4294967296 too high: cut to 32 bits this would be 0x100, the super key alone. It
    // has to give the default mask instead.
    store.values.insert("talkMods", QVariant::fromValue<qlonglong>(0x100000000LL + 0x100));
    // The largest value that still fits, so it is kept and not replaced.
    store.values.insert("stopCode", QVariant::fromValue<qlonglong>(4294967295LL));
    // 0x800 for alt plus 0x100 for super, as the expectation on the stop pair spells out.
    store.values.insert("stopMods", QVariant::fromValue<qlonglong>(0x900));
    Settings s(store);
    const HotkeyCombos c = s.combos(HotkeyPreset::custom);
    EXPECT_EQ(c.talk, defaults::talkCombo);
    EXPECT_EQ(c.stop, (KeyCombo{4294967295u, KeyModifier::super | KeyModifier::alt}));
}

// The numbers a settings file holds for a combination: files written by every earlier version
// rely on them, so a modifier's bit never moves.
TEST(Settings, RecordedCombinationsAreStoredAsTheSameNumbers)
{
    // The numbers are written out and not computed from the modifiers, so moving a bit fails the
    // test. 0x1200 is control 0x1000 plus shift 0x200, and 0x900 is alt 0x800 plus super 0x100.
    const struct {
        KeyCombo combo;
        qint64 code, mods;
    } table[] = {
        {{keycode::v, KeyModifier::control | KeyModifier::alt}, 9, 6144},
        {{keycode::s, KeyModifier::super}, 1, 0x100},
        {{keycode::space, KeyModifier::shift | KeyModifier::control}, 49, 0x1200},
        {{keycode::d, KeyModifier::alt | KeyModifier::super}, 2, 0x900},
    };
    for (const auto &row : table) {
        MemoryDefaultsStore store;
        {
            // Lives in a scope of its own, so the first Settings is gone before the store is read
            // again and the result can come from the store alone.
            Settings s(store);
            s.setCustomCombo(1, row.combo, QStringLiteral("talk"));
            s.setCustomCombo(2, row.combo, QStringLiteral("stop"));
            // The stamp starts at 0 and rises by one per recorded combination, whichever slot it
            // went to.
            EXPECT_EQ(s.customStamp.get(), 2);
        }
        for (const char *key : {"talkCode", "stopCode"})
            EXPECT_EQ(store.values.value(key), QVariant::fromValue<qint64>(row.code))
                << key << " " << row.code;
        for (const char *key : {"talkMods", "stopMods"})
            EXPECT_EQ(store.values.value(key), QVariant::fromValue<qint64>(row.mods))
                << key << " " << row.mods;
        EXPECT_EQ(store.values.value("talkLabel"), QVariant(QStringLiteral("talk")));
        EXPECT_EQ(store.values.value("stopLabel"), QVariant(QStringLiteral("stop")));
        // Loads the written numbers into a second Settings, which closes the round trip from
        // combination to store and back.
        const Settings again(store);
        EXPECT_EQ(again.combos(HotkeyPreset::custom), (HotkeyCombos{row.combo, row.combo})) << row.mods;
    }
}

// Runs over the arrays that the parsers search as well, so two entries sharing a raw value would
// show up as the later one parsing to the earlier.
TEST(Settings, EnumsRoundTripTheirRawValuesAndLabels)
{
    for (HotkeyPreset p : kAllHotkeyPresets)
        EXPECT_EQ(hotkeyPresetFromRaw(rawValue(p)), p);
    for (TargetApp t : kAllTargetApps)
        EXPECT_EQ(targetAppFromRaw(rawValue(t)), t);
    EXPECT_EQ(displayName(TargetApp::chatgpt), "ChatGPT");
    EXPECT_EQ(displayName(TargetApp::claude), "Claude");
    EXPECT_EQ(pickerLabel(HotkeyPreset::custom), QStringLiteral("Personalizzata: scegli tu i tasti"));
    // Differs from a valid raw value only by its capital C: matching is exact.
    EXPECT_FALSE(hotkeyPresetFromRaw("CtrlOptV"));
}
