// Prints the figures of speech output. Needs the session run.sh starts (PulseAudio null sink
// "spk" and speech-dispatcher with espeak-ng); --detect-only needs neither.
//
//   speech_bench [--detect-only] [--rounds N] [--rates] [--voices] [--queue] [--lang it|en]
//
// Always: start-up time and memory, the voice chosen per language, detection. Then the
// sections asked for (without any, --queue): --queue the stop key while a long reply is being
// queued; --voices per voice the intelligibility proxy, speak to first sound, stop and
// real-time factor (some minutes); --rates the speed measured at each rate per voice.

#include "Recognizer.h"

#include "platform/linux/cld2/Cld2LanguageRecognizer.h"
#include "platform/linux/libfestival/FestivalChannel.h"
#include "platform/linux/libfestival/FestivalText.h"
#include "platform/linux/qt/QtMainLoop.h"
#include "platform/linux/speechd/CombinedChannel.h"
#include "platform/linux/speechd/QueuedSynthesizer.h"
#include "platform/linux/speechd/SinkProbe.h"
#include "platform/linux/speechd/SpeechdChannel.h"
#include "platform/linux/speechd/SpeechdScales.h"
#include "voice/Speaker.h"

#include <libspeechd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

using namespace tavimor;
using namespace std::chrono_literals;
using platform::Instant;
using platform::secondsBetween;

namespace
{

// Every latency here is a difference of these steady-clock instants, so an adjustment of the wall
// clock during a run cannot distort a figure. The sink probe is queried with the same instants.
Instant now()
{
    return std::chrono::steady_clock::now();
}

// CPU time of the whole process, all threads together. Time spent sleeping or waiting is not
// counted, which makes it fit for costing computation but not latency.
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Takes the figure from the kernel's "VmRSS:" line, which is in kB: the label's six characters are
// cut, the padding trimmed and the first word divided by 1024, so 12288 kB gives 12.0. Returns 0
// when the file cannot be opened or has no such line.
double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Waits for a condition while keeping the Qt event loop turning, so posted callbacks and timers
// still run. The condition is tested before the clock: one that already holds returns true without
// handling any event, and one met during the last pass still counts as met. Returns false once the
// limit has passed. Call it on the main thread only.
bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    const Instant end = now() + limit;
    while (!done()) {
        if (now() > end)
            return false;
        // At most about 5 ms of events and then 1 ms of sleep per pass, so a condition is noticed
        // within a few milliseconds without keeping a core busy. A single slow handler can still
        // stretch a pass.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// A pause that still delivers events, by waiting on a condition that never holds. A plain sleep
// would hold up whatever the speech stack posts to the main loop.
void runFor(std::chrono::milliseconds duration)
{
    runUntil([] { return false; }, duration);
}

struct Summary {
    double median, min, max;
};

// Takes its own copy, so sorting leaves the caller's order alone. With an even count the median is
// the upper of the two middle values: 1, 2, 3, 4 gives 3. No values give three zeros.
Summary summarize(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return {0, 0, 0};
    return {values[values.size() / 2], values.front(), values.back()};
}

// Takes seconds and prints median, minimum and maximum in whole milliseconds, so a median of
// 0.0124 shows as 12.
QString ms(const Summary &s)
{
    return QStringLiteral("%1 / %2 / %3 ms")
        .arg(s.median * 1e3, 0, 'f', 0)
        .arg(s.min * 1e3, 0, 'f', 0)
        .arg(s.max * 1e3, 0, 'f', 0);
}

struct Line {
    QString expected; // empty: no language
    QString text;
};

// Reads rows of a language code, a tab and the text, skipping empty rows and those starting with
// #. A file that cannot be opened gives an empty table, the same as one without rows.
std::vector<Line> readTable(const char *path)
{
    std::vector<Line> lines;
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QString &row : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (row.isEmpty() || row.startsWith(QLatin1Char('#')))
            continue;
        const QString code = row.section(QLatin1Char('\t'), 0, 0);
        // The code "-" becomes an empty string, which the detection tally reads as "no language
        // expected". The text is everything after the first tab, so further tabs in it survive.
        lines.push_back({code == QLatin1String("-") ? QString() : code, row.section(QLatin1Char('\t'), 1)});
    }
    return lines;
}

// Scores each line twice, with CLD2 alone and with the fallback behind it, so the two sets of
// figures show what the fallback adds. The CPU cost is then measured in separate loops that keep
// no results.
void benchDetection(const QStringList &voiced)
{
    const std::vector<Line> lines = readTable(TAVIMOR_BENCH_LINES);
    // The recogniser asks this callback for the languages, and the callback refers to the caller's
    // list, which must therefore outlive the recogniser.
    real::Cld2LanguageRecognizer recognizer([&voiced] { return voiced; });
    struct Tally {
        int right = 0, wrong = 0, none = 0, total = 0;
        void add(const std::optional<QString> &got, const QString &expected)
        {
            ++total;
            // No answer compares as an empty string, so it is right for a line that expects no
            // language. For a line marked "it", "it" is right, "en" is wrong and no answer counts
            // as none; any language given for a line without one is wrong.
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
        // Lines without a language stay out of the short tallies, which therefore show only how
        // often a language that is there gets found. Both short tallies take the same lines, so
        // either total can be printed for both.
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

    const int rounds = 20;
    double cpu0 = cpuSeconds();
    for (int r = 0; r < rounds; ++r)
        for (const Line &line : lines)
            recognizer.dominantLanguage(line.text);
    // CPU time divided by the number of calls: with 100 lines, 20 rounds make 2000 calls, and 0.1
    // s of CPU comes out as 50 us per line.
    const double perLine = (cpuSeconds() - cpu0) / double(rounds * lines.size());
    std::vector<QString> unreliable;
    // The lines CLD2 gives no answer for are collected before the clock is read again, so the
    // fallback's figure holds none of CLD2's own time.
    for (const Line &line : lines)
        if (!real::Cld2LanguageRecognizer::cld2Language(line.text))
            unreliable.push_back(line.text);
    cpu0 = cpuSeconds();
    for (int r = 0; r < rounds; ++r)
        for (const QString &text : unreliable)
            recognizer.fallbackLanguage(text);
    // When CLD2 answered every line there is nothing to divide by, and the cost is given as 0.
    const double perFallback =
        unreliable.empty() ? 0 : (cpuSeconds() - cpu0) / double(rounds * unreliable.size());
    std::printf("  CPU per detected line: %.1f us (mean over %zu lines x %d); fallback alone: %.1f us\n",
                perLine * 1e6, lines.size(), rounds, perFallback * 1e6);
}

// The program's speech stack, wired as LinuxServices wires it.
struct Stack {
    // The order of these members matters: each is built on references to ones above it, and
    // destruction runs the other way, so the speaker goes first and the loop last. Moving one
    // above something it refers to would hand it an object not yet constructed.
    real::QtMainLoop loop;
    real::SpeechdChannel speechd{loop};
    real::FestivalChannel festival{loop};
    real::CombinedChannel combined{festival, speechd, loop};
    real::QueuedSynthesizer synth{combined, loop};
    // The voices are looked up on each call, not when the stack is built, so voices that arrive
    // later are included. The callback holds this Stack's address, so a Stack must not be copied
    // or moved.
    real::Cld2LanguageRecognizer languages{[this] {
        QStringList out;
        for (const platform::Voice &v : synth.speechVoices())
            out << v.language;
        return out;
    }};
    Speaker speaker{synth, languages};

    // Goes straight to the synthesizer with a fixed voice, past Speaker and its language
    // detection, so that a measurement cannot end up on another voice. The delay after the
    // utterance is Speaker's own.
    void sayWith(const QString &text, const platform::Voice &voice, float rate = 0.5f)
    {
        platform::Utterance u;
        u.text = text;
        u.voice = voice;
        u.rate = rate;
        u.postUtteranceDelay = Speaker::postUtteranceDelay;
        synth.speak(u);
    }
};

QString engineOf(const platform::Voice &voice)
{
    return voice.identifier.startsWith(QLatin1String(real::FestivalChannel::identifierPrefix))
               ? QStringLiteral("festival (in process)")
               : QStringLiteral("speech-dispatcher");
}

// The voices the benchmark measures: festival's, and for Italian and English the best of
// every speech-dispatcher module.
std::vector<platform::Voice> measuredVoices(Stack &stack, const QString &onlyLanguage)
{
    // An empty language filter means both languages. Voices come out grouped by language,
    // festival's first within each.
    std::vector<platform::Voice> out;
    for (const QString &language : {QStringLiteral("it"), QStringLiteral("en")}) {
        if (!onlyLanguage.isEmpty() && onlyLanguage != language)
            continue;
        for (const platform::Voice &v : stack.festival.voices())
            if (Speaker::languageCode(v.language) == language)
                out.push_back(v);
        QStringList modules;
        for (const platform::Voice &v : stack.speechd.voices())
            modules << v.identifier.section(QLatin1Char('/'), 0, 0);
        // Each voice added its module's name, so without this a module would be measured once for
        // every voice it has.
        modules.removeDuplicates();
        for (const QString &module : modules) {
            std::vector<platform::Voice> ofModule;
            // The slash is part of the match, so a module called "espeak" does not also collect
            // the voices of "espeak-ng".
            for (const platform::Voice &v : stack.speechd.voices())
                if (v.identifier.startsWith(module + QLatin1Char('/')))
                    ofModule.push_back(v);
            // A module without a voice for this language gives nothing and is passed over.
            if (const auto best = real::CombinedChannel::bestVoice(ofModule, language))
                out.push_back(*best);
        }
    }
    return out;
}

// Speaks one line with the voice and returns when it was first heard, and what was heard.
struct Spoken {
    double firstSound = -1; // seconds after the call
    std::vector<qint16> audio;
};

Spoken speakOnce(Stack &stack, real::SinkProbe &probe, const QString &text, const platform::Voice &voice,
                 float rate = 0.5f)
{
    Spoken out;
    const Instant start = now();
    stack.sayWith(text, voice, rate);
    // If the synthesizer is still speaking after a minute, the function goes on with what has been
    // recorded so far.
    runUntil([&] { return !stack.synth.isSpeaking(); }, 60s);
    // Sound can still be on its way through the audio server when the synthesizer reports that it
    // has finished; without this wait the last word could be cut from the recording.
    runFor(400ms);
    // When nothing was heard, firstSound keeps its -1, and benchVoices leaves the utterance out of
    // its median instead of counting it as instant.
    if (const auto first = probe.firstSoundAfter(start))
        out.firstSound = secondsBetween(start, *first);
    out.audio = probe.samplesBetween(start, now());
    return out;
}

double stopLatency(Stack &stack, real::SinkProbe &probe, const QString &text, const platform::Voice &voice)
{
    const Instant start = now();
    stack.sayWith(text, voice);
    // The stop is timed only once sound has really come out; otherwise it might cancel speech that
    // had not started.
    if (!runUntil([&] { return probe.firstSoundAfter(start).has_value(); }, 10s))
        return -1;
    runFor(800ms);
    const Instant stopped = now();
    stack.synth.stopSpeakingImmediately();
    // Time for sound already buffered to play out. It also bounds the result: a tail longer than
    // about 1.5 s is not seen in full.
    runFor(1500ms);
    // If the last sound came before the stop, the difference is negative and is reported as 0. If
    // it was heard 0.12 s after the stop, the result is 0.12.
    return std::max(0.0, secondsBetween(stopped, probe.lastSound().value_or(stopped)));
}

// Plays every sentence through the real audio path, hands the recording to a recogniser of the
// same language and counts the words that differ from the text. The stop and real-time figures
// come from the same voice before the next one starts, and the number of rounds affects only the
// stop figure.
void benchVoices(Stack &stack, real::SinkProbe &probe, const QString &onlyLanguage, int rounds)
{
    const std::vector<Line> table = readTable(TAVIMOR_BENCH_SENTENCES);
    QStringList italian, english;
    // Every row not marked "it" is taken as English.
    for (const Line &l : table)
        (l.expected == QLatin1String("it") ? italian : english) << l.text;
    // The directory is deleted when this object goes out of scope. It is declared before the
    // recognisers so that it outlives the Italian one, which is given its path.
    QTemporaryDir work;
    const auto englishRecognizer = bench::Recognizer::english();
    const auto italianRecognizer = bench::Recognizer::italian(italian, work.path());
    if (!englishRecognizer || !italianRecognizer) {
        std::fprintf(stderr, "pocketsphinx's US English model is missing\n");
        return;
    }
    std::printf(
        "\nper voice: intelligibility proxy (word errors of a recogniser on %lld Italian and %lld English "
        "sentences),\nspeak to first audible sample, stop to last audible sample, real-time factor:\n",
        qlonglong(italian.size()), qlonglong(english.size()));
    std::printf("  %-48s %-22s %6s %11s %11s %6s\n", "voice", "engine", "errors", "first sound", "stop",
                "RTF");
    for (const platform::Voice &voice : measuredVoices(stack, onlyLanguage)) {
        const bool it = Speaker::languageCode(voice.language) == QLatin1String("it");
        const QStringList &sentences = it ? italian : english;
        bench::Recognizer &recognizer = it ? *italianRecognizer : *englishRecognizer;
        int errors = 0, words = 0;
        std::vector<double> first;
        // Festival's synthesis counters run on from earlier work, so they are noted here and
        // subtracted below to leave only this voice's share.
        const auto before = stack.festival.synthesis();
        for (const QString &sentence : sentences) {
            runFor(300ms);
            const Spoken spoken = speakOnce(stack, probe, sentence, voice);
            if (spoken.firstSound >= 0)
                first.push_back(spoken.firstSound);
            const QStringList said = bench::referenceWords(sentence);
            const QStringList heard = recognizer.recognise(spoken.audio);
            // Errors and words are summed over all sentences before dividing, so long sentences
            // weigh more: 3 errors in 4 words and none in 16 give 15 %, not the 37.5 % that
            // averaging the two sentences would.
            errors += bench::wordErrors(said, heard);
            words += int(said.size());
            if (qEnvironmentVariableIsSet("TAVIMOR_BENCH_VERBOSE"))
                std::printf("    %s\n      heard: %s\n", qPrintable(said.join(QLatin1Char(' '))),
                            qPrintable(heard.join(QLatin1Char(' '))));
        }
        std::vector<double> stops;
        // Each round joins two neighbouring sentences, wrapping round at the end of the list, so
        // that there is more speech for the stop to interrupt.
        for (int r = 0; r < rounds; ++r)
            stops.push_back(stopLatency(stack, probe,
                                        sentences[r % sentences.size()] + QLatin1Char(' ') +
                                            sentences[(r + 1) % sentences.size()],
                                        voice));
        QString rtf = QStringLiteral("-");
        const QString name = voice.identifier.section(QLatin1Char('/'), 1);
        const auto after = stack.festival.synthesis();
        // Only voices found in festival's counters get a real-time factor; the others keep the
        // dash. The key is the voice's identifier without the part before its first slash.
        if (after.count(name)) {
            const double seconds =
                after.at(name).seconds - (before.count(name) ? before.at(name).seconds : 0);
            const double audio =
                after.at(name).audioSeconds - (before.count(name) ? before.at(name).audioSeconds : 0);
            // Synthesis time over the length of the audio made: 1.2 s of work for 24 s of speech
            // is 0.050, and below 1 is faster than real time. The utterances of the stop rounds
            // are included, as the counters are read after them.
            rtf = QString::number(audio > 0 ? seconds / audio : 0, 'f', 3);
        }
        std::printf("  %-48s %-22s %5.1f%% %11s %11s %6s\n",
                    qPrintable(voice.name + QStringLiteral(" [") + voice.language + QLatin1Char(']')),
                    qPrintable(engineOf(voice)), 100.0 * errors / std::max(1, words),
                    qPrintable(QStringLiteral("%1 ms").arg(summarize(first).median * 1e3, 0, 'f', 0)),
                    qPrintable(QStringLiteral("%1 ms").arg(summarize(stops).median * 1e3, 0, 'f', 0)),
                    qPrintable(rtf));
        // A voice takes a long while, and output sent to a pipe or file is buffered; flushing
        // shows each row as soon as it is done.
        std::fflush(stdout);
    }
}

// The same proxy on voices synthesised into a file by their engines' own programs: flite's
// English voices, which the program does not use (what speech-dispatcher's flite module would
// play), and festival's, without the way through PulseAudio, for comparison.
void benchReferenceVoices(const QString &onlyLanguage)
{
    // sox converts every file for the recogniser, so without it the whole section is left out.
    if (QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty())
        return;
    QStringList italian, english;
    for (const Line &l : readTable(TAVIMOR_BENCH_SENTENCES))
        (l.expected == QLatin1String("it") ? italian : english) << l.text;
    QTemporaryDir work;
    const auto englishRecognizer = bench::Recognizer::english();
    const auto italianRecognizer = bench::Recognizer::italian(italian, work.path());
    if (!englishRecognizer || !italianRecognizer || !work.isValid())
        return;
    struct Reference {
        QString label, program, language, voice;
    };
    std::vector<Reference> references;
    for (const char *voice : {"pc_diphone", "lp_diphone"})
        references.push_back({QString::fromLatin1(voice) + QStringLiteral(" [it]"),
                              QStringLiteral("text2wave"), QStringLiteral("it"), QString::fromLatin1(voice)});
    references.push_back({QStringLiteral("cmu_us_slt_arctic_hts [en-US]"), QStringLiteral("text2wave"),
                          QStringLiteral("en"), QStringLiteral("cmu_us_slt_arctic_hts")});
    for (const char *voice : {"rms", "awb", "kal16", "slt", "kal"})
        references.push_back({QStringLiteral("flite %1 [en-US]").arg(QLatin1String(voice)),
                              QStringLiteral("flite"), QStringLiteral("en"), QString::fromLatin1(voice)});
    std::printf("\nthe same, synthesised into a file by the engine's own program and recognised there:\n");
    for (const Reference &r : references) {
        // A voice is passed over when its language was not asked for or its program is not
        // installed.
        if ((!onlyLanguage.isEmpty() && onlyLanguage != r.language) ||
            QStandardPaths::findExecutable(r.program).isEmpty())
            continue;
        const bool it = r.language == QLatin1String("it");
        int errors = 0, words = 0;
        double synthSeconds = 0, audioSeconds = 0;
        for (const QString &sentence : it ? italian : english) {
            const QString wav = work.filePath(QStringLiteral("voice.wav"));
            QElapsedTimer timer;
            timer.start();
            int status = 0;
            if (r.program == QLatin1String("flite")) {
                // The arguments go to the program as a list, without a shell, so quotes and
                // apostrophes in a sentence need no escaping. The call blocks until the program
                // ends, and its result is also non-zero when the program could not start or
                // crashed.
                status =
                    QProcess::execute(r.program, {QStringLiteral("-voice"), r.voice, QStringLiteral("-t"),
                                                  sentence, QStringLiteral("-o"), wav});
            } else {
                QFile text(work.filePath(QStringLiteral("text.txt")));
                if (!text.open(QIODevice::WriteOnly))
                    break;
                text.write(real::festival::festivalText(sentence, r.language));
                text.close();
                // text2wave reads its text from a file, and the voice is selected by evaluating a
                // Scheme call first, for example (voice_pc_diphone).
                status = QProcess::execute(r.program, {QStringLiteral("-eval"),
                                                       QStringLiteral("(voice_%1)").arg(r.voice),
                                                       text.fileName(), QStringLiteral("-o"), wav});
            }
            if (status != 0)
                break;
            synthSeconds += double(timer.nsecsElapsed()) / 1e9;
            QProcess sox;
            // Converts to headerless mono, signed 16-bit at 16 kHz, on standard output, so that
            // the bytes can be copied straight into samples whatever format the engine wrote.
            sox.start(QStringLiteral("sox"),
                      {wav, QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"),
                       QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
                       QStringLiteral("-e"), QStringLiteral("signed"), QStringLiteral("-b"),
                       QStringLiteral("16"), QStringLiteral("-")});
            sox.waitForFinished(30000);
            const QByteArray raw = sox.readAllStandardOutput();
            // Two bytes make one sample, and an odd byte at the end is dropped, so the copy below
            // never reads past the data.
            std::vector<qint16> audio(std::size_t(raw.size()) / 2);
            std::memcpy(audio.data(), raw.constData(), audio.size() * 2);
            audioSeconds += double(audio.size()) / 16000.0;
            const QStringList said = bench::referenceWords(sentence);
            errors +=
                bench::wordErrors(said, (it ? *italianRecognizer : *englishRecognizer).recognise(audio));
            words += int(said.size());
        }
        // The program's start-up is in these times: no real-time factor.
        std::printf("  %-48s %-22s %5.1f%%\n", qPrintable(r.label), qPrintable(r.program),
                    100.0 * errors / std::max(1, words));
        std::fflush(stdout);
    }
}

// Speaks one fixed sentence at several rates and compares how long the sound lasts, so that only
// the rate changes between the rows of a voice.
void benchRates(Stack &stack, real::SinkProbe &probe, const QString &onlyLanguage)
{
    std::printf("\nrate -> speed asked, speed measured (length at 0.5 / length), per voice:\n");
    for (const platform::Voice &voice : measuredVoices(stack, onlyLanguage)) {
        const bool it = Speaker::languageCode(voice.language) == QLatin1String("it");
        const QString sentence =
            it ? QStringLiteral("Il treno per Roma parte alle otto e mezza dal binario tre")
               : QStringLiteral("The train to London leaves at half past eight from platform three");
        std::printf("  %s\n", qPrintable(voice.name));
        double normal = 0;
        // 0.5 has to come first: its length is the reference the other rates are divided into.
        for (const float rate : {0.5f, 0.0f, 0.2f, 0.35f, 0.65f, 0.8f, 1.0f}) {
            runFor(300ms);
            const Instant start = now();
            speakOnce(stack, probe, sentence, voice, rate);
            const auto segments = probe.segments(0.5, start);
            if (segments.empty())
                continue;
            // From the start of the first stretch of sound to the end of the last, so pauses
            // inside the sentence count but the delay before speech does not. If 0.5 took 4.0 s
            // and another rate 2.0 s, that rate is printed as x2.00.
            const double seconds = secondsBetween(segments.front().start, segments.back().end);
            if (rate == 0.5f)
                normal = seconds;
            std::printf("    %.2f -> x%.2f  x%.2f\n", double(rate), real::speedForRate(rate),
                        normal / seconds);
        }
    }
}

// The stop key pressed while a long reply is being queued: before, every queued line cost a
// round trip to speech-dispatcher on the main thread, and the key waited for all of them.
void benchStopWhileQueueing(Stack &stack, real::SinkProbe &probe, int rounds)
{
    const QStringList mix = {
        QStringLiteral("Ecco il passo successivo della procedura, con qualche dettaglio in più."),
        QStringLiteral("Here is the next step of the procedure, with a few more details."),
        QStringLiteral("Voici l'étape suivante de la procédure, avec quelques détails.")};
    // Chat lines in five languages, over and over.
    const std::vector<Line> lines = readTable(TAVIMOR_BENCH_LINES);
    QStringList reply;
    // The table is repeated until there are 600 lines, and the number added to each keeps the
    // repeats from being identical.
    for (int i = 0; i < 600; ++i)
        reply << lines[std::size_t(i) % lines.size()].text + QStringLiteral(" (%1)").arg(i);
    const QString text = reply.join(QLatin1Char('\n'));
    std::printf("\nstop key while a %lld-line reply is queued (%d rounds each; median / min / max):\n",
                qlonglong(reply.size()), rounds);
    // The line already being spoken decides which engine the stop has to silence.
    for (const int playing : {0, 2}) {
        std::vector<double> speakCall, toHandled, toSilence;
        for (int r = 0; r < rounds; ++r) {
            runFor(500ms);
            const Instant start = now();
            stack.speaker.speak(mix[playing]);
            // The long reply is queued only once the short line can be heard, so the stop has an
            // engine that is really playing to silence.
            runUntil([&] { return probe.firstSoundAfter(start).has_value(); }, 10s);
            // Clock ticks shared between the key thread and the main thread, hence atomic. Zero
            // means "not yet", which is what the wait below tests.
            std::atomic<qint64> pressed{0}, handled{0};
            // The hot key arrives from another thread, as X11's does, a moment into the queueing.
            std::thread key([&] {
                std::this_thread::sleep_for(2ms);
                pressed = now().time_since_epoch().count();
                // The posted work runs only when the main thread is back in its event loop, so
                // time to handling includes whatever is left of speak(). If speak() takes 10 ms
                // and the key comes after 2, the stop waits at least 8.
                stack.loop.post([&] {
                    handled = now().time_since_epoch().count();
                    stack.synth.stopSpeakingImmediately();
                });
            });
            const Instant call = now();
            stack.speaker.speak(text);
            speakCall.push_back(secondsBetween(call, now()));
            // Turns the event loop so that the posted stop can run; this has to follow speak(),
            // which occupies the main thread until it returns.
            runUntil([&] { return handled.load() != 0; }, 10s);
            key.join();
            const Instant press{Instant::duration(pressed.load())};
            toHandled.push_back(secondsBetween(press, Instant{Instant::duration(handled.load())}));
            runFor(1500ms);
            // Measured from the key press, not from the handling, so it is the whole delay a
            // listener notices. No sound after the press counts as 0.
            toSilence.push_back(std::max(0.0, secondsBetween(press, probe.lastSound().value_or(press))));
        }
        std::printf("  while %s speaks:\n", playing == 0 ? "festival" : "speech-dispatcher (espeak-ng)");
        std::printf("    speak() of the reply on the main thread: %s\n",
                    qPrintable(ms(summarize(speakCall))));
        std::printf("    key to stop done on the main thread:     %s\n",
                    qPrintable(ms(summarize(toHandled))));
        std::printf("    key to last audible sample:              %s\n",
                    qPrintable(ms(summarize(toSilence))));
    }

    // What the main thread used to spend: one GET RATE round trip per line queued behind a
    // message in flight (and five per message sent), on a connection of its own.
    char *error = nullptr;
    SPDConnection *spd = spd_open2("tavimor-bench", "main", nullptr, SPD_MODE_THREADED, nullptr, 0, &error);
    // The library allocates the error text, so it is released here; freeing a null pointer does
    // nothing.
    std::free(error);
    if (!spd)
        return;
    std::vector<double> trips;
    for (int i = 0; i < 200; ++i) {
        const Instant t = now();
        // Blocks until the server has replied, so the time around it is one full round trip.
        spd_execute_command(spd, "GET RATE");
        trips.push_back(secondsBetween(t, now()));
    }
    spd_close(spd);
    const Summary trip = summarize(trips);
    // The estimate is the median round trip times the number of lines: at 0.10 ms, 600 lines come
    // to 60 ms.
    std::printf("  before (blocking I/O, estimated): a GET RATE round trip is %.2f ms (max %.1f ms), so "
                "queueing these "
                "%lld lines held the main thread, and the key, about %.0f ms\n",
                trip.median * 1e3, trip.max * 1e3, qlonglong(reply.size()),
                trip.median * 1e3 * double(reply.size()));
}

// Runs the sections on one shared stack and one recording of the sink. Returns 1 when the sink
// cannot be recorded or no voice appears within a minute, otherwise 0, even if a section was left
// out.
int benchSpeech(const QStringList &args, int rounds)
{
    real::SinkProbe probe;
    if (!probe.start(QStringLiteral("spk.monitor"), true)) {
        std::fprintf(stderr, "cannot record spk.monitor: %s\n", qPrintable(probe.error()));
        return 1;
    }
    // Read after the probe has started and before the stack exists, so the rise in memory printed
    // below is not charged with starting the probe.
    const double rssBefore = residentMegabytes();
    const Instant opening = now();
    Stack stack;
    // Voices can turn up after construction and need the event loop to do so, which is why this
    // polls while handling events instead of checking once.
    if (!runUntil([&] { return !stack.combined.voices().empty(); }, 60s)) {
        std::fprintf(stderr, "no speech engine reached: %s\n", qPrintable(stack.speechd.lastError()));
        return 1;
    }
    std::printf(
        "\nopen: %zu festival voices and %zu speech-dispatcher voices ready in %.2f s; resident memory "
        "%.1f -> %.1f MB\n",
        stack.festival.voices().size(), stack.speechd.voices().size(), secondsBetween(opening, now()),
        rssBefore, residentMegabytes());
    std::printf("voice chosen per language:");
    for (const char *code : {"it", "en", "fr", "de", "es"}) {
        const auto best =
            real::CombinedChannel::bestVoice(stack.synth.speechVoices(), QString::fromLatin1(code));
        std::printf(" %s=%s", code, best ? qPrintable(best->name) : "-");
    }
    std::printf("\n");
    QStringList voiced;
    for (const platform::Voice &v : stack.synth.speechVoices())
        voiced << Speaker::languageCode(v.language);
    // Many voices share a language, and detection needs each code only once.
    voiced.removeDuplicates();
    benchDetection(voiced);
    runFor(500ms);

    // Position 0 is the program's own name, so a match there is not an option. If --lang is the
    // last argument, value() gives an empty string, which means both languages.
    const QString onlyLanguage = args.indexOf(QStringLiteral("--lang")) > 0
                                     ? args.value(args.indexOf(QStringLiteral("--lang")) + 1)
                                     : QString();
    const bool sections = args.contains(QStringLiteral("--voices")) ||
                          args.contains(QStringLiteral("--rates")) ||
                          args.contains(QStringLiteral("--queue"));
    if (!sections || args.contains(QStringLiteral("--queue")))
        benchStopWhileQueueing(stack, probe, rounds);
    if (args.contains(QStringLiteral("--voices"))) {
        benchVoices(stack, probe, onlyLanguage, rounds);
        benchReferenceVoices(onlyLanguage);
    }
    if (args.contains(QStringLiteral("--rates")))
        benchRates(stack, probe, onlyLanguage);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int rounds = 5;
    // Without a number after it, --rounds is ignored and the default of 5 stays.
    if (const qsizetype i = args.indexOf(QStringLiteral("--rounds")); i > 0 && i + 1 < args.size())
        rounds = args[i + 1].toInt();
    // Returns before a probe or a speech stack is created, so nothing here touches audio. With no
    // voices to ask, the fallback's languages are given as a fixed list.
    if (args.contains(QStringLiteral("--detect-only"))) {
        // The five languages of the line set.
        benchDetection({"it", "en", "fr", "de", "es"});
        return 0;
    }
    return benchSpeech(args, rounds);
}
