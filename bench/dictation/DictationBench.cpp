// Figures of the dictation recogniser (pocketsphinx through the platform interface) on speech
// made with flite: model load time and memory, real-time factor, word error rate, and the
// delay from the end of the speech to the final text when audio arrives as it is spoken.
//
//   dictation_bench [locale]        (default en-US; needs flite on the PATH)
#include "platform/linux/pocketsphinx/PocketsphinxRecognition.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono;
using tavimor::platform::AudioBuffer;

namespace
{

struct Sentence {
    const char *text;
    const char *voice;
};

const Sentence sentences[] = {
    {"please open the window and turn on the light", "kal16"},
    {"the weather is nice today", "rms"},
    {"send the message to my friend", "rms"},
    {"what time is the meeting tomorrow", "slt"},
    {"can you summarize this article for me", "kal16"},
    {"write a short email to my boss", "slt"},
    {"how do i cook rice in a pot", "rms"},
    {"tell me a story about a dragon", "kal16"},
    {"translate this sentence into french", "slt"},
    {"what is the capital of australia", "rms"},
    {"remind me to call my mother at six", "kal16"},
    {"explain how a computer works", "slt"},
    {"find a good restaurant near the station", "rms"},
    {"the train leaves at nine in the morning", "kal16"},
    {"i would like to book a table for two", "slt"},
    {"give me three ideas for a birthday present", "rms"},
    {"how far is the moon from the earth", "kal16"},
    {"make a list of things to buy at the market", "slt"},
};

constexpr int rate = 16000;
constexpr std::size_t block = 1024;

// The samples of a 16 kHz mono 16-bit WAV file.
std::vector<qint16> readWav(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    const int data = all.indexOf("data");
    if (data < 0 || all.mid(22, 2) != QByteArray("\x01\x00", 2))
        return {};
    std::vector<qint16> samples(std::size_t(all.size() - data - 8) / 2);
    std::memcpy(samples.data(), all.constData() + data + 8, samples.size() * 2);
    return samples;
}

QStringList words(const QString &text)
{
    return text.toLower().split(u' ', Qt::SkipEmptyParts);
}

int editDistance(const QStringList &ref, const QStringList &hyp)
{
    std::vector<int> row(std::size_t(hyp.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (int i = 1; i <= ref.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= hyp.size(); ++j) {
            const int up = row[std::size_t(j)];
            row[std::size_t(j)] = std::min(
                {up + 1, row[std::size_t(j) - 1] + 1, diagonal + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row.back();
}

long residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

// Results of one recognition, as the decoder thread hands them over.
struct Results {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<steady_clock::time_point, QString>> texts;
};

// Where the last word ends: the last sample well above flite's silence.
std::size_t lastWordEnd(const std::vector<qint16> &samples)
{
    for (std::size_t i = samples.size(); i > 0; --i) {
        if (std::abs(int(samples[i - 1])) > 300)
            return i;
    }
    return 0;
}

struct Run {
    QString text;               // the last text delivered
    double secondsToFinal = 0;  // from the end of the last word to the last delivery
    double secondsAfterEnd = 0; // from the end of the audio (the stop) to the last delivery
    double audioSeconds = 0;
    double decodeSeconds = 0; // from the first audio to the last delivery
};

// Feeds the samples in blocks, either as fast as possible or at the pace of speech, ends the
// audio as soon as the samples are through (as a stop right after the speech would) and
// waits until the recogniser has been quiet for a while after its last text.
Run recognise(tavimor::platform::SpeechRecognizer &recognizer, const std::vector<qint16> &samples, bool live)
{
    auto results = std::make_shared<Results>();
    auto request = recognizer.makeRequest();
    request->setShouldReportPartialResults(true);
    auto task = recognizer.startTask(request, [results](std::optional<QString> text) {
        if (!text)
            return;
        std::lock_guard lock(results->mutex);
        results->texts.emplace_back(steady_clock::now(), *text);
        results->arrived.notify_all();
    });

    const auto begin = steady_clock::now();
    for (std::size_t at = 0; at < samples.size(); at += block) {
        if (live)
            std::this_thread::sleep_until(begin + microseconds(std::int64_t(at) * 1000000 / rate));
        const auto end = std::min(samples.size(), at + block);
        request->appendAudio(AudioBuffer{
            std::vector<qint16>(samples.begin() + long(at), samples.begin() + long(end)), double(rate)});
    }
    const auto audioEnd =
        live ? begin + microseconds(std::int64_t(samples.size()) * 1000000 / rate) : steady_clock::now();
    if (live)
        std::this_thread::sleep_until(audioEnd);
    request->endAudio();

    // The final text is the last one; nothing comes after it.
    std::unique_lock lock(results->mutex);
    std::size_t seen = 0;
    do {
        seen = results->texts.size();
        results->arrived.wait_for(lock, milliseconds(1500), [&] { return results->texts.size() > seen; });
    } while (results->texts.size() > seen || seen == 0);
    task->cancel();

    Run run;
    run.audioSeconds = double(samples.size()) / rate;
    run.text = results->texts.back().second;
    const auto lastWord = begin + microseconds(std::int64_t(lastWordEnd(samples)) * 1000000 / rate);
    run.secondsToFinal = duration<double>(results->texts.back().first - (live ? lastWord : audioEnd)).count();
    run.secondsAfterEnd = duration<double>(results->texts.back().first - audioEnd).count();
    run.decodeSeconds = duration<double>(results->texts.back().first - begin).count();
    return run;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const QString locale = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("en-US");
    QTemporaryDir dir;
    std::vector<std::vector<qint16>> speech;
    for (const Sentence &s : sentences) {
        const QString wav = dir.filePath(QString::number(speech.size()) + ".wav");
        if (QProcess::execute("flite", {"-voice", s.voice, "-t", s.text, "-o", wav}) != 0) {
            std::fprintf(stderr, "flite could not speak (is it installed?)\n");
            return 1;
        }
        speech.push_back(readWav(wav));
        if (speech.back().empty()) {
            std::fprintf(stderr, "flite gave no 16 kHz mono speech for voice %s\n", s.voice);
            return 1;
        }
    }

    tavimor::real::PocketsphinxRecognition recognition;
    auto recognizer = recognition.makeRecognizer(locale);
    if (!recognizer) {
        std::fprintf(stderr, "no model for %s\n", qPrintable(locale));
        return 1;
    }

    // The first recognition loads the model; the same one again shows what the load cost.
    const long rssBefore = residentKb();
    const Run cold = recognise(*recognizer, speech[0], false);
    const long rssAfter = residentKb();
    const Run warm = recognise(*recognizer, speech[0], false);
    std::printf("model load: %.2f s, resident memory +%ld MB\n", cold.decodeSeconds - warm.decodeSeconds,
                (rssAfter - rssBefore) / 1024);

    double audio = 0, decode = 0;
    int errors = 0, total = 0;
    std::map<QString, std::pair<int, int>> byVoice; // errors, words
    std::printf("\n%-6s %-45s %s\n", "voice", "said", "heard");
    for (std::size_t i = 0; i < speech.size(); ++i) {
        const Run r = recognise(*recognizer, speech[i], false);
        audio += r.audioSeconds;
        decode += r.decodeSeconds;
        const QStringList ref = words(QString::fromLatin1(sentences[i].text));
        const int e = editDistance(ref, words(r.text));
        errors += e;
        total += int(ref.size());
        byVoice[QString::fromLatin1(sentences[i].voice)].first += e;
        byVoice[QString::fromLatin1(sentences[i].voice)].second += int(ref.size());
        std::printf("%-6s %-45s %s\n", sentences[i].voice, sentences[i].text, qPrintable(r.text));
    }
    std::printf("\n%zu sentences, %.1f s of speech\n", speech.size(), audio);
    std::printf("real-time factor: %.3f (decoding %.2f s, audio fed at once)\n", decode / audio, decode);
    std::printf("word error rate: %.1f %% (%d errors in %d words)", 100.0 * errors / total, errors, total);
    for (const auto &[voice, counts] : byVoice)
        std::printf("; %s %.1f %%", qPrintable(voice), 100.0 * counts.first / counts.second);
    std::printf("\n");

    std::vector<double> delays, afterEnd;
    for (const auto &samples : speech) {
        const Run r = recognise(*recognizer, samples, true);
        delays.push_back(r.secondsToFinal);
        afterEnd.push_back(r.secondsAfterEnd);
    }
    std::printf("audio at the pace of speech, ended right after it:\n");
    std::printf("  last spoken word to final text: median %.3f s, max %.3f s\n", median(delays),
                *std::max_element(delays.begin(), delays.end()));
    std::printf("  end of audio to final text (stop waits 0.8 s): median %.3f s, max %.3f s\n",
                median(afterEnd), *std::max_element(afterEnd.begin(), afterEnd.end()));
    return 0;
}
