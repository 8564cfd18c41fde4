#include "platform/linux/speechd/QueuedSynthesizer.h"
#include "platform/fake/FakeMainLoop.h"
#include "platform/linux/speechd/tests/FakeChannel.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tavimor::fake::FakeClock;
using tavimor::fake::FakeMainLoop;
using tavimor::platform::Utterance;
using tavimor::real::QueuedSynthesizer;
using tavimor::real::SpeechChannel;
using tavimor::real::test::FakeChannel;

namespace
{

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
    FakeChannel channel{loop};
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
    rig.loop.runPending();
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
    rig.loop.runPending();
    EXPECT_EQ(rig.channel.opens, 2);
    rig.openNow();
    // What the death cut off is gone; the new text is spoken.
    EXPECT_EQ(rig.channel.sent, (QStringList{"uno", "nuovo"}));
    EXPECT_EQ(rig.unavailableReports, 1);
}

TEST(QueuedSynthesizer, ServerDeathFoundByASpeakDropsWhatItCutOffAndSpeaksTheNewText)
{
    Rig rig;
    rig.openNow();
    rig.synth.speak(line("uno"));
    rig.synth.speak(line("due"));
    rig.channel.serverDead = true;                       // no END will ever come for "uno"
    rig.loop.advance(QueuedSynthesizer::aliveCheck / 2); // before the watch asks

    rig.synth.speak(line("nuovo"));
    rig.synth.speak(line("e dopo"));
    EXPECT_EQ(rig.channel.probes, 1); // one question, however many lines
    rig.loop.runPending();
    EXPECT_EQ(rig.channel.opens, 2);
    rig.openNow();
    EXPECT_EQ(rig.channel.sent, (QStringList{"uno", "nuovo"}));
    rig.channel.end(rig.channel.lastId);
    rig.loop.advance(150ms);
    EXPECT_EQ(rig.channel.sent, (QStringList{"uno", "nuovo", "e dopo"}));
    EXPECT_EQ(rig.unavailableReports, 0); // speech goes on: nothing to tell the reader
}

TEST(QueuedSynthesizer, ServerLostWhileIdleKeepsTheQueueForTheNewConnection)
{
    Rig rig;
    rig.openNow();
    rig.channel.serverDead = true;
    rig.synth.speak(line("uno"));
    rig.synth.speak(line("due"));
    rig.loop.runPending();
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
    rig.loop.runPending();
    rig.channel.serverDead = true;
    rig.synth.speak(line("due"));
    rig.synth.speak(line("tre"));
    rig.loop.runPending();
    EXPECT_EQ(rig.channel.opens, 2);
    rig.channel.finishOpen(false);
    EXPECT_EQ(rig.unavailableReports, 1);
    EXPECT_FALSE(rig.synth.isAvailable());
}

TEST(QueuedSynthesizer, NoCallbacksAfterDestruction)
{
    FakeClock clock;
    FakeMainLoop loop{clock};
    FakeChannel channel{loop};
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

TEST(QueuedSynthesizer, StopBeforeTheEngineAnsweredCancelsAndIgnoresTheLateAnswer)
{
    Rig rig;
    rig.openNow();
    rig.synth.speak(line("uno"));
    rig.synth.speak(line("due"));
    rig.synth.stopSpeakingImmediately(); // the say of "uno" is still on its way
    EXPECT_EQ(rig.channel.cancels, 1);
    EXPECT_FALSE(rig.synth.isSpeaking());
    rig.channel.end(100); // its late answer, then its end
    rig.loop.advance(1s);
    EXPECT_EQ(rig.channel.sent, QStringList{"uno"});
    EXPECT_FALSE(rig.synth.isSpeaking());
    rig.synth.speak(line("nuovo"));
    EXPECT_EQ(rig.channel.sent, (QStringList{"uno", "nuovo"}));
}

TEST(QueuedSynthesizer, QueueingALongReplyAsksTheEngineNothingPerLine)
{
    // Each line of a long reply used to cost a round trip to the server on the main thread,
    // and a stop key pressed meanwhile waited for all of them.
    Rig rig;
    rig.openNow();
    rig.synth.speak(line("prima"));
    rig.loop.runPending();
    for (int i = 0; i < 500; ++i)
        rig.synth.speak(line("riga"));
    EXPECT_EQ(rig.channel.sent.size(), 1);
    EXPECT_EQ(rig.channel.probes, 1);
    rig.loop.runPending();
    rig.synth.speak(line("dopo la risposta"));
    EXPECT_EQ(rig.channel.probes, 2);
    rig.synth.stopSpeakingImmediately();
    EXPECT_EQ(rig.channel.cancels, 1);
    EXPECT_FALSE(rig.synth.isSpeaking());
}

TEST(QueuedSynthesizer, FailedLineMovesOnLikeAnEndedOne)
{
    Rig rig;
    rig.openNow();
    rig.synth.speak(line("uno"));
    rig.synth.speak(line("due"));
    rig.channel.end(100, SpeechChannel::Event::failed);
    rig.loop.advance(150ms);
    EXPECT_EQ(rig.channel.sent, (QStringList{"uno", "due"}));
}

} // namespace
