/*
 * Checks how Speaker turns text into queued utterances, with a fake synthesizer and a fake
 * language recognizer in place of the real services. Text goes in through speak(), each non-empty
 * line gets its language from the recognizer's table, and the resulting text, voice and rate are
 * read back from the synthesizer's queue. Two parameterised suites cover line splitting and voice
 * choice; the single tests cover queueing, rate, caching and language codes. Each test builds its
 * own Rig, so no cached voice or call counter carries over from one to the next.
 */
#include "voice/Speaker.h"
#include "platform/fake/FakeServices.h"

#include <gtest/gtest.h>

using tavimor::Speaker;
using tavimor::fake::FakeLanguageRecognizer;
using tavimor::fake::FakeSynthesizer;
using tavimor::platform::Utterance;
using tavimor::platform::Voice;

namespace
{

// The id fills both of the first two fields, so a test can recognise the chosen voice by its
// identifier alone.
Voice voice(const char *id, const char *language, int quality = 0)
{
    return Voice{QString::fromUtf8(id), QString::fromUtf8(id), QString::fromUtf8(language), quality};
}

struct Rig {
    FakeSynthesizer synth;
    FakeLanguageRecognizer languages;
    // Declared after the two fakes because members are constructed in declaration order and the
    // speaker is built from them. It works on these same objects: tests change the voices or the
    // language table after construction and the speaker sees it.
    Speaker speaker{synth, languages};

    Rig()
    {
        // German is in the language table below but has no voice here, which gives the tests a
        // line that is detected yet cannot be matched to a voice.
        synth.voices = {voice("alice", "it-IT"), voice("daniel", "en-GB"), voice("thomas", "fr-FR")};
        languages.languages = {
            {"Ciao a tutti.", "it"}, {"Good morning.", "en"}, {"Bonjour.", "fr"}, {"Guten Tag.", "de"}};
    }

    // "text|voice" per queued utterance, "-" for no voice.
    QStringList spoken() const
    {
        QStringList out;
        for (const Utterance &u : synth.queued)
            out << u.text + QLatin1Char('|') + (u.voice ? u.voice->identifier : QStringLiteral("-"));
        return out;
    }
};

struct SplitCase {
    const char *name;
    QString text;
    QStringList expected;
};

// GoogleTest finds this overload by argument type and prints the case name in failure messages
// instead of a dump of the struct.
void PrintTo(const SplitCase &c, std::ostream *os)
{
    *os << c.name;
}

class SpeakSplitting : public testing::TestWithParam<SplitCase>
{
};

TEST_P(SpeakSplitting, QueuesOneUtterancePerNonEmptyTrimmedLine)
{
    Rig rig;
    rig.speaker.speak(GetParam().text);
    EXPECT_EQ(rig.spoken(), GetParam().expected);
    // Runs zero times for the cases that expect nothing queued; the comparison above already
    // covers those.
    for (const Utterance &u : rig.synth.queued) {
        EXPECT_DOUBLE_EQ(u.postUtteranceDelay, 0.15);
        EXPECT_FLOAT_EQ(u.rate, 0.5f);
    }
}

// Only a line feed splits. In "Ciao a tutti.\r\nGood morning.\r\n" the carriage return is left at
// the end of each line and goes with the trimming, while a lone one inside a line stays in the
// text. That joined line is not in the Rig's language table, so it is expected with "-". The
// lambda at the end supplies the test names, which must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Speaker, SpeakSplitting,
    testing::Values(
        SplitCase{"TwoLanguagesAroundAnEmptyLine",
                  QStringLiteral("Ciao a tutti.\n\nGood morning.\n"),
                  {"Ciao a tutti.|alice", "Good morning.|daniel"}},
        SplitCase{"CrLfLineEnds",
                  QStringLiteral("Ciao a tutti.\r\nGood morning.\r\n"),
                  {"Ciao a tutti.|alice", "Good morning.|daniel"}},
        SplitCase{"UnicodeWhiteSpaceAtBothEnds",
                  QStringLiteral("\u00A0\u3000 Ciao a tutti.\t\u2028\n\u2003Bonjour.\u0085"),
                  {"Ciao a tutti.|alice", "Bonjour.|thomas"}},
        SplitCase{"InnerSpacesKept", QStringLiteral("  Ciao  a\u00A0tutti \n"), {"Ciao  a\u00A0tutti|-"}},
        SplitCase{"LoneCarriageReturnDoesNotSplit",
                  QStringLiteral("Ciao a tutti.\rGood morning."),
                  {"Ciao a tutti.\rGood morning.|-"}},
        SplitCase{"OnlySpacesAndLineFeeds", QStringLiteral("  \n\n \t \n\u00A0\n"), {}},
        SplitCase{"EmptyText", QString(), {}},
        SplitCase{"UndetectedLanguageKeepsDefaultVoice",
                  QStringLiteral("12:30\nGood morning."),
                  {"12:30|-", "Good morning.|daniel"}},
        SplitCase{"LanguageWithoutInstalledVoice",
                  QStringLiteral("Ciao a tutti.\nGuten Tag.\n"),
                  {"Ciao a tutti.|alice", "Guten Tag.|-"}}),
    [](const testing::TestParamInfo<SplitCase> &param) { return param.param.name; });

TEST(Speaker, SpeakAppendsBehindWhatIsQueued)
{
    Rig rig;
    rig.speaker.speak(QStringLiteral("Ciao a tutti."));
    rig.speaker.speak(QStringLiteral("Good morning.\nBonjour."));
    EXPECT_EQ(rig.spoken(), (QStringList{"Ciao a tutti.|alice", "Good morning.|daniel", "Bonjour.|thomas"}));
    EXPECT_EQ(rig.synth.stops, 0);
}

// The rate is fixed when a line is queued: the two utterances already waiting keep 0.5 after
// setRate(0.62f), and just the third carries the new value.
TEST(Speaker, RateChangeAffectsOnlyLaterUtterances)
{
    Rig rig;
    EXPECT_FLOAT_EQ(rig.speaker.rate(), 0.5f);
    rig.speaker.speak(QStringLiteral("Ciao a tutti.\nGood morning."));
    rig.speaker.setRate(0.62f);
    rig.speaker.speak(QStringLiteral("Bonjour."));
    ASSERT_EQ(rig.synth.queued.size(), 3u);
    EXPECT_FLOAT_EQ(rig.synth.queued[0].rate, 0.5f);
    EXPECT_FLOAT_EQ(rig.synth.queued[1].rate, 0.5f);
    EXPECT_FLOAT_EQ(rig.synth.queued[2].rate, 0.62f);
}

struct ChoiceCase {
    const char *name;
    std::vector<Voice> voices;
    QString detected;
    QString expected; // empty: no voice
};

void PrintTo(const ChoiceCase &c, std::ostream *os)
{
    *os << c.name;
}

class VoiceChoice : public testing::TestWithParam<ChoiceCase>
{
};

TEST_P(VoiceChoice, PicksTheBestListedVoiceForTheLanguageCode)
{
    Rig rig;
    rig.synth.voices = GetParam().voices;
    // Maps the one spoken line to the language under test, so the outcome depends only on that
    // code and the voice list.
    rig.languages.languages = {{"line", GetParam().detected}};
    rig.speaker.speak(QStringLiteral("line"));
    ASSERT_EQ(rig.synth.queued.size(), 1u);
    const auto &chosen = rig.synth.queued[0].voice;
    // A null QString equals an empty one, so an expected "" stands for no voice.
    EXPECT_EQ(chosen ? chosen->identifier : QString(), GetParam().expected);
}

// Both sides are reduced to their language code before comparing. For "it", the voices "it",
// "it-IT" and "it-CH" all qualify with qualities 1, 3 and 2, so "b" wins; on a tie at 2 the
// earlier entry wins. Codes must match whole: "nog" does not serve "no".
INSTANTIATE_TEST_SUITE_P(
    Speaker, VoiceChoice,
    testing::Values(
        ChoiceCase{"HighestQualityWins",
                   {voice("a", "it", 1), voice("b", "it-IT", 3), voice("c", "it-CH", 2)},
                   "it",
                   "b"},
        ChoiceCase{"EqualQualityFirstListedWins",
                   {voice("x", "en-US", 1), voice("a", "en-029", 2), voice("b", "en-GB", 2)},
                   "en",
                   "a"},
        ChoiceCase{"RegionOfTheDetectionIgnored", {voice("a", "en-GB", 1)}, "en-US", "a"},
        ChoiceCase{"CodeIsCaseInsensitive", {voice("a", "DE-de", 1)}, "De", "a"},
        ChoiceCase{"ScriptVariantsShareTheCode", {voice("a", "zh-Hans", 1)}, "zh-Hant", "a"},
        ChoiceCase{"UnderscoreSeparator", {voice("a", "pt_BR", 1)}, "pt", "a"},
        ChoiceCase{"OtherLanguagesIgnored", {voice("a", "it", 9), voice("b", "fr", 1)}, "fr", "b"},
        ChoiceCase{"ThreeLetterLanguageIsNotAPrefixMatch", {voice("nogai", "nog", 1)}, "no", ""},
        ChoiceCase{"TwoLetterCodeDoesNotTakeAThreeLetterOne", {voice("hawaiian", "haw", 1)}, "ha", ""},
        ChoiceCase{"ThreeLetterDetection",
                   {voice("hausa", "ha", 1), voice("hawaiian", "haw", 1)},
                   "haw",
                   "hawaiian"},
        ChoiceCase{"NoVoices", {}, "it", ""}, ChoiceCase{"EmptyIdentifier", {voice("a", "", 1)}, "", ""}),
    [](const testing::TestParamInfo<ChoiceCase> &param) { return param.param.name; });

TEST(Speaker, ChoiceIsCachedPerCodeAndKeptWhenBetterVoicesArrive)
{
    Rig rig;
    rig.synth.voices = {voice("first", "en-GB", 1), voice("second", "en-US", 1)};
    rig.languages.languages = {{"one", "en-US"}, {"two", "en-GB"}, {"three", "en"}};
    rig.speaker.speak(QStringLiteral("one"));
    // Quality 5 at the front of the list would win a fresh choice, but "en" was settled by the
    // first line. "en-GB" and "en" share that code, so both reuse "first" and the voices are
    // listed just once.
    rig.synth.voices.insert(rig.synth.voices.begin(), voice("premium", "en-US", 5));
    rig.speaker.speak(QStringLiteral("two\nthree"));
    EXPECT_EQ(rig.spoken(), (QStringList{"one|first", "two|first", "three|first"}));
    EXPECT_EQ(rig.synth.voiceListings, 1);
}

// A failed search is not remembered, so a voice installed later is found. The two German lines
// cost two listings; after "anna" is added, "Bitte." makes the third and caches her, and the
// second "Danke." needs none.
TEST(Speaker, LanguageWithoutVoiceIsListedAgainEachTime)
{
    Rig rig;
    rig.synth.voices = {voice("alice", "it")};
    rig.languages.languages = {{"Guten Tag.", "de"}, {"Danke.", "de"}, {"Bitte.", "de"}};
    rig.speaker.speak(QStringLiteral("Guten Tag.\nDanke."));
    EXPECT_EQ(rig.synth.voiceListings, 2);
    rig.synth.voices.push_back(voice("anna", "de-DE"));
    rig.speaker.speak(QStringLiteral("Bitte.\nDanke."));
    EXPECT_EQ(rig.spoken(), (QStringList{"Guten Tag.|-", "Danke.|-", "Bitte.|anna", "Danke.|anna"}));
    EXPECT_EQ(rig.synth.voiceListings, 3);
}

// Both lines reach the recognizer, but without a language there is nothing to search for, so the
// voice list is not requested.
TEST(Speaker, UndetectedLinesNeverListVoices)
{
    Rig rig;
    rig.speaker.speak(QStringLiteral("???\n42"));
    EXPECT_EQ(rig.synth.voiceListings, 0);
    EXPECT_EQ(rig.languages.calls, 2);
}

TEST(Speaker, DetectsEachTrimmedLineSeparately)
{
    Rig rig;
    rig.speaker.speak(QStringLiteral("  Ciao a tutti.  \r\nBonjour.\n\n"));
    // Two calls for two lines with text: the blank line is dropped before detection.
    EXPECT_EQ(rig.languages.calls, 2);
    EXPECT_EQ(rig.spoken(), (QStringList{"Ciao a tutti.|alice", "Bonjour.|thomas"}));
}

// The code is the lower-cased part before the first "-" or "_": "EN_us" gives "en", and "-x", with
// nothing before the separator, gives an empty code.
TEST(Speaker, LanguageCodes)
{
    const std::pair<const char *, const char *> cases[] = {
        {"it", "it"},    {"it-IT", "it"}, {"zh-Hans", "zh"}, {"zh-Hant", "zh"},
        {"EN_us", "en"}, {"haw", "haw"},  {"", ""},          {"-x", ""},
    };
    for (const auto &[identifier, code] : cases)
        EXPECT_EQ(Speaker::languageCode(QString::fromUtf8(identifier)), QString::fromUtf8(code))
            << identifier;
}

} // namespace
