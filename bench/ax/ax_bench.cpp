// Cost of reading a chat application over AT-SPI, literally and from the mirror: one readLines
// and one dump of each (time and AT-SPI calls), the mirror's build and memory, a tick's read
// when nothing changed, and the browser's and its renderers' CPU while the chat is watched
// every half second, as the reply watcher does. With --stream the page streams replies while
// it is watched, and at every check the mirror's lines are compared with a literal walk's over
// a tree held still (the renderers stopped, so the browser answers from what it has).
// Prints figures; bench/ax/run.sh starts the pages.
//
//   ax_bench PID TURNS [SECONDS] [--stream]

#include "accessibility/AXReader.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/atspi/MirrorPolicy.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace tavimor;

namespace
{

// The same service answering with live calls only, for comparison on the same thread.
class Literal : public platform::Accessibility
{
public:
    explicit Literal(real::AtspiAccessibility &ax) : ax_(ax) {}
    platform::AXElementRef application(qint32 pid) override { return ax_.literalApplication(pid); }

private:
    real::AtspiAccessibility &ax_;
};

struct Proc {
    qint32 ppid = 0;
    qint64 ticks = 0;
    QByteArray cmdline;
};

QHash<qint32, Proc> processes()
{
    QHash<qint32, Proc> all;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint32 pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            continue;
        QFile c(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QByteArray cmdline = c.open(QIODevice::ReadOnly) ? c.readAll() : QByteArray();
        all.insert(pid, {fields[1].toInt(), fields[11].toLongLong() + fields[12].toLongLong(), cmdline});
    }
    return all;
}

bool descends(const QHash<qint32, Proc> &all, qint32 pid, qint32 root)
{
    for (qint32 p = pid; p > 1; p = all.value(p).ppid) {
        if (p == root)
            return true;
    }
    return false;
}

// CPU ticks of the browser process, of its renderers, and of the whole tree.
struct Cpu {
    qint64 browser = 0, renderers = 0, tree = 0;
};

Cpu cpuTicks(qint32 root)
{
    const auto all = processes();
    Cpu cpu;
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (!descends(all, it.key(), root))
            continue;
        cpu.tree += it.value().ticks;
        if (it.key() == root)
            cpu.browser += it.value().ticks;
        else if (it.value().cmdline.contains("--type=renderer"))
            cpu.renderers += it.value().ticks;
    }
    return cpu;
}

std::vector<qint32> renderers(qint32 root)
{
    const auto all = processes();
    std::vector<qint32> pids;
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (descends(all, it.key(), root) && it.value().cmdline.contains("--type=renderer"))
            pids.push_back(it.key());
    }
    return pids;
}

qint64 ownCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return qint64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

qint64 rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

struct Measure {
    double ms;
    quint64 calls;
    qsizetype size;
};

template <typename F> Measure measure(real::AtspiAccessibility &ax, F read)
{
    const quint64 before = ax.calls();
    QElapsedTimer t;
    t.start();
    const qsizetype size = read();
    return {double(t.nsecsElapsed()) / 1e6, ax.calls() - before, size};
}

// The mirror's lines against a literal walk's, over a tree held still. True when equal.
bool checkStill(real::AtspiAccessibility &ax, Literal &literal, qint32 pid, QStringList *mirror,
                QStringList *live)
{
    const auto stopped = renderers(pid);
    for (qint32 r : stopped)
        ::kill(r, SIGSTOP);
    QThread::msleep(150); // updates already sent reach the browser
    *mirror = AXReader::readLines(ax, pid);
    *live = AXReader::readLines(literal, pid);
    for (qint32 r : stopped)
        ::kill(r, SIGCONT);
    return *mirror == *live;
}

struct Watch {
    double browser = 0, renderers = 0, tree = 0, own = 0; // percent of one core
    int reads = 0;
    double worstTickMs = 0;
    int checks = 0, mismatches = 0;
};

// Watches for `seconds`: a mirror read every 0.5 s (or none), as the watcher does; with
// `checkEvery`, every that many ticks also a comparison with a literal walk.
Watch watch(real::AtspiAccessibility &ax, Literal &literal, qint32 pid, double seconds, bool reading,
            int checkEvery)
{
    const long hz = sysconf(_SC_CLK_TCK);
    const Cpu start = cpuTicks(pid);
    const qint64 ownStart = ownCpuMs();
    QElapsedTimer wall;
    wall.start();
    Watch w;
    while (wall.elapsed() < seconds * 1000) {
        const qint64 tickStart = wall.elapsed();
        if (reading) {
            QElapsedTimer t;
            t.start();
            AXReader::readLines(ax, pid);
            w.worstTickMs = std::max(w.worstTickMs, double(t.nsecsElapsed()) / 1e6);
            ++w.reads;
            if (checkEvery > 0 && w.reads % checkEvery == 0) {
                QStringList m, l;
                ++w.checks;
                if (!checkStill(ax, literal, pid, &m, &l)) {
                    ++w.mismatches;
                    std::printf("  mismatch at %.1f s: mirror %lld lines, literal %lld lines\n",
                                double(tickStart) / 1000.0, static_cast<long long>(m.size()), static_cast<long long>(l.size()));
                    for (qsizetype i = 0; i < std::max(m.size(), l.size()); ++i) {
                        if (m.value(i) != l.value(i)) {
                            std::printf("    line %lld: mirror \"%s\" literal \"%s\"\n", static_cast<long long>(i),
                                        qPrintable(m.value(i).left(80)), qPrintable(l.value(i).left(80)));
                            break;
                        }
                    }
                }
            }
        }
        // The watcher starts no read while one is in flight, so a slow read delays the next.
        const qint64 left = 500 - (wall.elapsed() - tickStart);
        if (left > 0)
            QThread::msleep(left);
    }
    const Cpu end = cpuTicks(pid);
    const double secs = double(wall.elapsed()) / 1000.0;
    const auto pct = [&](qint64 ticks) { return 100.0 * double(ticks) / double(hz) / secs; };
    w.browser = pct(end.browser - start.browser);
    w.renderers = pct(end.renderers - start.renderers);
    w.tree = pct(end.tree - start.tree);
    w.own = 100.0 * double(ownCpuMs() - ownStart) / 1000.0 / secs;
    return w;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: ax_bench PID TURNS [SECONDS] [--stream]\n");
        return 2;
    }
    const qint32 pid = atoi(argv[1]);
    const int turns = atoi(argv[2]);
    const double seconds = argc > 3 ? atof(argv[3]) : 10.0;
    const bool stream = argc > 4 && QByteArray(argv[4]) == "--stream";
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    real::AtspiAccessibility ax;
    Literal literal(ax);

    // Wake the page and wait until its tree has filled: two literal reads in a row agree.
    AXReader::enableManual(literal, pid);
    QElapsedTimer fill;
    fill.start();
    QStringList previous;
    for (;;) {
        const QStringList lines = AXReader::readLines(literal, pid);
        if (!lines.isEmpty() && lines == previous)
            break;
        previous = lines;
        if (fill.elapsed() > 180000) {
            std::fprintf(stderr, "the page did not fill\n");
            return 1;
        }
        QThread::msleep(500);
    }
    std::printf("%d turns%s: filled after %lld ms\n", turns, stream ? " (streaming)" : "",
                static_cast<long long>(fill.elapsed()));

    if (!stream) {
        const Measure lines = measure(ax, [&] { return AXReader::readLines(literal, pid).size(); });
        const Measure dump =
            measure(ax, [&] { return AXReader::dump(literal, pid).count(QLatin1Char('\n')); });
        std::printf("  literal: readLines %8.1f ms %7llu calls %5lld lines | dump %8.1f ms %7llu calls %6lld "
                    "elements\n",
                    lines.ms, static_cast<unsigned long long>(lines.calls), static_cast<long long>(lines.size), dump.ms,
                    static_cast<unsigned long long>(dump.calls), static_cast<long long>(dump.size));
    }

    if (!stream) {
        // The first read without the Collection interface: the walk, level by level, pipelined.
        real::AtspiAccessibility walked;
        walked.setCollection(false);
        const Cpu before = cpuTicks(pid);
        const Measure walk = measure(walked, [&] { return AXReader::readLines(walked, pid).size(); });
        const Cpu after = cpuTicks(pid);
        std::printf("  mirror build by the walk (no Collection): %8.1f ms %7llu calls, browser CPU %.0f ms\n",
                    walk.ms, static_cast<unsigned long long>(walk.calls),
                    1000.0 * double(after.browser - before.browser) / double(sysconf(_SC_CLK_TCK)));
    }

    const qint64 rssBefore = rssKb();
    const Cpu buildCpuBefore = cpuTicks(pid);
    const Measure build = measure(ax, [&] { return AXReader::readLines(ax, pid).size(); });
    const Cpu buildCpuAfter = cpuTicks(pid);
    const qint64 rssAfter = rssKb();
    const auto stats = ax.mirrorStats(pid);
    const double hz = double(sysconf(_SC_CLK_TCK));
    std::printf("  mirror build (first read): %8.1f ms %7llu calls, %s, browser CPU %.0f ms | %lld elements, "
                "~%lld KiB "
                "counted, RSS +%lld KiB\n",
                build.ms, static_cast<unsigned long long>(build.calls),
                stats && stats->lastFullReadBulk ? "subtrees at once" : "walk",
                1000.0 * double(buildCpuAfter.browser - buildCpuBefore.browser) / hz,
                static_cast<long long>(stats ? stats->nodes : 0), static_cast<long long>(stats ? stats->bytes / 1024 : 0),
                static_cast<long long>(rssAfter - rssBefore));
    // The targets for a long chat.
    const double buildTarget = turns >= 1000 ? 1000.0 : turns >= 300 ? 300.0 : 0.0;
    if (buildTarget > 0)
        std::printf("  target: first read under %.0f ms on %d turns: %s\n", buildTarget, turns,
                    build.ms < buildTarget ? "met" : "NOT met");
    if (!stream) {
        // A verification: the whole tree read again into a fresh mirror and compared.
        const Cpu before = cpuTicks(pid);
        QElapsedTimer t;
        t.start();
        const bool verified = ax.verifyMirror(pid);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        const Cpu after = cpuTicks(pid);
        const double browserMs = 1000.0 * double(after.browser - before.browser) / hz;
        // Verifications take at most their share of the time: one every T / share.
        const double gapMs =
            std::max(double(real::MirrorPolicy::minimumGapMs), ms / real::MirrorPolicy::verifyShare);
        std::printf("  verification: %8.1f ms%s, browser CPU %.0f ms, due every %.0f s: %.2f %% of a core on "
                    "average%s\n",
                    ms, verified ? "" : " (FAILED)", browserMs, gapMs / 1000.0, 100.0 * browserMs / gapMs,
                    turns >= 1000
                        ? (ms < 1000.0 ? " | target under 1000 ms: met" : " | target under 1000 ms: NOT met")
                        : "");
    }

    // Only ticks (for a profiler): AX_BENCH_TICKS of them, AX_BENCH_GAP_MS apart.
    if (const int n = qEnvironmentVariableIntValue("AX_BENCH_TICKS"); n > 0) {
        const int gap = qEnvironmentVariableIntValue("AX_BENCH_GAP_MS");
        std::vector<double> ticks;
        for (int i = 0; i < n; ++i) {
            ticks.push_back(measure(ax, [&] { return AXReader::readLines(ax, pid).size(); }).ms);
            if (gap > 0)
                QThread::msleep(gap);
        }
        std::sort(ticks.begin(), ticks.end());
        std::printf("  %d ticks %d ms apart: median %.2f ms, max %.2f ms\n", n, gap, ticks[ticks.size() / 2],
                    ticks.back());
        return 0;
    }
    Watch w;
    if (!stream) {
        QStringList m, l;
        const bool linesEqual = checkStill(ax, literal, pid, &m, &l);
        const bool dumpEqual = AXReader::dump(ax, pid) == AXReader::dump(literal, pid);
        std::vector<double> ticks;
        quint64 calls = 0;
        for (int i = 0; i < 20; ++i) {
            const Measure t = measure(ax, [&] { return AXReader::readLines(ax, pid).size(); });
            ticks.push_back(t.ms);
            calls += t.calls;
            QThread::msleep(100);
        }
        std::sort(ticks.begin(), ticks.end());
        std::printf(
            "  idle tick (mirror readLines): median %.2f ms, max %.2f ms, %.1f calls | lines %s, dump %s a "
            "literal walk's\n",
            ticks[ticks.size() / 2], ticks.back(), double(calls) / double(ticks.size()),
            linesEqual ? "equal to" : "DIFFER from", dumpEqual ? "equal to" : "DIFFERS from");
        if (turns >= 1000)
            std::printf("  target: idle tick about 6 ms or better on %d turns: %s\n", turns,
                        ticks[ticks.size() / 2] <= 6.5 ? "met" : "NOT met");
        const Watch idle = watch(ax, literal, pid, seconds, false, 0);
        w = watch(ax, literal, pid, seconds, true, 0);
        std::printf(
            "  CPU %% of a core over %.0f s: not watched: browser %.2f, renderers %.2f, all %.2f | watched "
            "every 0.5 s: browser %.2f, renderers %.2f, all %.2f, this program %.2f (%d reads, worst %.1f "
            "ms)\n",
            seconds, idle.browser, idle.renderers, idle.tree, w.browser, w.renderers, w.tree, w.own, w.reads,
            w.worstTickMs);
        std::printf(
            "  target: the browser within 1 point of idle while watched (verifications included): %s\n",
            w.browser - idle.browser < 1.0 ? "met" : "NOT met");
    } else {
        // The page streams a reply every few seconds while it is watched.
        w = watch(ax, literal, pid, seconds, true, 2);
        std::printf(
            "  streaming, watched every 0.5 s for %.0f s: %d reads (worst %.1f ms), %d comparisons with a "
            "literal walk, %d mismatches | CPU browser %.2f, renderers %.2f, this program %.2f\n",
            seconds, w.reads, w.worstTickMs, w.checks, w.mismatches, w.browser, w.renderers, w.own);
    }
    if (const auto s = ax.mirrorStats(pid)) {
        std::printf(
            "  mirror: %lld elements, %d full reads (%d verifications, %d found a difference), %d elements "
            "fetched again and %d lists read again after events%s\n",
            static_cast<long long>(s->nodes), s->fullReads, s->verifications, s->differences, s->refetched, s->listed,
            s->fallback ? " (fell back to full reads)" : "");
    }
    return 0;
}
