// The Whisper recogniser through the platform interface, on a model generated here that
// says "ciao" for as many tokens as it may: its texts show which audio each decoding covered.
// Decodings are allowed 2 tokens a second of audio plus 10 (few tokens: quick tests).
#include "platform/linux/whisper/WhisperRecognition.h"
#include "platform/linux/whisper/LocalRecognition.h"
#include "platform/linux/whisper/ToyWhisperModel.h"
#include "tests/support/RecognitionResults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;
using tavimor::platform::AudioBuffer;
using tavimor::platform::RecognitionRequest;
using tavimor::platform::RecognitionTask;
using tavimor::platform::SpeechRecognizer;
using namespace tavimor::real;

namespace
{

constexpr int kRate = 16000;

// The words of a decoding of that much audio.
int allowed(double seconds)
{
    return int(2 * seconds) + 10;
}

WhisperRecognition::Options fewTokens()
{
    WhisperRecognition::Options o;
    o.tokensPerSecond = 2;
    o.extraTokens = 10;
    return o;
}

// Something louder than silence, which is not decoded: a warbling tone.
std::vector<qint16> sound(double seconds)
{
    std::vector<qint16> s(std::size_t(seconds * kRate));
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate;
        s[i] = qint16(8000 * std::sin(2 * M_PI * (300 + 100 * std::sin(6 * t)) * t));
    }
    return s;
}

std::vector<qint16> silence(double seconds)
{
    return std::vector<qint16>(std::size_t(seconds * kRate), 0);
}

void feed(RecognitionRequest &request, const std::vector<qint16> &samples)
{
    for (std::size_t at = 0; at < samples.size(); at += 1024) {
        const auto end = std::min(samples.size(), at + 1024);
        request.appendAudio(AudioBuffer{
            std::vector<qint16>(samples.begin() + long(at), samples.begin() + long(end)), double(kRate)});
    }
}

int words(const QString &text)
{
    return int(text.split(u' ', Qt::SkipEmptyParts).size());
}

struct Dictated {
    std::shared_ptr<RecognitionRequest> request;
    std::shared_ptr<RecognitionTask> task;
    std::shared_ptr<testsupport::RecognitionResults> delivered;
};

Dictated begin(SpeechRecognizer &recognizer)
{
    Dictated run;
    run.request = recognizer.makeRequest();
    run.request->setShouldReportPartialResults(true);
    run.delivered = testsupport::RecognitionResults::collect(recognizer, run.request, &run.task);
    return run;
}

class Whisper : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        models = new QTemporaryDir;
        ASSERT_TRUE(writeToyWhisperModel(models->filePath("ggml-base.bin")));
    }
    static void TearDownTestSuite() { delete models; }
    static QString model() { return models->filePath("ggml-base.bin"); }

    static QTemporaryDir *models;
    WhisperRecognition recognition{fewTokens()};
};
QTemporaryDir *Whisper::models = nullptr;

TEST_F(Whisper, RunningResultsCoverTheGrowingAudioThenTheFinalTextAllOfIt)
{
    auto recognizer = recognition.makeRecognizer(model(), "it");
    ASSERT_TRUE(recognizer);
    ASSERT_TRUE(recognizer->isAvailable());
    Dictated run = begin(*recognizer);

    // About a second at a time, as the microphone would bring it; each running result is
    // awaited, so that each covers what was fed before it.
    std::vector<int> lengths;
    for (int i = 0; i < 3; ++i) {
        feed(*run.request, sound(1.2));
        ASSERT_TRUE(run.delivered->waitFor(std::size_t(i) + 1)) << "a running result after " << i + 1 << " s";
        lengths.push_back(words(*run.delivered->all().back()));
    }
    EXPECT_FALSE(run.task->isFinished());
    feed(*run.request, sound(0.5));
    run.request->endAudio();
    ASSERT_TRUE(run.delivered->waitFor(4));
    for (int i = 0; i < 200 && !run.task->isFinished(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(run.task->isFinished());

    const auto results = run.delivered->all();
    ASSERT_EQ(results.size(), 4u);
    for (const auto &r : results) {
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->startsWith("ciao")) << r->toStdString();
    }
    // The model says as many words as the decoding allows, and that grows with the audio:
    // each decoding covered all the audio so far, not only the newest second.
    EXPECT_LT(lengths[0], lengths[1]);
    EXPECT_LT(lengths[1], lengths[2]);
    EXPECT_LT(lengths[2], words(*results.back()));
    EXPECT_EQ(words(*results.back()), allowed(4.1)) << "the final text covers all 4.1 s";
}

TEST_F(Whisper, SilenceIsNotDecoded)
{
    auto recognizer = recognition.makeRecognizer(model(), "it");
    Dictated run = begin(*recognizer);
    feed(*run.request, silence(2.5));
    run.request->endAudio();
    ASSERT_TRUE(run.delivered->waitFor(1));
    EXPECT_EQ(run.delivered->all(), (std::vector<std::optional<QString>>{QString()}));
}

TEST_F(Whisper, SilenceBeforeTheSpeechIsLeftOut)
{
    auto recognizer = recognition.makeRecognizer(model(), "it");
    Dictated run = begin(*recognizer);
    feed(*run.request, silence(6));
    feed(*run.request, sound(2));
    run.request->endAudio();
    ASSERT_TRUE(run.delivered->waitFor(1));
    const auto results = run.delivered->all();
    ASSERT_TRUE(results.back());
    // 2 s of sound and 0.3 s before it; the 6 s of silence would have allowed 12 more tokens.
    EXPECT_EQ(words(*results.back()), allowed(2.3)) << results.back()->toStdString();
}

// Whisper hears 30 s at most: a longer dictation is cut at a pause and decoded in pieces.
TEST_F(Whisper, ALongDictationIsDecodedInPiecesCutAtAPause)
{
    auto recognizer = recognition.makeRecognizer(model(), "it");
    Dictated run = begin(*recognizer);
    run.request->setShouldReportPartialResults(false);
    feed(*run.request, sound(19.9));
    feed(*run.request, silence(0.6));
    feed(*run.request, sound(14.5));
    run.request->endAudio();
    ASSERT_TRUE(run.delivered->waitFor(1, 120s));
    const auto results = run.delivered->all();
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0]);
    // The pieces, about 20 s and 15 s, are allowed their tokens each: more than one decoding of
    // all 35 s would be.
    const int n = words(*results[0]);
    EXPECT_GT(n, allowed(35));
    EXPECT_NEAR(n, allowed(20.1) + allowed(14.8), 3);
}

TEST_F(Whisper, ACancelledTaskGivesNoFinalTextAndLetsTheNextOneRun)
{
    auto recognizer = recognition.makeRecognizer(model(), "it");
    Dictated first = begin(*recognizer);
    feed(*first.request, sound(3));
    ASSERT_TRUE(first.delivered->waitFor(1));
    first.task->cancel();
    feed(*first.request, sound(3)); // ignored

    Dictated second = begin(*recognizer);
    feed(*second.request, sound(1.5));
    second.request->endAudio();
    ASSERT_TRUE(second.delivered->waitFor(1)) << "would hang if the cancelled task held the decoder";
    EXPECT_TRUE(first.task->isFinished());
    EXPECT_LE(first.delivered->count(), 2u) << "at most one more running result, and no final one";
    ASSERT_TRUE(second.delivered->all().back());
    EXPECT_EQ(words(*second.delivered->all().back()), allowed(1.5));
}

TEST_F(Whisper, KnowsItsLanguagesOnly)
{
    for (const char *language : {"it", "en", "fr", "de", "es", "pt", "ja"})
        EXPECT_TRUE(WhisperRecognition::knowsLanguage(QString::fromLatin1(language))) << language;
    for (const char *language : {"", "xx", "ita", "it-IT", "auto"})
        EXPECT_FALSE(WhisperRecognition::knowsLanguage(QString::fromLatin1(language))) << language;
    EXPECT_FALSE(recognition.makeRecognizer(model(), "xx"));
}

// Through the recognition the program uses: the models folder decides, at each dictation.
TEST(LocalRecognitionWithWhisper, ADamagedModelIsNotAvailableWithAReasonAndADownloadRepairsIt)
{
    QTemporaryDir dir;
    QTemporaryDir noEnglish; // no pocketsphinx model either
    LocalRecognition recognition(dir.path(), noEnglish.path(), fewTokens());
    EXPECT_FALSE(recognition.makeRecognizer("it-IT"));
    EXPECT_EQ(recognition.unavailableReason("it-IT"),
              "per l'italiano serve il modello vocale: scaricalo dal pannello, sezione Dettatura");

    const QString path = dir.filePath("ggml-base.bin");
    ASSERT_TRUE(writeToyWhisperModel(path));
    QFile f(path);
    ASSERT_TRUE(f.resize(f.size() / 2)); // a copy cut short
    recognition.prepare("it-IT");        // would crash here if whisper.cpp were handed the file
    EXPECT_FALSE(recognition.makeRecognizer("it-IT"));
    EXPECT_EQ(
        recognition.unavailableReason("it-IT"),
        "il modello vocale ggml-base.bin è danneggiato: scaricalo di nuovo dal pannello, sezione Dettatura");

    ASSERT_TRUE(writeToyWhisperModel(path));
    auto recognizer = recognition.makeRecognizer("it-IT");
    ASSERT_TRUE(recognizer);
    EXPECT_TRUE(recognizer->isAvailable());
    Dictated run = begin(*recognizer);
    feed(*run.request, sound(1.2));
    run.request->endAudio();
    ASSERT_TRUE(run.delivered->waitFor(1));
    EXPECT_TRUE(run.delivered->all().back().value_or("").startsWith("ciao"));
}

} // namespace
