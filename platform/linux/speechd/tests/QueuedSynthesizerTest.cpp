#include "platform/linux/speechd/QueuedSynthesizer.h"
#include "platform/fake/FakeMainLoop.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tavimor::fake::FakeClock;
using tavimor::fake::FakeMainLoop;
using tavimor::platform::Utterance;
using tavimor::real::QueuedSynthesizer;
using tavimor::real::SpeechChannel;

namespace
{

// A speech server connection under the test's control: the test opens it, ends messages and
// kills the server.
class FakeChannel : public SpeechChannel
{
public:
    void setHandlers(Handlers h) override { handlers = std::move(h); }
    void open() override { ++opens; }
    bool isOpen() const override { return connected; }
    const std::vector<tavimor::platform::Voice> &voices() const override { return voiceList; }
    SayResult say(const Utterance &u) override
    {
        if (!connected || serverDead) {
            connected = false;
            return {SayResult::broken, 0};
        }
        if (rejectNext) {
            rejectNext = false;
            return {SayResult::rejected, 0};
        }
        sent.push_back(u.text);
        return {SayResult::sent, lastId = nextId++};
    }
    void cancel() override { ++cancels; }
    bool probe() override
    {
        ++probes;
        if (serverDead)
            connected = false;
        return connected;
    }

    // Test side.
    void finishOpen(bool ok)
    {
        connected = ok;
        serverDead = false;
        handlers.opened(ok);
    }
    void end(MessageId id, Event event = Event::ended) { handlers.event(id, event); }

    Handlers handlers;
    std::vector<tavimor::platform::Voice> voiceList;
    QStringList sent;
    MessageId nextId = 100;
    MessageId lastId = 0;
    bool connected = false;
    bool serverDead = false;
    bool rejectNext = false;
    int opens = 0;
    int cancels = 0;
    int probes = 0;
};

Utterance line(const char *text, double pause = 0.15)
{
    Utterance u;
    u.text = QString::fromUtf8(text);
    u.postUtteranceDelay = pause;
    return u;
}

struct Rig {
    FakeClock clock;
    FakeMainLoop loop{clock};
    FakeChannel channel;
    QueuedSynthesizer synth{channel, loop};
    int unavailableReports = 0;

    Rig()
    {
        synth.setUnavailableHandler([this] { ++unavailableReports; });
    }
    void openNow() { channel.finishOpen(true); }
};

TEST(QueuedSynthesizer, OpensOnceAtConstruction)
{
    Rig rig;
    EXPECT_EQ(rig.channel.opens, 1);
    EXPECT_TRUE(rig.synth.isAvailable());
    rig.synth.speak(line("queued while opening"));
    EXPECT_EQ(rig.channel.opens, 1);
    EXPECT_TRUE(rig.channel.sent.isEmpty());
    rig.openNow();
    EXPECT_EQ(rig.channel.sent, QStringList{"queued while opening"});
}

TEST(QueuedSynthesizer, OneMessageOutAndThePauseAfterItsEnd)
{
    Rig rig;
    rig.openNow();
    rig.synth.speak(line("uno"));
    rig.synth.speak(line("due", 0.4));
    rig.synth.speak(line("tre"));
    EXPECT_EQ(rig.channel.sent, QStringList{"uno"});

    rig.loop.advance(5s); // however long "uno" takes, nothing more goes until it ends
    EXPECT_EQ(rig.channel.sent.size(), 1);

    rig.channel.end(100);
    rig.loop.advance(149ms);
    EXPECT_EQ(rig.channel.sent.size(), 1);
    rig.loop.advance(1ms);
    EXPECT_EQ(rig.channel.sent, (QStringList{"uno", "due"}));

    rig.channel.end(101); // "due" asked for a longer pause
    rig.loop.advance(399ms);
    EXPECT_EQ(rig.channel.sent.size(), 2);
    rig.loop.advance(1ms);
    EXPECT_EQ(rig.channel.sent, (QStringList{"uno", "due", "tre"}));
    EXPECT_TRUE(rig.synth.isSpeaking());

    rig.channel.end(102);
    EXPECT_TRUE(rig.synth.isSpeaking()); // its pause still runs
    rig.loop.advance(150ms);
    EXPECT_FALSE(rig.synth.isSpeaking());
}

TEST(QueuedSynthesizer, MessageCutOffByAnotherProgramMovesOn)
{
    Rig rig;
    rig.openNow();
    rig.synth.speak(line("uno"));
    rig.synth.speak(line("due"));
    rig.channel.end(100, SpeechChannel::Event::cancelled);
    rig.loop.advance(150ms);
    EXPECT_EQ(rig.channel.sent, (QStringList{"uno", "due"}));
}

TEST(QueuedSynthesizer, StopCancelsTheMessageOutAndDropsTheQueue)
{
    Rig rig;
    rig.openNow();
    rig.synth.speak(line("uno"));
    rig.synth.speak(line("due"));
    rig.synth.stopSpeakingImmediately();
    EXPECT_EQ(rig.channel.cancels, 1);
    EXPECT_FALSE(rig.synth.isSpeaking());

    rig.channel.end(100, SpeechChannel::Event::cancelled); // the server confirms the cancel
    rig.loop.advance(1s);
    EXPECT_EQ(rig.channel.sent, QStringList{"uno"});

    // New speech after a stop starts at once, alone.
    rig.synth.speak(line("nuovo"));
    EXPECT_EQ(rig.channel.sent, (QStringList{"uno", "nuovo"}));
}

TEST(QueuedSynthesizer, StopDuringAPauseDropsWhatFollows)
{
    Rig rig;
    rig.openNow();
    rig.synth.speak(line("uno"));
    rig.synth.speak(line("due"));
    rig.channel.end(100);
    rig.loop.advance(50ms);
    rig.synth.stopSpeakingImmediately();
    EXPECT_EQ(rig.channel.cancels, 0); // nothing of ours was on the server

    rig.synth.speak(line("nuovo"));
    EXPECT_EQ(rig.channel.sent, (QStringList{"uno", "nuovo"}));
    // The old pause ends while "nuovo" is out: it must not send a second message.
    rig.synth.speak(line("dopo"));
    rig.loop.advance(200ms);
    EXPECT_EQ(rig.channel.sent, (QStringList{"uno", "nuovo"}));
    rig.channel.end(rig.channel.lastId);
    rig.loop.advance(150ms);
    EXPECT_EQ(rig.channel.sent, (QStringList{"uno", "nuovo", "dopo"}));
}

TEST(QueuedSynthesizer, StaleEventsAreIgnored)
{
    Rig rig;
    rig.openNow();
    rig.synth.speak(line("uno"));
    rig.synth.speak(line("due"));
    rig.channel.end(42); // not ours
    rig.loop.advance(1s);
    EXPECT_EQ(rig.channel.sent, QStringList{"uno"});
    rig.channel.end(100);
    rig.channel.end(100); // reported twice
    rig.loop.advance(150ms);
    EXPECT_EQ(rig.channel.sent, (QStringList{"uno", "due"}));
    rig.synth.speak(line("tre"));
    EXPECT_EQ(rig.channel.sent.size(), 2);
}

TEST(QueuedSynthesizer, RejectedMessageIsSkipped)
{
    Rig rig;
    rig.openNow();
    rig.channel.rejectNext = true;
    rig.synth.speak(line("rifiutato"));
    rig.synth.speak(line("accettato"));
    EXPECT_EQ(rig.channel.sent, QStringList{"accettato"});
}

TEST(QueuedSynthesizer, UnreachableServerDropsSpeechAndSaysSo)
{
    Rig rig;
    rig.channel.finishOpen(false); // at start-up, nothing queued: nothing to report
    EXPECT_FALSE(rig.synth.isAvailable());
    EXPECT_EQ(rig.unavailableReports, 0);

    rig.synth.speak(line("uno"));
    rig.synth.speak(line("due"));
    EXPECT_EQ(rig.channel.opens, 2); // one new attempt for the whole text
    rig.channel.finishOpen(false);
    EXPECT_EQ(rig.unavailableReports, 1);
    EXPECT_FALSE(rig.synth.isSpeaking());

    // Installed or started later: the next speak reaches it.
    rig.synth.speak(line("tre"));
    EXPECT_EQ(rig.channel.opens, 3);
    rig.openNow();
    EXPECT_TRUE(rig.synth.isAvailable());
    EXPECT_EQ(rig.channel.sent, QStringList{"tre"});
    EXPECT_EQ(rig.unavailableReports, 1);
}

TEST(QueuedSynthesizer, ServerDeathMidSpeechIsNoticedAndTheNextSpeakReconnects)
{
    Rig rig;
    rig.openNow();
    rig.synth.speak(line("uno"));
    rig.synth.speak(line("due"));
    rig.loop.advance(QueuedSynthesizer::aliveCheck * 3); // a long message: the server still answers
    EXPECT_TRUE(rig.synth.isSpeaking());
    EXPECT_EQ(rig.unavailableReports, 0);

    rig.channel.serverDead = true; // no END will ever come for "uno"
    rig.loop.advance(QueuedSynthesizer::aliveCheck);
    // Noticed without another speak: the reader learns that speech stopped, not that it goes on.
    EXPECT_FALSE(rig.synth.isSpeaking());
    EXPECT_EQ(rig.unavailableReports, 1);
    EXPECT_TRUE(rig.synth.isAvailable()) << "the next speak tries again";
    const int probes = rig.channel.probes;
    rig.loop.advance(10s);
    EXPECT_EQ(rig.channel.probes, probes) << "nothing out, nothing to watch";

    rig.synth.speak(line("nuovo"));
    EXPECT_EQ(rig.channel.opens, 2);
    rig.openNow();
    // What the death cut off is gone; the new text is spoken.
    EXPECT_EQ(rig.channel.sent, (QStringList{"uno", "nuovo"}));
    EXPECT_EQ(rig.unavailableReports, 1);
}

TEST(QueuedSynthesizer, ServerLostWhileIdleKeepsTheQueueForTheNewConnection)
{
    Rig rig;
    rig.openNow();
    rig.channel.serverDead = true;
    rig.synth.speak(line("uno"));
    rig.synth.speak(line("due"));
    EXPECT_EQ(rig.channel.opens, 2);
    rig.openNow();
    EXPECT_EQ(rig.channel.sent, QStringList{"uno"});
    rig.channel.end(rig.channel.lastId);
    rig.loop.advance(150ms);
    EXPECT_EQ(rig.channel.sent, (QStringList{"uno", "due"}));
}

TEST(QueuedSynthesizer, ReconnectFailingAfterDeathReportsOnce)
{
    Rig rig;
    rig.openNow();
    rig.synth.speak(line("uno"));
    rig.channel.serverDead = true;
    rig.synth.speak(line("due"));
    rig.synth.speak(line("tre"));
    rig.channel.finishOpen(false);
    EXPECT_EQ(rig.unavailableReports, 1);
    EXPECT_FALSE(rig.synth.isAvailable());
}

TEST(QueuedSynthesizer, NoCallbacksAfterDestruction)
{
    FakeClock clock;
    FakeMainLoop loop{clock};
    FakeChannel channel;
    {
        QueuedSynthesizer synth{channel, loop};
        channel.finishOpen(true);
        synth.speak(line("uno"));
        synth.speak(line("due"));
        channel.end(100);
    }
    EXPECT_FALSE(channel.handlers.opened);
    loop.advance(1s); // the pending pause finds the synthesiser gone
    EXPECT_EQ(channel.sent, QStringList{"uno"});
}

} // namespace
