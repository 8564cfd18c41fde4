// Dictation over the real services: PulseAudio capture, and the recognition the program uses
// (pocketsphinx for English, Whisper on a model generated here for Italian). Run by
// dictation_real.sh inside a private PulseAudio session whose default source "vmic" is fed
// through the sink "micfeed"; the speech files come from flite.
#include "platform/linux/pulse/PulseAudioEngine.h"
#include "platform/linux/qt/QtMainLoop.h"
#include "platform/linux/whisper/LocalRecognition.h"
#include "platform/linux/whisper/ToyWhisperModel.h"
#include "tests/support/EventLoopWait.h"
#include "voice/Dictation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

using tavimor::Dictation;
using tavimor::DictationError;
using testsupport::settle;
using testsupport::until;

namespace
{

QString speech(const char *name)
{
    return QString::fromLocal8Bit(qgetenv("DICTATION_WAVS")) + u'/' + QLatin1String(name);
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

QString userModels()
{
    return QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/tavimor/models");
}

class RealDictation : public ::testing::Test
{
protected:
    // Speaks the file into the microphone during one dictation (none: say nothing for a while).
    // The dictation is stopped once the live transcript has stopped growing, or `stopAfterMs`
    // after the end of the speech.
    Outcome dictate(const QString &locale, const std::optional<QString> &wav,
                    std::optional<int> stopAfterMs = std::nullopt)
    {
        Outcome out;
        out.failure = dictation.start(locale, true, [&](const QString &t) { out.partials << t; });
        if (out.failure)
            return out;
        if (wav) {
            QProcess player;
            player.start("paplay", {"--latency-msec=500", "-d", "micfeed", *wav});
            EXPECT_TRUE(until([&] { return player.state() == QProcess::NotRunning; }, 20000));
            EXPECT_EQ(player.exitCode(), 0);
            if (stopAfterMs) {
                // At least two running texts first, however slowly a loaded machine decodes.
                until([&] { return out.partials.size() >= 2; }, 60000);
                settle(*stopAfterMs);
            } else {
                // Stop as a user would, once the live transcript has stopped growing: on a busy
                // machine the recogniser may still be catching up with the first dictation,
                // which also loads the model.
                int seen = -1;
                QElapsedTimer quiet;
                until(
                    [&] {
                        if (out.partials.size() != seen) {
                            seen = int(out.partials.size());
                            quiet.start();
                        }
                        return seen > 0 && quiet.elapsed() > 1000;
                    },
                    20000);
            }
        } else {
            settle(1500);
        }
        out.partialsBeforeStop = out.partials;
        dictation.stop([&](const QString &t) { out.text = t; });
        // The stop waits for a recogniser still decoding its final text, up to 5.8 s.
        EXPECT_TRUE(until([&] { return out.text.has_value(); }, 10000));
        std::printf("heard (%s): \"%s\" after %d running transcripts\n", qPrintable(locale),
                    qPrintable(out.text.value_or("?")), int(out.partialsBeforeStop.size()));
        return out;
    }

    tavimor::real::QtMainLoop mainLoop;
    tavimor::real::LocalRecognition recognition; // models under $XDG_DATA_HOME of the session
    tavimor::real::PulseAudioEngine engine;
    Dictation dictation{recognition, engine, mainLoop};
};

// A Whisper model in the models folder for the length of a test.
struct InstalledModel {
    explicit InstalledModel(bool damaged = false)
    {
        EXPECT_TRUE(QDir().mkpath(userModels()));
        EXPECT_TRUE(tavimor::real::writeToyWhisperModel(path));
        if (damaged) {
            QFile f(path);
            EXPECT_TRUE(f.resize(f.size() - 4096)); // a download cut short
        }
    }
    ~InstalledModel() { QFile::remove(path); }
    const QString path = userModels() + QStringLiteral("/ggml-base.bin");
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

TEST_F(RealDictation, ALocaleWithoutModelIsNotAvailableAndSaysWhatToDo)
{
    const Outcome out = dictate("it-IT", speech("restaurant.wav"));
    ASSERT_TRUE(out.failure);
    EXPECT_EQ(out.failure->error, DictationError::notAvailable);
    EXPECT_EQ(
        out.failure->description,
        QStringLiteral("per l'italiano serve il modello vocale: scaricalo dal pannello, sezione Dettatura"));
    EXPECT_FALSE(engine.isRunning()) << "nothing is captured";
}

// The model says "ciao" for as many tokens as a decoding allows, which grows with the audio:
// the texts show that the growing audio was decoded again and again, and all of it at the end.
TEST_F(RealDictation, WhisperGivesRunningTextsThenTheFinalTextOfAllTheAudio)
{
    InstalledModel model;
    recognition.prepare("it-IT"); // as the program does at start-up and when the language changes
    const Outcome out = dictate("it-IT", speech("italiano.wav"), 1500);
    ASSERT_FALSE(out.failure) << out.failure->description.toStdString();
    ASSERT_TRUE(out.text);
    ASSERT_GE(out.partialsBeforeStop.size(), 2) << "running texts while listening";
    const auto words = [](const QString &t) { return t.split(u' ', Qt::SkipEmptyParts).size(); };
    for (const QString &t : out.partialsBeforeStop)
        EXPECT_TRUE(t.startsWith("ciao")) << t.toStdString();
    EXPECT_LT(words(out.partialsBeforeStop.first()), words(out.partialsBeforeStop.last()));
    EXPECT_TRUE(out.text->startsWith("ciao"));
    EXPECT_GE(words(*out.text), words(out.partialsBeforeStop.last()))
        << "the final text covers all the audio";
}

TEST_F(RealDictation, ADamagedWhisperModelIsNotAvailableAndNothingCrashes)
{
    InstalledModel model(true);
    recognition.prepare("it-IT");
    const Outcome out = dictate("it-IT", speech("italiano.wav"));
    ASSERT_TRUE(out.failure);
    EXPECT_EQ(out.failure->error, DictationError::notAvailable);
    EXPECT_EQ(out.failure->description,
              QStringLiteral("il modello vocale ggml-base.bin è danneggiato: scaricalo "
                             "di nuovo dal pannello, sezione Dettatura"));
    EXPECT_FALSE(engine.isRunning());
    // English still works, with pocketsphinx.
    const Outcome english = dictate("en-US", speech("restaurant.wav"));
    ASSERT_FALSE(english.failure);
    EXPECT_GE(countWords(english.text.value_or(""), {"find", "good", "restaurant", "near", "station"}), 4);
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

// The microphone goes away in the middle of a dictation. Run on its own (dictation_capture_loss):
// it ends the session's PulseAudio.
class CaptureLoss : public RealDictation
{
protected:
    // Starts a dictation and waits for the capture to be interrupted by `cut`.
    std::optional<QString> interruptedBy(const std::function<void()> &cut)
    {
        std::optional<QString> why;
        dictation.setInterruptedHandler([&](const QString &w) { why = w; });
        const auto failure = dictation.start("en-US", true, [](const QString &) {});
        EXPECT_FALSE(failure) << (failure ? failure->description.toStdString() : "");
        if (failure)
            return std::nullopt;
        settle(500);
        EXPECT_TRUE(engine.isRunning());
        cut();
        until([&] { return why.has_value(); }, 10000);
        EXPECT_FALSE(engine.isRunning());
        std::optional<QString> text;
        dictation.stop([&](const QString &t) { text = t; });
        EXPECT_TRUE(until([&] { return text.has_value(); }, 10000)) << "the stop still answers";
        return why;
    }
};

// (A source that is removed does not end the capture: PulseAudio moves its streams to another
// source.)
TEST_F(CaptureLoss, TheServerDyingEndsTheDictationWithAReason)
{
    const qint64 server = qgetenv("PULSE_PID").toLongLong();
    ASSERT_GT(server, 0) << "dictation_real.sh gives the server's process id";
    const auto died = interruptedBy([server] { ::kill(pid_t(server), SIGKILL); });
    ASSERT_TRUE(died) << "no word from the capture";
    EXPECT_EQ(*died, QStringLiteral("il server audio si è fermato"));

    // Without a server the next dictation does not start, and says so.
    const auto failure = dictation.start("en-US", true, [](const QString &) {});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description, QStringLiteral("Microfono non disponibile"));
}

} // namespace
