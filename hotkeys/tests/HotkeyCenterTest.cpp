/*
 * Checks how hot keys are registered, replaced and dispatched, using a fake service and main loop.
 * A press only queues work here; actions run at runPending(), so a test can change the
 * registrations in between. The entries made by Rig append their name to `ran`, which shows what
 * ran and in which order.
 */
#include "hotkeys/HotkeyCenter.h"
#include "platform/fake/FakeServices.h"

#include <gtest/gtest.h>

using namespace tavimor;

namespace
{
constexpr KeyCombo ctrlAltV{keycode::v, KeyModifier::control | KeyModifier::alt};
constexpr KeyCombo ctrlAltS{keycode::s, KeyModifier::control | KeyModifier::alt};
constexpr KeyCombo ctrlAltD{keycode::d, KeyModifier::control | KeyModifier::alt};

struct Rig {
    fake::FakeServices fakes;
    HotkeyCenter center{fakes.hotkeys, fakes.loop};
    QStringList ran;
    HotkeyEntry entry(quint32 id, KeyCombo combo, const char *name)
    {
        return {id, combo, [this, name] { ran << name; }};
    }
};
} // namespace

TEST(HotkeyCenter, EmptyInstallRemovesEverythingAndInstallsTheHandlerOnce)
{
    Rig rig;
    EXPECT_EQ(rig.center.install({rig.entry(1, ctrlAltV, "talk")}), 1);
    // An empty list is a valid install: it releases the earlier registration and takes nothing.
    // The three installs of this test still install one handler.
    EXPECT_EQ(rig.center.install({}), 0);
    EXPECT_TRUE(rig.fakes.hotkeys.active.empty());
    EXPECT_EQ(rig.center.install({}), 0);
    EXPECT_EQ(rig.fakes.hotkeys.handlerInstalls, 1);
}

TEST(HotkeyCenter, ReinstallingReleasesAndRegistersAgain)
{
    Rig rig;
    auto entries = std::vector{rig.entry(1, ctrlAltV, "talk"), rig.entry(2, ctrlAltS, "stop")};
    EXPECT_EQ(rig.center.install(entries), 2);
    EXPECT_EQ(rig.center.install(entries), 2);
    // Only the second install has something to release, the two registrations of the first.
    EXPECT_EQ(rig.fakes.log.filter("unregister").size(), 2);
    EXPECT_EQ(rig.fakes.hotkeys.active.size(), 2u);
}

TEST(HotkeyCenter, TakenComboIsLeftOutWithoutRollBack)
{
    Rig rig;
    rig.fakes.hotkeys.taken.insert(ctrlAltS);
    EXPECT_EQ(rig.center.install({rig.entry(1, ctrlAltV, "talk"), rig.entry(2, ctrlAltS, "stop")}), 1);
    rig.fakes.hotkeys.press(ctrlAltS);
    rig.fakes.hotkeys.press(ctrlAltV);
    rig.fakes.loop.runPending();
    EXPECT_EQ(rig.ran, QStringList{"talk"});
}

TEST(HotkeyCenter, ActionsRunLaterOnTheMainLoopInPressOrder)
{
    Rig rig;
    rig.center.install({rig.entry(1, ctrlAltV, "talk"), rig.entry(2, ctrlAltS, "stop")});
    rig.fakes.hotkeys.press(ctrlAltS);
    rig.fakes.hotkeys.press(ctrlAltV);
    EXPECT_TRUE(rig.ran.isEmpty()) << "never run inside the press handler";
    rig.fakes.loop.runPending();
    EXPECT_EQ(rig.ran, (QStringList{"stop", "talk"}));
}

TEST(HotkeyCenter, SameIdTwiceRunsTheLaterAction)
{
    Rig rig;
    // Both combinations are registered, hence 2, but actions are kept by id, so the second entry
    // replaces the first one's action and both keys run it.
    EXPECT_EQ(rig.center.install({rig.entry(1, ctrlAltV, "first"), rig.entry(1, ctrlAltD, "second")}), 2);
    rig.fakes.hotkeys.press(ctrlAltV);
    rig.fakes.hotkeys.press(ctrlAltD);
    rig.fakes.loop.runPending();
    EXPECT_EQ(rig.ran, (QStringList{"second", "second"}));
}

TEST(HotkeyCenter, APressRunsTheActionInForceWhenItsWorkRuns)
{
    Rig rig;
    rig.center.install({rig.entry(1, ctrlAltV, "old")});
    rig.fakes.hotkeys.press(ctrlAltV);
    // The press was queued under "old", but the id is looked up only in runPending(), when the map
    // already holds "new".
    rig.center.install({rig.entry(1, ctrlAltV, "new")});
    rig.fakes.loop.runPending();
    EXPECT_EQ(rig.ran, QStringList{"new"});

    // An id that lost its registration does nothing.
    rig.fakes.hotkeys.press(ctrlAltV);
    rig.fakes.hotkeys.taken.insert(ctrlAltV);
    // Registering fails this time, so the cleared map stays empty and the queued press finds
    // nothing under id 1.
    rig.center.install({rig.entry(1, ctrlAltV, "lost")});
    rig.fakes.loop.runPending();
    EXPECT_EQ(rig.ran, QStringList{"new"});
}

TEST(HotkeyCenter, RegistersWithTheProgramSignature)
{
    Rig rig;
    rig.center.install({rig.entry(2, ctrlAltS, "stop")});
    ASSERT_EQ(rig.fakes.hotkeys.active.size(), 1u);
    EXPECT_EQ(rig.fakes.hotkeys.active.begin()->second.signature, 0x5A52484Bu); // "ZRHK"
}
