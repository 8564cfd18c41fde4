#include "controller/Diagnostics.h"
#include "controller/Controller.h"
#include "platform/fake/FakeServices.h"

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

namespace
{
struct DiagnosticsRig {
    QTemporaryDir home;
    fake::FakeServices fakes;
    std::unique_ptr<Controller> controller;
    DiagnosticsRig()
    {
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
        controller = std::make_unique<Controller>(fakes.services());
        fakes.loop.runPending();
    }
    void openChat()
    {
        platform::RunningApp app;
        app.processIdentifier = 31;
        app.localizedName = QStringLiteral("ChatGPT");
        fakes.workspace.apps = {app};
        fakes.accessibility.applications[31] =
            fake::application({fake::window("Chat", {fake::group({fake::staticText("Ciao")})})});
    }
    QString report() const
    {
        QFile f(home.filePath("Desktop/Vesmira-diagnostica-ChatGPT.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};
} // namespace

TEST(Diagnostics, ClosedChatTouchesNoFile)
{
    DiagnosticsRig rig;
    rig.controller->saveDiagnostics();
    EXPECT_EQ(rig.controller->status(), "Apri prima ChatGPT");
    EXPECT_EQ(rig.fakes.queue()->size(), 0u);
    EXPECT_FALSE(QDir(rig.home.filePath("Desktop")).exists());
}

TEST(Diagnostics, ReportIsWrittenTwoSecondsLaterOnTheQueue)
{
    DiagnosticsRig rig;
    rig.openChat();
    rig.controller->saveDiagnostics();
    EXPECT_EQ(rig.controller->status(), QStringLiteral("Diagnostica in corso…"));
    const auto before = rig.fakes.clock.now();
    rig.fakes.queue()->runAll();
    rig.fakes.loop.runPending();
    EXPECT_EQ(rig.controller->status(), "Diagnostica salvata sul Desktop");
    EXPECT_GE(rig.fakes.clock.now() - before, std::chrono::seconds(2));
    const QString text = rig.report();
    EXPECT_TRUE(text.startsWith(
        QStringLiteral("Vesmira – diagnostica di ChatGPT\nData: 2025-03-07 14:05:11 +0000\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains("=== TESTI CHE L'APP LEGGEREBBE (1) ===\n• Ciao\n\n")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("    AXStaticText valore=\"Ciao\"\n")) << text.toStdString();
}

TEST(Diagnostics, AFailedWriteIsReportedAsAFailure)
{
    DiagnosticsRig rig;
    rig.openChat();
    QFile blocker(rig.home.filePath("Desktop")); // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    rig.controller->saveDiagnostics();
    rig.fakes.queue()->runAll();
    rig.fakes.loop.runPending();
    EXPECT_TRUE(rig.controller->status().startsWith("Diagnostica non salvata: "))
        << rig.controller->status().toStdString();
}
