#pragma once

// A test binary started again as `--own-clipboard DIR [DELAY_MS]` owns the clipboard with several
// formats at once, which xclip (one format per process) cannot; with a delay it answers each
// request that late, as a busy or hung program does.

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>
#include <QTimer>
#include <cstdio>

namespace testsupport
{

// Data that takes its time to hand over: the owner's event loop stands still meanwhile.
class SlowMimeData : public QMimeData
{
public:
    explicit SlowMimeData(int delayMs) : delayMs_(delayMs) {}

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        QThread::msleep(ulong(delayMs_));
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    int delayMs_;
};

// Owns the clipboard with the formats in DIR's files (first line the MIME type, the rest the
// bytes) until killed; prints "ready" once it does.
inline int ownClipboard(const QString &dir, int delayMs = 0)
{
    QMimeData *data = delayMs > 0 ? new SlowMimeData(delayMs) : new QMimeData;
    for (const QString &name : QDir(dir).entryList(QDir::Files)) {
        QFile f(QDir(dir).filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray all = f.readAll();
        const qsizetype nl = all.indexOf('\n');
        data->setData(QString::fromUtf8(all.left(nl)), all.mid(nl + 1));
    }
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    QTimer::singleShot(0, [] {
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
    });
    return QCoreApplication::exec();
}

} // namespace testsupport
