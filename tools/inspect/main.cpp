// Developer inspector: what the program would read from an application, and how long it takes.
//
//   tavimor-inspect [--lines|--dump|--raw|--record FILE [--toolkit]|--list] [--wake]
//                   [--wait SECONDS] [--literal|--compare] TARGET
//
// TARGET is a process id or an application name as the accessibility bus lists it.
// The result goes to standard output; the time and the number of AT-SPI calls of the read to
// standard error, and, when no line is readable, why. Reads answer from the service's mirror of
// the tree, as in the program (the first read builds it); --literal reads with live calls only,
// and --compare reads once more from the mirror and literally, and tells both times and whether
// they agree. --wake waits until the woken tree has content (20 s unless --wait says otherwise).

#include "accessibility/AXReader.h"
#include "platform/fake/RecordedTree.h"
#include "platform/linux/atspi/AtspiAccessibility.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <cstdio>
#include <functional>

using namespace tavimor;

namespace
{

void out(const QString &text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stdout);
}
void err(const QString &text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stderr);
}

// Why a read gave no line, in a sentence.
QString whyNoLine(real::AtspiAccessibility &ax, qint32 pid)
{
    bool listed = false;
    for (const auto &app : ax.runningApplications())
        listed = listed || app.pid == pid;
    if (!listed)
        return QStringLiteral("process %1 has no application on the accessibility bus: accessibility was off "
                              "when it started, or it is not an accessible application")
            .arg(pid);
    const QStringList dump = AXReader::dump(ax, pid).split(QLatin1Char('\n'));
    if (dump.value(0) == QLatin1String("Finestre trovate: 0"))
        return QStringLiteral(
            "the application answers with no window: it does not answer (stopped or busy), or "
            "its windows are not on the bus");
    const qsizetype elements = dump.size() - 1;
    if (!dump.join(QLatin1Char('\n')).contains(QLatin1String("AXStaticText")))
        return QStringLiteral(
                   "its windows hold no text at all (%1 elements): the tree is asleep or still filling "
                   "(try --wake)")
            .arg(elements);
    return QStringLiteral(
               "%1 elements, but the text is all in controls, input fields, landmarks or the user's "
               "own turns (see --dump)")
        .arg(elements);
}

std::optional<qint32> resolve(real::AtspiAccessibility &ax, const QString &target)
{
    bool isNumber = false;
    const qint32 pid = target.toInt(&isNumber);
    if (isNumber)
        return pid;
    for (const auto &app : ax.runningApplications()) {
        if (app.name == target)
            return app.pid;
    }
    return std::nullopt;
}

enum class Mode { lines, dump, raw, record };

void addOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral("Reads an application's windows as the program would."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("lines"), QStringLiteral("Print the transcript lines (the default).")},
        {QStringLiteral("json"), QStringLiteral("Print the transcript lines as a JSON array.")},
        {QStringLiteral("dump"), QStringLiteral("Print the tree dump of the diagnostics report.")},
        {QStringLiteral("raw"), QStringLiteral("Print the raw AT-SPI tree, hidden elements included.")},
        {QStringLiteral("record"), QStringLiteral("Record the tree as JSON for unit tests."),
         QStringLiteral("file")},
        {QStringLiteral("toolkit"),
         QStringLiteral("With --record: the tree as the toolkit exposes it (Firefox's text as hypertext).")},
        {QStringLiteral("list"), QStringLiteral("List the applications on the accessibility bus.")},
        {QStringLiteral("wake"), QStringLiteral("Ask the application to expose its tree first.")},
        {QStringLiteral("literal"), QStringLiteral("Read with live AT-SPI calls only, without the mirror.")},
        {QStringLiteral("compare"),
         QStringLiteral(
             "Then read again from the mirror and literally; print both times and whether they agree.")},
        {QStringLiteral("wait"),
         QStringLiteral(
             "Read again until two reads in a row give the same non-empty result, at most this long."),
         QStringLiteral("seconds"), QStringLiteral("0")},
    });
    parser.addPositionalArgument(QStringLiteral("target"), QStringLiteral("Process id or application name."));
}

Mode modeOf(const QCommandLineParser &parser)
{
    if (parser.isSet(QStringLiteral("dump")))
        return Mode::dump;
    if (parser.isSet(QStringLiteral("raw")))
        return Mode::raw;
    if (parser.isSet(QStringLiteral("record")))
        return Mode::record;
    return Mode::lines;
}

// One read in the chosen form; the lines as a compact JSON array.
QString readOnce(real::AtspiAccessibility &ax, qint32 pid, Mode mode, bool toolkit)
{
    switch (mode) {
    case Mode::dump:
        return AXReader::dump(ax, pid);
    case Mode::raw:
        return ax.rawTree(pid);
    case Mode::record: {
        auto element = toolkit ? ax.toolkitApplication(pid) : ax.application(pid);
        element->setMessagingTimeout(AXReader::messagingTimeout);
        return QString::fromUtf8(QJsonDocument(fake::record(*element)).toJson(QJsonDocument::Indented));
    }
    case Mode::lines:
        break;
    }
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(AXReader::readLines(ax, pid)))
                                 .toJson(QJsonDocument::Compact));
}

// A woken application fills its tree over a few seconds: reads until two reads in a row agree on
// something, or `waitSeconds` have passed, and says what the last read cost.
QString readUntilSettled(real::AtspiAccessibility &ax, const std::function<QString()> &takeReading,
                         double waitSeconds)
{
    QElapsedTimer total;
    total.start();
    QString result, previous;
    qint64 ms = 0;
    quint64 calls = 0;
    int reads = 0;
    for (;;) {
        const quint64 before = ax.calls();
        QElapsedTimer t;
        t.start();
        result = takeReading();
        ms = t.elapsed();
        calls = ax.calls() - before;
        ++reads;
        const bool empty = result.isEmpty() || result == QLatin1String("[]") ||
                           result == QLatin1String("Finestre trovate: 0");
        if (total.elapsed() >= waitSeconds * 1000 || (!empty && result == previous))
            break;
        previous = result;
        QThread::msleep(500);
    }
    err(QStringLiteral("read in %1 ms, %2 AT-SPI calls (%3 reads)").arg(ms).arg(calls).arg(reads));
    return result;
}

// Reads once from the mirror and once with live calls only, and says how long each took and
// whether they agree.
void compareWithLiteral(real::AtspiAccessibility &ax, qint32 pid, Mode mode)
{
    struct Literal : platform::Accessibility {
        real::AtspiAccessibility &ax;
        explicit Literal(real::AtspiAccessibility &a) : ax(a) {}
        platform::AXElementRef application(qint32 p) override { return ax.literalApplication(p); }
    } literal(ax);
    const auto timed = [&](platform::Accessibility &service, qint64 *took) {
        QElapsedTimer t;
        t.start();
        const QString text = mode == Mode::dump ? AXReader::dump(service, pid)
                                                : AXReader::readLines(service, pid).join(QLatin1Char('\n'));
        *took = t.elapsed();
        return text;
    };
    qint64 mirrorMs = 0, literalMs = 0;
    const QString fromMirror = timed(ax, &mirrorMs);
    const QString fromLive = timed(literal, &literalMs);
    err(QStringLiteral("mirror %1 ms, literal %2 ms: %3")
            .arg(mirrorMs)
            .arg(literalMs)
            .arg(fromMirror == fromLive ? QStringLiteral("the same") : QStringLiteral("DIFFERENT")));
    if (const auto stats = ax.mirrorStats(pid))
        err(QStringLiteral("mirror: %1 elements, about %2 KiB").arg(stats->nodes).arg(stats->bytes / 1024));
}

// Prints the result (the lines one per line, "⏎" for a line break) or writes the recording.
int printResult(const QString &result, Mode mode, const QCommandLineParser &parser)
{
    if (mode == Mode::lines && !parser.isSet(QStringLiteral("json"))) {
        for (const QJsonValue &line : QJsonDocument::fromJson(result.toUtf8()).array())
            out(line.toString().replace(QLatin1Char('\n'), QChar(0x23CE)));
    } else if (mode == Mode::record) {
        QFile file(parser.value(QStringLiteral("record")));
        if (!file.open(QIODevice::WriteOnly) || file.write(result.toUtf8()) < 0) {
            err(QStringLiteral("cannot write %1").arg(file.fileName()));
            return 1;
        }
    } else {
        out(result);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    addOptions(parser);
    parser.process(app);

    real::AtspiAccessibility ax(parser.isSet(QStringLiteral("literal"))
                                    ? real::AtspiAccessibility::Reading::literal
                                    : real::AtspiAccessibility::Reading::mirror);
    if (parser.isSet(QStringLiteral("list"))) {
        for (const auto &a : ax.runningApplications())
            out(QStringLiteral("%1\t%2").arg(a.pid).arg(a.name));
        return 0;
    }
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);
    const QString target = parser.positionalArguments().constFirst();
    const auto pid = resolve(ax, target);
    if (!pid) {
        err(QStringLiteral("no application named \"%1\" on the accessibility bus").arg(target));
        return 1;
    }

    if (parser.isSet(QStringLiteral("wake"))) {
        QElapsedTimer t;
        t.start();
        AXReader::enableManual(ax, *pid);
        err(QStringLiteral("wake: %1 ms").arg(t.elapsed()));
    }

    const Mode mode = modeOf(parser);
    const bool toolkit = parser.isSet(QStringLiteral("toolkit"));
    const double wait = parser.isSet(QStringLiteral("wait")) || !parser.isSet(QStringLiteral("wake"))
                            ? parser.value(QStringLiteral("wait")).toDouble()
                            : 20.0;
    const QString result = readUntilSettled(
        ax, [&] { return readOnce(ax, *pid, mode, toolkit); }, wait);
    if (mode == Mode::lines && (result.isEmpty() || result == QLatin1String("[]")))
        err(QStringLiteral("no readable line: ") + whyNoLine(ax, *pid));
    if (parser.isSet(QStringLiteral("compare")) && (mode == Mode::lines || mode == Mode::dump))
        compareWithLiteral(ax, *pid, mode);
    return printResult(result, mode, parser);
}
