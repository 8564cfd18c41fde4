#pragma once

// A test binary started again as `--own-clipboard DIR` owns the clipboard with several formats
// at once, which xclip (one format per process) cannot.

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <cstdio>

namespace testsupport
{

// Owns the clipboard with the formats in DIR's files (first line the MIME type, the rest the
// bytes) until killed; prints "ready" once it does.
inline int ownClipboard(const QString &dir)
{
    auto *data = new QMimeData;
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
