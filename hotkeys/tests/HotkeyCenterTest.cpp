#include "hotkeys/HotkeyCenter.h"
#include "platform/fake/FakeServices.h"

#include <gtest/gtest.h>

using namespace tavimor;

namespace
{
struct Rig {
    fake::FakeServices fakes;
    HotkeyCenter center{fakes.hotkeys, fakes.loop};
    QStringList ran;
    HotkeyEntry entry(quint32 id, quint32 code, quint32 mods, const char *name)
    {
        return {id, code, mods, [this, name] { ran << name; }};
    }
};
} // namespace

TEST(HotkeyCenter, EmptyInstallRemovesEverythingAndInstallsTheHandlerOnce)
{
    Rig rig;
    EXPECT_EQ(rig.center.install({rig.entry(1, 9, 0x1800, "talk")}), 1);
    EXPECT_EQ(rig.center.install({}), 0);
    EXPECT_TRUE(rig.fakes.hotkeys.active.empty());
    EXPECT_EQ(rig.center.install({}), 0);
    EXPECT_EQ(rig.fakes.hotkeys.handlerInstalls, 1);
}

TEST(HotkeyCenter, ReinstallingReleasesAndRegistersAgain)
{
    Rig rig;
    auto entries = std::vector{rig.entry(1, 9, 0x1800, "talk"), rig.entry(2, 1, 0x1800, "stop")};
    EXPECT_EQ(rig.center.install(entries), 2);
    EXPECT_EQ(rig.center.install(entries), 2);
    EXPECT_EQ(rig.fakes.log.filter("unregister").size(), 2);
    EXPECT_EQ(rig.fakes.hotkeys.active.size(), 2u);
}

TEST(HotkeyCenter, TakenComboIsLeftOutWithoutRollBack)
{
    Rig rig;
    rig.fakes.hotkeys.taken.insert({1, 0x1800});
    EXPECT_EQ(rig.center.install({rig.entry(1, 9, 0x1800, "talk"), rig.entry(2, 1, 0x1800, "stop")}), 1);
    rig.fakes.hotkeys.press(1, 0x1800);
    rig.fakes.hotkeys.press(9, 0x1800);
    rig.fakes.loop.runPending();
    EXPECT_EQ(rig.ran, QStringList{"talk"});
}

TEST(HotkeyCenter, ActionsRunLaterOnTheMainLoopInPressOrder)
{
    Rig rig;
    rig.center.install({rig.entry(1, 9, 0x1800, "talk"), rig.entry(2, 1, 0x1800, "stop")});
    rig.fakes.hotkeys.press(1, 0x1800);
    rig.fakes.hotkeys.press(9, 0x1800);
    EXPECT_TRUE(rig.ran.isEmpty()) << "never run inside the press handler";
    rig.fakes.loop.runPending();
    EXPECT_EQ(rig.ran, (QStringList{"stop", "talk"}));
}

TEST(HotkeyCenter, SameIdTwiceRunsTheLaterAction)
{
    Rig rig;
    EXPECT_EQ(rig.center.install({rig.entry(1, 9, 0x1800, "first"), rig.entry(1, 2, 0x1800, "second")}), 2);
    rig.fakes.hotkeys.press(9, 0x1800);
    rig.fakes.hotkeys.press(2, 0x1800);
    rig.fakes.loop.runPending();
    EXPECT_EQ(rig.ran, (QStringList{"second", "second"}));
}

TEST(HotkeyCenter, APressRunsTheActionInForceWhenItsWorkRuns)
{
    Rig rig;
    rig.center.install({rig.entry(1, 9, 0x1800, "old")});
    rig.fakes.hotkeys.press(9, 0x1800);
    rig.center.install({rig.entry(1, 9, 0x1800, "new")});
    rig.fakes.loop.runPending();
    EXPECT_EQ(rig.ran, QStringList{"new"});

    // An id that lost its registration does nothing.
    rig.fakes.hotkeys.press(9, 0x1800);
    rig.fakes.hotkeys.taken.insert({9, 0x1800});
    rig.center.install({rig.entry(1, 9, 0x1800, "lost")});
    rig.fakes.loop.runPending();
    EXPECT_EQ(rig.ran, QStringList{"new"});
}

TEST(HotkeyCenter, RegistersWithTheProgramSignature)
{
    Rig rig;
    rig.center.install({rig.entry(2, 1, 0x1800, "stop")});
    ASSERT_EQ(rig.fakes.hotkeys.active.size(), 1u);
    EXPECT_EQ(rig.fakes.hotkeys.active.begin()->second.signature, 0x5A52484Bu); // "ZRHK"
}
