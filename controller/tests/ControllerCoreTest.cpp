/*
 * Checks a Controller built on fake services: what it shows and registers at construction, which
 * settings changes reach the hot keys, the speaker, the status and the reading memory, and how its
 * timer and queued callbacks behave. A test first seeds the fakes and then calls make(), because
 * stored settings, permissions and taken keys are looked at during construction. Work posted to
 * the loop waits for runPending() or advance(), so several tests assert once before and once after
 * that call. Private state is reached through ControllerProbe, whose accessors mostly return
 * references into the live controller.
 */
#include "controller/StatusTexts.h"
#include "controller/tests/ControllerProbe.h"
#include "platform/fake/FakeServices.h"

#include <gtest/gtest.h>

using namespace tavimor;
using namespace std::chrono_literals;

namespace
{

// The controller stays null until make(), which leaves room to seed the fakes; probe()
// dereferences it, so make() has to come first. Being declared after the fakes, the controller is
// destroyed before the services it works with.
struct Rig {
    fake::FakeServices fakes;
    std::unique_ptr<Controller> controller;
    void make() { controller = std::make_unique<Controller>(fakes.services()); }
    ControllerProbe probe() { return ControllerProbe{*controller}; }
    // Fills the reading memory as a few reads and a dictation would have.
    void remember()
    {
        // The probe hands out references, so these assignments write into the controller itself.
        // Everything memoryCleared() looks at gets a value other than its start value, otherwise a
        // reset could not be told from a fresh controller.
        auto p = probe();
        p.markSpoken("a");
        p.markSpoken("b");
        p.baselineDone() = true;
        p.lastHash() = 42;
        p.ownTexts() = {"ciao"};
        p.lastChunk() = "b";
        p.attachedPID() = 1234;
    }
    bool memoryCleared()
    {
        // All four parts must be back at their start values: a reset that forgot one of them, say
        // the hash, counts as not cleared.
        auto p = probe();
        return p.memory().size() == 0 && p.memory().recent().isEmpty() && !p.baselineDone() &&
               p.lastHash() == 0;
    }
};

} // namespace

TEST(ControllerCore, StartsReadyWithThePermissionAnswerOfThatMoment)
{
    for (bool trusted : {true, false}) {
        Rig rig;
        rig.fakes.permissions.trusted = trusted;
        rig.make();
        Controller &c = *rig.controller;
        EXPECT_EQ(c.status(), "Pronto");
        EXPECT_FALSE(c.isListening());
        EXPECT_TRUE(c.partialText().isEmpty());
        EXPECT_EQ(c.axTrusted(), trusted);
        auto p = rig.probe();
        EXPECT_FALSE(p.baselineDone());
        EXPECT_EQ(p.attachedPID(), 0);
        EXPECT_FALSE(p.polling());
        // Nothing advances the fake clock between make() and this line, which is why exact
        // equality can be asked for.
        EXPECT_EQ(p.changedAt(), rig.fakes.clock.now());
        ASSERT_NE(rig.fakes.queue(), nullptr);
        EXPECT_EQ(rig.fakes.queue()->label(), "org.tavimor.Tavimor.ax");
    }
}

TEST(ControllerCore, HotkeysAreRegisteredDuringConstructionBeforeThePermissionRequests)
{
    Rig rig;
    rig.make();
    // The whole log is compared, in order and before the loop has run, so a missing, extra,
    // swapped or merely queued call fails. Talk is registered under id 1 and stop under id 2.
    EXPECT_EQ(rig.fakes.log,
              (QStringList{"hotkey.handler", fake::FakeHotkeyService::registered(defaults::talkCombo, 1),
                           fake::FakeHotkeyService::registered(defaults::stopCombo, 2), "permission.speech",
                           "permission.microphone"}));
}

TEST(ControllerCore, ShortfallStatusNamesTheKeysAndReplacesReadyOnlyAfterConstruction)
{
    using State = Controller::HotkeyState;
    const struct {
        const char *what;
        std::function<void(fake::FakeServices &)> set;
        QString status;
        State state;
        std::size_t active; // combinations that work
    } table[] = {
        {"all free", [](fake::FakeServices &) {}, "Pronto", State::registered, 2},
        {"the stop key held elsewhere",
         [](fake::FakeServices &f) { f.hotkeys.taken.insert(defaults::stopCombo); },
         QStringLiteral("Ctrl+Alt+S è già presa: scegline un'altra o usa tavimor --stop"), State::taken, 1},
        {"both held",
         [](fake::FakeServices &f) {
             f.hotkeys.taken.insert(defaults::talkCombo);
             f.hotkeys.taken.insert(defaults::stopCombo);
         },
         QStringLiteral("Tasti rapidi già presi: scegline altri o usa tavimor --talk e --stop"), State::taken,
         0},
        // A recorded combination is named by the label it was recorded with.
        {"a recorded key held elsewhere",
         [](fake::FakeServices &f) {
             // The taken entry must match the stored code and modifiers exactly for the clash to
             // happen. The stored label ⌃⇧Ü comes out as Ctrl+Shift+Ü in the message, and the stop
             // key still registers, hence one active combination.
             f.defaults.values.insert("hotkey", "custom");
             f.defaults.values.insert("talkCode", 33);
             f.defaults.values.insert("talkMods", (KeyModifier::control | KeyModifier::shift).toInt());
             f.defaults.values.insert("talkLabel", QStringLiteral("⌃⇧Ü"));
             f.hotkeys.taken.insert({33, KeyModifier::control | KeyModifier::shift});
         },
         QStringLiteral("Ctrl+Shift+Ü è già presa: scegline un'altra o usa tavimor --talk"), State::taken, 1},
        {"no global hot keys in the session", [](fake::FakeServices &f) { f.hotkeys.handlerWorks = false; },
         status::hotkeysUnavailable, State::unavailable, 0},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        Rig rig;
        row.set(rig.fakes);
        rig.make();
        // The hot key state is known as soon as construction ends, but the message about it is
        // only posted to the loop. That is why the status is checked twice: Pronto here, the row's
        // text after runPending().
        EXPECT_EQ(rig.controller->status(), "Pronto");
        EXPECT_EQ(rig.controller->hotkeyState(), row.state);
        rig.fakes.loop.runPending();
        EXPECT_EQ(rig.controller->status(), row.status);
        // What did register keeps working.
        EXPECT_EQ(rig.fakes.hotkeys.active.size(), row.active);
    }
}

TEST(ControllerCore, SuccessfulReinstallLeavesTheStatusAlone)
{
    Rig rig;
    rig.make();
    rig.fakes.loop.runPending();
    // This puts a status other than Pronto in place, so that a reinstall that wrote any status of
    // its own would be noticed below.
    rig.controller->stopReading();
    // Clearing the log ensures that the registrations found below come from the reinstall and not
    // from construction.
    rig.fakes.log.clear();
    rig.controller->settings().hotkey.set(HotkeyPreset::ctrlOptCmdSpace);
    rig.fakes.loop.runPending();
    EXPECT_EQ(rig.controller->status(), "Lettura fermata");
    const KeyModifiers ctrlAltSuper = KeyModifier::control | KeyModifier::alt | KeyModifier::super;
    EXPECT_TRUE(
        rig.fakes.log.contains(fake::FakeHotkeyService::registered({keycode::space, ctrlAltSuper}, 1)));
    EXPECT_TRUE(rig.fakes.log.contains(fake::FakeHotkeyService::registered({keycode::s, ctrlAltSuper}, 2)));
}

TEST(ControllerCore, RecordingACustomComboReinstallsWithTheNewKeys)
{
    Rig rig;
    rig.fakes.defaults.values.insert("hotkey", "custom");
    rig.make();
    Settings &s = rig.controller->settings();
    rig.fakes.log.clear();
    s.talkCode.set(96);
    s.talkMods.set((KeyModifier::control | KeyModifier::shift).toInt());
    s.talkLabel.set(QStringLiteral("⌃⇧F5"));
    EXPECT_TRUE(rig.fakes.log.isEmpty()) << "codes alone do not re-register";
    // The stamp is what triggers the registration. Changing it last, after code, modifiers and
    // label, means the new keys are registered as one complete combination; stop has no recorded
    // keys here and gets its default.
    s.customStamp.set(s.customStamp.get() + 1);
    EXPECT_TRUE(rig.fakes.log.contains(
        fake::FakeHotkeyService::registered({96, KeyModifier::control | KeyModifier::shift}, 1)));
    EXPECT_TRUE(rig.fakes.log.contains(fake::FakeHotkeyService::registered(defaults::stopCombo, 2)));
}

// Which setting changes clear the reading memory, and what the reset leaves alone.
TEST(ControllerCore, ReadingMemoryResets)
{
    // Assigning the target the value it already has still clears, so the reset follows the
    // assignment and not a difference in value. For autoRead the direction matters: only switching
    // it on clears.
    const struct {
        const char *what;
        std::function<void(Settings &)> change;
        bool clears;
    } table[] = {
        {"target changed", [](Settings &s) { s.target.set(TargetApp::claude); }, true},
        {"target assigned its own value", [](Settings &s) { s.target.set(TargetApp::chatgpt); }, true},
        {"autoRead switched on", [](Settings &s) { s.autoRead.set(true); }, true},
        {"autoRead switched off", [](Settings &s) { s.autoRead.set(false); }, false},
        {"rate changed", [](Settings &s) { s.rate.set(0.6); }, false},
        {"hotkey changed", [](Settings &s) { s.hotkey.set(HotkeyPreset::ctrlOptD); }, false},
    };
    for (const auto &row : table) {
        Rig rig;
        rig.make();
        rig.remember();
        row.change(rig.controller->settings());
        EXPECT_EQ(rig.memoryCleared(), row.clears) << row.what;
        auto p = rig.probe();
        // A reset is limited to what decides which lines are new. The dictated texts, the last
        // chunk for repeating and the attached process survive in every row, including those that
        // clear.
        EXPECT_EQ(p.ownTexts(), QStringList{"ciao"}) << row.what;
        EXPECT_EQ(p.lastChunk(), "b") << row.what;
        EXPECT_EQ(p.attachedPID(), 1234) << row.what;
    }
}

TEST(ControllerCore, ValuesPresentAtConstructionCauseNoReset)
{
    Rig rig;
    rig.fakes.defaults.values.insert("target", "claude");
    rig.fakes.defaults.values.insert("autoRead", true);
    rig.make();
    // The memory is filled after construction but before the loop runs, so a reset that
    // construction had queued for the stored values would wipe it in runPending().
    rig.remember();
    rig.fakes.loop.runPending();
    EXPECT_FALSE(rig.memoryCleared());
}

TEST(ControllerCore, SpeakerRateFollowsTheSetting)
{
    Rig rig;
    rig.fakes.defaults.values.insert("rate", 0.62);
    rig.make();
    // The setting is a double and the speaker's rate a float, hence the float comparison. The
    // stored 0.62 must arrive at construction, the later 0.4 through the change.
    EXPECT_FLOAT_EQ(rig.probe().speaker().rate(), 0.62f);
    rig.controller->settings().rate.set(0.4);
    EXPECT_FLOAT_EQ(rig.probe().speaker().rate(), 0.4f);
}

TEST(ControllerCore, TimerFirstFiresHalfASecondAfterConstruction)
{
    Rig rig;
    rig.make();
    // Work left by construction is run off first, so that a later change of axTrusted() can only
    // come from the timer.
    rig.fakes.loop.runPending();
    rig.fakes.permissions.trusted = false;
    // 499 ms leave the old answer in place and 1 ms more brings the first tick at exactly 500 ms.
    // The advance by another 500 ms further down shows that the timer repeats and also notices a
    // permission being granted.
    rig.fakes.loop.advance(499ms);
    EXPECT_TRUE(rig.controller->axTrusted());
    rig.fakes.loop.advance(1ms);
    EXPECT_FALSE(rig.controller->axTrusted());
    rig.fakes.permissions.trusted = true;
    rig.fakes.loop.advance(500ms);
    EXPECT_TRUE(rig.controller->axTrusted());
}

TEST(ControllerCore, ObservableFieldsNotifyOnEveryAssignment)
{
    Rig rig;
    rig.make();
    int changes = 0;
    auto sub = rig.controller->changed.subscribe([&] { ++changes; });
    rig.controller->stopReading();
    // The second call sets the status that is already there and must still notify, which makes two
    // changes and not one.
    rig.controller->stopReading();
    EXPECT_EQ(changes, 2);
}

TEST(ControllerCore, CallbacksHandedOutDoNothingOnceTheControllerIsGone)
{
    Rig rig;
    rig.fakes.hotkeys.taken.insert(defaults::stopCombo);
    rig.make();
    rig.fakes.hotkeys.press(defaults::talkCombo); // queues the talk action
    // At this point the shortfall status, the talk action and the running timer are all
    // outstanding. Each callback has to find out that its controller is gone; touching it would be
    // a use after free, so getting to the end is the whole check.
    rig.controller.reset();
    rig.fakes.loop.runPending();    // the shortfall status and the action find nothing
    rig.fakes.loop.advance(2000ms); // nor does the timer
    SUCCEED();
}

TEST(ControllerCore, ASettingTheDiskRefusesIsSaidInTheStatus)
{
    Rig rig;
    rig.make();
    // The failure is set after construction, so it can only hit the save made by the next line.
    // The status is then checked without running the loop, as it is set during the assignment
    // itself.
    rig.fakes.defaults.failure = QStringLiteral("disco pieno");
    rig.controller->settings().autoSend.set(false);
    EXPECT_EQ(rig.controller->status(), QStringLiteral("Impostazioni non salvate: disco pieno"));
    EXPECT_FALSE(rig.controller->settings().autoSend.get()) << "in force all the same";
}
