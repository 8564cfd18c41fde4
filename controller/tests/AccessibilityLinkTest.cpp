// The watcher when the desktop's accessibility service goes away and comes back (its launcher died
// and the session started it again): an honest status while it is gone, and afterwards a new
// baseline, so that nothing already on screen is read aloud.

#include "controller/StatusTexts.h"
#include "controller/tests/ControllerProbe.h"
#include "platform/fake/FakeServices.h"

#include <gtest/gtest.h>

using namespace tavimor;
using namespace std::chrono_literals;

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
        platform::RunningApp app;
        app.processIdentifier = kChatPid;
        app.bundleIdentifier = QStringLiteral("com.openai.chat");
        fakes.workspace.apps = {app};
    }
    void show(const QStringList &texts)
    {
        std::vector<fake::Node> nodes;
        for (const QString &t : texts)
            nodes.push_back(fake::group({fake::staticText(t)}));
        fakes.accessibility.applications[kChatPid] =
            fake::application({fake::window("Chat", {fake::group(nodes)})});
    }
    void tickAndRead()
    {
        fakes.loop.advance(500ms);
        fakes.queue()->runAll();
        fakes.loop.runPending();
    }
    QStringList spokenTexts()
    {
        QStringList texts;
        for (const auto &u : fakes.synthesizer.all())
            texts << u.text;
        return texts;
    }
};

TEST(AccessibilityLink, WhileTheServiceIsGoneTheStatusSaysSoAndNothingIsRead)
{
    Rig rig;
    rig.show({"Vecchia risposta"});
    rig.tickAndRead();
    ASSERT_EQ(rig.controller->status(), status::listeningTo("ChatGPT"));

    rig.fakes.accessibility.currentLink.up = false;
    rig.fakes.accessibility.applications.clear();
    for (int i = 0; i < 3; ++i) {
        rig.tickAndRead();
        EXPECT_EQ(rig.controller->status(), status::accessibilityLost);
    }
    EXPECT_TRUE(rig.spokenTexts().isEmpty());
}

TEST(AccessibilityLink, AfterARestartWhatIsOnScreenIsANewBaseline)
{
    struct Case {
        const char *what;
        bool gapSeen; // a read found the service gone before it came back
    };
    for (const Case c : {Case{"a read saw it gone", true}, Case{"it came back between two reads", false}}) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.show({"Vecchia risposta"});
        rig.tickAndRead();
        if (c.gapSeen) {
            rig.fakes.accessibility.currentLink.up = false;
            rig.tickAndRead();
        }
        // The chat, reopened on the new bus, shows the old conversation and what came meanwhile.
        rig.fakes.accessibility.currentLink = {true, 2};
        rig.show({"Vecchia risposta", "Arrivata mentre il servizio era giù"});
        rig.tickAndRead();
        rig.tickAndRead();
        EXPECT_TRUE(rig.spokenTexts().isEmpty()) << "text already on screen was read aloud";
        EXPECT_EQ(rig.controller->status(), status::listeningTo("ChatGPT"));

        // Replies after that are read as usual.
        rig.show({"Vecchia risposta", "Arrivata mentre il servizio era giù", "Nuova risposta"});
        rig.tickAndRead();
        rig.tickAndRead();
        EXPECT_EQ(rig.spokenTexts(), QStringList{"Nuova risposta"});
    }
}

TEST(AccessibilityLink, AChatNotOnTheRestartedServiceIsNamedAsTheThingToReopen)
{
    Rig rig;
    rig.show({"Vecchia risposta"});
    rig.tickAndRead();
    // The service is back, but the chat registered with the old one only.
    rig.fakes.accessibility.currentLink = {true, 2};
    rig.fakes.accessibility.applications.clear();
    rig.tickAndRead();
    EXPECT_EQ(rig.controller->status(), status::accessibilityRestarted("ChatGPT"));
    // Reopened, it is read again.
    rig.show({"Vecchia risposta"});
    rig.tickAndRead();
    EXPECT_EQ(rig.controller->status(), status::listeningTo("ChatGPT"));
}

} // namespace
