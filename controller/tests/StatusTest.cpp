// What the status line says over time: notices that must stay long enough to be read, and
// states (speech, a chat that does not answer) that must not be covered by a routine "ready".
#include "controller/StatusTexts.h"
#include "controller/tests/ControllerProbe.h"
#include "platform/fake/FakeServices.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tavimor;
using namespace std::chrono_literals;

namespace
{

constexpr qint32 kChat = 500;
constexpr qint32 kEditor = 600;
const QString kListening = status::listeningTo(QStringLiteral("ChatGPT"));

platform::RunningApp app(qint32 pid, const char *name)
{
    platform::RunningApp a;
    a.processIdentifier = pid;
    a.localizedName = QString::fromUtf8(name);
    return a;
}

// A chat open on one old reply, its baseline taken, every start-up notice long gone; speech
// at once (stability 0), dictation in Italian, delivery that reaches the chat.
struct Rig {
    QTemporaryDir home;
    fake::FakeServices fakes;
    std::shared_ptr<fake::FakeSpeechRecognizer> recognizer = std::make_shared<fake::FakeSpeechRecognizer>();
    std::unique_ptr<Controller> controller;
    QStringList lines{QStringLiteral("Una risposta di prima.")};

    explicit Rig(const std::function<void(Rig &)> &before = {})
    {
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
        fakes.defaults.values.insert("stability", 0.0);
        fakes.recognition.recognizers["it-IT"] = recognizer;
        fakes.workspace.frontmost = app(kEditor, "Editor");
        fakes.input.active = kChat;
        openChat();
        show(lines);
        if (before)
            before(*this);
        controller = std::make_unique<Controller>(fakes.services());
        fakes.loop.runPending();
        ticksFor(6s);
    }
    ControllerProbe probe() { return ControllerProbe{*controller}; }
    QString status() const { return controller->status(); }

    void openChat() { fakes.workspace.apps = {app(kEditor, "Editor"), app(kChat, "ChatGPT")}; }
    void closeChat() { fakes.workspace.apps = {app(kEditor, "Editor")}; }
    void show(const QStringList &texts)
    {
        lines = texts;
        std::vector<fake::Node> nodes;
        for (const QString &t : texts)
            nodes.push_back(fake::group({fake::staticText(t)}));
        fakes.accessibility.applications[kChat] =
            fake::application({fake::window("Chat", {fake::group(nodes)})});
    }
    void newReply(const QString &text) { show(lines + QStringList{text}); }
    fake::RecordedElement &chatElement() { return *fakes.accessibility.applications.at(kChat); }

    // Whatever is due now runs (reads, diagnostics, the delivery worker), and what they post is
    // handled; time does not move.
    void settle()
    {
        fake::FakeSerialQueue *ax = fakes.queue(Controller::queueLabel);
        fake::FakeSerialQueue *worker = fakes.queue(Controller::deliveryQueueLabel);
        for (bool progress = true; progress;) {
            progress = worker->runAll() > 0;
            progress = ax->runNext() || progress;
            fakes.loop.runPending();
        }
    }
    // Time moves in small steps, the workers keeping up: a delivery runs its course.
    void pump(std::chrono::milliseconds span)
    {
        for (auto t = 0ms; t < span; t += 5ms) {
            settle();
            fakes.loop.advance(5ms);
        }
        settle();
    }
    void tick()
    {
        fakes.loop.advance(500ms);
        settle();
    }
    void ticksFor(std::chrono::nanoseconds span)
    {
        const auto end = fakes.clock.now() + span;
        while (fakes.clock.now() + 500ms <= end)
            tick();
    }
    void press()
    {
        controller->toggleTalk();
        fakes.loop.runPending();
    }
    void dictate(const QString &heard, const std::function<void()> &beforeDelivery = {})
    {
        press();
        recognizer->handler(heard);
        fakes.loop.runPending();
        if (beforeDelivery)
            beforeDelivery();
        press();
        // Until the talk cycle has ended (its notice is up), at most 5 s.
        for (auto t = 0ms; t < 5s && (probe().talkTasks() > 0 || controller->isListening()); t += 50ms)
            pump(50ms);
    }
};

} // namespace

TEST(Notices, StayAtLeastFiveSecondsWhateverTheWatcherFinds)
{
    const struct {
        const char *what;
        std::function<void(Rig &)> before; // before the Controller exists
        std::function<void(Rig &)> cause;  // what makes the notice
        QString starts;                    // how it reads
    } notices[] = {
        {"diagnostics saved",
         {},
         [](Rig &r) {
             r.controller->saveDiagnostics();
             r.settle();
         },
         status::diagnosticsSaved},
        {"diagnostics not saved",
         {},
         [](Rig &r) {
             r.fakes.files.failure = QStringLiteral("disco pieno");
             r.controller->saveDiagnostics();
             r.settle();
         },
         status::diagnosticsNotSaved(QString())},
        {"chat closed during the dictation",
         {},
         [](Rig &r) {
             r.dictate(QStringLiteral("le mie parole"), [&r] { r.closeChat(); });
             r.openChat();
         },
         status::closedTextOnClipboard(QStringLiteral("ChatGPT"))},
        {"chat not brought to the front",
         {},
         [](Rig &r) {
             r.fakes.input.activationWorks = false;
             r.fakes.input.active = kEditor;
             r.dictate(QStringLiteral("le mie parole"));
         },
         QStringLiteral("Non riesco a portare in primo piano ChatGPT")},
        {"dictation not started",
         {},
         [](Rig &r) {
             r.fakes.recognition.recognizers.clear();
             r.press();
         },
         status::dictationNotStartedPrefix},
        {"nothing heard", {}, [](Rig &r) { r.dictate(QString()); }, status::heardNothing},
        {"talk without the permission",
         {},
         [](Rig &r) {
             r.fakes.permissions.trusted = false;
             r.press();
             r.fakes.permissions.trusted = true;
         },
         status::needAccessibility},
        {"talk with the chat closed",
         {},
         [](Rig &r) {
             r.closeChat();
             r.press();
             r.openChat();
         },
         status::openFirst(QStringLiteral("ChatGPT"))},
        {"a combination held elsewhere",
         [](Rig &r) {
             r.fakes.hotkeys.taken.insert({keycode::d, KeyModifier::control | KeyModifier::alt});
         },
         [](Rig &r) {
             r.controller->settings().hotkey.set(HotkeyPreset::ctrlOptD);
             r.fakes.loop.runPending();
         },
         QStringLiteral("Ctrl+Alt+D è già presa")},
        {"no global hot keys", [](Rig &r) { r.fakes.hotkeys.handlerWorks = false; },
         [](Rig &r) {
             r.controller->settings().hotkey.set(HotkeyPreset::ctrlOptD);
             r.fakes.loop.runPending();
         },
         status::hotkeysUnavailable},
        {"speech died under a reply",
         {},
         [](Rig &r) {
             r.newReply(QStringLiteral("Una risposta che si interrompe."));
             r.tick();
             ASSERT_EQ(r.status(), status::reading);
             r.fakes.synthesizer.reportDied();
         },
         status::speechStopped},
    };
    enum class Then { nothingNew, newReply };
    for (const auto &notice : notices) {
        for (Then then : {Then::nothingNew, Then::newReply}) {
            SCOPED_TRACE(std::string(notice.what) +
                         (then == Then::newReply ? ", then a reply" : ", then nothing"));
            Rig rig(notice.before);
            ASSERT_EQ(rig.status(), kListening);
            notice.cause(rig);
            const QString shown = rig.status();
            ASSERT_TRUE(shown.startsWith(notice.starts)) << shown.toStdString();
            const auto at = rig.fakes.clock.now();
            rig.tick(); // the watcher looks (a chat that was closed is attached again)
            if (then == Then::newReply)
                rig.newReply(QStringLiteral("Una risposta nuova."));

            rig.ticksFor(at + 1s - rig.fakes.clock.now());
            EXPECT_EQ(rig.status(), shown) << "1 s later";
            if (then == Then::newReply) {
                // Held back is the status only: the reply is read as usual.
                ASSERT_FALSE(rig.fakes.synthesizer.queued.empty());
                EXPECT_EQ(rig.fakes.synthesizer.queued.back().text, "Una risposta nuova.");
            }
            rig.ticksFor(at + 6s - rig.fakes.clock.now());
            EXPECT_EQ(rig.status(), then == Then::newReply ? status::reading : kListening) << "6 s later";
        }
    }
}

TEST(Notices, TheUserActingEndsTheHold)
{
    const struct {
        const char *what;
        std::function<void(Rig &)> act;
        QString status;
    } actions[] = {
        {"stop", [](Rig &r) { r.controller->stopReading(); }, status::readingStopped},
        {"talk", [](Rig &r) { r.press(); }, status::listening},
        {"repeat", [](Rig &r) { r.controller->repeatLast(); }, status::reading},
        {"diagnostics again", [](Rig &r) { r.controller->saveDiagnostics(); }, status::diagnosticsRunning},
        // Another chat application: what the watcher finds there is news.
        {"target changed",
         [](Rig &r) {
             r.controller->settings().target.set(TargetApp::claude);
             r.tick();
         },
         status::notOpen(QStringLiteral("Claude"))},
    };
    for (const auto &action : actions) {
        SCOPED_TRACE(action.what);
        Rig rig;
        rig.newReply(QStringLiteral("Qualcosa da rileggere."));
        rig.tick();
        rig.controller->saveDiagnostics();
        rig.settle();
        ASSERT_EQ(rig.status(), status::diagnosticsSaved);
        rig.ticksFor(1s);
        action.act(rig);
        EXPECT_EQ(rig.status(), action.status);
    }
}

TEST(Notices, ANewNoticeTakesOverAndANoticeNobodyReplacesStays)
{
    Rig rig;
    rig.controller->saveDiagnostics();
    rig.settle();
    rig.ticksFor(3s);
    rig.dictate(QString());
    ASSERT_EQ(rig.status(), status::heardNothing);
    rig.ticksFor(4s); // 7 s after the first, 4 s after the second
    EXPECT_EQ(rig.status(), status::heardNothing) << "the second is held for its own 5 s";
    rig.ticksFor(2s);
    EXPECT_EQ(rig.status(), kListening);

    // With automatic reading off nothing routine comes along: the notice stays.
    rig.controller->settings().autoRead.set(false);
    rig.dictate(QString());
    rig.ticksFor(20s);
    EXPECT_EQ(rig.status(), status::heardNothing);
}

TEST(StatusStates, SpeechThatCannotSpeakIsNeverCoveredByReady)
{
    const struct {
        const char *what;
        std::function<void(Rig &)> before;
        std::function<void(Rig &)> then;
        QString at;    // right after `then`
        QString later; // 6 s later, the watcher finding nothing new meanwhile
    } rows[] = {
        {"unreachable from the start", [](Rig &r) { r.fakes.synthesizer.available = false; }, [](Rig &) {},
         status::speechUnavailable, status::speechUnavailable},
        {"a reply when unreachable", [](Rig &r) { r.fakes.synthesizer.available = false; },
         [](Rig &r) {
             r.newReply(QStringLiteral("Una risposta nuova."));
             r.tick();
         },
         status::speechUnavailable, status::speechUnavailable},
        {"reading a reply",
         {},
         [](Rig &r) {
             r.newReply(QStringLiteral("Una risposta nuova."));
             r.tick();
         },
         status::reading,
         status::reading},
        // Read to the end: it no longer says it reads.
        {"a reply read to its end",
         {},
         [](Rig &r) {
             r.newReply(QStringLiteral("Una risposta nuova."));
             r.tick();
             r.fakes.synthesizer.finishSpeaking();
             r.tick();
         },
         kListening,
         kListening},
        {"speech died under a reply (it comes back for the next)",
         {},
         [](Rig &r) {
             r.newReply(QStringLiteral("Una risposta nuova."));
             r.tick();
             r.fakes.synthesizer.reportDied();
         },
         status::speechStopped,
         kListening},
        {"speech became unreachable under a reply",
         {},
         [](Rig &r) {
             r.newReply(QStringLiteral("Una risposta nuova."));
             r.tick();
             r.fakes.synthesizer.reportUnavailable();
         },
         status::speechUnavailable,
         status::speechUnavailable},
        {"a stop while speech is unreachable", [](Rig &r) { r.fakes.synthesizer.available = false; },
         [](Rig &r) { r.controller->stopReading(); }, status::readingStopped, status::speechUnavailable},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Rig rig(row.before);
        row.then(rig);
        EXPECT_EQ(rig.status(), row.at);
        rig.ticksFor(6s);
        EXPECT_EQ(rig.status(), row.later);
    }
}

TEST(StatusStates, AChatThatDoesNotAnswerIsNotAChatWithoutText)
{
    const QString notAnswering = status::notAnswering(QStringLiteral("ChatGPT"));
    Rig rig;
    const auto spoken = rig.probe().memory().recent();

    rig.chatElement().answers = false; // frozen: every read waits out its timeout
    rig.tick();
    EXPECT_EQ(rig.status(), notAnswering);
    rig.ticksFor(3s);
    EXPECT_EQ(rig.status(), notAnswering);
    EXPECT_TRUE(rig.probe().baselineDone()) << "nothing was learnt: the memory stays";
    EXPECT_EQ(rig.probe().memory().recent(), spoken);

    // It answers again, with what it showed before: nothing is read again.
    rig.chatElement().answers = true;
    rig.tick();
    EXPECT_EQ(rig.status(), kListening);
    EXPECT_TRUE(rig.fakes.synthesizer.queued.empty());

    // Frozen while a reply is read aloud: the status says what holds for the chat.
    rig.newReply(QStringLiteral("Una risposta lunga."));
    rig.tick();
    ASSERT_EQ(rig.status(), status::reading);
    rig.chatElement().answers = false;
    rig.tick();
    EXPECT_EQ(rig.status(), notAnswering);

    // A chat that answers with nothing readable is still told apart.
    rig.show({QStringLiteral("Copy"), QStringLiteral("Share")});
    rig.tick();
    EXPECT_EQ(rig.status(), status::noReadableText);
}

TEST(StatusStates, ADictationSentSaysSoUntilItsReplyComes)
{
    Rig rig;
    rig.press();
    rig.recognizer->handler(QStringLiteral("ciao"));
    rig.fakes.loop.runPending();
    rig.press();
    // A read in the wait before the text is handed over finds nothing new: the talk cycle's
    // status stands, no "Pronto: ascolto" in between.
    rig.fakes.loop.advance(500ms);
    rig.settle();
    EXPECT_EQ(rig.status(), status::listening);
    rig.fakes.loop.advance(300ms);
    EXPECT_EQ(rig.status(), status::sendingTo(QStringLiteral("ChatGPT")));
    // The delivery's own waits: the watcher reads meanwhile and leaves the status alone.
    rig.fakes.loop.advance(500ms);
    rig.settle();
    EXPECT_EQ(rig.status(), status::sendingTo(QStringLiteral("ChatGPT")));
    rig.pump(5s);
    EXPECT_EQ(rig.status(), status::sent);

    rig.ticksFor(6s);
    EXPECT_EQ(rig.status(), status::sent) << "still true: no reply yet";
    rig.newReply(QStringLiteral("Ecco la risposta."));
    rig.tick();
    EXPECT_EQ(rig.status(), status::reading);
    rig.fakes.synthesizer.finishSpeaking();
    rig.tick();
    EXPECT_EQ(rig.status(), kListening);
}
