// Prints the figures of speech output. Needs the session run.sh starts (PulseAudio null sink
// "spk" and speech-dispatcher with espeak-ng); --detect-only needs neither.
//
//   speech_bench [--detect-only] [--rounds N] [--rates]

#include "platform/linux/cld2/Cld2LanguageRecognizer.h"
#include "platform/linux/qt/QtMainLoop.h"
#include "platform/linux/speechd/QueuedSynthesizer.h"
#include "platform/linux/speechd/SinkProbe.h"
#include "platform/linux/speechd/SpeechdChannel.h"
#include "platform/linux/speechd/SpeechdScales.h"
#include "voice/Speaker.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

using namespace tavimor;
using namespace std::chrono_literals;
using platform::Instant;
using platform::secondsBetween;

namespace
{

Instant now()
{
    return std::chrono::steady_clock::now();
}

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    const Instant end = now() + limit;
    while (!done()) {
        if (now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

void runFor(std::chrono::milliseconds duration)
{
    runUntil([] { return false; }, duration);
}

struct Summary {
    double median, min, max;
};

Summary summarize(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return {0, 0, 0};
    return {values[values.size() / 2], values.front(), values.back()};
}

struct Line {
    QString expected; // empty: no language
    QString text;
};

std::vector<Line> readLines()
{
    std::vector<Line> lines;
    QFile file(QStringLiteral(TAVIMOR_BENCH_LINES));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QString &row : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (row.isEmpty() || row.startsWith(QLatin1Char('#')))
            continue;
        const QString code = row.section(QLatin1Char('\t'), 0, 0);
        lines.push_back({code == QLatin1String("-") ? QString() : code, row.section(QLatin1Char('\t'), 1)});
    }
    return lines;
}

void benchDetection(const QStringList &voiced)
{
    const std::vector<Line> lines = readLines();
    real::Cld2LanguageRecognizer recognizer([&voiced] { return voiced; });
    struct Tally {
        int right = 0, wrong = 0, none = 0, total = 0;
        void add(const std::optional<QString> &got, const QString &expected)
        {
            ++total;
            if (got.value_or(QString()) == expected)
                ++right;
            else if (got)
                ++wrong;
            else
                ++none;
        }
    };
    Tally cld2All, cld2Short, fullAll, fullShort;
    for (const Line &line : lines) {
        const bool isShort = line.text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() <= 4;
        const auto cld2 = real::Cld2LanguageRecognizer::cld2Language(line.text);
        const auto full = recognizer.dominantLanguage(line.text);
        cld2All.add(cld2, line.expected);
        fullAll.add(full, line.expected);
        if (isShort && !line.expected.isEmpty()) {
            cld2Short.add(cld2, line.expected);
            fullShort.add(full, line.expected);
        }
    }
    auto print = [](const char *what, const Tally &t) {
        std::printf("  %-38s %5.1f %% right (%d/%d), %d wrong language, %d none\n", what,
                    100.0 * t.right / t.total, t.right, t.total, t.wrong, t.none);
    };
    std::printf("language detection on %zu lines (%d with 2-4 words), fallback over %lld languages:\n",
                lines.size(), cld2Short.total, qlonglong(voiced.size()));
    print("CLD2 alone, all lines", cld2All);
    print("CLD2 alone, short lines", cld2Short);
    print("CLD2 + exttextcat fallback, all lines", fullAll);
    print("CLD2 + exttextcat fallback, short lines", fullShort);

    // CPU per detected line, as the speaker does it (one detection per line), and of the
    // fallback alone on the lines that need it.
    const int rounds = 20;
    double cpu0 = cpuSeconds();
    for (int r = 0; r < rounds; ++r)
        for (const Line &line : lines)
            recognizer.dominantLanguage(line.text);
    const double perLine = (cpuSeconds() - cpu0) / double(rounds * lines.size());
    std::vector<QString> unreliable;
    for (const Line &line : lines)
        if (!real::Cld2LanguageRecognizer::cld2Language(line.text))
            unreliable.push_back(line.text);
    cpu0 = cpuSeconds();
    for (int r = 0; r < rounds; ++r)
        for (const QString &text : unreliable)
            recognizer.fallbackLanguage(text);
    const double perFallback =
        unreliable.empty() ? 0 : (cpuSeconds() - cpu0) / double(rounds * unreliable.size());
    std::printf("  CPU per detected line: %.1f us (mean over %zu lines x %d); fallback alone: %.1f us\n",
                perLine * 1e6, lines.size(), rounds, perFallback * 1e6);
}

struct Stack {
    real::QtMainLoop loop;
    real::SpeechdChannel channel{loop};
    real::QueuedSynthesizer synth{channel, loop};
    real::Cld2LanguageRecognizer languages{[this] {
        QStringList out;
        for (const platform::Voice &v : synth.speechVoices())
            out << v.language;
        return out;
    }};
    Speaker speaker{synth, languages};
};

int benchSpeech(int rounds, bool rates)
{
    real::SinkProbe probe;
    if (!probe.start()) {
        std::fprintf(stderr, "cannot record spk.monitor: %s\n", qPrintable(probe.error()));
        return 1;
    }
    const Instant opening = now();
    Stack stack;
    if (!runUntil([&] { return stack.channel.isOpen(); }, 30s)) {
        std::fprintf(stderr, "speech-dispatcher not reached: %s\n", qPrintable(stack.channel.lastError()));
        return 1;
    }
    std::printf("connection opened and %zu voices listed in %.2f s\n", stack.synth.speechVoices().size(),
                secondsBetween(opening, now()));
    QStringList voiced;
    for (const platform::Voice &v : stack.synth.speechVoices())
        voiced << Speaker::languageCode(v.language);
    voiced.removeDuplicates();
    benchDetection(voiced);
    runFor(500ms);

    std::vector<double> firstSound, stopLatency, sayCall;
    for (int r = 0; r < rounds; ++r) {
        const QString text =
            r % 2 ? QStringLiteral("Buongiorno a tutti quanti voi che ascoltate questa prova")
                  : QStringLiteral("Good morning to all of you who are listening to this test");
        const Instant spoken = now();
        stack.speaker.speak(text);
        sayCall.push_back(secondsBetween(spoken, now()));
        if (!runUntil([&] { return probe.firstSoundAfter(spoken).has_value(); }, 5s)) {
            std::fprintf(stderr, "no sound in round %d\n", r);
            return 1;
        }
        firstSound.push_back(secondsBetween(spoken, *probe.firstSoundAfter(spoken)));
        runFor(800ms);
        const Instant stopped = now();
        stack.synth.stopSpeakingImmediately();
        runFor(1500ms);
        stopLatency.push_back(std::max(0.0, secondsBetween(stopped, probe.lastSound().value_or(stopped))));
    }
    const Summary s = summarize(sayCall), f = summarize(firstSound), st = summarize(stopLatency);
    std::printf("warm connection, %d rounds (median, min, max):\n", rounds);
    std::printf("  speak() call on the main thread: %6.1f ms %6.1f ms %6.1f ms\n", s.median * 1e3,
                s.min * 1e3, s.max * 1e3);
    std::printf("  speak() to first audible sample: %6.1f ms %6.1f ms %6.1f ms\n", f.median * 1e3,
                f.min * 1e3, f.max * 1e3);
    std::printf("  stop to last audible sample:     %6.1f ms %6.1f ms %6.1f ms\n", st.median * 1e3,
                st.min * 1e3, st.max * 1e3);

    if (rates) {
        // Duration of one sentence at several rates, against the speed the rate asks for.
        const QString sentence =
            QStringLiteral("The train to London leaves at half past eight from platform three");
        std::printf("rate -> speech-dispatcher rate, asked speed, measured speed (espeak-ng):\n");
        double normal = 0;
        for (const float rate : {0.5f, 0.0f, 0.2f, 0.35f, 0.4f, 0.6f, 0.65f, 0.8f, 1.0f}) {
            stack.speaker.setRate(rate);
            const Instant spoken = now();
            stack.speaker.speak(sentence);
            runUntil([&] { return !stack.synth.isSpeaking(); }, 30s);
            runFor(300ms);
            const auto segments = probe.segments(0.5, spoken);
            if (segments.empty())
                continue;
            const double seconds = segments.back().end - segments.front().start > 0s
                                       ? secondsBetween(segments.front().start, segments.back().end)
                                       : 0;
            if (rate == 0.5f)
                normal = seconds;
            std::printf("  %.2f -> %4d  x%.2f  x%.2f\n", double(rate), real::speechdRate(rate),
                        real::speedForRate(rate), normal / seconds);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int rounds = 10;
    if (const qsizetype i = args.indexOf(QStringLiteral("--rounds")); i > 0 && i + 1 < args.size())
        rounds = args[i + 1].toInt();
    // The five languages of the line set; with espeak-ng nearly every language has a voice,
    // which the run on the live server shows next.
    benchDetection({"it", "en", "fr", "de", "es"});
    if (args.contains(QStringLiteral("--detect-only")))
        return 0;
    return benchSpeech(rounds, args.contains(QStringLiteral("--rates")));
}
