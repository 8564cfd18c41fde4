// Speech output on a real speech-dispatcher: run by speech_real.sh, which starts a private
// PulseAudio with a null sink and the server (espeak-ng, or a module that writes down what it
// is asked to say) and picks the suite with --gtest_filter.

#include "platform/linux/cld2/Cld2LanguageRecognizer.h"
#include "platform/linux/qt/QtMainLoop.h"
#include "platform/linux/speechd/QueuedSynthesizer.h"
#include "platform/linux/speechd/SinkProbe.h"
#include "platform/linux/speechd/SpeechdChannel.h"
#include "tests/support/EventLoopWait.h"
#include "voice/Speaker.h"

#include <libspeechd.h>

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using namespace tavimor;
using namespace std::chrono_literals;
using platform::Instant;
using platform::secondsBetween;
using real::SinkProbe;
using testsupport::settle;
using testsupport::until;

namespace
{

// The same steady clock is used for every instant the tests compare with the probe's, so
// differences can be taken directly.
Instant now()
{
    return std::chrono::steady_clock::now();
}

// The program's speech stack, wired as LinuxServices wires it.
struct Stack {
    // Declaration order matters: each member is built on the ones above it, so they are created
    // from top to bottom and destroyed in reverse, the speaker first and the loop last.
    real::QtMainLoop loop;
    real::SpeechdChannel channel{loop};
    real::QueuedSynthesizer synth{channel, loop};
    // The callback reads the synth's voice list at the moment it runs and passes one entry per
    // voice, so a language with several voices appears several times.
    real::Cld2LanguageRecognizer languages{[this] {
        QStringList out;
        for (const platform::Voice &v : synth.speechVoices())
            out << v.language;
        return out;
    }};
    Speaker speaker{synth, languages};
    int unavailableReports = 0;

    Stack()
    {
        // Counts instead of setting a flag, so that a test can tell a single report for several
        // dropped lines from one report per line.
        synth.setUnavailableHandler([this] { ++unavailableReports; });
    }
    bool waitOpen()
    {
        return until([this] { return channel.isOpen(); }, 30s);
    }
    bool waitQuiet(std::chrono::milliseconds limit = 60s)
    {
        // Also true when nothing has been queued, so it has to be called after speak() and relies
        // on isSpeaking() being true by then.
        return until([this] { return !synth.isSpeaking(); }, limit);
    }
};

// Gives times in seconds after origin with three decimals, such as "[0.412 .. 5.100] ". The text
// serves as the failure message, so a wrong split can be judged from the log.
QString describe(const std::vector<SinkProbe::Segment> &segments, Instant origin)
{
    QString out;
    for (const auto &s : segments)
        out += QStringLiteral("[%1 .. %2] ")
                   .arg(secondsBetween(origin, s.start), 0, 'f', 3)
                   .arg(secondsBetween(origin, s.end), 0, 'f', 3);
    return out;
}

bool hasVoice(const std::vector<platform::Voice> &voices, const QString &identifier)
{
    return std::any_of(voices.begin(), voices.end(),
                       [&](const platform::Voice &v) { return v.identifier == identifier; });
}

// Each test gets a fresh fixture, hence its own recording and its own connection. The probe starts
// before the wait for the connection, and it outlives the stack because members are destroyed in
// reverse order.
class SpeechdAudio : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(probe.start()) << probe.error().toStdString();
        ASSERT_TRUE(stack.waitOpen()) << stack.channel.lastError().toStdString();
        settle(300ms);
    }

    SinkProbe probe;
    Stack stack;
};

TEST_F(SpeechdAudio, ItalianThenEnglishInOrderWithAPause)
{
    // Identifiers are the output module, a slash and the voice name. The plain voices must be
    // listed, while the whisper variant of the same voice must have been left out.
    const auto &voices = stack.synth.speechVoices();
    EXPECT_TRUE(hasVoice(voices, QStringLiteral("espeak-ng/Italian")));
    EXPECT_TRUE(hasVoice(voices, QStringLiteral("espeak-ng/English (Great Britain)")));
    EXPECT_FALSE(hasVoice(voices, QStringLiteral("espeak-ng/Italian+whisper")));

    const Instant start = now();
    // The Italian line is much longer, so the recording shows which came first. No inner
    // punctuation: espeak-ng pauses at commas, and only the pause between lines may split.
    stack.speaker.speak(
        QStringLiteral("Questa frase italiana dura molto più a lungo della breve frase inglese "
                       "che la segue subito dopo\nGood morning\n"));
    ASSERT_TRUE(stack.waitQuiet());
    // Leaves time for the end of the last line to reach the recording before it is split into
    // segments.
    settle(400ms);

    const auto segments = probe.segments(0.3, start);
    const std::string found = describe(probe.segments(0.05, start), start).toStdString();
    ASSERT_EQ(segments.size(), 2u) << found;
    // Length stands in for order: with lines of 5 s and 1 s the check is 5 > 2, but if they were
    // spoken the other way round it would be 1 > 10 and fail.
    EXPECT_GT(segments[0].seconds(), 2.0 * segments[1].seconds()) << found;
    EXPECT_GE(secondsBetween(segments[0].end, segments[1].start), 0.15) << found;
    EXPECT_EQ(stack.unavailableReports, 0);
}

TEST_F(SpeechdAudio, StopSilencesAndDropsTheQueue)
{
    const Instant start = now();
    stack.speaker.speak(QStringLiteral("Questa è la prima di tre righe e continua a lungo senza fermarsi mai "
                                       "per almeno altri quattro secondi buoni\n"
                                       "Questa è la seconda riga che non deve mai essere pronunciata\n"
                                       "E questa è la terza riga che non deve mai essere pronunciata"));
    // Stopping before any sound would merely test an empty output, so the stop waits for the first
    // line to be heard and then runs 700 ms into it.
    ASSERT_TRUE(until([&] { return probe.firstSoundAfter(start).has_value(); }, 5s));
    settle(700ms);
    const Instant stopped = now();
    stack.synth.stopSpeakingImmediately();
    // Checked without turning the event loop: the stop has to clear the speaking state before it
    // returns, not when the server confirms.
    EXPECT_FALSE(stack.synth.isSpeaking());
    // The wait is much longer than the 1.0 s allowed below. If the second line started 2 s after
    // the stop, the last sound would lie past the limit and the test would fail.
    settle(3000ms);

    // How fast is the benchmark's business (speech-dispatcher and espeak-ng take 0.1-0.4 s);
    // here: the line is cut, seconds before its end, and nothing queued follows.
    const auto last = probe.lastSound();
    ASSERT_TRUE(last);
    EXPECT_LE(secondsBetween(stopped, *last), 1.0)
        << "sound went on " << secondsBetween(stopped, *last) << " s after the stop";

    // The connection is still good: new speech starts.
    const Instant again = now();
    stack.speaker.speak(QStringLiteral("Di nuovo"));
    EXPECT_TRUE(until([&] { return probe.firstSoundAfter(again).has_value(); }, 3s));
}

TEST_F(SpeechdAudio, StopLeavesOtherProgramsSpeaking)
{
    // Another client of the same server, with priority over our text messages.
    char *error = nullptr;
    // A null address means the library's default one, and autospawn 0 keeps this client from
    // starting a server itself, so it joins the one already running.
    SPDConnection *other = spd_open2("other", "main", nullptr, SPD_MODE_THREADED, nullptr, 0, &error);
    ASSERT_NE(other, nullptr) << error;
    const Instant start = now();
    // spd_say returns a message number, or -1 on failure.
    ASSERT_GE(
        spd_say(other, SPD_MESSAGE,
                "This message belongs to another program and goes on for several seconds after our stop."),
        0);
    ASSERT_TRUE(until([&] { return probe.firstSoundAfter(start).has_value(); }, 5s));
    // Gives our side something of its own to cancel while the other client's message is playing.
    stack.speaker.speak(QStringLiteral("Questa riga aspetta il suo turno"));
    settle(300ms);
    const Instant stopped = now();
    stack.synth.stopSpeakingImmediately();
    settle(1500ms);
    const auto last = probe.lastSound();
    ASSERT_TRUE(last);
    // The wait after the stop is 1.5 s, so an undisturbed message is heard up to about that point.
    // The limit of 1.0 s leaves half a second of margin.
    EXPECT_GT(secondsBetween(stopped, *last), 1.0) << "the other program was silenced too";
    // The message may still be playing, so it is cancelled before closing to keep its remainder
    // out of a later test's recording.
    spd_cancel(other);
    spd_close(other);
}

// Once this test has run, SPEECHD_PID names a dead process, so a test placed after it cannot use
// that variable to find the server.
TEST_F(SpeechdAudio, ServerDeathMidSpeechReconnectsOnTheNextSpeak)
{
    const QByteArray pid = qgetenv("SPEECHD_PID");
    // Must stop the test here: an empty value would become 0 in toInt(), and kill(0, SIGKILL)
    // signals the caller's whole process group, the test included.
    ASSERT_FALSE(pid.isEmpty());
    const Instant start = now();
    stack.speaker.speak(
        QStringLiteral("Questa riga viene interrotta perché il server muore mentre parla\nE questa no"));
    ASSERT_TRUE(until([&] { return probe.firstSoundAfter(start).has_value(); }, 5s));
    // SIGKILL cannot be caught, so the server gets no chance to close the connection in an orderly
    // way.
    ASSERT_EQ(::kill(pid.toInt(), SIGKILL), 0);
    settle(1500ms); // whatever was still buffered plays out

    // Taken after the buffered audio has played out, otherwise the tail of the old line would
    // count as the new speech.
    const Instant again = now();
    stack.speaker.speak(QStringLiteral("Eccomi di nuovo"));
    // A new server is spawned and its voices listed again: seconds, not milliseconds.
    ASSERT_TRUE(until([&] { return probe.firstSoundAfter(again).has_value(); }, 20s));
    // A server that dies and is replaced in time is not an outage: the interrupted lines are lost,
    // yet the unavailable handler must not have run.
    EXPECT_TRUE(stack.synth.isAvailable());
    EXPECT_EQ(stack.unavailableReports, 0);
    ASSERT_TRUE(stack.waitQuiet());
}

// The stack is not a member here, because members are built before SetUp() and the record has to
// be emptied before a connection exists. Each test therefore creates its stack in its own body.
class SpeechdRecord : public testing::Test
{
protected:
    void SetUp() override
    {
        QFile file(QString::fromLocal8Bit(qgetenv("TAVIMOR_SPEECH_RECORD")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }

    // Each record is one line of language, voice and text separated by tabs. Skipping empty parts
    // drops the piece after the final newline, and a file that cannot be opened gives an empty
    // list, which fails the comparisons in the tests.
    QStringList said() const
    {
        QFile file(QString::fromLocal8Bit(qgetenv("TAVIMOR_SPEECH_RECORD")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

TEST_F(SpeechdRecord, EachLineWithTheVoiceOfItsLanguage)
{
    Stack stack;
    ASSERT_TRUE(stack.waitOpen()) << stack.channel.lastError().toStdString();
    // The input mixes both kinds of line ending and holds an empty line and one of spaces. Exactly
    // five records must come out, in order and without a stray carriage return.
    stack.speaker.speak(QStringLiteral("Ciao a tutti, oggi parliamo di cucina italiana.\r\n\r\n"
                                       "Good morning, this line is written in English.\r\n  \n"
                                       "Bonjour à tous, cette ligne est écrite en français.\n"
                                       "Guten Morgen, diese Zeile ist auf Deutsch geschrieben.\n"
                                       "Buenos días, esta línea está escrita en español."));
    ASSERT_TRUE(stack.waitQuiet());
    EXPECT_EQ(said(), (QStringList{
                          "it\trec-it\tCiao a tutti, oggi parliamo di cucina italiana.",
                          "en\trec-en\tGood morning, this line is written in English.",
                          "fr\trec-fr\tBonjour à tous, cette ligne est écrite en français.",
                          "de\trec-de\tGuten Morgen, diese Zeile ist auf Deutsch geschrieben.",
                          "es\trec-es\tBuenos días, esta línea está escrita en español.",
                      }));
}

TEST_F(SpeechdRecord, UndetectedLineGoesToTheDefaultVoiceBetweenOthers)
{
    Stack stack;
    ASSERT_TRUE(stack.waitOpen()) << stack.channel.lastError().toStdString();
    // The time has no words to detect a language from, and it stands between two Italian lines so
    // that a voice left over from the line before would show.
    stack.speaker.speak(QStringLiteral("Ciao a tutti, oggi parliamo di cucina italiana.\n12:30\n"
                                       "Ciao a tutti, oggi parliamo di cucina italiana."));
    ASSERT_TRUE(stack.waitQuiet());
    const QStringList lines = said();
    // Asserted before the lines are indexed up to 2. For the middle record just the voice and the
    // text are compared, so its language field is left open.
    ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QLatin1String("it\trec-it\t")));
    // No voice: the server's own default, not the previous line's Italian one.
    EXPECT_TRUE(lines[1].endsWith(QLatin1String("\trec-en\t12:30"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QLatin1String("it\trec-it\t")));
}

// No server and none can be spawned.
TEST(SpeechdUnreachable, SpeechIsDroppedAndReported)
{
    // Both have to be set before the stack is built, and they stay set for the rest of the
    // process. /bin/false exits with a failure at once, so an attempt to spawn a server cannot
    // succeed.
    qputenv("SPEECHD_ADDRESS", "unix_socket:/nonexistent/tavimor/speechd.sock");
    qputenv("SPEECHD_CMD", "/bin/false");
    Stack stack;
    // The stack counts as available until its first attempt to connect has failed, hence the wait.
    ASSERT_TRUE(until([&] { return !stack.synth.isAvailable(); }, 10s));
    EXPECT_FALSE(stack.channel.lastError().isEmpty());
    EXPECT_EQ(stack.unavailableReports, 0); // nothing was queued yet

    stack.speaker.speak(QStringLiteral("Nessuno mi sentirà\nNemmeno questa riga"));
    ASSERT_TRUE(until([&] { return stack.unavailableReports > 0; }, 10s));
    // Gives a second report time to arrive, so that the count of 1 proves two dropped lines are
    // reported together.
    settle(200ms);
    EXPECT_EQ(stack.unavailableReports, 1);
    EXPECT_FALSE(stack.synth.isSpeaking());
    EXPECT_FALSE(stack.synth.isAvailable());
}

} // namespace
