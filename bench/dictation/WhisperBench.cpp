// Figures of the Whisper recogniser for the shapes of the base and small models (random
// weights: the cost of a decoding does not depend on what the weights say): load time and
// memory, real-time factor, and the delay from the end of speech to the final text when the
// audio arrives at the pace of speech with running results on, as in a dictation.
//
//   whisper_bench [base|small ...] [--runs N]     (default: base small, 3 runs; flite for speech)
//
// The generated model says one token after another until the decoding's cap, which is set
// here to what real speech holds (about 4 tokens a second, Italian), so that the decoder does
// as much work as it would on real speech.
#include "platform/linux/whisper/ToyWhisperModel.h"
#include "platform/linux/whisper/WhisperRecognition.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace std::chrono;
using tavimor::platform::AudioBuffer;
using namespace tavimor::real;

namespace
{

constexpr int kRate = 16000;
constexpr std::size_t kBlock = 1024;

std::vector<qint16> readWav(const QString &path)
{
    QFile f(path);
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

// Speech of exactly `seconds`: flite's sentences one after the other.
std::vector<qint16> speech(const std::vector<std::vector<qint16>> &sentences, double seconds)
{
    std::vector<qint16> out;
    const auto want = std::size_t(seconds * kRate);
    for (std::size_t i = 0; out.size() < want; ++i) {
        const auto &s = sentences[i % sentences.size()];
        out.insert(out.end(), s.begin(), s.end());
    }
    out.resize(want);
    return out;
}

long statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLong();
    }
    return 0;
}

struct Results {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<steady_clock::time_point, QString>> texts;
    std::size_t running = 0;
};

struct Timing {
    double afterEnd = 0; // end of audio to final text
    double decode = 0;   // first audio to final text (audio fed at once)
    std::size_t running = 0;
};

Timing recognise(tavimor::platform::SpeechRecognizer &recognizer, const std::vector<qint16> &samples,
                 bool live)
{
    auto results = std::make_shared<Results>();
    auto request = recognizer.makeRequest();
    request->setShouldReportPartialResults(live);
    auto task = recognizer.startTask(request, [results](std::optional<QString> text) {
        std::lock_guard lock(results->mutex);
        results->texts.emplace_back(steady_clock::now(), text.value_or(QString()));
        results->arrived.notify_all();
    });
    const auto begin = steady_clock::now();
    for (std::size_t at = 0; at < samples.size(); at += kBlock) {
        if (live)
            std::this_thread::sleep_until(begin + microseconds(std::int64_t(at) * 1000000 / kRate));
        const auto end = std::min(samples.size(), at + kBlock);
        request->appendAudio(AudioBuffer{
            std::vector<qint16>(samples.begin() + long(at), samples.begin() + long(end)), double(kRate)});
    }
    auto audioEnd = steady_clock::now();
    if (live) {
        audioEnd = begin + microseconds(std::int64_t(samples.size()) * 1000000 / kRate);
        std::this_thread::sleep_until(audioEnd);
    }
    const std::size_t before = [&] {
        std::lock_guard lock(results->mutex);
        return results->texts.size();
    }();
    request->endAudio();
    while (!task->isFinished())
        std::this_thread::sleep_for(milliseconds(2));
    std::lock_guard lock(results->mutex);
    Timing t;
    t.afterEnd = duration<double>(results->texts.back().first - audioEnd).count();
    t.decode = duration<double>(results->texts.back().first - begin).count();
    t.running = before;
    return t;
}

// Processor time of the whole process so far, user and system: unlike the wall clock, it does
// not grow when other programs share the processor.
double cpuSeconds()
{
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList shapes;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--runs") && i + 1 < argc)
            runs = std::max(1, QString::fromLocal8Bit(argv[++i]).toInt());
        else
            shapes << a;
    }
    if (shapes.isEmpty())
        shapes = {QStringLiteral("base"), QStringLiteral("small")};

    QTemporaryDir dir;
    std::vector<std::vector<qint16>> sentences;
    for (const char *text :
         {"vorrei sapere che tempo fa domani a Milano", "scrivi una breve email al mio capo",
          "quali sono le capitali dei paesi europei"}) {
        const QString wav = dir.filePath(QString::number(sentences.size()) + ".wav");
        if (QProcess::execute("flite", {"-voice", "kal16", "-t", text, "-o", wav}) != 0 ||
            readWav(wav).empty()) {
            std::fprintf(stderr, "flite could not speak (is it installed?)\n");
            return 1;
        }
        sentences.push_back(readWav(wav));
    }

    WhisperRecognition::Options options;
    options.tokensPerSecond = 4;
    options.extraTokens = 2;
    std::printf(
        "%u cores, decoding threads: %d; decoder output capped at %.0f tokens a second + %d, as speech "
        "holds\n",
        std::thread::hardware_concurrency(), std::clamp(int(std::thread::hardware_concurrency()), 1, 4),
        options.tokensPerSecond, options.extraTokens);

    for (const QString &shape : shapes) {
        const WhisperShape dims = shape == QLatin1String("small") ? smallWhisperShape : baseWhisperShape;
        const QString path = dir.filePath(QStringLiteral("ggml-%1.bin").arg(shape));
        if (!writeToyWhisperModel(path, dims, QStringLiteral(" ciao"), 7)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("\n== %s shape (%d layers, width %d), file %.0f MB\n", qPrintable(shape), dims.layers,
                    dims.width, double(QFile(path).size()) / 1e6);

        const long rssBefore = statusKb("VmRSS:");
        WhisperRecognition recognition(options);
        auto recognizer = recognition.makeRecognizer(path, QStringLiteral("it"));
        const auto loadStart = steady_clock::now();
        // The first recognition loads the model; a second one of the same audio shows the load.
        const auto one = speech(sentences, 1.0);
        const Timing cold = recognise(*recognizer, one, false);
        const Timing warm = recognise(*recognizer, one, false);
        const double load = cold.decode - warm.decode;
        (void)loadStart;
        std::printf("model load: %.2f s, resident memory +%ld MB\n", load,
                    (statusKb("VmRSS:") - rssBefore) / 1024);

        // Real-time factor: 10 s of speech fed at once, final text only.
        std::vector<double> rtf, cpu;
        for (int r = 0; r < runs; ++r) {
            const double before = cpuSeconds();
            rtf.push_back(recognise(*recognizer, speech(sentences, 10.0), false).decode / 10.0);
            cpu.push_back((cpuSeconds() - before) / 10.0);
        }
        std::printf(
            "real-time factor (10 s fed at once, one decoding): median %.3f; processor time per second "
            "of audio %.3f s (on idle cores, divided by the decoding threads, this is the real-time "
            "factor)\n",
            median(rtf), median(cpu));

        for (double seconds : {3.0, 5.0, 10.0}) {
            const auto samples = speech(sentences, seconds);
            std::vector<double> after, finalCpu;
            std::size_t running = 0;
            for (int r = 0; r < runs; ++r) {
                const Timing t = recognise(*recognizer, samples, true);
                after.push_back(t.afterEnd);
                running += t.running;
                // The final decoding alone, measured in processor time.
                const double before = cpuSeconds();
                recognise(*recognizer, samples, false);
                finalCpu.push_back(cpuSeconds() - before);
            }
            std::printf("%4.0f s phrase at the pace of speech: end of audio to final text median %.2f s, max "
                        "%.2f s (%.1f running texts per phrase); the final decoding alone takes %.2f s of "
                        "processor time\n",
                        seconds, median(after), *std::max_element(after.begin(), after.end()),
                        double(running) / runs, median(finalCpu));
        }
        std::printf("peak resident memory of the process so far: %ld MB\n", statusKb("VmHWM:") / 1024);
    }
    return 0;
}
