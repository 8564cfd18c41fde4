#include "platform/linux/qt/JsonDefaultsStore.h"
#include "platform/linux/qt/LocalFiles.h"
#include "platform/linux/qt/tests/FileSizeLimit.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavimor;
using tavimor::real::JsonDefaultsStore;

namespace
{
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}
bool isRegularFile(const QString &path)
{
    struct stat st {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}
// Names in the folder other than the settings file itself: copies, leftovers, locks.
QStringList others(const QString &dir)
{
    QStringList names =
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.removeAll("settings.json");
    return names;
}
} // namespace

TEST(JsonDefaultsStore, SettingsSurviveARestartWithTheirKinds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tavimor/settings.json");
    {
        JsonDefaultsStore store(path);
        Settings s(store);
        s.target.set(TargetApp::claude);
        s.autoRead.set(false);
        s.rate.set(0.62);
        s.stability.set(2.0); // a whole number written as a real
        s.dictationLocale.set("en-GB");
        s.hotkey.set(HotkeyPreset::custom);
        s.talkCode.set(96);
        s.talkMods.set(0x1200);
        s.talkLabel.set(QStringLiteral("⌃⇧F5"));
        s.customStamp.set(3);
        EXPECT_TRUE(store.lastWriteError().isEmpty()) << store.lastWriteError().toStdString();
    }
    JsonDefaultsStore store(path);
    Settings s(store);
    EXPECT_EQ(s.target.get(), TargetApp::claude);
    EXPECT_FALSE(s.autoRead.get());
    EXPECT_DOUBLE_EQ(s.rate.get(), 0.62);
    EXPECT_DOUBLE_EQ(s.stability.get(), 2.0);
    EXPECT_EQ(s.dictationLocale.get(), "en-GB");
    EXPECT_EQ(s.hotkey.get(), HotkeyPreset::custom);
    EXPECT_EQ(s.talkCode.get(), 96);
    EXPECT_EQ(s.talkMods.get(), 0x1200);
    EXPECT_EQ(s.talkLabel.get(), QStringLiteral("⌃⇧F5"));
    EXPECT_EQ(s.customStamp.get(), 0) << "the stamp restarts at 0";
    EXPECT_EQ(store.object("autoRead").typeId(), QMetaType::Bool);
    EXPECT_EQ(store.object("talkCode").typeId(), QMetaType::LongLong);
}

TEST(JsonDefaultsStore, HandEditedWrongKindsLoadDefaultsForThoseKeysOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    writeFile(
        path,
        R"({"autoRead":"no","rate":"fast","talkCode":9.5,"target":"claude","stopCode":12,"hotkey":null})");
    JsonDefaultsStore store(path);
    Settings s(store);
    EXPECT_TRUE(s.autoRead.get());
    EXPECT_EQ(s.rate.get(), 0.5);
    EXPECT_EQ(s.talkCode.get(), 9);
    EXPECT_EQ(s.target.get(), TargetApp::claude);
    EXPECT_EQ(s.stopCode.get(), 12);
    EXPECT_EQ(s.hotkey.get(), HotkeyPreset::ctrlOptV);
}

TEST(JsonDefaultsStore, UnusableFileIsKeptAsideBeforeTheFirstWrite)
{
    const QByteArray bad[] = {"{ not json", "[1,2,3]", "\"text\"",
                              QByteArray(JsonDefaultsStore::maxFileBytes + 1, '{')};
    for (const QByteArray &content : bad) {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        writeFile(path, content);
        JsonDefaultsStore store(path);
        Settings s(store);
        EXPECT_EQ(s.target.get(), TargetApp::chatgpt);
        EXPECT_EQ(readFile(path), content) << "loading never rewrites the file";
        s.autoSend.set(false);
        EXPECT_EQ(readFile(path + ".bad"), content) << "what the user had is kept";
        JsonDefaultsStore reread(path);
        EXPECT_EQ(reread.object("autoSend"), QVariant(false));
        EXPECT_EQ(others(dir.path()), QStringList{"settings.json.bad"}) << "no leftovers";
    }
}

// A write cut short long ago left an empty file: nothing in it is worth a copy, and above all
// it must not take the place of the copy kept of an earlier unusable file.
TEST(JsonDefaultsStore, EarlierCopiesAreNeverReplaced)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    writeFile(path + ".bad", "{\"rate\": 0.4, broken");
    writeFile(path, "");
    {
        JsonDefaultsStore store(path);
        store.setBool("autoRead", false);
    }
    EXPECT_EQ(readFile(path + ".bad"), "{\"rate\": 0.4, broken");
    EXPECT_EQ(others(dir.path()), QStringList{"settings.json.bad"}) << "an empty file is not kept";

    // Two more unusable versions, each kept under the next free number; the same bytes twice
    // are kept once.
    const QByteArray versions[] = {"second <", "third >", "third >"};
    for (const QByteArray &v : versions) {
        writeFile(path, v);
        JsonDefaultsStore store(path);
        store.setBool("autoRead", true);
        EXPECT_TRUE(store.lastWriteError().isEmpty()) << store.lastWriteError().toStdString();
    }
    EXPECT_EQ(readFile(path + ".bad"), "{\"rate\": 0.4, broken");
    EXPECT_EQ(readFile(path + ".bad.2"), "second <");
    EXPECT_EQ(readFile(path + ".bad.3"), "third >");
    EXPECT_EQ(others(dir.path()),
              (QStringList{"settings.json.bad", "settings.json.bad.2", "settings.json.bad.3"}));
}

TEST(JsonDefaultsStore, UnwritableFolderKeepsWorkingInMemory)
{
    QTemporaryDir dir;
    // A file where the config folder should be: nothing can be created below it, even as root.
    writeFile(dir.filePath("blocked"), "x");
    const QString path = dir.filePath("blocked/tavimor/settings.json");
    JsonDefaultsStore store(path);
    Settings s(store);
    QStringList reported;
    auto sub = s.notSaved.subscribe([&](const QString &why) { reported << why; });
    s.rate.set(0.4);
    s.target.set(TargetApp::claude);
    EXPECT_EQ(store.lastWriteError(), QStringLiteral("nel percorso c'è un file al posto di una cartella"));
    EXPECT_EQ(reported.size(), 2) << "each assignment that did not reach the disk says so";
    EXPECT_EQ(s.rate.get(), 0.4);
    EXPECT_EQ(store.object("rate"), QVariant(0.4));
    EXPECT_EQ(store.string("target"), QStringLiteral("claude"));
}

// The disk refuses the bytes for real (the process's file-size limit, EFBIG): the file keeps its
// old content whole, the value stays in force, and the next write that fits carries it too.
TEST(JsonDefaultsStore, AFailedWriteLeavesTheFileAsItWas)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tavimor/settings.json");
    JsonDefaultsStore store(path);
    Settings s(store);
    s.target.set(TargetApp::claude);
    const QByteArray before = readFile(path);
    ASSERT_FALSE(before.isEmpty());

    QStringList reported;
    auto sub = s.notSaved.subscribe([&](const QString &why) { reported << why; });
    {
        test::FileSizeLimit limit(16);
        s.rate.set(0.4);
    }
    EXPECT_EQ(reported, QStringList{QStringLiteral("limite di dimensione dei file superato")});
    EXPECT_EQ(readFile(path), before) << "not emptied, not cut";
    EXPECT_EQ(others(dir.filePath("tavimor")), QStringList{}) << "no temporary file left behind";
    EXPECT_EQ(s.rate.get(), 0.4);
    EXPECT_EQ(JsonDefaultsStore(path).object("target"), QVariant("claude")) << "a restart finds the old file";

    s.autoSend.set(false);
    EXPECT_TRUE(store.lastWriteError().isEmpty());
    const QJsonObject saved = readJson(path);
    EXPECT_EQ(saved.value("rate").toDouble(), 0.4) << "the value refused earlier is written now";
    EXPECT_EQ(saved.value("autoSend").toBool(true), false);
    EXPECT_EQ(saved.value("target").toString(), "claude");
}

// Whatever sits in the file's place, the start neither blocks nor floods, and a write never
// reaches anything but a regular file of our own at the path.
TEST(JsonDefaultsStore, OddThingsInTheFilesPlace)
{
    const auto kind = [](const QString &path) {
        struct stat st {
        };
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & S_IFMT : 0;
    };
    const struct {
        const char *what;
        std::function<void(const QString &path, const QString &dir)> make;
        // What the first write leaves as settings.json.bad: the thing itself, whole, or nothing.
        std::function<bool(const QString &bad)> keptAside;
    } table[] = {
        {"a FIFO",
         [](const QString &path, const QString &) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         [&](const QString &bad) { return kind(bad) == S_IFIFO; }},
        {"a link to /dev/zero",
         [](const QString &path, const QString &) { ASSERT_TRUE(QFile::link("/dev/zero", path)); },
         [&](const QString &bad) {
             return kind(bad) == S_IFLNK && QFileInfo(bad).symLinkTarget() == QLatin1String("/dev/zero");
         }},
        {"a folder", [](const QString &path, const QString &) { QDir().mkpath(path + "/keep"); },
         [&](const QString &bad) { return kind(bad) == S_IFDIR && QFileInfo(bad + "/keep").isDir(); }},
        {"a dangling link",
         [](const QString &path, const QString &dir) { ASSERT_TRUE(QFile::link(dir + "/nowhere", path)); },
         [&](const QString &bad) { return kind(bad) == 0; }},
    };
    for (const auto &row : table) {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        row.make(path, dir.path());
        JsonDefaultsStore store(path);
        Settings s(store);
        EXPECT_EQ(s.rate.get(), 0.5) << row.what;
        s.autoRead.set(false);
        EXPECT_TRUE(store.lastWriteError().isEmpty())
            << row.what << ": " << store.lastWriteError().toStdString();
        EXPECT_TRUE(isRegularFile(path)) << row.what;
        EXPECT_EQ(readJson(path).value("autoRead").toBool(true), false) << row.what;
        EXPECT_TRUE(row.keptAside(path + ".bad")) << row.what;
    }
}

// A link in the file's place is read through, and a write replaces the link: the file it points
// at (perhaps another user's) is never written.
TEST(JsonDefaultsStore, ALinkIsReplacedNeverWrittenThrough)
{
    QTemporaryDir dir;
    const QString elsewhere = dir.filePath("elsewhere.json");
    const QByteArray theirs = R"({"rate": 0.6, "target": "claude"})";
    writeFile(elsewhere, theirs);
    const QString path = dir.filePath("config/settings.json");
    QDir().mkpath(dir.filePath("config"));
    ASSERT_TRUE(QFile::link(elsewhere, path));

    JsonDefaultsStore store(path);
    Settings s(store);
    EXPECT_EQ(s.target.get(), TargetApp::claude) << "read through the link";
    s.autoSend.set(false);
    EXPECT_EQ(readFile(elsewhere), theirs);
    EXPECT_TRUE(isRegularFile(path));
    const QJsonObject saved = readJson(path);
    EXPECT_EQ(saved.value("rate").toDouble(), 0.6) << "what the link held carries over";
    EXPECT_EQ(saved.value("autoSend").toBool(true), false);
}

// Two programs on one file (a second instance, a hand edit): a write keeps what the other
// wrote since, and puts only its own assignments over it.
TEST(JsonDefaultsStore, ChangesMadeElsewhereAreKept)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    JsonDefaultsStore first(path);
    JsonDefaultsStore second(path);
    first.setString("target", "claude");
    second.setDouble("rate", 0.6);
    first.setBool("autoSend", false);
    second.setDouble("stability", 2.5);
    first.setDouble("rate", 0.4); // the later assignment of the same key wins

    const QJsonObject saved = readJson(path);
    EXPECT_EQ(saved.value("target").toString(), "claude");
    EXPECT_EQ(saved.value("autoSend").toBool(true), false);
    EXPECT_EQ(saved.value("stability").toDouble(), 2.5);
    EXPECT_EQ(saved.value("rate").toDouble(), 0.4);
    EXPECT_EQ(first.object("stability"), QVariant(2.5)) << "the store reads what it merged";

    // A hand edit between two writes, the same.
    QJsonObject edited = saved;
    edited.insert("dictationLocale", "de-DE");
    writeFile(path, QJsonDocument(edited).toJson());
    second.setBool("onDevice", false);
    EXPECT_EQ(readJson(path).value("dictationLocale").toString(), "de-DE");
    EXPECT_EQ(readJson(path).value("rate").toDouble(), 0.4)
        << "the first store's rate, not the second's stale one";
    EXPECT_EQ(others(dir.path()), QStringList{}) << "the lock is gone after the write";
}

// The diagnostics report's writer: whole or not at all, and never through a link.
TEST(LocalFiles, ReplacesWholeOrNotAtAll)
{
    QTemporaryDir dir;
    real::LocalFiles files;
    const QString report = dir.filePath("Scrivania/Vesmira-diagnostica-ChatGPT.txt");
    EXPECT_EQ(files.replace(report, "primo"), QString()) << "the folder is created";
    EXPECT_EQ(files.replace(report, QStringLiteral("secondo è").toUtf8()), QString());
    EXPECT_EQ(readFile(report), QStringLiteral("secondo è").toUtf8());
    {
        test::FileSizeLimit limit(8);
        EXPECT_EQ(files.replace(report, QByteArray(4096, 'x')),
                  QStringLiteral("limite di dimensione dei file superato"));
    }
    EXPECT_EQ(readFile(report), QStringLiteral("secondo è").toUtf8()) << "the old report stays whole";
    EXPECT_EQ(QDir(dir.filePath("Scrivania")).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file left";

    const QString target = dir.filePath("someone-elses.txt");
    writeFile(target, "theirs");
    QFile::remove(report);
    ASSERT_TRUE(QFile::link(target, report));
    EXPECT_EQ(files.replace(report, "report"), QString());
    EXPECT_EQ(readFile(target), "theirs");
    EXPECT_TRUE(isRegularFile(report));
}
