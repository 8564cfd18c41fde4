/*
 * Checks how a key press becomes a stored hotkey and how that hotkey is worded for the user. The
 * recorder tests start a slot on a recorder wired to fake services, push presses through the fake
 * key monitor, then look at three things: the callback's results, the observable slot number (0
 * when idle) and the logged beeps. The formatting tests need no recorder: they compare symbol
 * labels, their PC wording and the picker's preset texts with fixed strings or with each other.
 */
#include "hotkeys/KeyRecorder.h"
#include "hotkeys/HotkeyFormat.h"
#include "platform/fake/FakeServices.h"
#include "settings/Settings.h"

#include <gtest/gtest.h>

using namespace tavimor;

namespace
{
constexpr KeyModifier control = KeyModifier::control;
constexpr KeyModifier alt = KeyModifier::alt;
constexpr KeyModifier shift = KeyModifier::shift;
constexpr KeyModifier super = KeyModifier::super;

// The characters are decoded as UTF-8, so a row can pass a letter such as ü; the empty default
// suits keys whose label must come from the code alone, such as 96, shown as F5.
platform::KeyPress key(quint16 code, KeyModifiers flags, const char *chars = "")
{
    return {code, flags, QString::fromUtf8(chars)};
}

struct Recorded {
    KeyCombo combo;
    QString label;
};

// Member order matters: the recorder is built from references into the fakes, so they must be
// declared first and are destroyed after it. The callback captures this, so a Rig must stay where
// it was built once started.
struct Rig {
    fake::FakeServices fakes;
    KeyRecorder recorder{fakes.keyMonitor, fakes.sounds};
    std::vector<std::pair<qint64, Recorded>> done;
    void start(qint64 slot)
    {
        // The slot is captured by value and stored with the result, which lets a test tell whose
        // callback ran after a second start.
        recorder.start(slot, [this, slot](KeyCombo c, const QString &l) { done.push_back({slot, {c, l}}); });
    }
};
} // namespace

TEST(KeyRecorder, AcceptedPressesGiveCodeMaskAndLabel)
{
    // The label is stored as recorded; the panel shows it with the keys' PC names.
    const struct {
        platform::KeyPress press;
        KeyModifiers mods;
        QString label;
        QString shown;
    } table[] = {
        {key(9, control | alt, "v"), control | alt, QStringLiteral("⌃⌥V"), "Ctrl+Alt+V"},
        {key(1, control | alt, "s"), control | alt, QStringLiteral("⌃⌥S"), "Ctrl+Alt+S"},
        {key(49, super | control | alt, " "), control | alt | super, QStringLiteral("⌃⌥⌘Spazio"),
         "Ctrl+Alt+Super+Spazio"},
        {key(96, control | shift), control | shift, QStringLiteral("⌃⇧F5"), "Ctrl+Shift+F5"},
        {key(126, super | alt), alt | super, QStringLiteral("⌥⌘↑"), QStringLiteral("Alt+Super+↑")},
        {key(0, alt, "a"), alt, QStringLiteral("⌥A"), "Alt+A"},
        {key(105, control), control, QStringLiteral("⌃tasto 105"), "Ctrl+tasto 105"},
        // Bits that name no modifier key are left out.
        {key(9, control | KeyModifiers::fromInt(0x10000 | 0x800000), "v"), control, QStringLiteral("⌃V"),
         "Ctrl+V"},
        // A layout whose key types a letter outside ASCII.
        {key(33, control | shift, QStringLiteral("ü").toUtf8().constData()), control | shift,
         QStringLiteral("⌃⇧Ü"), QStringLiteral("Ctrl+Shift+Ü")},
    };
    for (const auto &row : table) {
        // A fresh rig per row keeps the count of one result independent of earlier rows.
        Rig rig;
        rig.start(1);
        EXPECT_TRUE(rig.fakes.keyMonitor.press(row.press));
        // ASSERT rather than EXPECT, because the lines below index the first result and must not
        // run on an empty vector.
        ASSERT_EQ(rig.done.size(), 1u) << row.label.toStdString();
        EXPECT_EQ(rig.done[0].second.combo, (KeyCombo{row.press.keyCode, row.mods}));
        EXPECT_EQ(rig.done[0].second.label, row.label);
        EXPECT_EQ(HotkeyFormat::displayLabel(row.label), row.shown);
        EXPECT_EQ(rig.recorder.recording.get(), 0);
        // Finishing also removes the handler, so later presses are no longer swallowed.
        EXPECT_TRUE(rig.fakes.keyMonitor.handlers.empty());
    }
}

TEST(KeyRecorder, RecordingStaysOnDuringTheCallback)
{
    Rig rig;
    qint64 seen = -1;
    // Bypasses the rig's own start to read the slot from inside the callback: it must still be 2
    // there, and drops to 0 only afterwards.
    rig.recorder.start(2, [&](KeyCombo, const QString &) { seen = rig.recorder.recording.get(); });
    rig.fakes.keyMonitor.press(key(1, control, "s"));
    EXPECT_EQ(seen, 2);
}

TEST(KeyRecorder, WithoutCtrlAltOrSuperItBeepsAndKeepsRecording)
{
    Rig rig;
    rig.start(1);
    // Shift alone counts as no modifier here. Refused presses are still swallowed, so they don't
    // reach the window while the user tries again.
    EXPECT_TRUE(rig.fakes.keyMonitor.press(key(0, shift, "a")));
    EXPECT_TRUE(rig.fakes.keyMonitor.press(key(0, {}, "a")));
    EXPECT_EQ(rig.fakes.log.filter("sound.beep").size(), 2);
    EXPECT_EQ(rig.recorder.recording.get(), 1);
    EXPECT_TRUE(rig.done.empty());
}

TEST(KeyRecorder, EscapeCancelsEvenWithModifiers)
{
    // Control and Alt would make another key acceptable, and a bare key would beep; Escape must
    // win over both outcomes.
    for (KeyModifiers mods : {KeyModifiers(), control | alt}) {
        Rig rig;
        rig.start(1);
        EXPECT_TRUE(rig.fakes.keyMonitor.press(key(keycode::escape, mods)));
        EXPECT_TRUE(rig.done.empty());
        EXPECT_EQ(rig.recorder.recording.get(), 0);
        EXPECT_TRUE(rig.fakes.log.filter("sound.beep").isEmpty());
    }
}

TEST(KeyRecorder, StartingAnotherSlotAbandonsTheFirst)
{
    Rig rig;
    std::vector<qint64> states;
    auto sub = rig.recorder.recording.subscribeChanges([&](const qint64 &v) { states.push_back(v); });
    rig.start(1);
    rig.start(2);
    rig.fakes.keyMonitor.press(key(1, control, "s"));
    ASSERT_EQ(rig.done.size(), 1u);
    EXPECT_EQ(rig.done[0].first, 2);
    // Each start stops first: start(1) gives 0, 1, start(2) gives 0, 2, and the accepted press
    // gives the last 0.
    EXPECT_EQ(states, (std::vector<qint64>{0, 1, 0, 2, 0})) << "every stop notifies, even when idle";
}

TEST(KeyRecorder, KeysAfterRecordingPassThrough)
{
    Rig rig;
    rig.start(1);
    rig.fakes.keyMonitor.press(key(9, control, "v"));
    // The same press that was just recorded now returns false, as no handler is left to take it.
    EXPECT_FALSE(rig.fakes.keyMonitor.press(key(9, control, "v")));
    EXPECT_EQ(rig.done.size(), 1u);
}

TEST(KeyRecorder, NoMonitorMeansNothingToRemove)
{
    Rig rig;
    rig.fakes.keyMonitor.works = false;
    rig.start(1);
    // The slot is shown as recording even though no monitor was installed, and stop must cope with
    // having no token to give back.
    EXPECT_EQ(rig.recorder.recording.get(), 1);
    rig.recorder.stop();
    EXPECT_EQ(rig.recorder.recording.get(), 0);
}

TEST(HotkeyFormat, ModifierLabelOrderIsFixed)
{
    // The mask carries no order, so the symbols' sequence comes from the formatter, whatever order
    // the flags are combined in.
    EXPECT_EQ(HotkeyFormat::modsLabel(super | shift | alt | control), QStringLiteral("⌃⌥⇧⌘"));
    EXPECT_EQ(HotkeyFormat::modsLabel(super | control), QStringLiteral("⌃⌘"));
    EXPECT_EQ(HotkeyFormat::modsLabel(KeyModifiers::fromInt(0x4000)), QString()) << "a bit naming no key";
}

TEST(HotkeyFormat, LabelsAsShownNameThePcKeys)
{
    // Each symbol becomes a name followed by a plus, which is why modifiers with no key end in
    // "Alt+".
    const struct {
        QString stored;
        QString shown;
    } table[] = {
        {QStringLiteral("⌃⌥V"), "Ctrl+Alt+V"},
        // Symbols in any order come out in the fixed one.
        {QStringLiteral("⌘⇧⌃D"), "Ctrl+Shift+Super+D"},
        // Only the leading symbols are modifiers.
        {QStringLiteral("⌃⌥"), "Ctrl+Alt+"},
        // A hand-edited label without symbols is shown as it is.
        {QStringLiteral("Ctrl+Alt+V"), "Ctrl+Alt+V"},
        {QString(), QString()},
    };
    for (const auto &row : table)
        EXPECT_EQ(HotkeyFormat::displayLabel(row.stored), row.shown) << row.stored.toStdString();

    EXPECT_EQ(HotkeyFormat::comboLabel({keycode::space, super | control | alt}), "Ctrl+Alt+Super+Spazio");
    EXPECT_EQ(HotkeyFormat::comboLabel({122, shift}), "Shift+F1");
    // 0x1000 + 107 is 4203: the label shows the whole code, not just its low bits.
    EXPECT_EQ(HotkeyFormat::comboLabel({0x1000 + 107, control}), "Ctrl+tasto 4203");
}

TEST(HotkeyFormat, PresetLabelsNameTheirOwnCombinations)
{
    // A picker entry that says one key while the preset grabs another sends the user to the
    // wrong key; and on Linux none names the Mac's symbols.
    fake::MemoryDefaultsStore store;
    Settings settings(store);
    for (HotkeyPreset preset : kAllHotkeyPresets) {
        if (preset == HotkeyPreset::custom)
            continue;
        const HotkeyCombos combos = settings.combos(preset);
        const QString label = pickerLabel(preset);
        // Only the start of the picker text is compared, so an entry may carry more words after
        // the two combinations.
        EXPECT_TRUE(
            label.startsWith(HotkeyFormat::comboLabel(combos.talk) + QStringLiteral(" (parla/invia) · ") +
                             HotkeyFormat::comboLabel(combos.stop) + QStringLiteral(" (stop lettura)")))
            << label.toStdString();
    }
}
