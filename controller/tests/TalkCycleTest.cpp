/*
 * Walks a dictation through the Controller on virtual time: a first press listens, the fake
 * recogniser supplies text, a second press ends listening, and after 0.8 s the text is handed to a
 * delivery that pastes it into the chat and sends it. Each test builds its own Rig, sets the fakes
 * to the situation under test, presses, and lets pump() or settle() run the delivery worker, the
 * accessibility worker and the main loop in turn. Results are read from the status line, from the
 * probe and from the shared log, whose "t=" entries carry virtual milliseconds. Nothing runs by
 * itself: a test that advances the loop without settling leaves queued jobs where they are, and
 * some tests count them.
 */
#include "controller/StatusTexts.h"
#include "controller/tests/ControllerProbe.h"
#include "platform/fake/FakeServices.h"

#include <QPointF>
#include <QRegularExpression>
#include <QSizeF>
#include <gtest/gtest.h>

using namespace tavimor;
using namespace std::chrono_literals;

namespace
{

constexpr qint32 kChat = 500;
constexpr qint32 kEditor = 600;

platform::RunningApp app(qint32 pid, const char *name)
{
    platform::RunningApp a;
    a.processIdentifier = pid;
    a.localizedName = QString::fromUtf8(name);
    a.title = QString::fromUtf8(name); // the title its accessible frame carries
    // Window ids follow from the pid: the chat (500) gets 5000 and the editor (600) gets 6000. The
    // active window in the input fake is compared in these units, while "activate" log entries
    // carry the pid.
    a.window = quint64(pid) * 10;
    return a;
}

// A chat and an editor both running, the editor in front, Italian dictation available. The
// controller is declared after the fakes it is built on, so it is destroyed before them.
struct Rig {
    fake::FakeServices fakes;
    std::shared_ptr<fake::FakeSpeechRecognizer> recognizer = std::make_shared<fake::FakeSpeechRecognizer>();
    std::unique_ptr<Controller> controller;

    Rig()
    {
        fakes.recognition.recognizers["it-IT"] = recognizer;
        fakes.workspace.apps = {app(kEditor, "Editor"), app(kChat, "ChatGPT")};
        fakes.workspace.frontmost = app(kEditor, "Editor");
        // Written as pid times ten because it must equal the window that app() gives the chat.
        // With any other value the chat would not count as being in front.
        fakes.input.active = quint64(kChat) * 10; // activation of the chat works
        // The watcher would read the chat between the steps; its own tests cover it.
        fakes.defaults.values.insert("autoRead", false);
        controller = std::make_unique<Controller>(fakes.services());
        fakes.loop.runPending();
        // Start-up has left its own entries by now. Clearing them lets the tests count log lines
        // from their first press on.
        fakes.log.clear();
    }
    ControllerProbe probe() { return ControllerProbe{*controller}; }
    void press() { controller->toggleTalk(); }
    // The recogniser hears something (its handler runs on another thread; the result is posted).
    void hear(const QString &text)
    {
        // The handler does not change the controller directly, so without the runPending() below
        // the text would still be waiting in the loop when the test looks at it.
        recognizer->handler(text);
        fakes.loop.runPending();
    }
    // Runs the workers and the main loop on virtual time: the delivery worker at once, the
    // accessibility worker unless it is busy with a read.
    void pump(std::chrono::milliseconds span = 5s)
    {
        // Steps of 1 ms keep the times in the log exact. Work due at a moment runs before time
        // moves on, so pump(1000ms) settles at 0 to 999 and stops at 1000; jobs that fall due then
        // run in the next call.
        for (auto t = 0ms; t < span; t += 1ms) {
            settle();
            fakes.loop.advance(1ms);
        }
    }
    // Runs what is due now, without moving time.
    void settle()
    {
        fake::FakeSerialQueue *worker = fakes.queue(Controller::deliveryQueueLabel);
        // Repeats until a round finds both queues without work, since a job may post to the loop
        // and the loop may queue further jobs.
        for (bool progress = true; progress;) {
            progress = worker->runAll() > 0;
            // One job at a time: the main thread runs between a worker's jobs.
            if (!axBusy)
                progress = fakes.queue()->runNext() || progress;
            // Runs even in a round where no job was found, so results posted from elsewhere are
            // handled too.
            fakes.loop.runPending();
        }
    }
    // Second press, the 0.8 s wait, and the delivery.
    void finish()
    {
        press();
        pump();
    }
    // While true, settle() leaves the accessibility queue untouched, as if a long read held that
    // worker; the delivery worker and the main loop carry on.
    bool axBusy = false;
    QString status() const { return controller->status(); }
};

} // namespace

TEST(TalkCycle, PressesThatCannotStart)
{
    // Each row changes a working rig in one respect before the press. The expected texts are
    // spelled out rather than taken from StatusTexts, so a change of wording shows up here.
    const struct {
        const char *what;
        std::function<void(Rig &)> set;
        QString status;
    } table[] = {
        {"no accessibility permission", [](Rig &r) { r.fakes.permissions.trusted = false; },
         "Serve il permesso Accessibilità"},
        {"chat not running", [](Rig &r) { r.fakes.workspace.apps = {app(kEditor, "Editor")}; },
         "Apri prima ChatGPT"},
        {"no recogniser for the language", [](Rig &r) { r.fakes.recognition.recognizers.clear(); },
         "Dettatura non avviata: Riconoscimento vocale non disponibile per questa lingua"},
        {"no model for the language yet",
         [](Rig &r) {
             r.fakes.recognition.recognizers.clear();
             // The recogniser is missing as in the row above, but a reason recorded for the
             // language replaces the general "non disponibile" text.
             r.fakes.recognition.reasons["it-IT"] =
                 "per l'italiano serve il modello vocale: scaricalo dal pannello, sezione Dettatura";
         },
         "Dettatura non avviata: per l'italiano serve il modello vocale: scaricalo dal pannello, sezione "
         "Dettatura"},
        {"no microphone", [](Rig &r) { r.fakes.audio.sampleRate = 0; },
         "Dettatura non avviata: Microfono non disponibile"},
        {"audio engine refuses",
         [](Rig &r) { r.fakes.audio.startError = QStringLiteral("Connection refused"); },
         "Dettatura non avviata: Connection refused"},
    };
    for (const auto &row : table) {
        Rig rig;
        row.set(rig);
        rig.press();
        EXPECT_EQ(rig.status(), row.status) << row.what;
        EXPECT_FALSE(rig.controller->isListening()) << row.what;
        EXPECT_TRUE(rig.fakes.log.contains("sound.beep")) << row.what;
        // The listening sound tells the user to start talking, so a start that fails must give the
        // beep and not this one.
        EXPECT_FALSE(rig.fakes.log.contains("sound.listening")) << row.what;
    }
}

TEST(TalkCycle, AFailedStartStillSilencesSpeechAndTheNextPressTriesAgain)
{
    Rig rig;
    rig.fakes.audio.sampleRate = 0;
    rig.press();
    EXPECT_EQ(rig.fakes.synthesizer.stops, 1);
    // The failed press must leave no half-started dictation behind, or the next press would be
    // taken as the one that ends it.
    rig.fakes.audio.sampleRate = 16000;
    rig.press();
    EXPECT_TRUE(rig.controller->isListening());
}

TEST(TalkCycle, DictationIsDeliveredIntoTheChat)
{
    Rig rig;
    rig.press();
    EXPECT_TRUE(rig.controller->isListening());
    EXPECT_EQ(rig.status(), QStringLiteral("Ti ascolto… premi di nuovo per inviare"));
    EXPECT_TRUE(rig.fakes.log.contains("sound.listening"));
    rig.hear("ciao");
    // The recogniser reports the whole text so far each time: the second result replaces the first
    // instead of being added to it. The spaces stay in the partial text and go when the text is
    // handed over.
    rig.hear("  ciao come stai  ");
    EXPECT_EQ(rig.controller->partialText(), "  ciao come stai  ");

    rig.press();
    EXPECT_FALSE(rig.controller->isListening()) << "at once, before the wait";
    rig.settle();
    EXPECT_EQ(rig.fakes.log.filter(QStringLiteral("t=0 activate %1").arg(kChat)).size(), 1)
        << "the chat comes forward while the recogniser finishes";
    EXPECT_TRUE(rig.fakes.log.contains("sound.stopped"));
    // 799 ms and then 1 ms pin the wait at exactly 800 ms: the status does not change before it is
    // over.
    rig.fakes.loop.advance(799ms);
    EXPECT_EQ(rig.status(), QStringLiteral("Ti ascolto… premi di nuovo per inviare"));
    rig.fakes.loop.advance(1ms);
    EXPECT_EQ(rig.status(), QStringLiteral("Invio a ChatGPT…"));
    EXPECT_TRUE(rig.controller->partialText().isEmpty());
    // The text is already remembered as the user's own when it is handed over; the paste comes
    // later, during pump().
    EXPECT_EQ(rig.probe().ownTexts(), QStringList{"ciao come stai"});
    rig.pump();
    EXPECT_EQ(rig.status(), QStringLiteral("Inviato. Attendo la risposta…"));
    EXPECT_EQ(rig.fakes.input.pasted, QStringList{"ciao come stai"});
    EXPECT_TRUE(rig.fakes.log.contains("clipboard.write ciao come stai")) << "trimmed";
    EXPECT_EQ(rig.fakes.log.filter(QStringLiteral("activate %1").arg(kEditor)).size(), 1)
        << "back to the editor";
}

TEST(TalkCycle, WhereDeliveryReturnsTo)
{
    // Another window of the chat's browser: somewhere else, for all it shares the process.
    platform::RunningApp otherBrowserWindow = app(kChat, "ChatGPT");
    // Window 5001 with pid 500. Comparing processes alone would take it for the chat and leave
    // 5000 in front at the end.
    otherBrowserWindow.window += 1;
    const struct {
        const char *what;
        std::optional<platform::RunningApp> frontmost;
        bool returnToPrevious;
        bool returnsToEditor;
        quint64 inFrontAtTheEnd;
    } table[] = {
        {"started from the editor", app(kEditor, "Editor"), true, true, app(kEditor, "").window},
        {"returning switched off", app(kEditor, "Editor"), false, false, app(kChat, "").window},
        {"started from the chat itself", app(kChat, "ChatGPT"), true, false, app(kChat, "").window},
        {"nothing in front", std::nullopt, true, false, app(kChat, "").window},
        {"started from another window of the chat's browser", otherBrowserWindow, true, false,
         otherBrowserWindow.window},
    };
    for (const auto &row : table) {
        Rig rig;
        rig.controller->settings().returnToPrevious.set(row.returnToPrevious);
        rig.fakes.workspace.frontmost = row.frontmost;
        rig.press();
        rig.hear("testo");
        rig.finish();
        // Counts activations of the editor over the whole cycle. The check of the active window
        // below also catches a return to the wrong window of the same process, which this count
        // cannot see.
        EXPECT_EQ(rig.fakes.log.filter(QStringLiteral("activate %1").arg(kEditor)).size(),
                  row.returnsToEditor ? 1 : 0)
            << row.what;
        EXPECT_EQ(rig.fakes.input.active, row.inFrontAtTheEnd) << row.what;
    }
}

TEST(TalkCycle, EndingsWithoutDelivery)
{
    {
        Rig rig;
        rig.press();
        rig.finish();
        EXPECT_EQ(rig.status(), "Non ho sentito nulla");
        EXPECT_TRUE(rig.fakes.log.filter("clipboard").isEmpty());
    }
    {
        Rig rig;
        rig.press();
        rig.hear("messaggio importante");
        rig.fakes.workspace.apps = {app(kEditor, "Editor")}; // the chat was closed meanwhile
        rig.finish();
        EXPECT_EQ(rig.status(), QStringLiteral("ChatGPT non è più aperto: il testo è negli appunti"));
        EXPECT_TRUE(rig.fakes.clipboard.holdsText("messaggio importante")) << "the words are not lost";
        // Text that was not sent is not recorded as the user's own.
        EXPECT_TRUE(rig.probe().ownTexts().isEmpty());
    }
    {
        Rig rig;
        rig.fakes.input.activationWorks = false;
        // The rig starts with the chat's window active, so making activation fail is not enough:
        // another window has to be in front as well.
        rig.fakes.input.active = quint64(kEditor) * 10; // the chat cannot be brought to the front
        rig.press();
        rig.hear("non incollare altrove");
        rig.finish();
        EXPECT_EQ(rig.status(),
                  QStringLiteral("Non riesco a portare in primo piano ChatGPT: il testo è negli appunti"));
        // Neither the paste nor Return may be typed, as the keys would land in the editor.
        EXPECT_TRUE(rig.fakes.log.filter(" key ").isEmpty());
    }
}

// The microphone goes away while listening (the sound server died, the source was removed):
// the dictation ends there with the reason, and the words heard so far are neither pasted nor
// sent, but kept on the clipboard.
TEST(TalkCycle, TheMicrophoneGoingAwayEndsTheDictationWithoutSendingIt)
{
    const QString why = QStringLiteral("il server audio si è fermato");
    const struct {
        const char *what;
        QString heard;
        QString status;
        bool onClipboard;
    } table[] = {
        {"words heard", "scrivimi una mail per",
         "Dettatura interrotta: il server audio si è fermato. Il testo sentito è negli appunti, non inviato",
         true},
        {"nothing heard", "", "Dettatura interrotta: il server audio si è fermato", false},
    };
    for (const auto &row : table) {
        Rig rig;
        rig.press();
        if (!row.heard.isEmpty())
            rig.hear(row.heard);
        rig.fakes.audio.endByItself(why);
        rig.fakes.loop.runPending();
        EXPECT_FALSE(rig.controller->isListening()) << row.what;
        // Both rows show the short text first. Whether there are words to keep is settled 800 ms
        // later, after the same wait as at a second press.
        EXPECT_EQ(rig.status(), "Dettatura interrotta: il server audio si è fermato")
            << "at once: " << row.what;
        EXPECT_TRUE(rig.fakes.log.contains("sound.beep")) << row.what;

        rig.fakes.loop.advance(800ms);
        rig.fakes.loop.runPending();
        EXPECT_EQ(rig.status(), row.status) << row.what;
        EXPECT_TRUE(rig.controller->partialText().isEmpty()) << row.what;
        EXPECT_EQ(rig.fakes.log.filter("clipboard.write").size(), row.onClipboard ? 1 : 0) << row.what;
        if (row.onClipboard) {
            EXPECT_TRUE(rig.fakes.clipboard.holdsText(row.heard)) << row.what;
        }
        // Without a label, queue() is the accessibility worker's. Nothing has run it since the
        // microphone ended, so a job submitted for the chat would still be counted here.
        EXPECT_EQ(rig.fakes.queue()->size(), 0u) << "nothing goes to the chat: " << row.what;
        EXPECT_TRUE(rig.fakes.log.filter(" key ").isEmpty()) << "no paste, no Return: " << row.what;
        EXPECT_TRUE(rig.probe().ownTexts().isEmpty()) << row.what;

        // The next press starts a new dictation rather than sending the cut-short one.
        rig.press();
        EXPECT_TRUE(rig.controller->isListening()) << row.what;
        EXPECT_EQ(rig.status(), QStringLiteral("Ti ascolto… premi di nuovo per inviare")) << row.what;
    }
}

TEST(TalkCycle, OwnTextsKeepTheTwentyNewest)
{
    Rig rig;
    // finish() gives each delivery 5 s of virtual time, so one is over before the next press.
    for (int i = 1; i <= 21; ++i) {
        rig.press();
        rig.hear(QStringLiteral("Messaggio %1").arg(i));
        rig.finish();
    }
    ASSERT_EQ(rig.probe().ownTexts().size(), 20);
    // Of 21 texts the oldest, number 1, has been dropped. The list holds them in lower case,
    // though they were dictated with a capital.
    EXPECT_EQ(rig.probe().ownTexts().first(), "messaggio 2");
    EXPECT_EQ(rig.probe().ownTexts().last(), "messaggio 21");
}

TEST(TalkCycle, ANewDictationCanStartWhileThePreviousIsDelivered)
{
    Rig rig;
    rig.press();
    rig.hear("primo");
    rig.press(); // finishing: the 0.8 s wait begins
    // This works because the second press ends listening at once, not after the wait; otherwise a
    // third press could not start anything.
    rig.press(); // and a new dictation starts at once
    EXPECT_TRUE(rig.controller->isListening());
    rig.fakes.loop.advance(800ms); // the first one's text is handed over
    EXPECT_EQ(rig.status(), QStringLiteral("Invio a ChatGPT…"));
    rig.pump();
    EXPECT_EQ(rig.status(), QStringLiteral("Inviato. Attendo la risposta…"));
    EXPECT_TRUE(rig.controller->isListening()) << "the second dictation goes on";
    EXPECT_TRUE(rig.fakes.log.contains("clipboard.write primo"));
}

TEST(TalkCycle, WatcherStaysIdleWhileListening)
{
    Rig rig;
    rig.fakes.accessibility.applications[kChat] =
        fake::application({fake::window("Chat", {fake::staticText("x")})});
    rig.controller->settings().autoRead.set(true);
    rig.press();
    // Long enough for three 500 ms ticks. The queue is never run in this test, so a read submitted
    // by one of them would stay and be counted.
    rig.fakes.loop.advance(1500ms);
    EXPECT_EQ(rig.fakes.queue()->size(), 0u);
    rig.press();
    // Still inside the 0.8 s wait: reading resumes when listening ends, not when the text has been
    // delivered.
    rig.fakes.loop.advance(500ms);
    EXPECT_GE(rig.fakes.queue()->size(), 1u) << "the first tick after the dictation reads again";
}

TEST(TalkCycle, HotkeysDriveTheCycle)
{
    Rig rig;
    rig.fakes.hotkeys.press(defaults::talkCombo);
    rig.fakes.loop.runPending();
    EXPECT_TRUE(rig.controller->isListening());
    rig.fakes.hotkeys.press(defaults::stopCombo);
    rig.fakes.loop.runPending();
    EXPECT_EQ(rig.status(), "Lettura fermata") << "stopping speech does not end the dictation";
    EXPECT_TRUE(rig.controller->isListening());
}

// A long read of the chat (the first one of a long conversation, a check of the mirror, the
// diagnostics) occupies the accessibility worker: the delivery starts at the second press all
// the same, and focusing goes ahead of the reads waiting there.
TEST(TalkCycle, DeliveryDoesNotWaitBehindReadsOfTheChat)
{
    Rig rig;
    rig.press();
    rig.hear("subito");
    // The chat's message box takes no focus write, so focusing clicks it: that shows when.
    rig.fakes.accessibility.applications[kChat] = fake::application({fake::window(
        "ChatGPT",
        {fake::element("AXTextArea").set("AXPosition", QPointF(100, 200)).set("AXSize", QSizeF(400, 40))})});
    fake::FakeSerialQueue &ax = *rig.fakes.queue();
    // Queued before the second press, so in plain queue order all three would run ahead of the
    // focusing. Each logs its time, which gives it a place in the timeline.
    for (int i = 0; i < 3; ++i)
        ax.submit([&rig] { rig.fakes.log << rig.fakes.input.at() + " read"; });
    rig.axBusy = true;
    rig.press();
    rig.pump(1000ms); // the read in progress ends after 1 s
    rig.axBusy = false;
    rig.pump(5s);
    const QStringList timeline = rig.fakes.log.filter(QRegularExpression("^t="));
    // value() gives an empty string past the end, so a timeline that is too short fails the
    // comparison instead of crashing the test.
    EXPECT_EQ(timeline.value(0), QStringLiteral("t=0 activate %1").arg(kChat))
        << "the delivery started at the second press";
    // The box spans x 100 to 500 and y 200 to 240, so the click falls inside it, at mid-height
    // (200 + 40 / 2 = 220). Had focusing queued up behind the reads, a "read" entry would stand
    // here.
    EXPECT_EQ(timeline.value(1), "t=1000 click 220,220")
        << "focused as soon as the read in progress ended, before the reads waiting there";
    // The paste follows the click by 300 ms, at 1000 + 300.
    EXPECT_EQ(timeline.filter(" key v ").value(0), "t=1300 key v 1000");
    EXPECT_EQ(rig.status(), QStringLiteral("Inviato. Attendo la risposta…"));
    EXPECT_EQ(rig.fakes.input.pasted, QStringList{"subito"});
}

TEST(TalkCycle, FailedDeliveriesSayWhatHappenedAndWhereTheTextIs)
{
    const struct {
        const char *what;
        std::function<void(Rig &)> set;
        QString status;
    } table[] = {
        {"the chat takes no paste", [](Rig &r) { r.fakes.input.pastes = false; },
         "Incolla rifiutato da ChatGPT, non inviato: il testo è negli appunti"},
        {"another program copies during the paste",
         [](Rig &r) {
             r.fakes.input.pastes = true;
             // The hook fires on each write by the controller. The check of the text 100 ms later
             // limits the interference to the time when the dictated words are on the clipboard.
             r.fakes.clipboard.onWrite = [&r] {
                 r.fakes.loop.postDelayed(100ms, [&r] {
                     if (r.fakes.clipboard.text() == "prova")
                         r.fakes.clipboard.copyByOtherProgram("altro");
                 });
             };
         },
         "Appunti cambiati, non inviato: controlla ChatGPT: il testo è negli appunti"},
        {"another program keeps taking the clipboard",
         [](Rig &r) { r.fakes.clipboard.onWrite = [&r] { r.fakes.clipboard.copyByOtherProgram("altro"); }; },
         "Niente incollato, appunti presi da altri: dettatura persa, ripetila"},
        {"a long read of the chat keeps the accessibility worker busy", [](Rig &r) { r.axBusy = true; },
         "Incollato in ChatGPT senza inviarlo: il testo è anche negli appunti"},
        {"the clipboard's owner is too slow",
         [](Rig &r) {
             // The earlier contents cannot be saved in full here. The dictation is sent all the
             // same, and the status tells the user what was lost.
             r.fakes.clipboard.saveDelay = 3000ms;
             r.fakes.clipboard.saveComplete = false;
         },
         "Inviato, ma gli appunti di prima sono persi"},
    };
    for (const auto &row : table) {
        Rig rig;
        // Set before the first press so that it holds for the whole cycle. In the busy-worker row
        // axBusy is never reset, so no focusing job runs during the 5 s of finish().
        row.set(rig);
        rig.press();
        rig.hear("prova");
        rig.finish();
        EXPECT_EQ(rig.status(), row.status) << row.what;
    }
}

// A short dictation right after another: its delivery waits for the first one's end, so the two
// never take turns with the keyboard and the clipboard.
TEST(TalkCycle, DeliveriesFollowOneAnother)
{
    Rig rig;
    // Something to restore: the second delivery must not mistake the first one's text for the
    // user's own clipboard.
    rig.fakes.clipboard.copyByOtherProgram("degli appunti");
    rig.press();
    rig.hear("primo");
    rig.press(); // the first delivery starts
    rig.press(); // a new dictation
    rig.hear("secondo");
    rig.fakes.loop.advance(100ms);
    // The presses that end the two dictations are 100 ms apart, so both 0.8 s waits overlap: the
    // texts are handed over at 800 and 900 ms.
    rig.press(); // its delivery, while the first one is still under way
    rig.pump();
    EXPECT_EQ(rig.fakes.input.pasted, QStringList({"primo", "secondo"}));
    const QStringList keys = rig.fakes.log.filter(QRegularExpression("^t=\\d+ (activate 500|key)"));
    // In order, the first three entries are an activation, the paste key and Return, which makes
    // two keys. If the deliveries were interleaved, the second activation would come among them
    // and the count would drop.
    EXPECT_EQ(keys.mid(0, 3).join(" | ").count("key"), 2) << keys.join(" | ").toStdString();
    EXPECT_TRUE(keys.value(3).contains("activate 500")) << "the second begins after the first's Return";
    EXPECT_EQ(rig.fakes.clipboard.text(), "degli appunti") << "the user's clipboard is back";
    EXPECT_EQ(rig.status(), QStringLiteral("Inviato. Attendo la risposta…"));
}
