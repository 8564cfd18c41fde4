/*
 * Feeds lists of on-screen lines to the Controller and checks which are spoken, which are only
 * remembered and which status results. Unreadable lines are dropped, the first read with readable
 * text becomes a silent baseline, and later lines are compared with what is remembered; fresh ones
 * wait until they have been stable long enough, then are merged and spoken. A read can change the
 * memory that the next one is judged by, so the order of reads is part of each case and most tests
 * start with a baseline. Speech is observed through the last chunk and the fake synthesizer.
 */
#include "controller/StatusTexts.h"
#include "controller/tests/ControllerProbe.h"
#include "platform/fake/FakeServices.h"

#include <gtest/gtest.h>

using namespace tavimor;
using namespace std::chrono_literals;

namespace
{

// The stability time, in seconds, is stored before construction. With 0.0 a fresh line is spoken
// by the very read that first shows it, which spares a test the waiting; the default of 1.0 is for
// tests about the wait or those that speak nothing.
struct Rig {
    fake::FakeServices fakes;
    std::unique_ptr<Controller> controller;
    explicit Rig(double stability = 1.0)
    {
        fakes.defaults.values.insert("stability", stability);
        controller = std::make_unique<Controller>(fakes.services());
        fakes.loop.runPending();
    }
    ControllerProbe probe() { return ControllerProbe{*controller}; }
    // This goes straight to reply selection, without accessibility tree, queue or timer, so its
    // effects can be checked as soon as it returns.
    void read(const QStringList &lines) { probe().handle(lines); }
    void later(std::chrono::milliseconds d) { fakes.clock.advance(d); }
    QString status() const { return controller->status(); }
    QString chunk() { return probe().lastChunk(); }
};

const QString kListening = status::listeningTo("ChatGPT");

} // namespace

// Which lines of a read count as reply text.
TEST(ReplySelection, ReadableLineFilter)
{
    // A button label is dropped only when it is the whole line, whatever its case or closing
    // punctuation: "STOP!!!" goes, "Copy this code" stays. Apart from that a line needs two
    // user-perceived characters and at least one letter or digit, so "42" stays while "a" and "!!"
    // go.
    const struct {
        QString line;
        bool readable;
    } table[] = {
        {"Copy", false},
        {"copiato!!", false},
        {"Stop generating", false},
        {"STOP!!!", false},
        {QStringLiteral("Claude può commettere errori. Verifica le risposte."), false},
        {QStringLiteral("CHATGPT PUÒ COMMETTERE ERRORI. Considera di verificare."), false},
        {"ChatGPT can make mistakes. Check important info.", false},
        {QStringLiteral("Sta pensando…"), false},
        {QStringLiteral("Ricerca sul web in corso"), false},
        {"  Share  ", false},
        {"Copy this code", true},
        {"42", true},
        {"a", false},
        {QStringLiteral("—"), false},
        {QStringLiteral("e\u0301"), false}, // one user-perceived character
        {QStringLiteral("\u00e9\u00e9"), true},
        {"Copy_", true},     // the underscore is a word character
        {"Stop\nnow", true}, // anchors are the whole line's
        {"Sta pensando\nal resto", true},
        {QStringLiteral("!!"), false},
        {QStringLiteral("Ⅻ"), false}, // a number, but one character
        {QStringLiteral("日本"), true},
    };
    for (const auto &row : table) {
        Rig rig;
        // The baseline remembers each readable line without speaking it, so the memory shows what
        // the filter let through. The lookup below uses the trimmed line because that is the form
        // in which lines are remembered.
        rig.read({"Baseline text here", row.line});
        const bool kept = rig.probe().memory().contains(row.line.trimmed());
        EXPECT_EQ(kept, row.readable) << row.line.toStdString();
    }
}

TEST(ReplySelection, NothingReadableReportsAndChangesNoMemory)
{
    Rig rig;
    rig.read({"Copy", "  ", "a"});
    EXPECT_EQ(rig.status(), status::noReadableText);
    // Had this read counted as the baseline, "Hello there" would next be taken for a new reply and
    // read aloud.
    EXPECT_FALSE(rig.probe().baselineDone());
    rig.read({"Hello there"});
    EXPECT_EQ(rig.status(), kListening) << "the first readable read is the baseline";
    rig.read({});
    EXPECT_EQ(rig.status(), status::noReadableText);
    EXPECT_TRUE(rig.probe().baselineDone());
}

TEST(ReplySelection, BaselineSpeaksNothingAndAnIdenticalReadNeither)
{
    // With no stability time, a line wrongly taken as fresh would be spoken at once, so the empty
    // chunk at the end is a real proof of silence.
    Rig rig(0.0);
    rig.read({"Old question", "Old answer"});
    EXPECT_EQ(rig.status(), kListening);
    rig.read({"Old question", "Old answer"});
    EXPECT_EQ(rig.status(), kListening);
    EXPECT_TRUE(rig.chunk().isEmpty());
}

TEST(ReplySelection, NewReplyWaitsUntilStableThenIsSpokenOnce)
{
    Rig rig(1.0);
    rig.read({"Old"});
    rig.later(500ms);
    rig.read({"Old", "Hello"});
    EXPECT_EQ(rig.status(), status::replyArriving);
    // The text changes 600 ms after "Hello" appeared, and that change starts the wait afresh. 999
    // ms later it is still too early; with 1 ms more the full second is reached, and reaching it
    // is enough. Counted from "Hello", the reply would have been spoken too soon, unfinished.
    rig.later(600ms);
    rig.read({"Old", "Hello, wor"}); // still changing
    EXPECT_EQ(rig.status(), status::replyArriving);
    rig.later(999ms);
    rig.read({"Old", "Hello, wor"});
    EXPECT_EQ(rig.status(), status::replyArriving);
    EXPECT_TRUE(rig.chunk().isEmpty());
    rig.later(1ms);
    rig.read({"Old", "Hello, wor"});
    EXPECT_EQ(rig.status(), status::reading);
    EXPECT_EQ(rig.chunk(), "Hello, wor");
    rig.later(3s);
    rig.read({"Old", "Hello, wor"});
    EXPECT_EQ(rig.status(), status::reading) << "nothing fresh keeps the reading status";
}

TEST(ReplySelection, StabilityZeroSpeaksOnFirstSight)
{
    Rig rig(0.0);
    rig.read({"Old"});
    rig.read({"Old", "Brand new"});
    EXPECT_EQ(rig.chunk(), "Brand new");
    EXPECT_EQ(rig.status(), status::reading);
}

TEST(ReplySelection, GrowingLineSpeaksOnlyItsContinuation)
{
    const struct {
        QString earlier, grown, expected;
    } table[] = {
        // 25 characters read before: only the rest.
        {"The quick brown fox jumps", "The quick brown fox jumps over the lazy dog.", "over the lazy dog."},
        // 11 characters are too few to count as the same line: read whole.
        {"Hello there", "Hello there, friend", "Hello there, friend"},
        // 20 characters is enough.
        {"Twenty characters!!!", "Twenty characters!!! And more", "And more"},
    };
    for (const auto &row : table) {
        Rig rig(0.0);
        rig.read({"Old"});
        // With zero stability this read speaks and remembers the earlier text, which the grown
        // line is then matched against. The blank between the old and the new part is not spoken:
        // "over the lazy dog." starts at its first letter.
        rig.read({"Old", row.earlier});
        rig.read({"Old", row.grown});
        EXPECT_EQ(rig.chunk(), row.expected) << row.grown.toStdString();
    }
}

TEST(ReplySelection, ShortRemainderIsRecordedButNotSpoken)
{
    Rig rig(0.0);
    rig.read({"Old"});
    rig.read({"Old", "The quick brown fox jumps"});
    // Only the full stop is new, too little to be spoken, so the last chunk stays as it was. The
    // longer line is remembered all the same, or each following read would find it fresh again.
    rig.read({"Old", "The quick brown fox jumps."});
    EXPECT_EQ(rig.chunk(), "The quick brown fox jumps");
    EXPECT_TRUE(rig.probe().memory().contains("The quick brown fox jumps."));
}

TEST(ReplySelection, PrefixMustEndOnACharacterBoundary)
{
    Rig rig(0.0);
    rig.read({"Old"});
    // This has 21 characters, more than the 20 needed for a continuation, so length is not what
    // prevents the match. A comparison by code units would match and start speaking at the bare
    // accent.
    rig.read({"Old", "Twenty characters ooe"});
    // The same letters followed by a combining accent: a different last character.
    rig.read({"Old", QStringLiteral("Twenty characters ooe\u0301 and more")});
    EXPECT_EQ(rig.chunk(), QStringLiteral("Twenty characters ooe\u0301 and more"));
}

TEST(ReplySelection, PiecesMergeBySentenceEnd)
{
    // A line feed follows a piece ending in a full stop, ellipsis, colon, semicolon, exclamation
    // mark, question mark or closing bracket; otherwise a space joins the two. Pieces are not
    // trimmed here, so "a, " and "b" end up with two spaces between them.
    const struct {
        QStringList pieces;
        QString merged;
    } table[] = {
        {{"Certo.", "Ecco la lista"}, "Certo.\nEcco la lista"},
        {{"Ecco", "la lista"}, "Ecco la lista"},
        {{QStringLiteral("Dunque…"), "sì"}, QStringLiteral("Dunque…\nsì")},
        {{"(nota)", "poi"}, "(nota)\npoi"},
        {{"Uno:", "due;", "tre!", "quattro?", "cinque"}, "Uno:\ndue;\ntre!\nquattro?\ncinque"},
        {{"a, ", "b"}, "a,  b"},
        {{}, ""},
    };
    for (const auto &row : table)
        EXPECT_EQ(ControllerProbe::merge(row.pieces), row.merged) << row.pieces.join("|").toStdString();
}

TEST(ReplySelection, NormLowerCasesAndFoldsWhiteSpace)
{
    EXPECT_EQ(ControllerProbe::norm(QStringLiteral("  Ciao,\tCOME   stai\n")), "ciao, come stai");
    // No-break space and line separator count as white space too: the first vanishes at the start,
    // the second becomes a plain space.
    EXPECT_EQ(ControllerProbe::norm(QStringLiteral("\u00a0ÀB\u2028c")), QStringLiteral("àb c"));
    EXPECT_EQ(ControllerProbe::norm(" \n "), "");
}

TEST(ReplySelection, OwnDictatedTextIsRecordedButNeverRead)
{
    Rig rig(0.0);
    // Dictated texts are kept in the form norm() gives. The line on screen normalises to "ciao,
    // come stai", which is only the beginning of the dictated text, and that is enough to
    // recognise it as the user's own.
    rig.probe().ownTexts() = {"ciao, come stai oggi?"};
    rig.read({"Old"});
    rig.read({"Old", "Ciao, come   STAI", "Bene grazie."});
    EXPECT_EQ(rig.chunk(), "Bene grazie.");
    EXPECT_TRUE(rig.probe().memory().contains("Ciao, come   STAI"));
}

TEST(ReplySelection, DuplicateFreshLinesReadOnceOnlyWhenLong)
{
    // The repeated line has 25 characters and is spoken once. "Short one" has 9, and both copies
    // are kept, joined by a space because neither ends a sentence; short texts may well be
    // repeated on purpose, as in a list.
    Rig rigLong(0.0);
    rigLong.read({"Old"});
    rigLong.read({"Old", "This line is long enough.", "This line is long enough."});
    EXPECT_EQ(rigLong.chunk(), "This line is long enough.");

    Rig rigShort(0.0);
    rigShort.read({"Old"});
    rigShort.read({"Old", "Short one", "Short one"});
    EXPECT_EQ(rigShort.chunk(), "Short one Short one");
}

TEST(ReplySelection, NoFreshLineKeepsOnlyTheReadingStatus)
{
    Rig rig(0.0);
    rig.read({"Old"});
    rig.controller->stopReading();
    rig.read({"Old"});
    EXPECT_EQ(rig.status(), kListening);
    // Changing the target clears the reading memory, so "Old" is unknown again. It is taken as a
    // baseline and not as a reply, although zero stability would let it be spoken at once.
    rig.controller->settings().target.set(TargetApp::claude);
    rig.read({"Old"});
    EXPECT_EQ(rig.status(), status::listeningTo("Claude")) << "a new baseline for the new target";
}

// A tree over the reading limits is said in place of the ready status, never silently; the
// statuses of a reply on its way keep precedence.
TEST(ReplySelection, ReadingLimitsAreSaidWhileIdle)
{
    // The first flag stands for the size limit and the second for the depth limit. When both are
    // hit, the message about the long chat wins.
    const AXReader::LimitsHit budget{true, false}, depth{false, true}, both{true, true};
    Rig rig(0.0);
    auto p = rig.probe();
    p.handle({"Old"}, budget);
    EXPECT_EQ(rig.status(), status::chatTooLong) << "at the baseline";
    p.handle({"Old", "New reply."}, budget);
    EXPECT_EQ(rig.status(), status::reading);
    EXPECT_EQ(rig.chunk(), "New reply.");
    p.handle({"Old", "New reply."}, budget);
    EXPECT_EQ(rig.status(), status::reading) << "reading keeps its status";
    rig.controller->stopReading();
    p.handle({"Old", "New reply."}, depth);
    EXPECT_EQ(rig.status(), status::textTooDeep);
    p.handle({"Old", "New reply."}, both);
    EXPECT_EQ(rig.status(), status::chatTooLong);
    p.handle({"Old", "New reply."});
    EXPECT_EQ(rig.status(), kListening) << "within the limits again";
}

TEST(ReplySelection, RecentMarksAreBoundedForTheGrownLineLookup)
{
    Rig rig;
    auto p = rig.probe();
    for (int i = 1; i <= 601; ++i)
        p.markSpoken(QString::number(i));
    // Of 601 marks the oldest 100 are gone, which leaves "101" to "601", 501 in all.
    EXPECT_EQ(p.memory().recent().size(), 501);
    EXPECT_EQ(p.memory().recent().first(), "101");
}

// A chat far longer than any fixed memory: 7,000 paragraphs on screen at the baseline, then a
// reply at a time for many reads. Nothing that was on screen is ever read again, and what
// is remembered stays bounded by what the screen shows.
TEST(ReplySelection, OldTextIsNeverReadAgainHoweverLongTheChat)
{
    Rig rig(0.0);
    QStringList screen;
    for (int i = 0; i < 7000; ++i)
        screen << QStringLiteral("Paragrafo %1 di una conversazione molto lunga.").arg(i);
    rig.read(screen);
    ASSERT_EQ(rig.status(), kListening);
    for (int reply = 0; reply < 40; ++reply) {
        const QString text = QStringLiteral("Risposta numero %1, appena arrivata.").arg(reply);
        screen << text;
        rig.read(screen);
        EXPECT_EQ(rig.chunk(), text) << "only the new reply";
        // The same screen is read a second time, so the number of queued utterances must stay at
        // one per reply: 1 after the first round, 40 after the last.
        rig.read(screen);
        EXPECT_EQ(rig.fakes.synthesizer.queued.size(), std::size_t(reply + 1)) << "and only once";
    }
    EXPECT_LE(rig.probe().memory().size(), screen.size() + SpokenMemory::offScreenKept);
}

// What leaves the screen is remembered a while (a re-rendered turn comes back unread), and
// only the least recently seen beyond a bound is forgotten.
TEST(ReplySelection, TextOffScreenIsForgottenOnlyBeyondABound)
{
    Rig rig(0.0);
    rig.read({"Old line on screen"});
    QStringList gone;
    for (int i = 0; i < 6000; ++i)
        gone << QStringLiteral("Passing line %1").arg(i);
    rig.read(QStringList{"Old line on screen"} + gone); // read aloud, then scrolled away
    // None of the 6000 lines is on this screen any more, so from here they count against the
    // off-screen bound. "Tail" is spoken and becomes the chunk that the next read must leave
    // alone.
    rig.read({"Old line on screen", "Tail"});
    rig.read(QStringList{"Old line on screen"} + gone.mid(5000)); // the newest come back
    EXPECT_EQ(rig.chunk(), "Tail") << "recently seen texts are not read again";
    // The probe is a temporary, but the reference points to the controller's own member and stays
    // valid as long as the rig.
    const auto &memory = rig.probe().memory();
    EXPECT_TRUE(memory.contains("Old line on screen"));
    EXPECT_LE(memory.size(), 2 + SpokenMemory::offScreenKept + 500);
    EXPECT_FALSE(memory.contains("Passing line 0")) << "the least recently seen off-screen texts go first";
}

TEST(ReplySelection, RepeatLast)
{
    Rig rig(0.0);
    // This accounts for the one stop counted below: with an empty last chunk repeatLast() returns
    // without stopping speech or touching the status. Later the second stopReading() and the
    // successful repeat bring the count to 3.
    rig.controller->stopReading();
    rig.controller->repeatLast();
    EXPECT_EQ(rig.status(), status::readingStopped) << "nothing to repeat: no change at all";
    EXPECT_EQ(rig.fakes.synthesizer.stops, 1);

    rig.read({"Old"});
    rig.read({"Old", "A reply."});
    rig.controller->stopReading();
    // This is a copy, taken so that the list can be compared after the repeat; repeating must not
    // mark the text as spoken a second time.
    const auto memory = rig.probe().memory().recent();
    rig.controller->repeatLast();
    EXPECT_EQ(rig.status(), status::reading);
    EXPECT_EQ(rig.fakes.synthesizer.stops, 3) << "speech is stopped before repeating";
    EXPECT_EQ(rig.chunk(), "A reply.");
    EXPECT_EQ(rig.probe().memory().recent(), memory);
}

TEST(ReplySelection, UnreachableSpeechIsReportedInsteadOfReading)
{
    Rig rig(0.0);
    rig.read({"Old"});
    rig.read({"Old", "First reply."});
    EXPECT_EQ(rig.status(), status::reading);
    rig.fakes.synthesizer.reportUnavailable(); // the speech service went away mid-reading
    EXPECT_EQ(rig.status(), status::speechUnavailable);

    // The new reply is still handed to the synthesizer, so speech can resume once the service is
    // back, but the status keeps reporting the trouble and does not claim to be reading.
    rig.read({"Old", "First reply.", "Second reply."});
    EXPECT_EQ(rig.status(), status::speechUnavailable);
    EXPECT_EQ(rig.fakes.synthesizer.queued.back().text, "Second reply.") << "speaking still retries";

    // Once reading has been stopped, a late report from the speech service must not overwrite the
    // status the user's own action produced.
    rig.controller->stopReading();
    rig.fakes.synthesizer.reportUnavailable();
    EXPECT_EQ(rig.status(), status::readingStopped) << "only the reading status is replaced";
}
