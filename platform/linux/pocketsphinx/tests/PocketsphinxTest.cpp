// The pocketsphinx recogniser through the platform interface, fed from flite speech files
// (the same samples every run, so its results can be compared exactly).
#include "platform/linux/pocketsphinx/PocketsphinxRecognition.h"
#include "tests/support/RecognitionResults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

using tavimor::platform::AudioBuffer;
using tavimor::platform::SpeechRecognizer;
using tavimor::real::PocketsphinxRecognition;
using testsupport::RecognitionResults;

namespace
{

std::vector<qint16> readSpeech(const char *name)
{
    QFile f(QString::fromLocal8Bit(qgetenv("DICTATION_WAVS")) + u'/' + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    const qsizetype data = all.indexOf("data");
    if (data < 0)
        return {};
    std::vector<qint16> samples(std::size_t(all.size() - data - 8) / 2);
    std::memcpy(samples.data(), all.constData() + data + 8, samples.size() * 2);
    return samples;
}

void feed(tavimor::platform::RecognitionRequest &request, const std::vector<qint16> &samples,
          std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    to = std::min(to, samples.size());
    for (std::size_t at = from; at < to; at += 1024) {
        const auto end = std::min(to, at + 1024);
        request.appendAudio(
            AudioBuffer{std::vector<qint16>(samples.begin() + long(at), samples.begin() + long(end)), 16000});
    }
}

// Tasks run one after the other: once an empty task behind it has answered, everything
// before it is finished.
void waitUntilIdle(SpeechRecognizer &recognizer)
{
    auto request = recognizer.makeRequest();
    auto delivered = RecognitionResults::collect(recognizer, request);
    request->endAudio();
    ASSERT_TRUE(delivered->waitFor(1));
}

class Pocketsphinx : public ::testing::Test
{
protected:
    void SetUp() override
    {
        recognizer = recognition.makeRecognizer("en-US");
        ASSERT_TRUE(recognizer);
    }

    // Every result of one recognition of the samples.
    std::vector<std::optional<QString>> hear(const std::vector<qint16> &samples, bool partial = true)
    {
        EXPECT_FALSE(samples.empty());
        auto request = recognizer->makeRequest();
        request->setShouldReportPartialResults(partial);
        auto delivered = RecognitionResults::collect(*recognizer, request);
        feed(*request, samples);
        request->endAudio();
        waitUntilIdle(*recognizer);
        return delivered->all();
    }

    QTemporaryDir userModels;
    PocketsphinxRecognition recognition{userModels.path()};
    std::shared_ptr<SpeechRecognizer> recognizer;
};

TEST_F(Pocketsphinx, DeliversWholeRunningTranscriptsThenTheFinalText)
{
    const auto results = hear(readSpeech("restaurant.wav"));
    ASSERT_GE(results.size(), 3u) << "a running transcript about every 0.15 s of audio";
    ASSERT_TRUE(results.back());
    EXPECT_EQ(*results.back(), "find a good restaurant near the station");
    for (std::size_t i = 1; i + 1 < results.size(); ++i) {
        ASSERT_TRUE(results[i]);
        EXPECT_NE(*results[i], *results[i - 1]) << "a running transcript is not repeated unchanged";
    }
}

TEST_F(Pocketsphinx, WithoutPartialResultsOnlyTheFinalText)
{
    const auto results = hear(readSpeech("restaurant.wav"), false);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], QString("find a good restaurant near the station"));
}

// What was said before must not change how the same samples are heard: pocketsphinx keeps
// learning the channel (noise level, cepstral mean) across utterances unless told otherwise,
// and these sentences come out differently after others when it does.
TEST_F(Pocketsphinx, EachRecognitionStartsAfresh)
{
    const auto message = readSpeech("message.wav");
    const auto first = hear(message);
    hear(readSpeech("window.wav"));
    hear(readSpeech("weather16.wav"));
    const auto again = hear(message);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(first.back(), again.back());
    EXPECT_EQ(first, again) << "the running transcripts too";
}

TEST_F(Pocketsphinx, ACancelledTaskStopsAndLetsTheNextOneRun)
{
    const auto samples = readSpeech("restaurant.wav");
    auto request = recognizer->makeRequest();
    request->setShouldReportPartialResults(true);
    std::shared_ptr<tavimor::platform::RecognitionTask> task;
    auto delivered = RecognitionResults::collect(*recognizer, request, &task);
    feed(*request, samples, 0, samples.size() / 2);
    task->cancel(); // the audio never ends
    feed(*request, samples, samples.size() / 2);
    waitUntilIdle(*recognizer); // would hang if the cancelled task held the decoder

    for (const auto &r : delivered->all())
        EXPECT_NE(r, QString("find a good restaurant near the station")) << "no final text after a cancel";
    EXPECT_EQ(hear(samples).back(), QString("find a good restaurant near the station"));
}

TEST_F(Pocketsphinx, ABrokenUserModelFailsWithoutEndingTheProgram)
{
    // An empty acoustic model definition makes pocketsphinx end the process when loaded.
    const QString dir = userModels.filePath("it-IT");
    ASSERT_TRUE(QDir().mkpath(dir + "/hmm"));
    for (const char *f : {"hmm/mdef", "model.lm.bin", "model.dict"}) {
        QFile file(dir + u'/' + QLatin1String(f));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    auto italian = recognition.makeRecognizer("it-IT");
    ASSERT_TRUE(italian);
    EXPECT_TRUE(italian->isAvailable()) << "not known to be broken before it is tried";

    auto request = italian->makeRequest();
    auto delivered = RecognitionResults::collect(*italian, request);
    feed(*request, readSpeech("restaurant.wav"));
    request->endAudio();
    waitUntilIdle(*italian);
    const auto results = delivered->all();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0]) << "an error, no text";
    EXPECT_FALSE(recognition.makeRecognizer("it-IT")->isAvailable());
    EXPECT_TRUE(recognizer->isAvailable()) << "other models are not affected";
}

} // namespace
