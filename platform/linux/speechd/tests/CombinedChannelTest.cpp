/*
 * Checks how CombinedChannel makes two speech connections look like one: when it reports itself
 * open, which side gets a line, what happens when a side fails, and how voices are matched by
 * language. Each test drives two fake connections by hand and compares what they were sent with
 * what came out of the combined handlers. Both sides have to answer the open before a line is
 * said. Answers to say and probe wait in the shared fake loop until it is run, whereas opens and
 * message ends arrive inside the test's own call.
 */
#include "platform/linux/speechd/CombinedChannel.h"
#include "platform/fake/FakeMainLoop.h"
#include "platform/fake/QtPrinters.h"
#include "platform/linux/speechd/tests/FakeChannel.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tavimor::fake::FakeClock;
using tavimor::fake::FakeMainLoop;
using tavimor::platform::Utterance;
using tavimor::platform::Voice;
using tavimor::real::CombinedChannel;
using tavimor::real::SpeechChannel;
using tavimor::real::test::FakeChannel;

namespace
{

// The id fills the first two fields. Quality is set by hand, so these tests do not depend on how
// real voices are ranked.
Voice voice(const char *id, const char *language, int quality)
{
    return Voice{QString::fromUtf8(id), QString::fromUtf8(id), QString::fromUtf8(language), quality};
}

const Voice festivalItalian = voice("libfestival/lp_diphone", "it", 37);
const Voice festivalEnglish = voice("libfestival/cmu_us_slt_arctic_hts", "en-US", 38);
const Voice espeakItalian = voice("espeak-ng/Italian", "it", 11);
const Voice espeakFrench = voice("espeak-ng/French", "fr-FR", 11);
const Voice espeakEnglish = voice("espeak-ng/English (America)", "en-US", 11);

Utterance line(const char *text, const std::optional<Voice> &v)
{
    Utterance u;
    u.text = QString::fromUtf8(text);
    u.voice = v;
    return u;
}

// What the synthesiser above would see.
struct Rig {
    // Declaration order matters: the loop uses the clock, the fakes use the loop, and the combined
    // channel uses all but the clock. Destruction runs in reverse, so the combined channel goes
    // while both sides still exist.
    FakeClock clock;
    FakeMainLoop loop{clock};
    FakeChannel festival{loop};
    FakeChannel speechd{loop};
    CombinedChannel combined{festival, speechd, loop};
    // Ids and tickets recorded here are the combined channel's own, not those the fakes handed
    // out.
    std::vector<std::pair<SpeechChannel::Ticket, SpeechChannel::SayResult>> said;
    std::vector<std::pair<SpeechChannel::MessageId, SpeechChannel::Event>> events;
    std::vector<bool> opened;
    std::vector<bool> probed;

    Rig()
    {
        festival.voiceList = {festivalItalian, festivalEnglish};
        speechd.voiceList = {espeakEnglish, espeakItalian, espeakFrench};
        // The handlers are matched by position: opened, said, event, probed.
        combined.setHandlers({
            [this](bool ok) { opened.push_back(ok); },
            [this](SpeechChannel::Ticket t, SpeechChannel::SayResult r) { said.emplace_back(t, r); },
            [this](SpeechChannel::MessageId id, SpeechChannel::Event e) { events.emplace_back(id, e); },
            [this](SpeechChannel::Ticket, bool alive) { probed.push_back(alive); },
        });
    }
    void openBoth()
    {
        combined.open();
        festival.finishOpen(true);
        speechd.finishOpen(true);
    }
    // Runs the loop first, because the answer to a say is only posted. Some tests call this just
    // to have that answer delivered, and ignore the id; -1 means nothing was answered yet.
    SpeechChannel::MessageId lastSaid()
    {
        loop.runPending();
        return said.empty() ? -1 : said.back().second.id;
    }
};

TEST(CombinedChannel, ReportsOnceBothHaveAnsweredWithBothVoiceLists)
{
    Rig rig;
    rig.combined.open();
    EXPECT_EQ(rig.festival.opens, 1);
    EXPECT_EQ(rig.speechd.opens, 1);
    rig.festival.finishOpen(true);
    EXPECT_TRUE(rig.opened.empty()); // a voice chosen now would miss speech-dispatcher's
    EXPECT_TRUE(rig.combined.voices().empty());
    rig.speechd.finishOpen(true);
    ASSERT_EQ(rig.opened, std::vector<bool>{true});
    // Two festival voices come first, then three from speech-dispatcher, each list in its own
    // order, so index 2 is the server's first.
    ASSERT_EQ(rig.combined.voices().size(), 5u);
    EXPECT_EQ(rig.combined.voices()[0].identifier, festivalItalian.identifier);
    EXPECT_EQ(rig.combined.voices()[2].identifier, espeakEnglish.identifier);
}

TEST(CombinedChannel, OneSideOpenIsOpenAndNeitherIsNot)
{
    struct Case {
        bool festival, speechd, expected;
    };
    // With both sides failing there must still be one report, carrying false; otherwise whoever
    // waits for the open would wait forever.
    for (const Case c : {Case{true, false, true}, Case{false, true, true}, Case{false, false, false}}) {
        Rig rig;
        rig.combined.open();
        rig.festival.finishOpen(c.festival);
        rig.speechd.finishOpen(c.speechd);
        EXPECT_EQ(rig.opened, std::vector<bool>{c.expected}) << c.festival << c.speechd;
    }
}

TEST(CombinedChannel, EachLineGoesWhereItsVoiceIs)
{
    struct Case {
        const char *name;
        bool festivalOpen, speechdOpen;
        std::optional<Voice> voice;
        const char *festivalGets; // voice the festival side is asked for, or nullptr
        const char *speechdGets;
    };
    // A voice whose side is closed is replaced by one of the same language on the other side. If
    // there is none, as for French on festival, the line goes out with no voice set rather than
    // being dropped.
    const Case cases[] = {
        {"festival voice", true, true, festivalItalian, "libfestival/lp_diphone", nullptr},
        {"speech-dispatcher voice", true, true, espeakFrench, nullptr, "espeak-ng/French"},
        {"no voice: the server's default", true, true, std::nullopt, nullptr, "-"},
        {"no voice, no server: festival's default", true, false, std::nullopt, "-", nullptr},
        {"festival gone: the same language there", false, true, festivalItalian, nullptr,
         "espeak-ng/Italian"},
        {"server gone: the same language here", true, false, espeakEnglish,
         "libfestival/cmu_us_slt_arctic_hts", nullptr},
        {"server gone, no such language here", true, false, espeakFrench, "-", nullptr},
    };
    for (const Case &c : cases) {
        Rig rig;
        rig.combined.open();
        rig.festival.finishOpen(c.festivalOpen);
        rig.speechd.finishOpen(c.speechdOpen);
        rig.combined.say(line("riga", c.voice));
        // The fakes record a line during say itself, so the loop need not run. An empty list means
        // that side was not asked at all.
        EXPECT_EQ(rig.festival.sentVoices, c.festivalGets ? QStringList{c.festivalGets} : QStringList{})
            << c.name;
        EXPECT_EQ(rig.speechd.sentVoices, c.speechdGets ? QStringList{c.speechdGets} : QStringList{})
            << c.name;
    }
}

TEST(CombinedChannel, NothingOpenAnswersBroken)
{
    Rig rig;
    rig.combined.open();
    rig.festival.finishOpen(false);
    rig.speechd.finishOpen(false);
    // The ticket is handed back even though no side can take the line, and the posted answer must
    // carry the same one.
    const auto ticket = rig.combined.say(line("riga", festivalItalian));
    EXPECT_TRUE(rig.said.empty()); // never from inside the call
    rig.loop.runPending();
    ASSERT_EQ(rig.said.size(), 1u);
    EXPECT_EQ(rig.said[0].first, ticket);
    EXPECT_EQ(rig.said[0].second.status, SpeechChannel::SayResult::broken);
}

TEST(CombinedChannel, MessageIdsOfTheTwoSidesNeverCollide)
{
    Rig rig;
    rig.openBoth();
    rig.combined.say(line("uno", festivalItalian));
    const auto first = rig.lastSaid();
    rig.combined.say(line("two", espeakEnglish));
    const auto second = rig.lastSaid();
    // Both fakes numbered their message 100.
    EXPECT_EQ(rig.festival.lastId, rig.speechd.lastId);
    EXPECT_NE(first, second);
    // Ended in the opposite order to the one they were said in, so a mix-up between the two equal
    // fake ids would show in the events.
    rig.speechd.end(rig.speechd.lastId);
    rig.festival.end(rig.festival.lastId, SpeechChannel::Event::cancelled);
    EXPECT_EQ(rig.events,
              (std::vector<std::pair<SpeechChannel::MessageId, SpeechChannel::Event>>{
                  {second, SpeechChannel::Event::ended}, {first, SpeechChannel::Event::cancelled}}));
}

TEST(CombinedChannel, ALineFestivalFailsToSpeakIsSpokenBySpeechDispatcher)
{
    Rig rig;
    rig.openBoth();
    rig.combined.say(line("Questa riga non esce", festivalItalian));
    const auto id = rig.lastSaid();
    // The retry is sent from inside this call, so the text is already on the other side when the
    // next checks run.
    rig.festival.end(rig.festival.lastId, SpeechChannel::Event::failed);
    EXPECT_TRUE(rig.events.empty()); // the synthesiser keeps waiting: the line is not over
    EXPECT_EQ(rig.speechd.sent, QStringList{"Questa riga non esce"});
    EXPECT_EQ(rig.speechd.sentVoices, QStringList{"espeak-ng/Italian"});
    rig.speechd.end(rig.speechd.lastId);
    // The caller sees the id it got for the first attempt, although another engine finished the
    // line.
    EXPECT_EQ(rig.events, (std::vector<std::pair<SpeechChannel::MessageId, SpeechChannel::Event>>{
                              {id, SpeechChannel::Event::ended}}));
    // The answer to the retry stays inside: a second said for the same line would reach a caller
    // that has already had its answer.
    EXPECT_EQ(rig.said.size(), 1u);
}

TEST(CombinedChannel, ASecondFailureIsReportedNotRetriedAgain)
{
    Rig rig;
    rig.openBoth();
    rig.combined.say(line("riga", festivalItalian));
    const auto id = rig.lastSaid();
    rig.festival.end(rig.festival.lastId, SpeechChannel::Event::failed);
    rig.speechd.end(rig.speechd.lastId, SpeechChannel::Event::failed);
    // Still one line on festival: a failed retry is not sent back to the side that failed first.
    EXPECT_EQ(rig.festival.sent.size(), 1);
    EXPECT_EQ(rig.events, (std::vector<std::pair<SpeechChannel::MessageId, SpeechChannel::Event>>{
                              {id, SpeechChannel::Event::failed}}));
}

TEST(CombinedChannel, StopCancelsBothSidesAndARetryOnItsWay)
{
    Rig rig;
    rig.openBoth();
    rig.combined.say(line("riga", festivalItalian));
    rig.lastSaid();
    // The loop is not run after this, so the retry's answer is still queued when cancel comes.
    rig.festival.end(rig.festival.lastId, SpeechChannel::Event::failed); // retry sent, unanswered
    rig.combined.cancel();
    EXPECT_EQ(rig.festival.cancels, 1);
    EXPECT_EQ(rig.speechd.cancels, 1);
    // Delivers the retry's late answer and then its end. Neither may surface as an event, since
    // the line was cancelled.
    rig.speechd.end(rig.speechd.lastId);
    EXPECT_TRUE(rig.events.empty());
}

TEST(CombinedChannel, ProbeAsksTheSideOfTheLastMessage)
{
    Rig rig;
    rig.openBoth();
    rig.combined.say(line("riga", espeakFrench));
    rig.lastSaid();
    rig.speechd.serverDead = true;
    // The French line went to speech-dispatcher, so that side is asked, and the fake drops its
    // connection on finding the server dead.
    rig.combined.probe();
    rig.loop.runPending();
    EXPECT_EQ(rig.speechd.probes, 1);
    EXPECT_EQ(rig.festival.probes, 0);
    EXPECT_EQ(rig.probed, std::vector<bool>{false});
    EXPECT_TRUE(rig.combined.isOpen()); // festival still speaks

    // Reopening asks only the side that is gone.
    rig.combined.open();
    EXPECT_EQ(rig.festival.opens, 1);
    EXPECT_EQ(rig.speechd.opens, 2);
}

TEST(CombinedChannel, BestVoiceByPrimarySubtagQualityThenOrder)
{
    const std::vector<Voice> voices = {voice("a", "en-029", 10), voice("b", "en-GB", 11),
                                       voice("c", "en-US", 11), voice("d", "nog", 30), voice("e", "it", 11)};
    // "b" and "c" tie at 11 and the earlier one wins, even though "c" has the exact region asked
    // for; "a" loses with 10.
    EXPECT_EQ(CombinedChannel::bestVoice(voices, QStringLiteral("en-US"))->identifier, QStringLiteral("b"));
    EXPECT_EQ(CombinedChannel::bestVoice(voices, QStringLiteral("it_IT"))->identifier, QStringLiteral("e"));
    // "nog" has the highest quality but is another language: subtags are compared whole, not as
    // prefixes.
    EXPECT_FALSE(CombinedChannel::bestVoice(voices, QStringLiteral("no")));
    EXPECT_FALSE(CombinedChannel::bestVoice(voices, QString()));
}

} // namespace
