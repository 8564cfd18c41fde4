/*
 * Checks that settings kept in a JSON file survive a restart, wrong content and a path that cannot
 * be used. Values are mostly set and read through Settings, with the store underneath asked
 * directly where the stored kind or the error matters. Each case works in its own temporary
 * folder, so the tests share no state, and a second store opened on the same path plays the part
 * of the next program start.
 */
#include "platform/linux/qt/JsonDefaultsStore.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tavimor;
using tavimor::real::JsonDefaultsStore;

namespace
{
// Creates the parent folders and replaces what the file held. A failed ASSERT_TRUE returns from
// this helper alone; the calling test goes on, marked as failed.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
// A missing file and an empty one both read as an empty array.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

TEST(JsonDefaultsStore, SettingsSurviveARestartWithTheirKinds)
{
    QTemporaryDir dir;
    // The tavimor folder does not exist yet, so the store has to create it on the first write.
    const QString path = dir.filePath("tavimor/settings.json");
    {
        // The first store is destroyed at the end of this block, so the second one can know the
        // values from the file alone.
        JsonDefaultsStore store(path);
        Settings s(store);
        s.target.set(TargetApp::claude);
        s.autoRead.set(false);
        s.rate.set(0.62);
        // JSON has one number type and may hold this as 2, which must still load as a real.
        s.stability.set(2.0); // a whole number written as a real
        s.dictationLocale.set("en-GB");
        s.hotkey.set(HotkeyPreset::custom);
        s.talkCode.set(96);
        s.talkMods.set(0x1200);
        s.talkLabel.set(QStringLiteral("⌃⇧F5"));
        s.customStamp.set(3);
        EXPECT_TRUE(store.lastError().isEmpty()) << store.lastError().toStdString();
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
    // The raw kinds are checked too: a bool must not come back as a number, nor an integer as a
    // double.
    EXPECT_EQ(store.object("autoRead").typeId(), QMetaType::Bool);
    EXPECT_EQ(store.object("talkCode").typeId(), QMetaType::LongLong);
}

TEST(JsonDefaultsStore, HandEditedWrongKindsLoadDefaultsForThoseKeysOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    // Text for a bool or a real and null for the hotkey fall back to the defaults. 9.5 is still a
    // number, so talkCode loses the fraction and becomes 9, and the valid target and stopCode are
    // kept.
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
    // Malformed text, an empty file, and valid JSON whose top level is not an object are all
    // unusable as settings.
    const QByteArray bad[] = {"{ not json", "[1,2,3]", "\"text\"", ""};
    for (const QByteArray &content : bad) {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        writeFile(path, content);
        JsonDefaultsStore store(path);
        Settings s(store);
        EXPECT_EQ(s.target.get(), TargetApp::chatgpt);
        EXPECT_EQ(readFile(path), content) << "loading never rewrites the file";
        // The first change triggers the write, and by then the old content must already be under
        // the .bad name.
        s.autoSend.set(false);
        EXPECT_EQ(readFile(path + ".bad"), content) << "what the user had is kept";
        JsonDefaultsStore reread(path);
        EXPECT_EQ(reread.object("autoSend"), QVariant(false));
    }
}

TEST(JsonDefaultsStore, UnwritableFolderKeepsWorkingInMemory)
{
    QTemporaryDir dir;
    // A file where the config folder should be: nothing can be created below it, even as root.
    writeFile(dir.filePath("blocked"), "x");
    const QString path = dir.filePath("blocked/tavimor/settings.json");
    JsonDefaultsStore store(path);
    Settings s(store);
    s.rate.set(0.4);
    s.target.set(TargetApp::claude);
    // The failed write is recorded in lastError(), while the new values stay readable through both
    // Settings and the store.
    EXPECT_FALSE(store.lastError().isEmpty());
    EXPECT_EQ(s.rate.get(), 0.4);
    EXPECT_EQ(store.object("rate"), QVariant(0.4));
    EXPECT_EQ(store.string("target"), QStringLiteral("claude"));
}

TEST(JsonDefaultsStore, UnreadablePathIsNeverOverwrittenUnseen)
{
    QTemporaryDir dir;
    // A folder in place of the file: it cannot be read as settings nor replaced.
    const QString path = dir.filePath("settings.json");
    // Creating the subfolder makes settings.json itself a folder that is not empty.
    QDir().mkpath(path + "/keep");
    JsonDefaultsStore store(path);
    Settings s(store);
    s.autoRead.set(false);
    EXPECT_FALSE(s.autoRead.get());
    // Either outcome is accepted, moved aside or left in place, as long as the content still
    // exists.
    EXPECT_TRUE(QDir(path + ".bad/keep").exists() || QDir(path + "/keep").exists());
}
