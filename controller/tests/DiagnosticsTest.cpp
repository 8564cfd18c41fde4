#include "controller/Diagnostics.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tavimor;

namespace
{
const QDateTime kWhen(QDate(2025, 3, 7), QTime(14, 5, 9), Qt::UTC);
}

TEST(Diagnostics, ReportBytesWithThreeLines)
{
    const QString text = diagnostics::report("ChatGPT", kWhen, {"Uno", "Due", "Tre\nquattro"},
                                             "Finestre trovate: 1\nAXWindow titolo=\"Chat\"");
    const QByteArray expected = "Vesmira \xE2\x80\x93 diagnostica di ChatGPT\n"
                                "Data: 2025-03-07 14:05:09 +0000\n\n"
                                "=== TESTI CHE L'APP LEGGEREBBE (3) ===\n"
                                "\xE2\x80\xA2 Uno\n"
                                "\xE2\x80\xA2 Due\n"
                                "\xE2\x80\xA2 Tre\xE2\x8F\x8Equattro\n\n"
                                "=== ALBERO DI ACCESSIBILIT\xC3\x80 ===\n"
                                "Finestre trovate: 1\nAXWindow titolo=\"Chat\"\n";
    EXPECT_EQ(text.toUtf8(), expected);
}

TEST(Diagnostics, ReportWithNoLinesHasThreeLineFeedsAfterTheHeading)
{
    const QString text =
        diagnostics::report("Claude", kWhen.toOffsetFromUtc(3600), {}, "Finestre trovate: 0");
    EXPECT_EQ(text.toUtf8(), QByteArray("Vesmira \xE2\x80\x93 diagnostica di Claude\n"
                                        "Data: 2025-03-07 14:05:09 +0000\n\n"
                                        "=== TESTI CHE L'APP LEGGEREBBE (0) ===\n\n\n"
                                        "=== ALBERO DI ACCESSIBILIT\xC3\x80 ===\n"
                                        "Finestre trovate: 0\n"));
}

TEST(Diagnostics, WriteReplacesTheFileAndReportsFailures)
{
    QTemporaryDir dir;
    const QString path = diagnostics::filePath(dir.filePath("Desktop"), "ChatGPT");
    EXPECT_TRUE(path.endsWith("/Desktop/Vesmira-diagnostica-ChatGPT.txt"));
    EXPECT_EQ(diagnostics::write(path, "primo"), QString()) << "the Desktop folder is created";
    EXPECT_EQ(diagnostics::write(path, QStringLiteral("secondo è")), QString());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QStringLiteral("secondo è").toUtf8());
    EXPECT_EQ(QDir(dir.filePath("Desktop")).entryList(QDir::Files).size(), 1) << "no temporary file left";

    // A file where the Desktop folder should be: the write fails and says so.
    QFile blocker(dir.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(diagnostics::write(diagnostics::filePath(dir.filePath("blocked"), "Claude"), "x").isEmpty());
}
