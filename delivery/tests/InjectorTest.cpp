/*
 * Runs deliveries against fakes on virtual time and compares the order and times of activations,
 * focusing and keys with expected timelines. Rig ties the fakes into the services a delivery
 * needs; its run() feeds the worker queues and the main loop by turns and moves the clock on when
 * no job was ready. A test sets up the fakes first, since a delivery starts its steps at time
 * zero, then runs it and reads the log, the outcome and the clipboard. The expected times are sums
 * of the waits declared in Injector.h, so a change there has to be carried over here.
 */
#include "delivery/Injector.h"
#include "platform/fake/FakeServices.h"

#include <gtest/gtest.h>

using namespace tavimor;
using namespace std::chrono_literals;
using Outcome = Injector::Outcome;

namespace
{

// A delivery on virtual time: the delivery worker runs its jobs as soon as they come, the
// accessibility worker only when the test lets it (it may be busy with a long read).
struct Rig {
    fake::FakeServices fakes;
    fake::FakeSerialQueue worker{"delivery"};
    fake::FakeSerialQueue ax{"ax"};
    // Only run() looks at this flag; a test can still step the queue by hand with runNext(), which
    // shows which job is first in line.
    bool axBusy = false;
    std::optional<Outcome> outcome;
    bool textOnClipboard = false;
    // The lambdas capture `this` and use members declared further down, which works because they
    // are called only when a delivery runs, after construction. A Rig has to stay where it was
    // built: a copy's lambdas would still point to the first one.
    Injector::Services services{fakes.loop,
                                worker,
                                fakes.input,
                                fakes.clipboard,
                                [this](platform::Job job) { ax.submitFirst(std::move(job)); },
                                [this](const platform::RunningApp &target) {
                                    // The entry starts with the time like those of the fake input,
                                    // so timeline() keeps it and shows focusing in its place among
                                    // activations and keys.
                                    fakes.log << fakes.input.at() +
                                                     QStringLiteral(" focus %1").arg(target.processIdentifier);
                                    focusedWindow = chat.window;
                                    return true;
                                }};
    quint64 focusedWindow = 0;
    platform::RunningApp chat = app(100), editor = app(200);

    Rig()
    {
        // Neither the chat's window (1000) nor the editor's (2000), so the chat gets to the front
        // only if its activation works.
        fakes.input.active = 3000; // the user was in another application
        fakes.clipboard.contents.formats = {{"text/plain", "copiato prima"}};
    }
    // A window of a process: its first one unless told otherwise.
    static platform::RunningApp app(qint32 pid, quint64 window = 0)
    {
        platform::RunningApp a;
        a.processIdentifier = pid;
        // Process 100 gets window 1000 and process 200 window 2000; app(100, 1001) gives a second
        // window of the chat's process.
        a.window = window ? window : quint64(pid) * 10;
        return a;
    }
    Injector::Done done()
    {
        // `outcome` stays empty until the delivery calls back, so comparing it also proves that
        // the delivery ended.
        return [this](Injector::Result r) {
            outcome = r.outcome;
            textOnClipboard = r.textOnClipboard;
        };
    }
    std::shared_ptr<Injector::Delivery> send(bool autoSend, std::optional<platform::RunningApp> returnTo,
                                             const QString &text = "ciao")
    {
        auto d = Injector::send(services, text, chat, autoSend, returnTo, done());
        run();
        return d;
    }
    // Runs everything until the delivery waits on a timer, then the timers, for up to `limit`.
    void run(std::chrono::milliseconds limit = 10s)
    {
        const auto end = fakes.clock.now() + limit;
        // Stopping at the limit lets a test act in the middle of a delivery, as run(800ms) does. A
        // limit of 0 runs nothing.
        while (fakes.clock.now() < end) {
            bool progress = worker.runAll() > 0;
            // ax.runAll() has to stand on the left of the `||`: on the right it would be skipped
            // whenever the delivery worker had made progress.
            if (!axBusy)
                progress = ax.runAll() > 0 || progress;
            fakes.loop.runPending();
            // With no job run and no timer left the clock stops short of the limit, for example
            // while a delivery waits for its text.
            if (!progress && fakes.loop.pendingCount() == 0)
                break;
            // Time moves only after a pass in which neither queue ran a job, so jobs take no
            // virtual time and the timeline shows the waits alone.
            if (!progress)
                fakes.loop.advance(1ms);
        }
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
    // Focusing comes 700 ms after activating and the paste 300 ms later, at 1000. The way back
    // follows 300 ms after the paste, at 1300, unless Return is pressed then, which puts it off by
    // another 300 ms to 1600.
    const struct {
        bool autoSend;
        QStringList expected;
    } table[] = {
        {false, {"t=0 activate 100", "t=700 focus 100", "t=1000 key v 1000", "t=1300 activate 200"}},
        {true,
         {"t=0 activate 100", "t=700 focus 100", "t=1000 key v 1000", "t=1300 key 36 0",
          "t=1600 activate 200"}},
    };
    for (const auto &row : table) {
        Rig rig;
        rig.send(row.autoSend, rig.editor);
        EXPECT_EQ(rig.outcome, Outcome::delivered) << row.autoSend;
        EXPECT_EQ(rig.timeline(), row.expected) << row.autoSend;
        EXPECT_EQ(rig.fakes.input.pasted, QStringList{"ciao"});
        EXPECT_EQ(rig.fakes.clipboard.text(), "copiato prima") << "the user's clipboard is back";
    }
}

// The keys are polled every 50 ms, at most 40 times, so the activation falls on a multiple of 50.
// A release after 120 ms is noticed at 150, one at 1950 by the poll of that very moment, one at
// 1960 only at 2000. Keys held for 10 s are given up on at 2000 and the delivery goes on
// regardless.
TEST(Injector, WaitsForHeldModifiersAtMostTwoSeconds)
{
    const struct {
        std::chrono::milliseconds heldFor;
        int activatedAt;
    } table[] = {{0ms, 0}, {120ms, 150}, {1950ms, 1950}, {1960ms, 2000}, {10s, 2000}};
    for (const auto &row : table) {
        Rig rig;
        rig.fakes.input.held = KeyModifier::control | KeyModifier::alt;
        rig.fakes.input.heldUntil = rig.fakes.clock.now() + row.heldFor;
        rig.send(false, std::nullopt);
        EXPECT_EQ(rig.timeline().value(0), QStringLiteral("t=%1 activate 100").arg(row.activatedAt))
            << row.heldFor.count();
    }
    // This bit stays set for ten seconds, yet the activation comes at 0. Waiting for it would cost
    // the delivery the full two seconds.
    Rig caps;
    caps.fakes.input.held = KeyModifiers::fromInt(0x10000); // a bit of none of Ctrl, Alt, Shift, Super
    caps.fakes.input.heldUntil = caps.fakes.clock.now() + 10s;
    caps.send(false, std::nullopt);
    EXPECT_EQ(caps.timeline().value(0), "t=0 activate 100");
}

// Focusing needs the accessibility worker, which may be in the middle of a long read of the
// chat: the focus job goes ahead of the reads waiting there, and past a limit the text is
// pasted without it (never with a late click after the paste).
TEST(Injector, FocusingWaitsForTheAccessibilityWorkerOnlySoLong)
{
    // Focusing is due at 700. If the worker is free only at 1000, it runs then, and the paste and
    // Return keep their 300 ms steps after it. If the worker is never free, the 1500 ms limit ends
    // the wait at 700 + 1500 = 2200 and the paste follows at once, as there was no focusing to
    // wait after.
    const struct {
        const char *what;
        std::optional<std::chrono::milliseconds> busyFor; // none: busy for ever
        QStringList expected;
        Outcome outcome;
    } table[] = {
        {"idle",
         0ms,
         {"t=0 activate 100", "t=700 focus 100", "t=1000 key v 1000", "t=1300 key 36 0"},
         Outcome::delivered},
        {"busy 1 s",
         1000ms,
         {"t=0 activate 100", "t=1000 focus 100", "t=1300 key v 1000", "t=1600 key 36 0"},
         Outcome::delivered},
        // Nothing confirms where the paste went: no Return, and the text stays on the clipboard.
        {"busy past the limit",
         std::nullopt,
         {"t=0 activate 100", "t=2200 key v 1000"},
         Outcome::pastedNotSent},
    };
    for (const auto &row : table) {
        Rig rig;
        rig.ax.submit([] {}); // reads already waiting there
        rig.ax.submit([] {});
        rig.axBusy = true;
        Injector::send(rig.services, "ciao", rig.chat, true, std::nullopt, rig.done());
        // Lets a single job through by hand. After 0 ms the focus job is not queued yet, so
        // runNext() takes a waiting read and no focus is logged. After 1000 ms the focus job has
        // been queued since 700, ahead of both reads, so that one step must be the focus.
        if (row.busyFor) {
            rig.run(*row.busyFor);
            rig.axBusy = false;
            rig.worker.runAll();
            ASSERT_TRUE(rig.ax.runNext());
            EXPECT_EQ(rig.timeline().filter("focus").size(), row.busyFor == 0ms ? 0 : 1)
                << row.what << ": the focus job did not go first";
        }
        rig.run();
        EXPECT_EQ(rig.timeline(), row.expected) << row.what;
        EXPECT_EQ(rig.outcome, row.outcome) << row.what;
        // In the delivered rows the earlier contents are back, so only the text that was not sent
        // may still be there.
        EXPECT_EQ(rig.fakes.clipboard.holdsText("ciao"), row.outcome == Outcome::pastedNotSent) << row.what;
        // A focus job given up never runs later.
        rig.axBusy = false;
        rig.run();
        EXPECT_EQ(rig.timeline(), row.expected) << row.what;
    }
}

// Restoring has to bring back the formats with their bytes, not just a text, and must not
// overwrite what was copied in the meantime. With an empty clipboard there is nothing to put back,
// so the dictated text stays and the outcome is still `delivered`.
TEST(Injector, ClipboardComesBackWhole)
{
    using Formats = QList<std::pair<QString, QByteArray>>;
    // The explicit length of 7 keeps the final zero byte; a length taken from the terminator would
    // drop it, and the row would no longer show that binary data survives.
    const Formats image{{"image/png", QByteArray("\x89PNG\r\n\0", 7)}, {"text/html", "<b>x</b>"}};
    const Formats dictated{{"text/plain;charset=utf-8", "ciao"}};
    const struct {
        const char *what;
        Formats before;
        std::function<void(Rig &)> meanwhile; // after the paste
        Formats after;
    } table[] = {
        {"text comes back", {{"text/plain", "abc"}}, {}, {{"text/plain", "abc"}}},
        {"every format comes back", image, {}, image},
        {"an empty clipboard keeps the dictated text", {}, {}, dictated},
        {"something copied after the Return is kept",
         image,
         [](Rig &r) {
             // Posted before the delivery starts, so it counts from time zero: 1400 falls after
             // Return at 1300 and before the wait that follows it ends at 1600, when the old
             // contents would be put back.
             r.fakes.loop.postDelayed(1400ms, [&r] { r.fakes.clipboard.copyByOtherProgram("nuovo"); });
         },
         {{"text/plain;charset=utf-8", "nuovo"}}},
    };
    for (const auto &row : table) {
        Rig rig;
        rig.fakes.clipboard.contents.formats = row.before;
        // Rows without an event hold an empty std::function, and calling that would throw.
        if (row.meanwhile)
            row.meanwhile(rig);
        rig.send(true, std::nullopt);
        EXPECT_EQ(rig.outcome, Outcome::delivered) << row.what;
        EXPECT_EQ(rig.fakes.clipboard.contents.formats, row.after) << row.what;
    }
}

// What the chat receives, and what the user is told, when the clipboard does not behave.
TEST(Injector, ClipboardFailuresNeverPasteOrSendTheWrongText)
{
    // `pasted` and `returnPressed` are separate columns because the chat can take the text without
    // Return being pressed, as when another program copies after the paste.
    const struct {
        const char *what;
        std::function<void(Rig &)> set;
        Outcome outcome;
        QStringList pasted; // texts the chat took
        bool returnPressed;
        QString clipboardAfter;
    } table[] = {
        {"a slow owner: what could be read comes back, the loss is told",
         [](Rig &r) {
             // 3000 ms is within the 5000 ms a save may take, so here the incomplete answer makes
             // the loss. The 60 s of the next row is past that limit and past the ten seconds
             // run() allows, so that row finishes only if the save is given up.
             r.fakes.clipboard.saveDelay = 3000ms;
             r.fakes.clipboard.saveComplete = false;
         },
         Outcome::deliveredClipboardNotKept,
         {"ciao"},
         true,
         "ciao"},
        {"a save that never answers is given up",
         [](Rig &r) { r.fakes.clipboard.saveDelay = 60s; },
         Outcome::deliveredClipboardNotKept,
         {"ciao"},
         true,
         "ciao"},
        {"the clipboard cannot be taken",
         [](Rig &r) { r.fakes.clipboard.writable = false; },
         Outcome::clipboardNotHeld,
         {},
         false,
         "copiato prima"},
        {"another program copies right after our write",
         [](Rig &r) {
             // Reacts to the dictated text only. The delivery writes that text once more after the
             // failure and the hook answers this write too, so the other program's text is what
             // remains.
             r.fakes.clipboard.onWrite = [&r] {
                 if (r.fakes.clipboard.text() == "ciao")
                     r.fakes.clipboard.copyByOtherProgram("segreto di un altro programma");
             };
         },
         Outcome::clipboardNotHeld,
         {},
         false,
         "segreto di un altro programma"},
        {"another program copies between the paste and Return",
         [](Rig &r) {
             // Falls between the paste at 1000 and Return at 1300. The chat already has the text,
             // but Return must not follow; the text is then written again, so the clipboard ends
             // with "ciao" and not "altro".
             r.fakes.loop.postDelayed(1100ms, [&r] { r.fakes.clipboard.copyByOtherProgram("altro"); });
         },
         Outcome::clipboardChanged,
         {"ciao"},
         false,
         "ciao"},
        {"the chat does not take the paste",
         [](Rig &r) { r.fakes.input.pastes = false; },
         Outcome::notPasted,
         {},
         false,
         "ciao"},
    };
    for (const auto &row : table) {
        Rig rig;
        row.set(rig);
        rig.send(true, rig.editor);
        EXPECT_EQ(rig.outcome, row.outcome) << row.what;
        EXPECT_EQ(rig.fakes.input.pasted, row.pasted) << row.what;
        EXPECT_EQ(rig.timeline().filter(" key 36 ").size(), row.returnPressed ? 1 : 0) << row.what;
        EXPECT_EQ(rig.fakes.clipboard.text(), row.clipboardAfter) << row.what;
        // The reported flag must match the real clipboard, so it has to be false where the old
        // contents or another program's text remain.
        EXPECT_EQ(rig.textOnClipboard, rig.fakes.clipboard.holdsText("ciao")) << row.what;
    }
}

// Keys sent now would land in the window that kept the keyboard, so neither the paste nor Return
// may go out. The text is left where the user can paste it by hand.
TEST(Injector, ChatNotInFrontGetsNoKeysAndTheTextStaysOnTheClipboard)
{
    Rig rig;
    rig.fakes.input.activationWorks = false; // a terminal keeps the keyboard
    rig.send(true, rig.editor);
    EXPECT_EQ(rig.outcome, Outcome::notInFront);
    EXPECT_TRUE(rig.fakes.log.filter(" key ").isEmpty());
    EXPECT_EQ(rig.fakes.clipboard.text(), "ciao");
    EXPECT_TRUE(rig.fakes.log.filter("activate 200").isEmpty()) << "nothing to come back from";
}

// A browser shows the chat in one of several windows of one process: only that window counts.
TEST(Injector, AnotherWindowOfTheChatsProcessIsNotTheChat)
{
    // The process in front is the chat's, but its window is 1001 and the chat's is 1000. A check
    // by process id would take it for the chat and paste into the wrong window. Focusing still
    // runs, for window 1000, before the delivery gives up.
    Rig rig;
    rig.fakes.input.activationWorks = false;
    rig.fakes.input.active = Rig::app(100, 1001).window; // the browser's other window keeps the keyboard
    rig.send(true, std::nullopt);
    EXPECT_EQ(rig.outcome, Outcome::notInFront);
    EXPECT_TRUE(rig.fakes.log.filter(" key ").isEmpty());
    EXPECT_EQ(rig.fakes.clipboard.text(), "ciao");
    EXPECT_EQ(rig.focusedWindow, rig.chat.window) << "the chat's own window was focused";
}

// The place to return to is compared with the chat by window: app(100) is the chat's own window
// 1000, so one activation is enough, while window 1001 of the same process needs a second.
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
        // `returnTo` is read only in the row with two activations, where it has a value; in the
        // others the chat must still be in front.
        EXPECT_EQ(rig.fakes.input.active, row.activations == 2 ? row.returnTo->window : rig.chat.window)
            << row.what;
    }
}

// The talk cycle starts a delivery before the text is known: focusing goes on meanwhile.
TEST(Injector, TextArrivingLaterOrNever)
{
    {
        // The text comes at 800, while the wait after focusing lasts until 1000. It must not cut
        // that wait short, so the paste comes at 1000.
        Rig rig;
        auto d = Injector::start(rig.services, rig.chat, false, std::nullopt, rig.done());
        rig.run(800ms);
        EXPECT_EQ(rig.timeline(), QStringList({"t=0 activate 100", "t=700 focus 100"}));
        d->setText("tardi");
        rig.run();
        EXPECT_EQ(rig.fakes.input.pasted, QStringList{"tardi"});
        EXPECT_EQ(rig.timeline().filter("key v").value(0), "t=1000 key v 1000") << "after focusing's wait";
    }
    // 200 ms falls in the wait after activating; by 2000 ms the chat is focused and the delivery
    // waits only for its text. Either way the clipboard must be untouched, because it is saved and
    // written only once the text is known.
    for (auto cancelAt : {200ms, 2000ms}) {
        Rig rig;
        auto d = Injector::start(rig.services, rig.chat, true, rig.editor, rig.done());
        rig.run(cancelAt);
        d->cancel();
        rig.run();
        EXPECT_EQ(rig.outcome, Outcome::cancelled);
        EXPECT_TRUE(rig.fakes.log.filter(" key ").isEmpty());
        EXPECT_TRUE(rig.fakes.log.filter("clipboard").isEmpty());
        EXPECT_EQ(rig.timeline().filter("activate 200").size(), 1) << "back to where the user was";
    }
}
