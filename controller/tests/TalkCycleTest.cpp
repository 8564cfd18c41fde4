#include "controller/StatusTexts.h"
#include "controller/tests/ControllerProbe.h"
#include "platform/fake/FakeServices.h"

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
    a.window = quint64(pid) * 10;
    return a;
}

struct Rig {
    fake::FakeServices fakes;
    std::shared_ptr<fake::FakeSpeechRecognizer> recognizer = std::make_shared<fake::FakeSpeechRecognizer>();
    std::unique_ptr<Controller> controller;

    Rig()
    {
        fakes.recognition.recognizers["it-IT"] = recognizer;
        fakes.workspace.apps = {app(kEditor, "Editor"), app(kChat, "ChatGPT")};
        fakes.workspace.frontmost = app(kEditor, "Editor");
        fakes.input.active = quint64(kChat) * 10; // activation of the chat works
        // The watcher would read the chat between the steps; its own tests cover it.
        fakes.defaults.values.insert("autoRead", false);
        controller = std::make_unique<Controller>(fakes.services());
        fakes.loop.runPending();
        fakes.log.clear();
    }
    ControllerProbe probe() { return ControllerProbe{*controller}; }
    void press() { controller->toggleTalk(); }
    // The recogniser hears something (its handler runs on another thread; the result is posted).
    void hear(const QString &text)
    {
        recognizer->handler(text);
        fakes.loop.runPending();
    }
    // Second press, the 0.8 s wait, and the delivery on the queue.
    void finish()
    {
        press();
        fakes.loop.advance(800ms);
        fakes.queue()->runAll();
        fakes.loop.runPending();
    }
    QString status() const { return controller->status(); }
};

} // namespace

TEST(TalkCycle, PressesThatCannotStart)
{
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
         "Dettatura non avviata: Riconoscimento vocale non disponibile per questa lingua (o permesso "
         "negato)"},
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
        EXPECT_FALSE(rig.fakes.log.contains("sound.listening")) << row.what;
    }
}

TEST(TalkCycle, AFailedStartStillSilencesSpeechAndTheNextPressTriesAgain)
{
    Rig rig;
    rig.fakes.audio.sampleRate = 0;
    rig.press();
    EXPECT_EQ(rig.fakes.synthesizer.stops, 1);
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
    rig.hear("  ciao come stai  ");
    EXPECT_EQ(rig.controller->partialText(), "  ciao come stai  ");

    rig.press();
    EXPECT_FALSE(rig.controller->isListening()) << "at once, before the wait";
    EXPECT_TRUE(rig.fakes.log.contains("sound.stopped"));
    rig.fakes.loop.advance(799ms);
    EXPECT_EQ(rig.status(), QStringLiteral("Ti ascolto… premi di nuovo per inviare"));
    rig.fakes.loop.advance(1ms);
    EXPECT_EQ(rig.status(), QStringLiteral("Invio a ChatGPT…"));
    EXPECT_TRUE(rig.controller->partialText().isEmpty());
    EXPECT_EQ(rig.probe().ownTexts(), QStringList{"ciao come stai"});
    rig.fakes.queue()->runAll();
    rig.fakes.loop.runPending();
    EXPECT_EQ(rig.status(), QStringLiteral("Inviato. Attendo la risposta…"));
    EXPECT_TRUE(rig.fakes.log.contains("clipboard.write ciao come stai")) << "trimmed";
    EXPECT_EQ(rig.fakes.log.filter(QStringLiteral("activate %1").arg(kEditor)).size(), 1)
        << "back to the editor";
}

TEST(TalkCycle, WhereDeliveryReturnsTo)
{
    const struct {
        const char *what;
        std::optional<platform::RunningApp> frontmost;
        bool returnToPrevious;
        bool returnsToEditor;
    } table[] = {
        {"started from the editor", app(kEditor, "Editor"), true, true},
        {"returning switched off", app(kEditor, "Editor"), false, false},
        {"started from the chat itself", app(kChat, "ChatGPT"), true, false},
        {"nothing in front", std::nullopt, true, false},
    };
    for (const auto &row : table) {
        Rig rig;
        rig.controller->settings().returnToPrevious.set(row.returnToPrevious);
        rig.fakes.workspace.frontmost = row.frontmost;
        rig.press();
        rig.hear("testo");
        rig.finish();
        EXPECT_EQ(rig.fakes.log.filter(QStringLiteral("activate %1").arg(kEditor)).size(),
                  row.returnsToEditor ? 1 : 0)
            << row.what;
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
        EXPECT_TRUE(rig.probe().ownTexts().isEmpty());
    }
    {
        Rig rig;
        rig.fakes.input.activationWorks = false;
        rig.fakes.input.active = quint64(kEditor) * 10; // the chat cannot be brought to the front
        rig.press();
        rig.hear("non incollare altrove");
        rig.finish();
        EXPECT_EQ(rig.status(),
                  QStringLiteral("Non riesco a portare in primo piano ChatGPT: il testo è negli appunti"));
        EXPECT_TRUE(rig.fakes.log.filter(" key ").isEmpty());
    }
}

TEST(TalkCycle, OwnTextsKeepTheTwentyNewest)
{
    Rig rig;
    for (int i = 1; i <= 21; ++i) {
        rig.press();
        rig.hear(QStringLiteral("Messaggio %1").arg(i));
        rig.finish();
    }
    ASSERT_EQ(rig.probe().ownTexts().size(), 20);
    EXPECT_EQ(rig.probe().ownTexts().first(), "messaggio 2");
    EXPECT_EQ(rig.probe().ownTexts().last(), "messaggio 21");
}

TEST(TalkCycle, ANewDictationCanStartWhileThePreviousIsDelivered)
{
    Rig rig;
    rig.press();
    rig.hear("primo");
    rig.press(); // finishing: the 0.8 s wait begins
    rig.press(); // and a new dictation starts at once
    EXPECT_TRUE(rig.controller->isListening());
    rig.fakes.loop.advance(800ms); // the first one's text is handed over
    EXPECT_EQ(rig.status(), QStringLiteral("Invio a ChatGPT…"));
    rig.fakes.queue()->runAll();
    rig.fakes.loop.runPending();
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
    rig.fakes.loop.advance(1500ms);
    EXPECT_EQ(rig.fakes.queue()->size(), 0u);
    rig.press();
    rig.fakes.loop.advance(500ms);
    EXPECT_GE(rig.fakes.queue()->size(), 1u) << "the first tick after the dictation reads again";
}

TEST(TalkCycle, HotkeysDriveTheCycle)
{
    Rig rig;
    rig.fakes.hotkeys.press(9, 0x1800);
    rig.fakes.loop.runPending();
    EXPECT_TRUE(rig.controller->isListening());
    rig.fakes.hotkeys.press(1, 0x1800);
    rig.fakes.loop.runPending();
    EXPECT_EQ(rig.status(), "Lettura fermata") << "stopping speech does not end the dictation";
    EXPECT_TRUE(rig.controller->isListening());
}
