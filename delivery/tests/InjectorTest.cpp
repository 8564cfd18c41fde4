#include "delivery/Injector.h"
#include "platform/fake/FakeServices.h"

#include <gtest/gtest.h>

using namespace tavimor;
using namespace std::chrono_literals;

namespace
{

struct Rig {
    fake::FakeServices fakes;
    QStringList focused;
    Injector::Services services{
        fakes.input, fakes.clipboard, fakes.sleeper, [this](const platform::RunningApp &chat) {
            focused << fakes.input.at() +
                           QStringLiteral(" focus %1/%2").arg(chat.processIdentifier).arg(chat.window);
            fakes.log << focused.last();
            return true;
        }};
    platform::RunningApp chat = app(100), editor = app(200);

    // A window of a process; its first window unless told otherwise.
    static platform::RunningApp app(qint32 pid, quint64 window = 0)
    {
        platform::RunningApp a;
        a.processIdentifier = pid;
        a.window = window ? window : quint64(pid) * 10;
        return a;
    }
    Injector::Outcome send(bool autoSend, std::optional<platform::RunningApp> returnTo)
    {
        return Injector::send(services, "ciao", chat, autoSend, returnTo);
    }
    QStringList timeline() const
    {
        QStringList out;
        for (const QString &e : fakes.log)
            if (e.startsWith("t="))
                out << e;
        return out;
    }
};

} // namespace

// The whole sequence with its waits: 1.3 s without sending, 1.6 s with.
TEST(Injector, SequenceAndWaits)
{
    const struct {
        bool autoSend;
        QStringList expected;
        int totalMs;
    } table[] = {
        {false,
         {"t=0 activate 100", "t=700 focus 100/1000", "t=1000 key 9 40000", "t=1300 activate 200"},
         1300},
        {true,
         {"t=0 activate 100", "t=700 focus 100/1000", "t=1000 key 9 40000", "t=1300 key 36 0",
          "t=1600 activate 200"},
         1600},
    };
    for (const auto &row : table) {
        Rig rig;
        EXPECT_EQ(rig.send(row.autoSend, rig.editor), Injector::Outcome::delivered);
        EXPECT_EQ(rig.timeline(), row.expected) << row.autoSend;
        EXPECT_EQ(rig.fakes.sleeper.slept, std::chrono::milliseconds(row.totalMs));
    }
}

TEST(Injector, WaitsForHeldModifiersAtMostTwoSeconds)
{
    const struct {
        std::chrono::milliseconds heldFor;
        int activatedAt;
    } table[] = {{0ms, 0}, {120ms, 150}, {1950ms, 1950}, {1960ms, 2000}, {10s, 2000}};
    for (const auto &row : table) {
        Rig rig;
        rig.fakes.input.held = platform::eventflag::control | platform::eventflag::option;
        rig.fakes.input.heldUntil = rig.fakes.clock.now() + row.heldFor;
        rig.send(false, std::nullopt);
        EXPECT_EQ(rig.timeline().value(0), QStringLiteral("t=%1 activate 100").arg(row.activatedAt))
            << row.heldFor.count();
    }
}

TEST(Injector, CapsLockAloneDoesNotHoldUpDelivery)
{
    Rig rig;
    rig.fakes.input.held = 0x10000; // not one of Shift, Control, Option, Command
    rig.fakes.input.heldUntil = rig.fakes.clock.now() + 10s;
    rig.send(false, std::nullopt);
    EXPECT_EQ(rig.timeline().value(0), "t=0 activate 100");
}

TEST(Injector, ClipboardComesBackWhole)
{
    using Formats = QList<std::pair<QString, QByteArray>>;
    const Formats image{{"image/png", QByteArray("\x89PNG\r\n\0", 7)}, {"text/html", "<b>x</b>"}};
    const Formats dictated{{"text/plain;charset=utf-8", "ciao"}};
    const struct {
        const char *what;
        Formats before;
        bool copiedMeanwhile;
        Formats after;
    } table[] = {
        {"text comes back",
         {{"text/plain;charset=utf-8", "abc"}},
         false,
         {{"text/plain;charset=utf-8", "abc"}}},
        {"every format comes back", image, false, image},
        {"an empty clipboard keeps the dictated text", {}, false, dictated},
        {"something copied meanwhile is kept", image, true, {{"text/plain", "new"}}},
    };
    for (const auto &row : table) {
        Rig rig;
        rig.fakes.clipboard.contents.formats = row.before;
        if (row.copiedMeanwhile) {
            rig.fakes.sleeper.onSleep = [&] {
                if (rig.fakes.log.filter(" key 9 ").size() == 1)
                    rig.fakes.clipboard.contents.formats = {{"text/plain", "new"}};
            };
        }
        rig.send(true, std::nullopt);
        EXPECT_EQ(rig.fakes.clipboard.contents.formats, row.after) << row.what;
    }
}

TEST(Injector, ChatNotInFrontGetsNoKeysAndTheTextStaysOnTheClipboard)
{
    Rig rig;
    rig.fakes.input.activationWorks = false;
    rig.fakes.input.active = 3000; // a terminal keeps the keyboard
    rig.fakes.clipboard.contents.formats = {{"text/plain", "old"}};
    EXPECT_EQ(rig.send(true, rig.editor), Injector::Outcome::notInFront);
    EXPECT_TRUE(rig.fakes.log.filter(" key ").isEmpty());
    EXPECT_TRUE(rig.fakes.clipboard.holdsText("ciao"));
    EXPECT_TRUE(rig.fakes.log.filter("activate 200").isEmpty()) << "nothing to come back from";
}

// A browser shows the chat in one of several windows of one process: only that window counts.
TEST(Injector, AnotherWindowOfTheChatsProcessIsNotTheChat)
{
    Rig rig;
    rig.fakes.input.activationWorks = false;
    rig.fakes.input.active = Rig::app(100, 1001).window; // the browser's other window keeps the keyboard
    EXPECT_EQ(rig.send(true, std::nullopt), Injector::Outcome::notInFront);
    EXPECT_TRUE(rig.fakes.log.filter(" key ").isEmpty());
    EXPECT_TRUE(rig.fakes.clipboard.holdsText("ciao"));
}

TEST(Injector, WhereDeliveryReturnsTo)
{
    const struct {
        const char *what;
        std::optional<platform::RunningApp> returnTo;
        int activations;
    } table[] = {
        {"the chat itself", Rig::app(100), 1},
        {"nobody", std::nullopt, 1},
        {"another window of the chat's process", Rig::app(100, 1001), 2},
    };
    for (const auto &row : table) {
        Rig rig;
        rig.send(false, row.returnTo);
        EXPECT_EQ(rig.fakes.log.filter("activate").size(), row.activations) << row.what;
        EXPECT_EQ(rig.fakes.input.active, row.returnTo && row.activations == 2 ? row.returnTo->window : 1000u)
            << row.what;
    }
}

TEST(Injector, FieldNotFoundStillPastesAndSends)
{
    Rig rig;
    rig.services.focusInput = [](const platform::RunningApp &) { return false; };
    rig.send(true, std::nullopt);
    EXPECT_EQ(rig.fakes.log.filter(" key ").size(), 2);
}
