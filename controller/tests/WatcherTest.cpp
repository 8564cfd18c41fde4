#include "controller/StatusTexts.h"
#include "controller/tests/ControllerProbe.h"
#include "platform/fake/FakeServices.h"

#include <gtest/gtest.h>

using namespace tavimor;
using namespace std::chrono_literals;
using fake::group;
using fake::staticText;
using fake::window;

namespace
{

constexpr qint32 kChatPid = 4242;

struct Rig {
    fake::FakeServices fakes;
    std::unique_ptr<Controller> controller;

    Rig()
    {
        fakes.defaults.values.insert("stability", 0.0);
        controller = std::make_unique<Controller>(fakes.services());
        fakes.loop.runPending();
    }
    ControllerProbe probe() { return ControllerProbe{*controller}; }

    void openChat(qint32 pid, const QStringList &texts)
    {
        platform::RunningApp app;
        app.processIdentifier = pid;
        app.bundleIdentifier = QStringLiteral("com.openai.chat");
        fakes.workspace.apps = {app};
        std::vector<fake::Node> nodes;
        for (const QString &t : texts)
            nodes.push_back(group({staticText(t)}));
        fakes.accessibility.applications[pid] = fake::application({window("Chat", {group(nodes)})});
    }
    void closeChat() { fakes.workspace.apps.clear(); }
    fake::FakeSerialQueue &queue() { return *fakes.queue(); }
    // One tick, then the read it queued (if any) runs and its result is handled.
    void tickAndRead()
    {
        fakes.loop.advance(500ms);
        queue().runAll();
        fakes.loop.runPending();
    }
    QStringList wakes(qint32 pid) { return fakes.accessibility.applications.at(pid)->writes; }
};

} // namespace

TEST(Watcher, ReadsAttachesOnceAndTakesABaselineFirst)
{
    Rig rig;
    rig.openChat(kChatPid, {"Old reply"});
    rig.tickAndRead();
    EXPECT_EQ(rig.probe().attachedPID(), kChatPid);
    EXPECT_EQ(rig.controller->status(), status::listeningTo("ChatGPT"));
    EXPECT_TRUE(rig.probe().lastChunk().isEmpty());
    const QStringList firstWakes = rig.wakes(kChatPid);

    rig.openChat(kChatPid, {"Old reply", "New reply"}); // the same process shows a new reply
    rig.tickAndRead();
    EXPECT_EQ(rig.probe().lastChunk(), "New reply");
    EXPECT_EQ((firstWakes + rig.wakes(kChatPid)).filter("AXManualAccessibility").size(), 1)
        << "attached once per process";
}

TEST(Watcher, ClosedChatSaysSoOnEveryTick)
{
    Rig rig;
    rig.openChat(kChatPid, {"Old reply"});
    rig.tickAndRead();
    rig.closeChat();
    int changes = 0;
    auto sub = rig.controller->changed.subscribe([&] { ++changes; });
    rig.tickAndRead();
    rig.tickAndRead();
    EXPECT_EQ(rig.controller->status(), "ChatGPT non è aperto");
    EXPECT_EQ(rig.probe().attachedPID(), 0);
    EXPECT_FALSE(rig.probe().baselineDone());
    EXPECT_EQ(changes, 4) << "axTrusted and the status, on each of two ticks";
    EXPECT_EQ(rig.queue().size(), 0u);
}

TEST(Watcher, RelaunchedChatIsAttachedAgainWithANewBaseline)
{
    Rig rig;
    rig.openChat(kChatPid, {"Old reply"});
    rig.tickAndRead();
    rig.closeChat();
    rig.tickAndRead();
    rig.openChat(kChatPid + 1, {"Old reply", "Everything on screen at launch"});
    rig.tickAndRead();
    EXPECT_EQ(rig.probe().attachedPID(), kChatPid + 1);
    EXPECT_EQ(rig.controller->status(), status::listeningTo("ChatGPT"));
    EXPECT_TRUE(rig.probe().lastChunk().isEmpty()) << "what was there at launch is not read";
    EXPECT_EQ(rig.wakes(kChatPid + 1).filter("AXManualAccessibility").size(), 1);
}

TEST(Watcher, GuardsKeepItIdleButPermissionIsAlwaysRefreshed)
{
    const struct {
        const char *what;
        std::function<void(Rig &)> set;
    } table[] = {
        {"automatic reading off", [](Rig &r) { r.controller->settings().autoRead.set(false); }},
        {"no permission", [](Rig &r) { r.fakes.permissions.trusted = false; }},
        {"a read in flight", [](Rig &r) { r.probe().polling() = true; }},
    };
    for (const auto &row : table) {
        Rig rig;
        rig.openChat(kChatPid, {"Old reply"});
        rig.controller->stopReading();
        row.set(rig);
        const bool trustedNow = rig.fakes.permissions.trusted;
        rig.fakes.loop.advance(500ms);
        EXPECT_EQ(rig.queue().size(), 0u) << row.what;
        EXPECT_EQ(rig.probe().attachedPID(), 0) << row.what;
        EXPECT_EQ(rig.controller->status(), "Lettura fermata") << row.what;
        EXPECT_EQ(rig.controller->axTrusted(), trustedNow) << row.what;
    }
}

TEST(Watcher, ASlowReadSkipsTheTicksThatFallInsideIt)
{
    Rig rig;
    rig.openChat(kChatPid, {"Old reply"});
    rig.fakes.loop.advance(500ms); // the read is queued (behind the wake)
    const auto queued = rig.queue().size();
    EXPECT_EQ(queued, 2u);
    rig.fakes.loop.advance(2000ms); // four more ticks while it takes two seconds
    EXPECT_EQ(rig.queue().size(), queued) << "nothing more is queued while a read is in flight";
    rig.queue().runAll();
    rig.fakes.loop.runPending();
    EXPECT_FALSE(rig.probe().polling());
    rig.fakes.loop.advance(500ms);
    EXPECT_EQ(rig.queue().size(), 1u) << "the next tick after the result starts the next read";
}

// A read under way when the talk key is pressed must not speak into the microphone, nor put
// "Pronto: ascolto …" over "Ti ascolto…": its result is dropped and the chat is read again
// once the dictation is over.
TEST(Watcher, AReadThatEndsDuringADictationIsDropped)
{
    Rig rig;
    rig.fakes.recognition.recognizers["it-IT"] = std::make_shared<fake::FakeSpeechRecognizer>();
    rig.openChat(kChatPid, {"Old reply"});
    rig.tickAndRead();
    rig.openChat(kChatPid, {"Old reply", "New reply"});
    rig.fakes.loop.advance(500ms); // the read is queued, not yet done
    ASSERT_TRUE(rig.probe().polling());

    rig.controller->toggleTalk();
    ASSERT_TRUE(rig.controller->isListening());
    rig.queue().runAll();
    rig.fakes.loop.runPending();
    EXPECT_EQ(rig.controller->status(), status::listening);
    EXPECT_TRUE(rig.probe().lastChunk().isEmpty()) << "nothing is read while dictating";
    EXPECT_FALSE(rig.probe().polling());

    rig.controller->toggleTalk(); // nothing heard
    rig.fakes.loop.advance(800ms);
    rig.fakes.loop.runPending();
    rig.tickAndRead();
    EXPECT_EQ(rig.probe().lastChunk(), "New reply") << "read once the dictation is over";
}

namespace
{

// One browser process showing several windows, as the X11 workspace lists them.
platform::RunningApp browserWindow(quint64 window, const QString &title, const QString &instance,
                                   const QString &cls)
{
    platform::RunningApp w;
    w.processIdentifier = kChatPid;
    w.window = window;
    w.title = title;
    w.windowInstance = instance;
    w.windowClass = cls;
    w.bundleIdentifier = cls;
    w.localizedName = cls;
    w.geometry = QRect(0, 0, 800, 600);
    return w;
}

fake::Node paragraphs(const QStringList &texts)
{
    std::vector<fake::Node> nodes;
    for (const QString &t : texts)
        nodes.push_back(group({staticText(t)}));
    return group(nodes);
}

// A web page as a browser shows it: its address, and whether its tab is the one showing.
fake::Node document(const QString &url, bool showing, const QStringList &texts)
{
    return fake::element("AXWebArea", {paragraphs(texts)}).set("AXURL", url).set("AXShowing", showing);
}

QStringList spoken(fake::FakeServices &fakes)
{
    QStringList out;
    for (const auto &u : fakes.synthesizer.queued)
        out << u.text;
    return out;
}

} // namespace

// A browser started with --class=ChatGPT shows the chat in a web-app window and a news page in
// an ordinary window, from one process: only the chat's window is ever read.
TEST(Watcher, ReadsOnlyTheChatsWindowOfABrowserProcess)
{
    Rig rig;
    rig.fakes.workspace.apps = {browserWindow(31, "Notizie - Chromium", "chromium", "ChatGPT"),
                                browserWindow(30, "ChatGPT", "chatgpt.com", "ChatGPT")};
    const auto show = [&](const QStringList &chat, const QStringList &news) {
        rig.fakes.accessibility.applications[kChatPid] = fake::application(
            {window("Notizie - Chromium", {fake::element("AXToolbar", {staticText("Indirizzo")}),
                                           document("https://news.example/", true, news)}),
             window("ChatGPT", {document("https://chatgpt.com/c/1", true, chat)})});
    };
    show({"Old reply"}, {"Notizia numero 1"});
    rig.tickAndRead();
    EXPECT_EQ(rig.controller->status(), status::listeningTo("ChatGPT"));
    show({"Old reply"}, {"Notizia numero 1", "Notizia numero 2"});
    rig.tickAndRead();
    show({"Old reply", "New reply"}, {"Notizia numero 1", "Notizia numero 2", "Notizia numero 3"});
    rig.tickAndRead();
    EXPECT_EQ(spoken(rig.fakes), QStringList{"New reply"});
}

// A chat in a tab of an ordinary browser window is found by its site. Another tab shown in its
// place is never read; the chat is paused meanwhile: shown again, it reads what came while it was
// hidden and nothing it read before. A chat whose window went away starts afresh.
TEST(Watcher, FollowsAChatInABrowserTab)
{
    Rig rig;
    rig.fakes.workspace.apps = {browserWindow(40, "Chat - Chromium", "chromium", "Chromium")};
    const auto show = [&](bool chatTab, const QStringList &chat, const QStringList &news) {
        rig.fakes.accessibility.applications[kChatPid] = fake::application(
            {window("Chat - Chromium", {fake::element("AXToolbar", {staticText("chatgpt.com/c/1")}),
                                        document("https://chatgpt.com/c/1", chatTab, chat),
                                        document("https://news.example/", !chatTab, news)})});
    };
    show(true, {"Old reply"}, {"Notizia numero 1"});
    rig.tickAndRead(); // no chat known yet: the browser windows are looked at
    EXPECT_EQ(rig.controller->status(), "ChatGPT non è aperto");
    rig.tickAndRead();
    EXPECT_EQ(rig.controller->status(), status::listeningTo("ChatGPT"));
    EXPECT_EQ(rig.wakes(kChatPid).filter("AXManualAccessibility").size(), 2)
        << "woken to look, and on attach";

    show(false, {"Old reply", "Reply while hidden"}, {"Notizia numero 1", "Notizia numero 2"});
    for (int i = 0; i < 3; ++i) {
        rig.tickAndRead();
        EXPECT_EQ(rig.controller->status(), "ChatGPT non è aperto");
    }

    show(true, {"Old reply", "Reply while hidden"},
         {"Notizia numero 1", "Notizia numero 2", "Notizia numero 3"});
    rig.tickAndRead();
    rig.tickAndRead();
    show(true, {"Old reply", "Reply while hidden", "New reply"}, {"Notizia numero 1"});
    rig.tickAndRead();
    EXPECT_EQ(spoken(rig.fakes), (QStringList{"Reply while hidden", "New reply"}))
        << "nothing of the other tab, nothing read before";

    // Hidden, then its window closed: a chat shown later is a new one.
    show(false, {"Old reply"}, {});
    rig.tickAndRead();
    rig.fakes.workspace.apps = {};
    rig.tickAndRead();
    rig.fakes.workspace.apps = {browserWindow(41, "Chat - Chromium", "chromium", "Chromium")};
    show(true, {"Another conversation"}, {});
    rig.fakes.synthesizer.finishSpeaking();
    rig.tickAndRead();
    rig.tickAndRead();
    rig.tickAndRead();
    EXPECT_EQ(rig.controller->status(), status::listeningTo("ChatGPT"));
    EXPECT_EQ(spoken(rig.fakes).size(), 2) << "a new baseline";
}

// The chat was found for ChatGPT; choosing Claude looks again.
TEST(Watcher, TabsFoundForOneChatAreForgottenForTheOther)
{
    Rig rig;
    rig.fakes.workspace.apps = {browserWindow(40, "Chat - Chromium", "chromium", "Chromium")};
    rig.fakes.accessibility.applications[kChatPid] = fake::application(
        {window("Chat - Chromium", {document("https://chatgpt.com/c/1", true, {"Old reply"})})});
    rig.tickAndRead();
    rig.tickAndRead();
    ASSERT_EQ(rig.controller->status(), status::listeningTo("ChatGPT"));
    rig.controller->settings().target.set(TargetApp::claude);
    rig.tickAndRead();
    rig.tickAndRead();
    EXPECT_EQ(rig.controller->status(), "Claude non è aperto");
}
