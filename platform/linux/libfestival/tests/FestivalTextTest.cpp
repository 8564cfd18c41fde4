/*
 * Checks the steps that prepare a line for festival and time its pieces: conversion to bytes the
 * front end can read, splitting into pieces, trimming silence and choosing pauses. Conversion and
 * splitting are driven by tables of cases, each run as a test of its own. Expected texts are
 * written in UTF-8, so converted output is decoded from Latin-1 before it is compared. The audio
 * is made up of small sample vectors whose limits can be worked out by hand, so no voice or sound
 * device is involved.
 */
#include "platform/linux/libfestival/FestivalText.h"
#include "platform/fake/QtPrinters.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace tavimor::real::festival;

namespace
{

// Test texts are written in UTF-8; festival's are Latin-1.
QString fromLatin1(const QByteArray &bytes)
{
    // Latin-1 maps each byte to the character of the same number, so byte 0xE8 becomes "è" and
    // nothing is lost in the comparison.
    return QString::fromLatin1(bytes);
}

// `expected` holds the converted text as readable UTF-8, not the raw bytes festival gets.
struct TextCase {
    const char *language;
    const char *input;
    const char *expected;
};

class FestivalTextCases : public testing::TestWithParam<TextCase>
{
};

// Checks each case twice: against the exact text, and byte by byte against what the front end can
// read. The second check would also catch a wrong expectation in the table.
TEST_P(FestivalTextCases, ReadableByTheFrontEnd)
{
    const TextCase &c = GetParam();
    const QByteArray out = festivalText(QString::fromUtf8(c.input), QString::fromUtf8(c.language));
    EXPECT_EQ(fromLatin1(out), QString::fromUtf8(c.expected)) << c.input;
    const bool italian = QByteArray(c.language).startsWith("it");
    for (const char byte : out) {
        // Plain char is signed on many platforms, where byte 0xE8 is -24 and would pass as below
        // 0x80. As unsigned it is 232 and has to be in the list of vowels.
        const auto u = static_cast<unsigned char>(byte);
        // Bytes the Italian rules know above ASCII: the accented vowels, and the pound sign.
        const bool allowed =
            u < 0x80 || u == 0xA3 || (italian && QStringLiteral("àáèéìíòóùúÀÁÈÉÌÍÒÓÙÚ").contains(QChar(u)));
        EXPECT_TRUE(allowed) << c.input << ": byte " << int(u);
    }
}

// Each row covers one rule. An e followed by a combining grave must come out as the single byte
// for "è". "Dvořák" keeps its á in Italian but loses the accent on the r. A soft hyphen and a zero
// width space vanish inside "parola", while a no-break space and a thin space each become a plain
// one. The Cyrillic word leaves only its comma behind.
INSTANTIATE_TEST_SUITE_P(
    FestivalText, FestivalTextCases,
    testing::Values(
        // Accented Italian is read as Latin-1, capitals too: never dropped, never spelled out.
        TextCase{"it", "Perché è già più così, però", "Perché è già più così, però"},
        TextCase{"it", "PERCHÉ È GIÀ PIÙ COSÌ", "PERCHÉ È GIÀ PIÙ COSÌ"},
        TextCase{"it", "caffè decomposto: caffe\u0300", "caffè decomposto: caffè"},
        TextCase{"en", "Perché no? A café, naïve", "Perche no? A cafe, naive"},
        // Letters the Italian rules lack lose their accent; other scripts are not read.
        TextCase{"it", "über naïve façade señor Dvořák", "uber naive facade senor Dvorák"},
        TextCase{"it", "Straße, Œuvre, smørrebrød, Łódź", "Strasse, OEuvre, smorrebrod, Lódz"},
        TextCase{"it", "Привет, ciao 日本 ok", ", ciao ok"},
        // Typography the Italian rules fail on (« » stop the whole line) becomes ASCII.
        TextCase{"it", "«Sì» disse, “davvero” l’anno", "\"Sì\" disse, \"davvero\" l'anno"},
        TextCase{"it", "Aspetta… ecco", "Aspetta... ecco"},
        TextCase{"it", "costa 12,5 € al mese, 30 °C", "costa 12,5 euro al mese, 30 gradi C"},
        TextCase{"en", "It costs 5 € or £5, 20 °F", "It costs 5 euros or £5, 20 degrees F"},
        // A dash alone is a pause or a bullet, never "meno"; a hyphen in a word stays.
        TextCase{"it", "vero — ma non sempre", "vero, ma non sempre"},
        TextCase{"it", "- primo punto", "primo punto"},
        TextCase{"it", "e-mail a -5 gradi", "e-mail a -5 gradi"},
        // Invisible and odd spaces, emoji.
        TextCase{"it", "pa\u00ADro\u200Bla\u00A0e\u2009altro", "parola e altro"},
        TextCase{"it", "ciao 😀 👍🏽 mondo", "ciao mondo"}));

TEST(FestivalText, SpeechNeedsALetterOrADigit)
{
    EXPECT_TRUE(hasSpeech("42"));
    // Prepared, "è" is one byte above ASCII, so a test for ASCII letters alone would wrongly call
    // this line silent.
    EXPECT_TRUE(hasSpeech(festivalText(QStringLiteral("è"), QStringLiteral("it"))));
    // Dashes, dots and quotes may survive as punctuation, but that gives the engine nothing to
    // pronounce.
    EXPECT_FALSE(hasSpeech(festivalText(QStringLiteral("— … «»"), QStringLiteral("it"))));
    EXPECT_FALSE(hasSpeech(festivalText(QStringLiteral("😀"), QStringLiteral("en"))));
}

// `expected` lists the pieces in order, each with the boundary that sets the pause after it.
struct SplitCase {
    const char *name;
    const char *line;
    std::vector<Chunk> expected;
};

// GoogleTest finds this function through the namespace of SplitCase and uses it to show the
// parameter by its name.
void PrintTo(const SplitCase &c, std::ostream *os)
{
    *os << c.name;
}

class SplitLine : public testing::TestWithParam<SplitCase>
{
};

TEST_P(SplitLine, PiecesAndTheirEnds)
{
    const std::vector<Chunk> got = splitLine(QString::fromUtf8(GetParam().line), 8, 25);
    // Must be an ASSERT: the loop indexes both lists by the same i, and a shorter expected list
    // would be read past its end.
    ASSERT_EQ(got.size(), GetParam().expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].text, GetParam().expected[i].text) << i;
        // Compared as integers so that a failure prints a readable number: 0 for word, 1 for
        // clause, 2 for sentence.
        EXPECT_EQ(int(got[i].after), int(GetParam().expected[i].after)) << i;
    }
}

QString longSentence(int words)
{
    // The full stop is attached to the last word, so the number of words is the number of spaces
    // plus one. With no other punctuation, only the word limits can cut this sentence.
    QStringList out;
    for (int i = 0; i < words; ++i)
        out << QStringLiteral("parola");
    return out.join(QLatin1Char(' ')) + QLatin1Char('.');
}

// "Sì," has one word and joins "certo,", which makes two, still under three, so both join the
// rest. In the long clause the first 8 words are cut off for an early start, and the 3 that remain
// are enough to stand alone. A spaced dash goes to the piece it opens, and a line of blanks gives
// no pieces at all.
INSTANTIATE_TEST_SUITE_P(
    FestivalText, SplitLine,
    testing::Values(SplitCase{"OneSentence", "Ciao a tutti.", {{"Ciao a tutti.", Boundary::sentence}}},
                    SplitCase{"Sentences",
                              "Certo. Ecco come fare!  Funziona?",
                              {{"Certo.", Boundary::sentence},
                               {"Ecco come fare!", Boundary::sentence},
                               {"Funziona?", Boundary::sentence}}},
                    SplitCase{"Clauses",
                              "Prima apri il file, poi leggi la riga; infine chiudi tutto.",
                              {{"Prima apri il file,", Boundary::clause},
                               {"poi leggi la riga;", Boundary::clause},
                               {"infine chiudi tutto.", Boundary::sentence}}},
                    SplitCase{"ShortClausesJoinTheNext",
                              "Sì, certo, è proprio così.",
                              {{"Sì, certo, è proprio così.", Boundary::sentence}}},
                    SplitCase{"DecimalCommaIsNoClause",
                              "Costa 3,5 euro al chilo.",
                              {{"Costa 3,5 euro al chilo.", Boundary::sentence}}},
                    SplitCase{
                        "SpacedDashStartsAClause",
                        "Questo è vero — ma non sempre.",
                        {{"Questo è vero", Boundary::clause}, {"— ma non sempre.", Boundary::sentence}}},
                    SplitCase{"LongFirstClauseIsCutForAnEarlySound",
                              "Uno due tre quattro cinque sei sette otto nove dieci undici, e poi basta.",
                              {{"Uno due tre quattro cinque sei sette otto", Boundary::word},
                               {"nove dieci undici,", Boundary::clause},
                               {"e poi basta.", Boundary::sentence}}},
                    SplitCase{"NothingToSay", "  \t ", {}}));

TEST(FestivalText, NoLaterPieceIsLongerThanTheCap)
{
    // Of 70 words the first piece takes 8, which leaves 62. Two pieces of 25 leave 12 for the
    // last.
    const std::vector<Chunk> got = splitLine(longSentence(70), 8, 25);
    ASSERT_EQ(got.size(), 4u); // 8 + 25 + 25 + 12
    EXPECT_EQ(got[0].text.count(QLatin1Char(' ')) + 1, 8);
    EXPECT_EQ(got[1].text.count(QLatin1Char(' ')) + 1, 25);
    EXPECT_EQ(got[2].text.count(QLatin1Char(' ')) + 1, 25);
    // Only the last piece reaches the end of the sentence, so it must carry the sentence boundary.
    EXPECT_EQ(got[3].after, Boundary::sentence);
    QStringList all;
    for (const Chunk &c : got)
        all << c.text;
    // Joining with single spaces gives back the sentence only if the pieces have no blanks at
    // their ends and no word is lost or repeated.
    EXPECT_EQ(all.join(QLatin1Char(' ')), longSentence(70)); // nothing lost
}

TEST(FestivalText, SoundSpanTrimsSilenceAndNoisyPaddingKeepingAMargin)
{
    const int rate = 1000; // 10 samples a block, 1 sample a millisecond
    // 200 ms of padding with low noise (as pc_diphone pads its pieces), 100 ms of speech,
    // 100 ms of silence.
    std::vector<std::int16_t> samples(400, 0);
    // Samples 0 and 7 are 280, the other noise is 60. The loudest sample is 28000, and a 32nd of
    // it is 875, so 280 counts as silence although it is above the floor of 100.
    for (int i = 0; i < 200; i += 7)
        samples[std::size_t(i)] = std::int16_t(i < 10 ? 280 : 60);
    // The sign alternates, so loudness has to be judged by the size of a sample, negative ones
    // included.
    for (int i = 200; i < 300; ++i)
        samples[std::size_t(i)] = std::int16_t(i % 2 ? 28000 : -28000);
    const Span span = soundSpan(samples, rate, 30, 100);
    // Sound fills samples 200 to 300. At this rate 30 ms are 30 samples, so the span grows to 170
    // and 330.
    EXPECT_EQ(span.begin, 170u);
    EXPECT_EQ(span.end, 330u);

    // At the edges the margin stops there.
    const Span edges = soundSpan(std::vector<std::int16_t>{5000, 0, 0, 5000}, rate, 30, 100);
    // Four samples are less than one block, yet they must still count. 5000 is above both limits,
    // and a margin of 30 samples would reach past either end, so the span stops at 0 and 4.
    EXPECT_EQ(edges.begin, 0u);
    EXPECT_EQ(edges.end, 4u);

    // Below the floor everything is silence, however quiet the rest.
    const Span silent = soundSpan(std::vector<std::int16_t>(100, 90), rate, 30, 100);
    // A 32nd of 90 is under 3, so the relative limit alone would take all of this for sound. The
    // floor of 100 is what makes it silent. Only begin equal to end is required, not a certain
    // position.
    EXPECT_EQ(silent.begin, silent.end);
}

TEST(FestivalText, PausesFollowTheBoundaryAndTheSpeed)
{
    EXPECT_EQ(pauseAfter(Boundary::sentence, false, 1.0), 300);
    EXPECT_EQ(pauseAfter(Boundary::clause, false, 1.0), 150);
    // The pause shrinks with the speed: 150 ms at double speed become 75.
    EXPECT_EQ(pauseAfter(Boundary::clause, false, 2.0), 75);
    // A word boundary is a cut inside a clause, where a pause would be heard as a break in the
    // sentence.
    EXPECT_EQ(pauseAfter(Boundary::word, false, 1.0), 0);
    EXPECT_EQ(pauseAfter(Boundary::sentence, true, 1.0), 0); // the synthesiser's pause follows
}

} // namespace
