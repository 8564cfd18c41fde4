// The settings file and the diagnostics report on a disk that fills up: a small tmpfs mounted by
// full_disk_test.sh, which passes its folder in TAVIMOR_FULL_DISK_DIR.
#include "platform/linux/qt/JsonDefaultsStore.h"
#include "platform/linux/qt/LocalFiles.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tavimor;
using tavimor::real::JsonDefaultsStore;

namespace
{
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Fills the disk to the last byte; true once a write was refused with ENOSPC.
bool fill(const QString &path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray chunk(4096, 'f');
    bool full = false;
    for (qsizetype size = chunk.size(); size > 0 && !full;) {
        if (::write(fd, chunk.constData(), size_t(size)) < 0) {
            if (errno != ENOSPC)
                break;
            size /= 2; // the last free page, byte by byte
            full = size == 0;
        }
    }
    ::close(fd);
    return full;
}
} // namespace

TEST(FullDisk, SettingsAndReportSurviveADiskThatFillsUp)
{
    const QString root = qEnvironmentVariable("TAVIMOR_FULL_DISK_DIR");
    ASSERT_FALSE(root.isEmpty()) << "run by full_disk_test.sh";
    const QString path = root + "/config/tavimor/settings.json";
    const QString report = root + "/Scrivania/Vesmira-diagnostica-ChatGPT.txt";
    real::LocalFiles files;
    {
        JsonDefaultsStore store(path);
        Settings s(store);
        s.target.set(TargetApp::claude);
        s.rate.set(0.6);
        ASSERT_TRUE(store.lastWriteError().isEmpty()) << store.lastWriteError().toStdString();
        ASSERT_EQ(files.replace(report, "Vesmira – diagnostica di ChatGPT\n"), QString());
    }
    const QByteArray settingsBefore = readFile(path);
    const QByteArray reportBefore = readFile(report);

    ASSERT_TRUE(fill(root + "/filler")) << "the disk did not fill up";

    {
        // A start on the full disk finds the settings, and a change says why it is not saved.
        JsonDefaultsStore store(path);
        Settings s(store);
        EXPECT_EQ(s.target.get(), TargetApp::claude);
        QStringList reported;
        auto sub = s.notSaved.subscribe([&](const QString &why) { reported << why; });
        s.autoSend.set(false);
        EXPECT_EQ(reported, QStringList{QStringLiteral("disco pieno")});
        EXPECT_FALSE(s.autoSend.get()) << "in force all the same";
        EXPECT_EQ(readFile(path), settingsBefore) << "the settings file is neither emptied nor cut";

        EXPECT_EQ(files.replace(report, QByteArray(20000, 'r')), QStringLiteral("disco pieno"));
        EXPECT_EQ(readFile(report), reportBefore) << "no report of 0 bytes";

        EXPECT_EQ(
            QDir(root + "/config/tavimor").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"settings.json"})
            << "no temporary file, lock or copy left on the full disk";
        EXPECT_EQ(QDir(root + "/Scrivania")
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                      .size(),
                  1);

        // The next start on the still full disk: the same settings, nothing set aside.
        JsonDefaultsStore again(path);
        EXPECT_EQ(again.string("target"), QStringLiteral("claude"));
        EXPECT_FALSE(QFileInfo::exists(path + ".bad"));

        // Space again: the value refused before is written with the next one.
        ASSERT_TRUE(QFile::remove(root + "/filler"));
        s.stability.set(2.0);
        EXPECT_TRUE(store.lastWriteError().isEmpty()) << store.lastWriteError().toStdString();
    }
    const QJsonObject saved = QJsonDocument::fromJson(readFile(path)).object();
    EXPECT_EQ(saved.value("target").toString(), "claude");
    EXPECT_EQ(saved.value("rate").toDouble(), 0.6);
    EXPECT_EQ(saved.value("autoSend").toBool(true), false);
    EXPECT_EQ(saved.value("stability").toDouble(), 2.0);
}
