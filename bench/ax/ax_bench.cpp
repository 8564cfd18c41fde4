// Cost of reading a chat application over AT-SPI: one readLines and one dump (time and
// AT-SPI calls), and the application's CPU while it is read every half second, as the reply
// watcher does. Prints one line of figures; bench/ax/run.sh starts the pages.
//
//   ax_bench PID TURNS [SECONDS]

#include "accessibility/AXReader.h"
#include "platform/linux/atspi/AtspiAccessibility.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cstdio>
#include <unistd.h>

using namespace tavimor;

namespace
{

// CPU time, in clock ticks, of the process and all its descendants.
qint64 treeCpuTicks(qint32 root)
{
    QHash<qint32, qint32> parent;
    QHash<qint32, qint64> ticks;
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
        parent[pid] = fields[1].toInt();                                // ppid
        ticks[pid] = fields[11].toLongLong() + fields[12].toLongLong(); // utime + stime
    }
    qint64 total = 0;
    for (auto it = ticks.begin(); it != ticks.end(); ++it) {
        for (qint32 p = it.key(); p > 1; p = parent.value(p, 0)) {
            if (p == root) {
                total += it.value();
                break;
            }
        }
    }
    return total;
}

struct Measure {
    qint64 ms;
    quint64 calls;
    qsizetype size;
};

template <typename F> Measure measure(real::AtspiAccessibility &ax, F read)
{
    const quint64 before = ax.calls();
    QElapsedTimer t;
    t.start();
    const qsizetype size = read();
    return {t.elapsed(), ax.calls() - before, size};
}

// The application's CPU, in percent of one core, over `seconds`, reading every 0.5 s or not at all.
double cpuWhile(real::AtspiAccessibility &ax, qint32 pid, double seconds, bool reading, int *reads)
{
    const long hz = sysconf(_SC_CLK_TCK);
    const qint64 start = treeCpuTicks(pid);
    QElapsedTimer wall;
    wall.start();
    int n = 0;
    while (wall.elapsed() < seconds * 1000) {
        const qint64 tickStart = wall.elapsed();
        if (reading) {
            AXReader::readLines(ax, pid);
            ++n;
        }
        // The watcher starts no read while one is in flight, so a slow read delays the next.
        const qint64 left = 500 - (wall.elapsed() - tickStart);
        if (left > 0)
            QThread::msleep(left);
    }
    if (reads)
        *reads = n;
    return 100.0 * double(treeCpuTicks(pid) - start) / double(hz) / (double(wall.elapsed()) / 1000.0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: ax_bench PID TURNS [SECONDS]\n");
        return 2;
    }
    const qint32 pid = atoi(argv[1]);
    const int turns = atoi(argv[2]);
    const double seconds = argc > 3 ? atof(argv[3]) : 10.0;
    real::AtspiAccessibility ax;

    // Wake the page and wait until its tree has filled: two reads in a row agree.
    AXReader::enableManual(ax, pid);
    QElapsedTimer fill;
    fill.start();
    QStringList previous;
    for (;;) {
        const QStringList lines = AXReader::readLines(ax, pid);
        if (!lines.isEmpty() && lines == previous)
            break;
        previous = lines;
        if (fill.elapsed() > 120000) {
            std::fprintf(stderr, "the page did not fill\n");
            return 1;
        }
        QThread::msleep(500);
    }
    const qint64 filledMs = fill.elapsed();

    const Measure lines = measure(ax, [&] { return AXReader::readLines(ax, pid).size(); });
    const Measure dump = measure(ax, [&] { return AXReader::dump(ax, pid).count(QLatin1Char('\n')); });
    const double idle = cpuWhile(ax, pid, 3.0, false, nullptr);
    int reads = 0;
    const double busy = cpuWhile(ax, pid, seconds, true, &reads);

    std::printf(
        "%5d turns | filled after %6lld ms | readLines %6lld ms %7llu calls %5lld lines"
        " | dump %6lld ms %7llu calls %6lld elements | app CPU idle %5.1f %%, reading every 0.5 s %5.1f %%"
        " (%d reads in %.0f s)\n",
        turns, (long long)filledMs, (long long)lines.ms, (unsigned long long)lines.calls,
        (long long)lines.size, (long long)dump.ms, (unsigned long long)dump.calls, (long long)dump.size, idle,
        busy, reads, seconds);
    return 0;
}
