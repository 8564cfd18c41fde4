// Dictation over the real services: PulseAudio capture and pocketsphinx recognition. Run by
// dictation_real.sh inside a private PulseAudio session whose default source "vmic" is fed
// through the sink "micfeed"; the speech files come from flite.
#include "platform/linux/pocketsphinx/PocketsphinxRecognition.h"
#include "platform/linux/pulse/PulseAudioEngine.h"
#include "platform/linux/qt/QtMainLoop.h"
#include "voice/Dictation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using tavimor::Dictation;
using tavimor::DictationError;

namespace
{

QString speech(const char *name)
{
    return QString::fromLocal8Bit(qgetenv("DICTATION_WAVS")) + u'/' + QLatin1String(name);
}

// Runs the main loop until done() holds or the time is up.
template <class Done> bool runUntil(Done done, int timeoutMs)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

void pause(int ms)
{
    runUntil([] { return false; }, ms);
}

bool run(const QString &program, const QStringList &args)
{
    return QProcess::execute(program, args) == 0;
}

int countWords(const QString &text, const QStringList &words)
{
    const QStringList heard = text.split(u' ', Qt::SkipEmptyParts);
    int n = 0;
    for (const QString &w : words)
        n += heard.contains(w) ? 1 : 0;
    return n;
}

struct Outcome {
    std::optional<tavimor::DictationStartFailure> failure;
    QStringList partials;
    QStringList partialsBeforeStop; // running transcripts: the final one comes only after the stop
    std::optional<QString> text;
};

class RealDictation : public ::testing::Test
{
protected:
    // Speaks the file into the microphone during one dictation (none: say nothing for a while).
    Outcome dictate(const QString &locale, const std::optional<QString> &wav)
    {
        Outcome out;
        out.failure = dictation.start(locale, true, [&](const QString &t) { out.partials << t; });
        if (out.failure)
            return out;
        if (wav) {
            QProcess player;
            player.start("paplay", {"--latency-msec=500", "-d", "micfeed", *wav});
            EXPECT_TRUE(runUntil([&] { return player.state() == QProcess::NotRunning; }, 20000));
            EXPECT_EQ(player.exitCode(), 0);
            // Stop as a user would, once the live transcript has stopped growing: on a busy
            // machine the recogniser may still be catching up with the first dictation,
            // which also loads the model.
            int seen = -1;
            QElapsedTimer quiet;
            runUntil(
                [&] {
                    if (out.partials.size() != seen) {
                        seen = int(out.partials.size());
                        quiet.start();
                    }
                    return seen > 0 && quiet.elapsed() > 1000;
                },
                20000);
        } else {
            pause(1500);
        }
        out.partialsBeforeStop = out.partials;
        dictation.stop([&](const QString &t) { out.text = t; });
        EXPECT_TRUE(runUntil([&] { return out.text.has_value(); }, 5000));
        std::printf("heard (%s): \"%s\" after %d running transcripts\n", qPrintable(locale),
                    qPrintable(out.text.value_or("?")), int(out.partialsBeforeStop.size()));
        return out;
    }

    tavimor::real::QtMainLoop mainLoop;
    tavimor::real::PocketsphinxRecognition recognition; // models under $XDG_DATA_HOME of the session
    tavimor::real::PulseAudioEngine engine;
    Dictation dictation{recognition, engine, mainLoop};
};

TEST_F(RealDictation, RecognisesSpeechFromTheMicrophoneWithRunningTranscripts)
{
    const Outcome out = dictate("en-US", speech("restaurant.wav"));
    ASSERT_FALSE(out.failure) << out.failure->description.toStdString();
    ASSERT_TRUE(out.text);
    const QString text = *out.text;
    // Where the speech falls on the recogniser's 10 ms frames changes from run to run, and
    // with it the odd word: most key words are enough.
    EXPECT_GE(countWords(text, {"find", "good", "restaurant", "near", "station"}), 4) << text.toStdString();
    EXPECT_GE(out.partialsBeforeStop.size(), 2) << "running transcripts arrive while listening";
    ASSERT_FALSE(out.partials.isEmpty());
    // Whole transcripts, not the words added since the previous one: the last holds the sentence.
    EXPECT_EQ(out.partials.last(), text) << "the final text is delivered before the wait ends";
}

TEST_F(RealDictation, FollowingDictationsAreRecognisedOnTheirOwn)
{
    struct Said {
        const char *file;
        QStringList words;
    };
    const Said said[] = {{"weather.wav", {"weather", "nice", "today"}},
                         {"meeting.wav", {"time", "meeting", "tomorrow"}},
                         {"capital.wav", {"what", "capital", "australia"}}};
    for (const Said &s : said) {
        const Outcome out = dictate("en-GB", speech(s.file));
        ASSERT_FALSE(out.failure) << out.failure->description.toStdString();
        ASSERT_TRUE(out.text);
        EXPECT_GE(countWords(*out.text, s.words), 2) << s.file << ": " << out.text->toStdString();
    }
}

TEST_F(RealDictation, SilenceGivesNoText)
{
    const Outcome out = dictate("en-US", std::nullopt);
    ASSERT_FALSE(out.failure);
    ASSERT_TRUE(out.text);
    EXPECT_EQ(*out.text, "");
}

TEST_F(RealDictation, AUserInstalledModelServesItsLocale)
{
    // The documented layout, here with the system's English files standing in for a French model.
    const QString system = QStringLiteral("/usr/share/pocketsphinx/model/en-us");
    const QString dir =
        QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/tavimor/models/fr-FR");
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(QFile::link(system + "/en-us", dir + "/hmm"));
    ASSERT_TRUE(QFile::link(system + "/en-us.lm.bin", dir + "/model.lm.bin"));
    ASSERT_TRUE(QFile::link(system + "/cmudict-en-us.dict", dir + "/model.dict"));

    const Outcome out = dictate("fr-FR", speech("summarize.wav"));
    ASSERT_FALSE(out.failure) << out.failure->description.toStdString();
    ASSERT_TRUE(out.text);
    EXPECT_GE(countWords(*out.text, {"can", "you", "summarize", "article"}), 3) << out.text->toStdString();
    QDir(dir).removeRecursively();
}

TEST_F(RealDictation, ALocaleWithoutModelIsNotAvailable)
{
    const Outcome out = dictate("it-IT", speech("restaurant.wav"));
    ASSERT_TRUE(out.failure);
    EXPECT_EQ(out.failure->error, DictationError::notAvailable);
    EXPECT_EQ(out.failure->description,
              QStringLiteral("Riconoscimento vocale non disponibile per questa lingua (o permesso negato)"));
    EXPECT_FALSE(engine.isRunning()) << "nothing is captured";
}

TEST_F(RealDictation, TheMonitorOfASinkIsNoMicrophone)
{
    // Recording a monitor would capture what the speakers play.
    ASSERT_TRUE(run("pactl", {"set-default-source", "spk.monitor"}));
    const Outcome out = dictate("en-US", speech("restaurant.wav"));
    ASSERT_TRUE(run("pactl", {"set-default-source", "vmic"}));
    ASSERT_TRUE(out.failure);
    EXPECT_EQ(out.failure->error, DictationError::noMicrophone);
    EXPECT_EQ(out.failure->description, QStringLiteral("Microfono non disponibile"));
    EXPECT_FALSE(engine.isRunning());
}

TEST_F(RealDictation, NoServerIsNoMicrophone)
{
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/tavimor-no-server");
    const Outcome out = dictate("en-US", speech("restaurant.wav"));
    if (saved.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
    ASSERT_TRUE(out.failure);
    EXPECT_EQ(out.failure->error, DictationError::noMicrophone);
    EXPECT_EQ(out.failure->description, QStringLiteral("Microfono non disponibile"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
