// The panel and the tray on a real X server (Xvfb), started by ui_desktop_test.sh.
// TAVIMOR_UI_SHOTS=DIR keeps a PNG of each state of the panel there.
#include "controller/StatusTexts.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestMain.h"
#include "ui/MenuView.h"
#include "ui/PanelTexts.h"
#include "ui/TavimorApp.h"
#include "ui/tests/PanelRig.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QWindow>
#include <set>

using testsupport::settle;
using testsupport::until;

using namespace tavimor;
using namespace tavimor::test;

namespace
{

// The text drawn in black on white, as an image.
QImage drawn(const QString &text, const QFont &font)
{
    // The fixed size lets two drawings be compared pixel by pixel, and the fill is needed because
    // a new QImage has undefined contents; stray bits would make equal glyphs differ.
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, 64, 64), Qt::AlignCenter, text);
    return image;
}

// Counts the pixels whose grey value is more than 60 away from the background's, darker or
// lighter, so it works for dark text on light and the reverse. On white (grey 255) a pixel counts
// from 194 down; fainter antialiasing is left out.
int inkOf(const QImage &image, QRgb background)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qGray(image.pixel(x, y)) < qGray(background) - 60 ||
                 qGray(image.pixel(x, y)) > qGray(background) + 60;
    return n;
}

// Characters that the fonts cannot show come out as the missing-glyph box (or as nothing).
QString charactersWithoutGlyph(const QString &text, const QFont &font)
{
    // U+10FFFD is a private-use code point, which ordinary fonts leave empty, so drawing it gives
    // the box that this font setup puts in place of a missing glyph.
    const QImage missing = drawn(QString::fromUcs4(U"\U0010FFFD"), font);
    QString bad;
    std::set<char32_t> seen;
    for (char32_t c : text.toUcs4()) {
        // Spaces draw nothing and would be reported as missing. The set makes each character
        // drawn, and reported, once; toUcs4 keeps characters beyond 16 bits in one piece.
        if (QChar::isSpace(c) || !seen.insert(c).second)
            continue;
        const QImage glyph = drawn(QString::fromUcs4(&c, 1), font);
        if (glyph == missing || inkOf(glyph, qRgb(255, 255, 255)) == 0)
            bad += QString::fromUcs4(&c, 1);
    }
    return bad;
}

// Every text the panel shows in a state: labels, buttons, toggles, pickers' current entries.
QString textsOf(QWidget *panel)
{
    QString all;
    for (QWidget *w : panel->findChildren<QWidget *>()) {
        if (!w->isVisible())
            continue;
        // The texts run together without separators, since the caller only looks at single
        // characters. A LineLimitedLabel gives its shown lines rather than its full text, so an
        // added ellipsis is checked as well.
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            all += b->text();
        else if (auto *l = qobject_cast<QLabel *>(w))
            all += l->text();
        else if (auto *c = qobject_cast<QComboBox *>(w))
            all += c->currentText();
        else if (auto *limited = dynamic_cast<ui::LineLimitedLabel *>(w))
            all += limited->shownLines().join(QLatin1Char(' '));
    }
    return all;
}

QImage grabOnScreen(QWidget *w)
{
    return w->screen()->grabWindow(w->winId()).toImage();
}

bool run(const QString &program, const QStringList &args)
{
    return QProcess::execute(program, args) == 0;
}

// A failed assertion leaves only this helper, not the calling test, which goes on to its own wait
// for the effect of the click.
void clickAt(QPoint global)
{
    // Without --sync, which waits for the pointer to move and so hangs when it is already there;
    // the server handles the move before the click anyway.
    ASSERT_TRUE(run(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                     QStringLiteral("click"), QStringLiteral("1")}));
}

// A headless tray host for the length of a test.
class TrayHost
{
public:
    // Starting does not block, so started() has to be checked before the host is relied on. The
    // host's error output goes to the test's own.
    TrayHost()
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("trayer"),
                       {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                        QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                        QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--transparent"),
                        QStringLiteral("false"), QStringLiteral("--SetDockType"), QStringLiteral("true")});
    }
    // Ends the host with the test that made it, because another test requires that no tray host is
    // running when it starts.
    ~TrayHost() { stop(); }
    bool started() { return process_.waitForStarted(5000); }
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }

private:
    QProcess process_;
};

} // namespace

// Each state gets a panel of its own, is shown on the X server, grabbed, and checked for size, for
// ink where the texts belong and for glyphs the font lacks.
TEST(PanelOnScreen, RendersItsMainStatesWithRealText)
{
    const QFont font = QApplication::font();
    ASSERT_FALSE(QFontDatabase::families().isEmpty()) << "no font installed";
    EXPECT_FALSE(QFontInfo(font).family().isEmpty());
    const QString shots = qEnvironmentVariable("TAVIMOR_UI_SHOTS");
    if (!shots.isEmpty())
        QDir().mkpath(shots);

    struct Row {
        const char *name;
        std::function<void(PanelRig &)> set;
    };
    const Row rows[] = {
        {"idle", [](PanelRig &) {}},
        {"dictating",
         [](PanelRig &r) {
             r.probe().setIsListening(true);
             r.probe().setStatus(QStringLiteral("Ti ascolto… premi di nuovo per inviare"));
             r.probe().setPartialText(QStringLiteral(
                 "Scrivimi una poesia sull'autunno, però breve: quattro versi al massimo, "
                 "con una rima alternata e un tono un po' malinconico ma non triste, grazie mille"));
         }},
        {"no-permission",
         [](PanelRig &r) {
             r.fakes.permissions.trusted = false;
             r.fakes.loop.advance(std::chrono::milliseconds(500));
             r.probe().setStatus(status::hotkeysUnavailable);
         }},
        {"custom-recording",
         [](PanelRig &r) {
             r.settings().hotkey.set(HotkeyPreset::custom);
             r.settings().dictationLocale.set(QStringLiteral("fr-FR"));
             r.settings().target.set(TargetApp::claude);
             r.find<QAbstractButton>("recordStopButton")->click();
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PanelRig rig;
        row.set(rig);
        settle();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.panel.get()));
        // Exposed means that the window may paint, not that the last frame has reached the screen;
        // the grab would otherwise race with it.
        settle(150);

        const QImage shot = grabOnScreen(rig.panel.get());
        if (!shots.isEmpty())
            shot.save(shots + QStringLiteral("/panel-%1.png").arg(QString::fromLatin1(row.name)));
        // Widget sizes are logical and the grab is in device pixels: at a ratio of 1.5 the 380
        // wide panel gives 570 pixels, while the window's own geometry stays 380.
        const qreal dpr = rig.panel->devicePixelRatioF();
        EXPECT_EQ(shot.width(), qRound(380 * dpr));
        EXPECT_EQ(rig.panel->windowHandle()->geometry().width(), 380);
        EXPECT_EQ(shot.height(), qRound(rig.panel->height() * dpr));

        // The status line is drawn with ink, in its place.
        auto *status = rig.find<ui::LineLimitedLabel>("statusText");
        // The label's rectangle is mapped to the panel and scaled to device pixels to cut it out
        // of the grab. The background is sampled at (2, 2), in the panel's empty margin.
        const QRect area(status->mapTo(rig.panel.get(), QPoint(0, 0)) * dpr, status->size() * dpr);
        const QRgb background = shot.pixel(2, 2);
        EXPECT_GT(inkOf(shot.copy(area), background), 40);
        // The title too.
        auto *title = rig.find("titleText");
        const QRect titleArea(title->mapTo(rig.panel.get(), QPoint(0, 0)) * dpr, title->size() * dpr);
        EXPECT_GT(inkOf(shot.copy(titleArea), background), 40);

        // No character of any text shown falls back to the missing-glyph box.
        for (QWidget *w : {static_cast<QWidget *>(rig.panel.get())}) {
            // Everything is tried in the body font, whatever style a widget uses. Comparing with
            // an empty string makes a failure print the very characters that are missing.
            const QString texts = textsOf(w);
            EXPECT_EQ(charactersWithoutGlyph(texts, ui::panelFont(ui::TextStyle::body)), QString())
                << texts.toStdString();
        }
    }
    // The help text and every picker entry, including the symbols of the keys.
    QString entries = panel_text::recorderHelp + panel_text::grantAccessibility +
                      panel_text::hotkeysTakenNote + panel_text::hotkeysUnavailableNote +
                      panel_text::localRecognition;
    for (HotkeyPreset p : kAllHotkeyPresets)
        entries += pickerLabel(p);
    for (const auto &[id, label] : panel_text::locales)
        entries += QString::fromUtf8(label);
    EXPECT_EQ(charactersWithoutGlyph(entries, ui::panelFont(ui::TextStyle::body)), QString());
}

TEST(TrayOnScreen, WindowWithoutATrayHostThenTheIconWhenOneStarts)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "a tray host is already running";
    fake::FakeServices fakes;
    TavimorApp::Options options;
    // Polling five times as often as the default second shortens the wait for the icon once the
    // host runs.
    options.trayPoll = std::chrono::milliseconds(200);
    TavimorApp app(fakes.services(), options);
    int quits = 0;
    app.setQuitAction([&] { ++quits; });

    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.panel()));
    EXPECT_EQ(app.panel().windowType(), Qt::Window);
    EXPECT_EQ(app.trayIcon(), nullptr);
    // The window is on the screen, where anyone can see it.
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), QStringLiteral("^Vesmira$")});
    ASSERT_TRUE(search.waitForFinished(5000));
    EXPECT_TRUE(search.readAllStandardOutput().trimmed().split('\n').contains(
        QByteArray::number(qulonglong(app.panel().winId()))));

    // The host starts after the app has already shown its window, so the icon can only come from
    // polling.
    TrayHost tray;
    ASSERT_TRUE(tray.started());
    // The icon object exists before the host has taken it in; its geometry becomes valid only
    // then, so both are awaited.
    ASSERT_TRUE(until([&] { return app.trayIcon() && app.trayIcon()->geometry().isValid(); }))
        << "no tray icon after the tray host started";
    EXPECT_GT(app.trayIcon()->geometry().width(), 0);
    // Now the window may be closed without ending the program.
    app.panel().close();
    // Gives a quit that was merely queued the time to run, so that a count of zero means
    // something.
    settle(100);
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(app.panel().isVisible());
}

TEST(TrayOnScreen, ClicksOnTheIconOpenThePanelUnderItAndCloseIt)
{
    TrayHost tray;
    ASSERT_TRUE(tray.started());
    // Here the host comes first: the app must find it while being constructed, which is why the
    // icon is asserted below without a wait.
    ASSERT_TRUE(until([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "trayer did not start";

    fake::FakeServices fakes;
    TavimorApp app(fakes.services());
    ASSERT_NE(app.trayIcon(), nullptr);
    EXPECT_FALSE(app.panel().isVisible());
    ASSERT_TRUE(until([&] { return app.trayIcon()->geometry().isValid(); })) << "icon not embedded";
    // Lets the host finish placing the icon, since the clicks and distances below all use the
    // rectangle taken once here.
    settle(300);
    const QRect icon = app.trayIcon()->geometry();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();

    clickAt(icon.center());
    ASSERT_TRUE(until([&] { return app.panel().isVisible(); }, 5000)) << "a click on the icon did nothing";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.panel()));
    EXPECT_TRUE(app.panelIsPopup());
    if (const QString shots = qEnvironmentVariable("TAVIMOR_UI_SHOTS"); !shots.isEmpty()) {
        settle(200);
        QDir().mkpath(shots);
        QGuiApplication::primaryScreen()->grabWindow(0).save(shots + QStringLiteral("/tray-popup.png"));
    }
    const QRect panel = app.panel().frameGeometry();
    EXPECT_EQ(panel.width(), 380);
    // QRect::bottom() is the last row inside, so these two allow a gap of 0 to 11 pixels: for an
    // icon ending at row 23 the panel starts between rows 24 and 35.
    EXPECT_GT(panel.top(), icon.bottom());
    EXPECT_LE(panel.top(), icon.bottom() + 12);
    EXPECT_TRUE(available.contains(panel));
    // Centred under the icon unless the screen's edge is in the way.
    if (panel.right() < available.right()) {
        // The 2 pixels absorb the rounding of the centres. With the icon near the right edge the
        // panel is pushed left to stay on the screen, and the check does not apply.
        EXPECT_LE(std::abs(panel.center().x() - icon.center().x()), 2);
    }

    // A second click on the icon closes it, for good.
    settle(300);
    clickAt(icon.center());
    ASSERT_TRUE(until([&] { return !app.panel().isVisible(); }, 5000)) << "a second click left it open";
    // The press that dismisses a popup can also reach the icon as a click, and toggling would open
    // the panel again; the wait is there to catch such a late reopening.
    settle(800);
    EXPECT_FALSE(app.panel().isVisible());

    // A click elsewhere closes it too. The program's clock is the fakes' here: it moves on with
    // the wait, past the guard against the closing click reopening the panel.
    fakes.clock.advance(std::chrono::milliseconds(800));
    clickAt(icon.center());
    ASSERT_TRUE(until([&] { return app.panel().isVisible(); }, 5000));
    settle(300);
    clickAt(QPoint(40, available.bottom() - 40));
    ASSERT_TRUE(until([&] { return !app.panel().isVisible(); }, 5000)) << "a click outside left it open";
}

const testsupport::TestMain testMain({
    .widgets = true,
    .before = [](int, char **) -> std::optional<int> {
        // Fusion is drawn by Qt itself, so the panel's look and measures do not depend on the
        // desktop's own style.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        return std::nullopt;
    },
});
