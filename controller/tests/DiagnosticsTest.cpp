/*
 * Fixes the layout of the diagnostics report byte by byte and follows a save from the request to
 * the written file. The layout tests call diagnostics::report() directly, while the others go
 * through Controller::saveDiagnostics() on fake services. A save checks that the chat is open,
 * hands a job to the worker queue and shows the outcome in the status, so a test runs the queue
 * first and the loop after it.
 */
#include "controller/Diagnostics.h"
#include "controller/Controller.h"
#include "platform/fake/FakeServices.h"

#include <gtest/gtest.h>

using namespace tavimor;

namespace
{
// Month, day, minute and second have one digit each, so the expected 2025-03-07 14:05:09 also
// shows that they are padded with zeros.
const QDateTime kWhen(QDate(2025, 3, 7), QTime(14, 5, 9), Qt::UTC);
}

TEST(Diagnostics, ReportBytesWithThreeLines)
{
    // The line feed inside the third text must come out as a single visible sign. Otherwise one
    // text would spread over two lines and the count of 3 in the heading would no longer match the
    // bullets.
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
    // At an offset of 3600 seconds the same instant reads 15:05:09, yet the report must still say
    // 14:05:09 +0000: the date is converted to UTC whatever zone it arrives in.
    const QString text =
        diagnostics::report("Claude", kWhen.toOffsetFromUtc(3600), {}, "Finestre trovate: 0");
    EXPECT_EQ(text.toUtf8(), QByteArray("Vesmira \xE2\x80\x93 diagnostica di Claude\n"
                                        "Data: 2025-03-07 14:05:09 +0000\n\n"
                                        "=== TESTI CHE L'APP LEGGEREBBE (0) ===\n\n\n"
                                        "=== ALBERO DI ACCESSIBILIT\xC3\x80 ===\n"
                                        "Finestre trovate: 0\n"));
}

namespace
{
// The constructor runs off what building the controller posted, so that no late start-up work
// mixes with the statuses checked here. The chat is opened separately because one test needs it
// closed.
struct DiagnosticsRig {
    fake::FakeServices fakes;
    std::unique_ptr<Controller> controller;
    DiagnosticsRig()
    {
        controller = std::make_unique<Controller>(fakes.services());
        fakes.loop.runPending();
    }
    void openChat()
    {
        // Process number 31 ties the running app to its accessibility tree. No bundle identifier
        // is set, so the app has to be recognised by its name.
        platform::RunningApp app;
        app.processIdentifier = 31;
        app.localizedName = QStringLiteral("ChatGPT");
        fakes.workspace.apps = {app};
        fakes.accessibility.applications[31] =
            fake::application({fake::window("Chat", {fake::group({fake::staticText("Ciao")})})});
    }
    void save()
    {
        // The order matters: runAll() carries out the job on the queue, and runPending() then
        // delivers what it posted back to the main loop. Without the second step the final status
        // would not be there yet.
        controller->saveDiagnostics();
        fakes.queue()->runAll();
        fakes.loop.runPending();
    }
    QString report() const
    {
        // If nothing was written under exactly this path the result is an empty text, so a wrong
        // folder or file name also fails the checks on the content.
        return QString::fromUtf8(fakes.files.written.value(
            QStringLiteral("/home/utente/Scrivania/Vesmira-diagnostica-ChatGPT.txt")));
    }
};
} // namespace

TEST(Diagnostics, ClosedChatTouchesNoFile)
{
    DiagnosticsRig rig;
    rig.controller->saveDiagnostics();
    EXPECT_EQ(rig.controller->status(), "Apri prima ChatGPT");
    // An empty queue shows that the request ended at the closed chat and that no job is left to
    // write a file later.
    EXPECT_EQ(rig.fakes.queue()->size(), 0u);
    EXPECT_TRUE(rig.fakes.files.written.isEmpty());
}

TEST(Diagnostics, ReportIsWrittenTwoSecondsLaterOnTheQueue)
{
    DiagnosticsRig rig;
    rig.openChat();
    // The steps of save() are written out here so that the interim status can be seen before the
    // queue runs.
    rig.controller->saveDiagnostics();
    EXPECT_EQ(rig.controller->status(), QStringLiteral("Diagnostica in corso…"));
    const auto before = rig.fakes.clock.now();
    rig.fakes.queue()->runAll();
    rig.fakes.loop.runPending();
    EXPECT_EQ(rig.controller->status(), "Diagnostica salvata sul Desktop");
    // The test itself never moves the clock, so these two seconds come from the wait inside the
    // job.
    EXPECT_GE(rig.fakes.clock.now() - before, std::chrono::seconds(2));
    const QString text = rig.report();
    EXPECT_TRUE(text.startsWith(
        QStringLiteral("Vesmira – diagnostica di ChatGPT\nData: 2025-03-07 14:05:11 +0000\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains("=== TESTI CHE L'APP LEGGEREBBE (1) ===\n• Ciao\n\n")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("    AXStaticText valore=\"Ciao\"\n")) << text.toStdString();
}

TEST(Diagnostics, AFailedWriteIsReportedWithItsCause)
{
    DiagnosticsRig rig;
    rig.openChat();
    // The failure is in place before the job runs. Its text must reach the status word for word,
    // and no partial file may be left behind.
    rig.fakes.files.failure = QStringLiteral("disco pieno");
    rig.save();
    EXPECT_EQ(rig.controller->status(), QStringLiteral("Diagnostica non salvata: disco pieno"));
    EXPECT_TRUE(rig.fakes.files.written.isEmpty());
}
