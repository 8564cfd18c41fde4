// Festival's voices in this process, heard on a private PulseAudio's null sink, next to a
// speech-dispatcher that only writes down what reaches it: run by festival_real.sh.

#include "platform/linux/cld2/Cld2LanguageRecognizer.h"
#include "platform/linux/libfestival/FestivalChannel.h"
#include "platform/linux/qt/QtMainLoop.h"
#include "platform/linux/speechd/CombinedChannel.h"
#include "platform/linux/speechd/QueuedSynthesizer.h"
#include "platform/linux/speechd/SinkProbe.h"
#include "platform/linux/speechd/SpeechdChannel.h"
#include "platform/linux/speechd/SpeechdScales.h"
#include "tests/support/EventLoopWait.h"
#include "voice/Speaker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <unistd.h>

using namespace tavimor;
using namespace std::chrono_literals;
using platform::Instant;
using platform::secondsBetween;
using real::SinkProbe;
using testsupport::settle;
using testsupport::until;

namespace
{

Instant now()
{
    return std::chrono::steady_clock::now();
}

// Passes everything through and notes the voice each line was sent with.
class NotingChannel : public real::SpeechChannel
{
public:
    // Keeps only a reference, so the channel passed in must outlive this one. In Stack it does,
    // because `combined` is declared before `noting` and so is destroyed after it.
    explicit NotingChannel(SpeechChannel &inner) : inner_(inner) {}
    void setHandlers(Handlers handlers) override { inner_.setHandlers(std::move(handlers)); }
    void open() override { inner_.open(); }
    bool isOpen() const override { return inner_.isOpen(); }
    const std::vector<platform::Voice> &voices() const override { return inner_.voices(); }
    Ticket say(const platform::Utterance &u) override
    {
        // A line sent without a voice is noted as "-", so the list still gains one entry per call
        // and entry i belongs to line i. The note is taken before the inner channel sees the line.
        voices_ << (u.voice ? u.voice->identifier : QStringLiteral("-"));
        return inner_.say(u);
    }
    void cancel() override { inner_.cancel(); }
    Ticket probe() override { return inner_.probe(); }

    // Public so that a test can empty it before a line and read it afterwards. It keeps growing
    // over the life of the Stack otherwise.
    QStringList voices_;

private:
    SpeechChannel &inner_;
};

// The program's speech stack, wired as LinuxServices wires it.
struct Stack {
    // Members are built in the order written here and destroyed in reverse. The loop comes first
    // because the others hold on to it. Each layer then takes the ones above it by reference, so
    // moving a member up would hand out a reference to something not yet built.
    real::QtMainLoop loop;
    real::SpeechdChannel speechd{loop};
    real::FestivalChannel festival;
    // Festival is handed over first and speech-dispatcher second. The tests below expect a
    // language that festival has a voice for to go to festival, and the rest to speech-dispatcher.
    real::CombinedChannel combined{festival, speechd, loop};
    NotingChannel noting{combined};
    real::QueuedSynthesizer synth{noting, loop};
    // The recognizer gets a function instead of a fixed list: the voices are only known once the
    // channels have opened, long after this member is built. The lambda reads `synth` through
    // `this`, which is why a Stack must stay where it was built.
    real::Cld2LanguageRecognizer languages{[this] {
        QStringList out;
        for (const platform::Voice &v : synth.speechVoices())
            out << v.language;
        return out;
    }};
    Speaker speaker{synth, languages};

    // The options reach festival here, as it is the one member without an initialiser above. With
    // the default options it is not limited by a test's `onlyVoices`.
    explicit Stack(real::FestivalChannel::Options options = {}) : festival(loop, std::move(options)) {}
    // Open means that the combined channel lists at least one voice. Returns false when the minute
    // runs out, so callers assert on it before they speak.
    bool waitOpen()
    {
        // Loading festival's voices takes a few seconds under the sanitizers.
        return until([this] { return !combined.voices().empty(); }, 60s);
    }
    // True once the synthesizer no longer reports speaking, false at the limit. The sink may
    // deliver its last samples to the probe a little later, so measuring callers settle
    // afterwards.
    bool waitQuiet(std::chrono::milliseconds limit = 60s)
    {
        return until([this] { return !synth.isSpeaking(); }, limit);
    }
};

// One entry per line that reached speech-dispatcher, its fields separated by tabs. A file that
// cannot be opened gives an empty list, the same as nothing recorded.
QStringList recorded()
{
    QFile file(QString::fromLocal8Bit(qgetenv("TAVIMOR_SPEECH_RECORD")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Returns void because the ASSERT macros leave a function with a plain return, which a function
// with a result cannot compile.
void clearRecorded()
{
    QFile file(QString::fromLocal8Bit(qgetenv("TAVIMOR_SPEECH_RECORD")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
}

// An estimate: each unbroken run of vowels counts as one. "già" gives 1 and "difficile" 4, while
// the silent e makes the English "line" 2. That is close enough for the wide limits it is used
// with.
int syllables(const QString &text)
{
    static const QRegularExpression vowelGroup(QStringLiteral("[aeiouyàèéìíòóùú]+"),
                                               QRegularExpression::CaseInsensitiveOption);
    return int(text.count(vowelGroup));
}

// How long the sink was audible after the instant, gaps left out: on a loaded machine the
// next piece of a line may come a little late, which adds silence but no speech.
double soundAfter(const SinkProbe &probe, Instant from)
{
    // Adds up only the audible segments. Two stretches of 1.2 s and 0.8 s with a pause between
    // them give 2.0 s, whatever the length of the pause.
    double sound = 0;
    for (const auto &s : probe.segments(0.0, from))
        sound += s.seconds();
    return sound;
}

// GoogleTest builds a new fixture for each test, so every test has its own probe and starts with
// an empty record.
class FestivalReal : public testing::Test
{
protected:
    void SetUp() override
    {
        // The record is one file shared by all tests, so lines left by an earlier test would break
        // the checks that it is empty.
        clearRecorded();
        ASSERT_TRUE(probe.start()) << probe.error().toStdString();
    }

    // Speaks one line alone and returns how long it was heard.
    double speakAlone(Stack &stack, const QString &text)
    {
        // The wait comes before the start instant, so the tail of an earlier line is not counted
        // as part of this one. The second wait lets the probe receive the end of the line before
        // the segments are added up.
        settle(300ms);
        const Instant start = now();
        stack.speaker.speak(text);
        // EXPECT and not ASSERT, because this function returns a value. After a timeout it still
        // returns what was heard until then.
        EXPECT_TRUE(stack.waitQuiet());
        settle(300ms);
        return soundAfter(probe, start);
    }

    SinkProbe probe;
};

TEST_F(FestivalReal, AccentedItalianAndEnglishEachByFestivalsVoiceAtTheRightLength)
{
    Stack stack;
    ASSERT_TRUE(stack.waitOpen());
    struct Case {
        QString text;
        QString voiceLanguage;
    };
    const Case cases[] = {
        {QStringLiteral("Perché è già così difficile capire la città più bella del mondo?"),
         QStringLiteral("it")},
        {QStringLiteral("Good morning, this line is written in English for the test."), QStringLiteral("en")},
    };
    for (const Case &c : cases) {
        // One Stack serves both cases, so the notes of the first must go before the second is
        // counted.
        stack.noting.voices_.clear();
        const double heard = speakAlone(stack, c.text);
        // The noting channel sits above festival's, so a line counts once here however many pieces
        // it is synthesised in.
        ASSERT_EQ(stack.noting.voices_.size(), 1) << c.text.toStdString();
        const QString voice = stack.noting.voices_[0];
        EXPECT_TRUE(voice.startsWith(QLatin1String(real::FestivalChannel::identifierPrefix)))
            << voice.toStdString();
        // The language is looked up in festival's own list by the identifier noted. Matching the
        // start of the tag lets a voice with a region pass too.
        const auto spoken = std::find_if(stack.festival.voices().begin(), stack.festival.voices().end(),
                                         [&](const platform::Voice &v) { return v.identifier == voice; });
        ASSERT_NE(spoken, stack.festival.voices().end());
        EXPECT_TRUE(spoken->language.startsWith(c.voiceLanguage));
        if (c.voiceLanguage == QLatin1String("en")) {
            EXPECT_EQ(voice, QStringLiteral("libfestival/cmu_us_slt_arctic_hts"));
        }

        // Speech sounds for about a sixth of a second per syllable (its pauses aside): a voice
        // played at another sample rate than its own (32 kHz audio as 16 kHz) would sound
        // twice as long, a dropped or spelled-out word would change it too.
        const int n = syllables(c.text);
        // The Italian line has 22 vowel groups, so it must last between 1.8 s and 5.5 s. At a
        // sixth of a second each it takes about 3.7 s, and played at half speed about 7.3 s, which
        // is over the limit.
        EXPECT_GE(heard, n / 12.0) << c.text.toStdString();
        EXPECT_LE(heard, n / 4.0) << c.text.toStdString();
    }
    // Both lines were heard on the sink, and the empty record shows that speech-dispatcher had no
    // part in it.
    EXPECT_TRUE(recorded().isEmpty()) << recorded().join(QLatin1Char('|')).toStdString();
}

TEST_F(FestivalReal, AccentedWordsAreSpokenNotDropped)
{
    // The same sentence with and without its accented words: those words must add sound.
    Stack stack;
    ASSERT_TRUE(stack.waitOpen());
    // This sentence has 18 vowel groups and the short one 6. The 12 extra are worth about 2 s at a
    // sixth of a second each, so asking for 1 s more leaves room for differences in pace.
    const double with =
        speakAlone(stack, QStringLiteral("Allora perché è così, però la città è già più bella."));
    const double without = speakAlone(stack, QStringLiteral("Allora la bella."));
    EXPECT_GT(with, without + 1.0) << with << " vs " << without;
}

TEST_F(FestivalReal, StopCutsAFestivalLineAndDropsTheQueue)
{
    Stack stack;
    ASSERT_TRUE(stack.waitOpen());
    settle(300ms);
    const Instant start = now();
    stack.speaker.speak(QStringLiteral("Questa è la prima di tre righe e continua a lungo senza fermarsi mai "
                                       "per almeno altri quattro secondi buoni, e poi ancora un poco\n"
                                       "Questa è la seconda riga che non deve mai essere pronunciata\n"
                                       "E questa è la terza riga che non deve mai essere pronunciata"));
    // The stop has to hit a line that is sounding, so the test first waits for sound and then lets
    // 700 ms of it pass. A stop before any sound would prove nothing about cutting.
    ASSERT_TRUE(until([&] { return probe.firstSoundAfter(start).has_value(); }, 10s));
    settle(700ms);
    // Taken before the call, so the time the stop itself needs counts against the limit.
    const Instant stopped = now();
    stack.synth.stopSpeakingImmediately();
    // Checked with no wait in between: the synthesizer must report silence as soon as the call
    // returns. The three seconds that follow give a queued line time to be heard if it was not
    // dropped.
    EXPECT_FALSE(stack.synth.isSpeaking());
    settle(3000ms);

    // How fast is the benchmark's business; here: the line is cut, seconds before its end,
    // and nothing queued follows.
    const auto last = probe.lastSound();
    ASSERT_TRUE(last);
    EXPECT_LE(secondsBetween(stopped, *last), 1.0)
        << "sound went on " << secondsBetween(stopped, *last) << " s";

    // A new line after the stop must sound again, which shows that the stop discards the old
    // speech without shutting the channel down.
    const Instant again = now();
    stack.speaker.speak(QStringLiteral("Di nuovo"));
    EXPECT_TRUE(until([&] { return probe.firstSoundAfter(again).has_value(); }, 5s));
    EXPECT_TRUE(stack.waitQuiet());
    EXPECT_TRUE(recorded().isEmpty());
}

TEST_F(FestivalReal, WithoutFestivalsItalianVoicesItalianGoesToSpeechDispatcher)
{
    real::FestivalChannel::Options options;
    // Leaves festival with an English voice only, so the Italian line has no festival voice to go
    // to.
    options.onlyVoices = {QStringLiteral("cmu_us_slt_arctic_hts")};
    Stack stack(options);
    ASSERT_TRUE(stack.waitOpen());
    stack.speaker.speak(QStringLiteral("Perché è già così difficile capire la città?\n"
                                       "Good morning, this line is written in English."));
    ASSERT_TRUE(stack.waitQuiet());
    // The whole list is compared: the Italian line must arrive with its accents intact, and the
    // English line must not arrive at all.
    EXPECT_EQ(recorded(),
              QStringList{QStringLiteral("it\trec-it\tPerché è già così difficile capire la città?")});
    // Entry 1 is the second line. `value` gives an empty string when there is no such entry, so a
    // missing line fails the check instead of reading past the end.
    EXPECT_EQ(stack.noting.voices_.value(1), QStringLiteral("libfestival/cmu_us_slt_arctic_hts"));
}

TEST_F(FestivalReal, TheRateMeansTheSameSpeedOnFestivalsVoices)
{
    Stack stack;
    ASSERT_TRUE(stack.waitOpen());
    const QString lines[] = {
        QStringLiteral("Il treno per Roma parte alle otto e mezza dal binario tre."),
        QStringLiteral("The train to London leaves at half past eight from platform three.")};
    for (const QString &line : lines) {
        // Rate 0.5 is the reference. The ratio below is compared with the speed for 0.8 alone,
        // which takes 0.5 to mean speed 1.
        stack.speaker.setRate(0.5f);
        const double normal = speakAlone(stack, line);
        stack.speaker.setRate(0.8f);
        const double fast = speakAlone(stack, line);
        // Guards the division: a line that was not heard stops the test here.
        ASSERT_GT(fast, 0);
        // The same text at a higher speed lasts proportionally less, so 3.0 s against 2.0 s would
        // mean a speed of 1.5. Pauses are left out of both times.
        EXPECT_NEAR(normal / fast, real::speedForRate(0.8f), 0.2)
            << line.toStdString() << ": " << normal << " s, then " << fast << " s";
    }
    EXPECT_TRUE(recorded().isEmpty());
}

// Socket inodes of this process's descriptors.
std::set<QString> ownSockets()
{
    std::set<QString> out;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // The System filter is needed because these links point to names such as "socket:[123]" that
    // do not exist as files, and QDir leaves out broken links without it.
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        static const QRegularExpression socket(QStringLiteral("socket:\\[(\\d+)\\]"));
        // The pattern is not anchored, since Qt returns the target as an absolute path with the
        // directory in front. Only the number in the brackets is kept, as the tables below list
        // sockets by it.
        if (const auto m = socket.match(target); m.hasMatch())
            out.insert(m.captured(1));
    }
    return out;
}

// Inodes of listening sockets: TCP in state 0A, UDP bound (state 07), Unix with the
// accepting flag.
std::set<QString> listeningInodes()
{
    std::set<QString> out;
    // These tables cover the whole network namespace, not just this process, so the result means
    // something only when compared with ownSockets().
    for (const char *table : {"tcp", "tcp6", "udp", "udp6"}) {
        QFile file(QStringLiteral("/proc/net/") + QLatin1String(table));
        // A table may be absent, for instance tcp6 on a kernel without IPv6.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QStringList rows =
            QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &row : rows.mid(1)) {
            const QStringList f = row.simplified().split(QLatin1Char(' '));
            // Counted from zero, field 3 is the state and field 9 the inode. The rows are padded
            // with spaces, so they are simplified before the split to keep these positions fixed.
            if (f.size() > 9 && (f[3] == QLatin1String("0A") || f[3] == QLatin1String("07")))
                out.insert(f[9]);
        }
    }
    QFile unix(QStringLiteral("/proc/net/unix"));
    if (unix.open(QIODevice::ReadOnly)) {
        const QStringList rows =
            QString::fromLatin1(unix.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &row : rows.mid(1)) {
            const QStringList f = row.simplified().split(QLatin1Char(' '));
            // Here field 3 holds the flags in hexadecimal and field 6 the inode. A path may follow
            // as field 7, but unnamed sockets have none, so seven fields are enough.
            if (f.size() > 6 && (f[3].toUInt(nullptr, 16) & 0x10000))
                out.insert(f[6]);
        }
    }
    return out;
}

TEST_F(FestivalReal, NoListeningSocketAndNoFestivalServer)
{
    Stack stack;
    ASSERT_TRUE(stack.waitOpen());
    ASSERT_FALSE(stack.festival.voices().empty());
    // Both languages are spoken before the sockets are listed, so connections opened only on first
    // use are there to be seen.
    speakAlone(stack, QStringLiteral("Buongiorno a tutti.\nGood morning."));
    const std::set<QString> mine = ownSockets();
    EXPECT_FALSE(mine.empty()); // PulseAudio and speech-dispatcher connections at least
    for (const QString &inode : listeningInodes())
        EXPECT_EQ(mine.count(inode), 0u) << "listening socket inode " << inode.toStdString();

    // Nor did anything of ours start a festival program.
    const QString self = QString::number(getpid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        // Skips directories that are not processes, and processes that ended after the listing was
        // made.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLatin1(stat.readAll());
        // The program name stands in parentheses and may itself contain spaces or parentheses, so
        // the split starts after the last one. From "123 (a b) S 77 ..." this leaves "S", "77" and
        // so on, where entry 1 is the parent's process number. Only direct children of the test
        // are therefore checked.
        const qsizetype close = line.lastIndexOf(QLatin1Char(')'));
        const QStringList after = line.mid(close + 2).split(QLatin1Char(' '));
        if (after.value(1) == self) {
            EXPECT_FALSE(line.contains(QLatin1String("(festival)"))) << line.toStdString();
        }
    }
}

} // namespace
