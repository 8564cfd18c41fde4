#pragma once

// Chat pages in real browsers for the AT-SPI tests: the session script passes CHAT_START (a
// script that opens a page in a new Chromium and prints its process) and CHAT_EXPECTED (the
// transcript lines of tests/pages/chat.html, written by hand).

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>
#include <signal.h>

namespace testsupport
{

// The lines a reader must give for chat.html; "⏎" in the file stands for a line break.
inline QStringList expectedChat()
{
    QFile f(qEnvironmentVariable("CHAT_EXPECTED"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << "CHAT_EXPECTED";
    QStringList lines;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines << QString(line).replace(QChar(0x23CE), QLatin1Char('\n'));
    return lines;
}

// Opens a page in a new browser; its process, or 0.
inline qint32 startBrowser(const QString &page, const QString &title)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("bash"), {qEnvironmentVariable("CHAT_START"), page, title});
    if (!p.waitForFinished(90000))
        return 0;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toInt();
}

// Whether the process has ended (a zombie its parent has not reaped yet counts as ended).
inline bool processEnded(qint32 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype afterName = line.lastIndexOf(')');
    return afterName < 0 || line.mid(afterName + 2, 1) == "Z";
}

inline void stopBrowser(qint32 pid)
{
    ::kill(pid, SIGCONT);
    ::kill(pid, SIGTERM);
    QElapsedTimer t;
    t.start();
    while (::kill(pid, 0) == 0 && t.elapsed() < 10000)
        QThread::msleep(100);
    ::kill(pid, SIGKILL);
}

} // namespace testsupport
