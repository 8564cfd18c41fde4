/*
 * Drives the whole panel against fake platform services and checks both what a user would see and
 * what ends up stored. A test builds a PanelRig, optionally with a callback that prepares the
 * fakes so the panel starts in that state, then changes things through the probe, the settings,
 * named widgets or fake key presses. After changes made behind the panel's back, settle() gives
 * its refresh time to run before widgets are read. The permission watcher moves only when the fake
 * loop is advanced. Tables whose rows must not affect each other build a new rig for every row.
 */
#include "controller/StatusTexts.h"
#include "ui/PanelTexts.h"
#include "ui/Symbols.h"
#include "ui/tests/PanelRig.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTimer>

using namespace tavimor;
using namespace tavimor::test;
using namespace std::chrono_literals;

namespace
{

// Has to wrap to more than four lines at the panel's width: it serves both the two-line and the
// four-line limit, and a shorter text would fit without being cut.
const QString kLongText = QStringLiteral(
    "Questa è una frase molto lunga che non può stare in una riga sola del pannello, e continua ancora "
    "con altre parole, parola dopo parola, finché non riempie ben più di quattro righe di testo nel "
    "riquadro della trascrizione in diretta, e poi ne aggiunge altre ancora per sicurezza, così.");

} // namespace

// The live box needs both conditions, dictation running and some text heard, so the rows cover
// each of the four combinations. The button and the dot follow the listening flag alone.
TEST(MenuView, ShowsEachStateOfTheTalkCycle)
{
    struct Row {
        const char *what;
        bool listening;
        QString partial;
        QString talk, symbol;
        QColor dot;
        bool live;
    };
    const Row rows[] = {
        {"idle", false, {}, "Parla", "mic.fill", ui::colors::idle(), false},
        {"dictating, nothing heard yet",
         true,
         {},
         "Invia",
         "paperplane.fill",
         ui::colors::listening(),
         false},
        {"dictating with a partial text", true, "ciao come", "Invia", "paperplane.fill",
         ui::colors::listening(), true},
        // A partial text left over after the dictation ended is not shown.
        {"ended with a partial text", false, "ciao", "Parla", "mic.fill", ui::colors::idle(), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        PanelRig rig;
        rig.probe().setIsListening(row.listening);
        rig.probe().setPartialText(row.partial);
        settle();
        EXPECT_EQ(rig.textOf("talkButton"), row.talk);
        // The name of the drawn symbol is read from a property of the widget, as the picture
        // itself does not tell it.
        EXPECT_EQ(rig.find("talkButton")->property("symbol").toString(), row.symbol);
        EXPECT_EQ(rig.find<ui::StatusDot>("statusDot")->color(), row.dot);
        EXPECT_EQ(rig.shown("liveBox"), row.live);
        if (row.live) {
            EXPECT_EQ(rig.textOf("liveText"), row.partial);
        }
    }
}

TEST(MenuView, ShowsTheStatusAsAssignedAfterEveryAnnouncement)
{
    PanelRig rig;
    EXPECT_EQ(rig.textOf("statusText"), "Pronto");
    // The Controller announces before it assigns: the panel must show the new text, not the old.
    rig.click("stopButton");
    EXPECT_EQ(rig.textOf("statusText"), "Lettura fermata");
    // Two changes without a turn of the event loop between them: the label must end on the later
    // one and not stop at the first.
    rig.probe().setStatus(status::replyArriving);
    rig.probe().setStatus(status::reading);
    settle();
    EXPECT_EQ(rig.textOf("statusText"), "Lettura in corso…");
    EXPECT_EQ(rig.find("statusText")->accessibleName(), "Lettura in corso…") << "what screen readers read";
}

TEST(MenuView, ButtonsCallTheControllerOperations)
{
    struct Row {
        const char *button;
        // Prepares the fakes before the panel exists. An empty function keeps their defaults, with
        // the permission granted and no chat application running.
        std::function<void(fake::FakeServices &)> setup;
        QString status;
        QString logged; // empty: nothing expected in the log
    };
    const Row rows[] = {
        // Talk while the chat application is not running.
        {"talkButton", {}, "Apri prima ChatGPT", "sound.beep"},
        // Talk without the accessibility permission.
        {"talkButton", [](fake::FakeServices &f) { f.permissions.trusted = false; },
         "Serve il permesso Accessibilità", "sound.beep"},
        {"stopButton", {}, "Lettura fermata", {}},
        // Nothing read aloud yet: repeating does nothing.
        {"repeatButton", {}, "Pronto", {}},
        {"permissionButton", [](fake::FakeServices &f) { f.permissions.trusted = false; }, "Pronto",
         "permission.prompt"},
        // Diagnostics while the chat application is not running.
        {"diagnosticsButton", {}, "Apri prima ChatGPT", {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.button);
        PanelRig rig(row.setup);
        // Building the rig may already have written to the log, so it is emptied to leave only
        // what the click causes.
        rig.fakes.log.clear();
        rig.click(row.button);
        EXPECT_EQ(rig.controller->status(), row.status);
        EXPECT_EQ(rig.textOf("statusText"), row.status);
        if (!row.logged.isEmpty()) {
            EXPECT_TRUE(rig.fakes.log.contains(row.logged)) << rig.fakes.log.join(", ").toStdString();
        }
        EXPECT_TRUE(rig.fakes.synthesizer.queued.empty());
    }
}

TEST(MenuView, PermissionButtonFollowsTheWatcherTick)
{
    PanelRig rig;
    EXPECT_FALSE(rig.shown("permissionButton"));
    // Changing the fake permission tells nobody. The button appears only after the watcher has
    // polled again, here by moving the fake loop on 500 ms, and goes the same way once the
    // permission is back.
    rig.fakes.permissions.trusted = false;
    rig.fakes.loop.advance(500ms);
    settle();
    EXPECT_TRUE(rig.shown("permissionButton"));
    EXPECT_EQ(rig.textOf("permissionButton"), "Concedi il permesso Accessibilità…");
    EXPECT_EQ(rig.find("permissionButton")->property("symbol").toString(), "hand.raised.fill");
    rig.fakes.permissions.trusted = true;
    rig.fakes.loop.advance(500ms);
    settle();
    EXPECT_FALSE(rig.shown("permissionButton"));
}

// Every section in order, with its exact texts, when everything optional is shown.
TEST(MenuView, SectionsInOrderWithTheirTexts)
{
    // Three set-ups bring out the optional parts: the missing permission shows its button,
    // dictation with a partial text the live box, the custom preset the two key rows and their
    // help.
    PanelRig rig([](fake::FakeServices &f) { f.permissions.trusted = false; });
    rig.probe().setIsListening(true);
    rig.probe().setPartialText(QStringLiteral("Dimmi"));
    rig.settings().hotkey.set(HotkeyPreset::custom);
    settle();

    // Top to bottom as on the panel. Widgets that share a line with another, such as the stop and
    // quit buttons, cannot be listed here, since each entry must start strictly lower than the one
    // before; they are compared from left to right further down.
    const std::pair<QString, QString> expected[] = {
        {"titleText", "Vesmira"},
        {"statusText", "Pronto"},
        {"liveText", "Dimmi"},
        {"permissionButton", "Concedi il permesso Accessibilità…"},
        {"talkButton", "Invia"},
        {"conversationCard", "CONVERSAZIONE"},
        {"targetPickerLabel", "App controllata"},
        {"autoReadToggle", "Lettura automatica delle risposte"},
        {"rateCaption", "Velocità di lettura"},
        {"dictationCard", "DETTATURA"},
        {"localePickerLabel", "Lingua"},
        {"autoSendToggle", "Invia automaticamente dopo la dettatura"},
        {"returnToPreviousToggle", "Torna all'app precedente dopo l'invio"},
        {"localRecognitionNote", "Riconoscimento vocale sempre sul computer: la voce non ne esce mai"},
        {"shortcutsCard", "SCORCIATOIE"},
        {"hotkeyPickerLabel", "Scorciatoia"},
        {"talkKeys", "Parla/invia: Ctrl+Alt+V"},
        {"stopKeys", "Stop lettura: Ctrl+Alt+S"},
        {"recorderHelp", "Premi «Cambia», poi la combinazione: serve almeno Ctrl, Alt o Super. Esc annulla."},
        {"diagnosticsButton", "Salva diagnostica"},
    };
    int previousTop = -1;
    for (const auto &[name, text] : expected) {
        SCOPED_TRACE(name.toStdString());
        QWidget *w = rig.find(name);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisibleTo(rig.panel.get()));
        QString shown = rig.textOf(name);
        // A card has no text of its own to compare; its heading sits in the child label named
        // cardTitle.
        if (auto *card = dynamic_cast<ui::Card *>(w))
            shown = card->findChild<QLabel *>("cardTitle")->text();
        EXPECT_EQ(shown, text);
        const int top = w->mapTo(rig.panel.get(), QPoint(0, 0)).y();
        EXPECT_GT(top, previousTop);
        previousTop = top;
    }
    // The row of actions, and the footer, from left to right.
    const auto left = [&](const char *name) {
        // Maps to panel coordinates, as x() is relative to the parent, and the buttons need not
        // share one.
        return rig.find(name)->mapTo(rig.panel.get(), QPoint(0, 0)).x();
    };
    EXPECT_LT(left("talkButton"), left("stopButton"));
    EXPECT_LT(left("stopButton"), left("repeatButton"));
    EXPECT_EQ(rig.textOf("stopButton"), "Stop");
    EXPECT_EQ(rig.textOf("repeatButton"), "Rileggi");
    EXPECT_EQ(rig.find("stopButton")->property("symbol").toString(), "stop.fill");
    EXPECT_EQ(rig.find("repeatButton")->property("symbol").toString(), "arrow.counterclockwise");
    EXPECT_LT(left("diagnosticsButton"), left("quitButton"));
    EXPECT_EQ(rig.textOf("quitButton"), "Esci");
    // The three actions share the row equally.
    const int w = rig.find("talkButton")->width();
    EXPECT_LE(std::abs(rig.find("stopButton")->width() - w), 1);
    EXPECT_LE(std::abs(rig.find("repeatButton")->width() - w), 1);

    // Card icons, and every icon the panel and the tray name, are compiled in.
    EXPECT_EQ(rig.find("conversationCard")->findChild<QLabel *>("cardSymbol")->property("symbol"),
              "bubble.left.and.bubble.right.fill");
    EXPECT_EQ(rig.find("dictationCard")->findChild<QLabel *>("cardSymbol")->property("symbol"), "waveform");
    EXPECT_EQ(rig.find("shortcutsCard")->findChild<QLabel *>("cardSymbol")->property("symbol"), "keyboard");
    for (const char *name : {"waveform", "mic.fill", "paperplane.fill", "stop.fill", "arrow.counterclockwise",
                             "hand.raised.fill", "bubble.left.and.bubble.right.fill", "tortoise.fill",
                             "hare.fill", "keyboard", "app"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ui::hasSymbol(name));
        // Drawn, in the colour asked for.
        const QImage image = ui::symbolPixmap(name, QSize(24, 24), Qt::red).toImage();
        // Counts pixels more than half opaque. A 24 by 24 drawing has 576, and over 24 of them
        // must be inked, which catches an icon that loads but draws next to nothing.
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 128;
        EXPECT_GT(inked, 24) << "symbol drawn almost empty";
        // The tint is read at the centre pixel, and only where it is fully opaque: a symbol with a
        // gap there has no colour to compare, and a half-covered edge pixel could be off by
        // rounding. "app" is left out of the colour check.
        if (QString(name) != "app") {
            const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
            if (c.alpha() == 255) {
                EXPECT_EQ(c.rgb(), QColor(Qt::red).rgb());
            }
        }
    }
}

TEST(MenuView, StatusAndLiveTranscriptAreCutToTheirLineLimits)
{
    PanelRig rig;
    rig.probe().setIsListening(true);
    rig.probe().setPartialText(kLongText);
    rig.probe().setStatus(kLongText);
    settle();
    struct Row {
        const char *label;
        int limit;
    };
    for (const Row &row : {Row{"statusText", 2}, Row{"liveText", 4}}) {
        SCOPED_TRACE(row.label);
        auto *label = rig.find<ui::LineLimitedLabel>(row.label);
        const QStringList lines = label->shownLines();
        ASSERT_EQ(lines.size(), row.limit);
        EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
        // Nothing drawn beyond the limit, and every line fits the width.
        EXPECT_EQ(label->height(), row.limit * QFontMetrics(label->font()).lineSpacing());
        for (const QString &line : lines)
            EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(line), label->width());
    }

    // Short texts are shown whole; line breaks of the text are kept.
    rig.probe().setPartialText(QStringLiteral("uno\ndue\ntre"));
    rig.probe().setStatus(QStringLiteral("Pronto"));
    settle();
    EXPECT_EQ(rig.find<ui::LineLimitedLabel>("liveText")->shownLines(), QStringList({"uno", "due", "tre"}));
    EXPECT_EQ(rig.find<ui::LineLimitedLabel>("statusText")->shownLines(), QStringList({"Pronto"}));
}

TEST(MenuView, PickersListTheirEntriesAndStoreIdentifiers)
{
    {
        PanelRig rig;
        EXPECT_EQ(rig.entries("targetPicker"), QStringList({"ChatGPT", "Claude"}));
        EXPECT_EQ(rig.entries("localePicker"), QStringList({"Italiano", "English (US)", "English (UK)",
                                                            "Français", "Deutsch", "Español"}));
        QStringList presets;
        for (HotkeyPreset p : kAllHotkeyPresets)
            presets << pickerLabel(p);
        EXPECT_EQ(rig.entries("hotkeyPicker"), presets);
        EXPECT_EQ(rig.textOf("targetPicker"), "ChatGPT");
        EXPECT_EQ(rig.textOf("localePicker"), "Italiano");
        EXPECT_EQ(rig.textOf("hotkeyPicker"), pickerLabel(HotkeyPreset::ctrlOptV));
    }

    struct Row {
        const char *picker;
        QString label;
        QString key;    // in the defaults store
        QString stored; // what is written there
    };
    // The entries carry display names, the store gets identifiers that do not depend on them:
    // "English (UK)" is written as en-GB. ChatGPT and Italiano have no row because they are
    // selected from the start, so choosing them would change nothing.
    const Row rows[] = {
        {"targetPicker", "Claude", "target", "claude"},
        {"localePicker", "English (UK)", "dictationLocale", "en-GB"},
        {"localePicker", "English (US)", "dictationLocale", "en-US"},
        {"localePicker", "Français", "dictationLocale", "fr-FR"},
        {"localePicker", "Deutsch", "dictationLocale", "de-DE"},
        {"localePicker", "Español", "dictationLocale", "es-ES"},
        {"hotkeyPicker", pickerLabel(HotkeyPreset::ctrlOptCmdSpace), "hotkey", "ctrlOptCmdSpace"},
        {"hotkeyPicker", pickerLabel(HotkeyPreset::custom), "hotkey", "custom"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label.toStdString());
        PanelRig rig;
        rig.choose(row.picker, row.label);
        EXPECT_EQ(rig.fakes.defaults.values.value(row.key).toString(), row.stored);
        EXPECT_EQ(rig.textOf(row.picker), row.label);
    }

    // Choosing Italian back stores it again, from another language.
    PanelRig rig;
    // Deutsch comes first so that choosing Italiano is a change; otherwise the default alone would
    // satisfy the check.
    rig.choose("localePicker", "Deutsch");
    rig.choose("localePicker", "Italiano");
    EXPECT_EQ(rig.settings().dictationLocale.get(), "it-IT");
}

TEST(MenuView, ControlsFollowChangesMadeElsewhere)
{
    PanelRig rig;
    // Only the settings are written here, no widget is touched; autoSend stays as it was, so that
    // its toggle shows the others' changes have not spilled over.
    Settings &s = rig.settings();
    s.target.set(TargetApp::claude);
    s.autoRead.set(false);
    s.dictationLocale.set(QStringLiteral("fr-FR"));
    s.rate.set(0.4);
    s.hotkey.set(HotkeyPreset::ctrlOptD);
    settle();
    EXPECT_EQ(rig.textOf("targetPicker"), "Claude");
    EXPECT_FALSE(rig.find<QCheckBox>("autoReadToggle")->isChecked());
    EXPECT_EQ(rig.textOf("localePicker"), "Français");
    EXPECT_TRUE(rig.find<QCheckBox>("autoSendToggle")->isChecked());
    // The slider holds whole positions, so 0.4 comes back rounded to the nearest one, less than
    // 2e-5 away.
    EXPECT_NEAR(rig.find<ui::RealSlider>("rateSlider")->realValue(), 0.4, 1e-4);
    EXPECT_EQ(rig.textOf("hotkeyPicker"), pickerLabel(HotkeyPreset::ctrlOptD));
    // Showing a value writes nothing back.
    EXPECT_DOUBLE_EQ(s.rate.get(), 0.4);
}

TEST(MenuView, ALanguageOfNoEntryIsShownAsItIsAndNotReplaced)
{
    // The unlisted value has to be in the store before the panel is built, as it would be when
    // left there by an earlier run.
    PanelRig rig(
        [](fake::FakeServices &f) { f.defaults.values["dictationLocale"] = QStringLiteral("pt-BR"); });
    EXPECT_EQ(rig.textOf("localePicker"), "pt-BR");
    EXPECT_EQ(rig.settings().dictationLocale.get(), "pt-BR");
    // Merely showing an unknown language must not save anything: a fallback to a listed entry
    // would lose the user's choice.
    EXPECT_FALSE(rig.fakes.defaults.writes.contains("dictationLocale"));
    rig.choose("localePicker", "Deutsch");
    EXPECT_EQ(rig.settings().dictationLocale.get(), "de-DE");
    EXPECT_EQ(rig.entries("localePicker").size(), 6);
}

TEST(MenuView, TogglesWriteTheirSetting)
{
    struct Row {
        const char *toggle;
        Setting<bool> Settings::*setting;
    };
    for (const Row &row :
         {Row{"autoReadToggle", &Settings::autoRead}, Row{"autoSendToggle", &Settings::autoSend},
          Row{"returnToPreviousToggle", &Settings::returnToPrevious}}) {
        SCOPED_TRACE(row.toggle);
        PanelRig rig;
        Setting<bool> &setting = rig.settings().*row.setting;
        EXPECT_TRUE(rig.find<QCheckBox>(row.toggle)->isChecked());
        rig.click(row.toggle);
        EXPECT_FALSE(setting.get());
        EXPECT_FALSE(rig.fakes.defaults.values.value(setting.key()).toBool());
        rig.click(row.toggle);
        EXPECT_TRUE(setting.get());
        EXPECT_TRUE(rig.find<QCheckBox>(row.toggle)->isChecked());
    }
}

// A screen reader toggles a check box through its accessible "Toggle" action, the way keyboard
// focus and Space do: the setting follows, and the box's accessible state says so.
TEST(MenuView, TogglesAnswerTheAccessibleToggleAction)
{
    struct Row {
        const char *toggle;
        const char *name;
        Setting<bool> Settings::*setting;
    };
    for (const Row &row :
         {Row{"autoReadToggle", "Lettura automatica delle risposte", &Settings::autoRead},
          Row{"autoSendToggle", "Invia automaticamente dopo la dettatura", &Settings::autoSend},
          Row{"returnToPreviousToggle", "Torna all'app precedente dopo l'invio",
              &Settings::returnToPrevious}}) {
        SCOPED_TRACE(row.toggle);
        PanelRig rig;
        QCheckBox *box = rig.find<QCheckBox>(row.toggle);
        // Qt owns the interface and keeps it with the widget, so it is not deleted here. Both it
        // and its action part may be null, hence the assertions before use.
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(box);
        ASSERT_NE(face, nullptr);
        ASSERT_NE(face->actionInterface(), nullptr);
        EXPECT_EQ(face->role(), QAccessible::CheckBox);
        if (row.name) {
            EXPECT_EQ(face->text(QAccessible::Name), QString::fromUtf8(row.name));
        }
        EXPECT_TRUE(
            face->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        EXPECT_TRUE(face->state().checkable);
        EXPECT_TRUE(face->state().checked);

        Setting<bool> &setting = rig.settings().*row.setting;
        // Goes through the interface a screen reader uses and not through a mouse click. State is
        // read again from the interface afterwards, since state() returns a snapshot.
        face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        settle();
        EXPECT_FALSE(setting.get());
        EXPECT_FALSE(rig.fakes.defaults.values.value(setting.key()).toBool());
        EXPECT_FALSE(box->isChecked());
        EXPECT_FALSE(face->state().checked);
        face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        settle();
        EXPECT_TRUE(setting.get());
        EXPECT_TRUE(box->isChecked());
    }
}

TEST(MenuView, RateSliderSpansTheRangeContinuously)
{
    PanelRig rig;
    auto *slider = rig.find<ui::RealSlider>("rateSlider");
    EXPECT_DOUBLE_EQ(slider->realValue(), 0.5);

    slider->setValue(slider->minimum());
    // Compared exactly: the end positions must give the ends of the range themselves, not a value
    // that is off by rounding.
    EXPECT_EQ(rig.settings().rate.get(), 0.35);
    slider->setValue(slider->maximum());
    EXPECT_EQ(rig.settings().rate.get(), 0.65);

    // Every position is a distinct rate, in order, no step coarser than 2e-5.
    double previous = slider->realAt(slider->minimum());
    // The range is 0.3 wide, so steps below 2e-5 mean more than 15000 positions. ASSERT stops at
    // the first bad one instead of reporting thousands.
    for (int p = slider->minimum() + 1; p <= slider->maximum(); ++p) {
        const double r = slider->realAt(p);
        ASSERT_GT(r, previous);
        ASSERT_LT(r - previous, 2e-5);
        previous = r;
    }

    // Dragging the handle by one pixel moves the rate by a pixel's worth, not a coarse step.
    slider->showValue(0.5);
    rig.settings().rate.set(0.5);
    // The option is filled by hand because QSlider::initStyleOption() is protected. The style
    // needs the range and position in it to tell where the handle lies.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    const QRect handle =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    // The press must land on the handle: elsewhere on the groove it would move the slider by
    // itself, not start a drag.
    const QPoint grab = handle.center();
    QTest::mousePress(slider, Qt::LeftButton, {}, grab);
    QTest::mouseMove(slider, grab + QPoint(1, 0));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, grab + QPoint(1, 0));
    settle();
    const double moved = rig.settings().rate.get() - 0.5;
    // The handle travels the slider's width less its own, over a range of 0.3. With 320 pixels and
    // a 20 pixel handle that is 0.3 / 300 = 0.001 a pixel, and anything from 0.0005 to 0.0015 is
    // accepted.
    const double perPixel = 0.3 / (slider->width() - handle.width());
    EXPECT_GT(moved, 0.0);
    EXPECT_NEAR(moved, perPixel, perPixel / 2);

    // A stored rate beyond the slider's end is shown at the end and kept as it is.
    rig.settings().rate.set(0.9);
    // The slider's maximum stands for 0.65; moving the handle there must not write 0.65 over the
    // stored 0.9.
    settle();
    EXPECT_EQ(slider->value(), slider->maximum());
    EXPECT_EQ(rig.settings().rate.get(), 0.9);
}

TEST(MenuView, CustomRowsOnlyForTheCustomPreset)
{
    PanelRig rig;
    const int compact = rig.panel->height();
    for (HotkeyPreset preset : kAllHotkeyPresets) {
        SCOPED_TRACE(rawValue(preset).toStdString());
        rig.choose("hotkeyPicker", pickerLabel(preset));
        const bool custom = preset == HotkeyPreset::custom;
        EXPECT_EQ(rig.shown("customRows"), custom);
        // Compares two truth values: taller than the compact panel for custom, and not taller for
        // every other preset.
        EXPECT_EQ(rig.panel->height() > compact, custom);
    }
    EXPECT_EQ(rig.textOf("talkKeys"), "Parla/invia: Ctrl+Alt+V");
    EXPECT_EQ(rig.textOf("stopKeys"), "Stop lettura: Ctrl+Alt+S");
    EXPECT_EQ(rig.textOf("recordTalkButton"), "Cambia");
    EXPECT_EQ(rig.textOf("recordStopButton"), "Cambia");
}

TEST(MenuView, RecorderButtonsRecordOneRowAtATime)
{
    PanelRig rig;
    rig.choose("hotkeyPicker", pickerLabel(HotkeyPreset::custom));
    const auto titles = [&] {
        return QStringList{rig.textOf("recordTalkButton"), rig.textOf("recordStopButton")};
    };

    rig.click("recordTalkButton");
    EXPECT_EQ(titles(), QStringList({"Premi i tasti…", "Cambia"}));
    // Starting the second row takes the recording away from the first, so a key press has one row
    // to go to.
    rig.click("recordStopButton");
    EXPECT_EQ(titles(), QStringList({"Cambia", "Premi i tasti…"}));

    // A key without Control, Option or Command: a beep, and recording goes on.
    rig.fakes.log.clear();
    // Shift alone does not make a combination, yet press() has to return true for the refused key
    // too.
    EXPECT_TRUE(rig.fakes.keyMonitor.press({0, KeyModifier::shift, QStringLiteral("a")}));
    settle();
    EXPECT_TRUE(rig.fakes.log.contains("sound.beep"));
    EXPECT_EQ(titles(), QStringList({"Cambia", "Premi i tasti…"}));

    // Control-Option-K is stored for the stop row, and the hot keys are installed again.
    const KeyCombo ctrlAltK{40, KeyModifier::control | KeyModifier::alt};
    rig.fakes.keyMonitor.press({quint16(ctrlAltK.keyCode), ctrlAltK.modifiers, QStringLiteral("k")});
    settle();
    EXPECT_EQ(titles(), QStringList({"Cambia", "Cambia"}));
    EXPECT_EQ(rig.textOf("stopKeys"), "Stop lettura: Ctrl+Alt+K");
    // The stored label keeps the key symbols while the panel spells the same keys out as
    // Ctrl+Alt+K; code and modifiers are stored beside it as numbers.
    EXPECT_EQ(rig.settings().stopLabel.get(), "⌃⌥K") << "stored as before";
    EXPECT_EQ(rig.settings().stopCode.get(), ctrlAltK.keyCode);
    EXPECT_EQ(rig.settings().stopMods.get(), ctrlAltK.modifiers.toInt());
    // Goes up with a stored combination. The cancelled recording below leaves it at 1.
    EXPECT_EQ(rig.settings().customStamp.get(), 1);
    EXPECT_EQ(rig.textOf("talkKeys"), "Parla/invia: Ctrl+Alt+V");
    // Saving is not enough: the new combination must also have been registered with the hot-key
    // service, without a restart.
    EXPECT_TRUE(rig.fakes.log.contains(fake::FakeHotkeyService::registered(ctrlAltK, 2)))
        << rig.fakes.log.join(", ").toStdString();

    // Escape cancels: nothing is stored.
    rig.click("recordTalkButton");
    // Escape is sent with Control, which would make a valid combination of another key; it must
    // still cancel.
    rig.fakes.keyMonitor.press({keycode::escape, KeyModifier::control, {}});
    settle();
    EXPECT_EQ(titles(), QStringList({"Cambia", "Cambia"}));
    EXPECT_EQ(rig.settings().talkLabel.get(), "⌃⌥V");
    EXPECT_EQ(rig.settings().customStamp.get(), 1);
}

TEST(MenuView, ShortcutsThatDoNotWorkSendToTheDesktopsOwn)
{
    const struct {
        const char *what;
        std::function<void(fake::FakeServices &)> set;
        bool note;
        QString text;
    } table[] = {
        {"both work", [](fake::FakeServices &) {}, false, {}},
        {"one held elsewhere", [](fake::FakeServices &f) { f.hotkeys.taken.insert(defaults::stopCombo); },
         true, panel_text::hotkeysTakenNote},
        {"none in this session", [](fake::FakeServices &f) { f.hotkeys.handlerWorks = false; }, true,
         panel_text::hotkeysUnavailableNote},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        // The fakes fail before the panel is built, so the note must be right from the first
        // installation of the keys, without any click.
        PanelRig rig(row.set);
        EXPECT_EQ(rig.shown("hotkeyNote"), row.note);
        if (row.note) {
            EXPECT_EQ(rig.textOf("hotkeyNote"), row.text);
            EXPECT_TRUE(row.text.contains("«tavimor --talk»") && row.text.contains("«tavimor --stop»"));
        }
    }
    // A preset whose keys are free again puts the note away.
    PanelRig rig([](fake::FakeServices &f) { f.hotkeys.taken.insert(defaults::stopCombo); });
    // Only the default stop combination is taken, so the other preset installs both its keys and
    // the reason for the note is gone.
    rig.choose("hotkeyPicker", pickerLabel(HotkeyPreset::ctrlOptCmdV));
    EXPECT_FALSE(rig.shown("hotkeyNote"));
}

TEST(MenuView, ChoosingAnotherPresetWhileRecordingKeepsTheRecording)
{
    PanelRig rig;
    rig.choose("hotkeyPicker", pickerLabel(HotkeyPreset::custom));
    rig.click("recordTalkButton");
    rig.choose("hotkeyPicker", pickerLabel(HotkeyPreset::ctrlOptD));
    EXPECT_FALSE(rig.shown("customRows"));
    // 1 is the talk row, whose button was clicked; hiding the rows does not end its recording.
    EXPECT_EQ(rig.panel->recorder().recording.get(), 1);
    rig.fakes.keyMonitor.press({keycode::space, KeyModifier::control | KeyModifier::super, {}});
    settle();
    // The key was recorded while another preset was active, so custom is chosen again to bring its
    // rows into view.
    rig.choose("hotkeyPicker", pickerLabel(HotkeyPreset::custom));
    EXPECT_EQ(rig.textOf("talkKeys"), "Parla/invia: Ctrl+Super+Spazio");
    EXPECT_EQ(rig.textOf("recordTalkButton"), "Cambia");
}

TEST(MenuView, IsAlways380PixelsWideAndAsTallAsItsContent)
{
    PanelRig rig([](fake::FakeServices &f) { f.permissions.trusted = false; });
    const auto check = [&](const char *state) {
        SCOPED_TRACE(state);
        settle();
        EXPECT_EQ(rig.panel->width(), 380);
        // The height must equal what the layout asks for at 380 pixels, so nothing is cut off and
        // no gap is left below.
        EXPECT_EQ(rig.panel->height(), rig.panel->layout()->totalHeightForWidth(380));
        // Every visible control lies inside the panel, 16 pixels in from its edges.
        for (QWidget *w : rig.panel->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (!w->isVisible())
                continue;
            const QRect r = w->geometry();
            EXPECT_GE(r.left(), 16) << w->objectName().toStdString();
            // QRect::right() is the last column inside: a child filling the 348 pixels between the
            // margins spans 16 to 363, within the 364 allowed here.
            EXPECT_LE(r.right(), 380 - 16) << w->objectName().toStdString();
            EXPECT_LE(r.bottom(), rig.panel->height() - 16) << w->objectName().toStdString();
        }
    };
    check("without permission");
    rig.probe().setIsListening(true);
    rig.probe().setPartialText(kLongText);
    rig.probe().setStatus(kLongText);
    check("dictating a long text");
    // The states add up: the missing permission, the long texts and now the custom rows are all
    // shown together.
    rig.settings().hotkey.set(HotkeyPreset::custom);
    rig.settings().talkLabel.set(QStringLiteral("⌃⌥⇧⌘Spazio"));
    check("custom preset");
}

TEST(MenuView, QuitButtonEndsTheEventLoop)
{
    PanelRig rig;
    // The click waits for the loop to run, since quitting before exec() has no effect.
    QTimer::singleShot(0, [&] { rig.click("quitButton"); });
    // If the button does nothing, the loop ends after 5 seconds with 99 and the check fails
    // instead of hanging.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0);

    int calls = 0;
    rig.panel->setQuitAction([&] { ++calls; });
    rig.click("quitButton");
    EXPECT_EQ(calls, 1);
}

// The recognition model row of the Dettatura card follows the models' status: what is
// installed, the download button with its size, the progress with its cancel button, and
// why a download failed.
TEST(MenuView, ModelRowShowsTheModelsAndItsButtonsDriveThem)
{
    using Status = platform::RecognitionModels::Status;
    // The other states copy this one and change a few fields, except `installed`, which starts
    // empty: with no model on offer it gets no download button.
    Status none;
    none.offer = "Whisper base";
    // Sizes are shown in decimal megabytes: 147951465 bytes become 148 MB, where units of 1024
    // would give 141.
    none.offerBytes = 147951465;
    Status downloading = none;
    downloading.downloading = true;
    // 55000000 of 147951465 bytes is 37.17 percent, shown as 37.
    downloading.received = 55000000;
    downloading.total = 147951465;
    Status failed = none;
    failed.error = "Download non riuscito: il server non risponde";
    Status installed;
    installed.installed = "Whisper base";
    Status damaged = none;
    damaged.problem = "Il modello ggml-base.bin è danneggiato e non viene usato";

    const struct {
        const char *what;
        Status status;
        QString name;
        std::optional<QString> button; // none: hidden
        std::optional<int> percent;    // none: no progress bar
        std::optional<QString> message;
    } table[] = {
        {"nothing installed", none, "nessuno", "Scarica Whisper base (148 MB)", std::nullopt,
         "Serve per dettare in italiano e nelle altre lingue; l'inglese funziona anche senza."},
        {"downloading", downloading, "nessuno", std::nullopt, 37,
         "Download di Whisper base: 55 MB su 148 MB"},
        {"failed", failed, "nessuno", "Scarica Whisper base (148 MB)", std::nullopt,
         "Download non riuscito: il server non risponde"},
        {"installed", installed, "Whisper base", std::nullopt, std::nullopt, std::nullopt},
        {"damaged", damaged, "nessuno", "Scarica Whisper base (148 MB)", std::nullopt,
         "Il modello ggml-base.bin è danneggiato e non viene usato"},
    };
    // One rig serves all rows: each status must fully replace the one before, so the progress bar
    // of "downloading" has to be gone again for "failed".
    PanelRig rig;
    std::map<std::string, int> heights;
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        rig.fakes.models.update(row.status);
        settle();
        EXPECT_TRUE(rig.shown("modelRow"));
        EXPECT_EQ(rig.textOf("modelTitle"), "Modello vocale");
        EXPECT_EQ(rig.textOf("modelName"), row.name);
        EXPECT_EQ(rig.shown("modelDownloadButton"), row.button.has_value());
        if (row.button) {
            EXPECT_EQ(rig.textOf("modelDownloadButton"), *row.button);
        }
        EXPECT_EQ(rig.shown("modelProgress"), row.percent.has_value());
        EXPECT_EQ(rig.shown("modelCancelButton"), row.percent.has_value());
        if (row.percent) {
            EXPECT_EQ(rig.find<QProgressBar>("modelProgress")->value(), *row.percent);
            EXPECT_EQ(rig.find<QProgressBar>("modelProgress")->text(),
                      QStringLiteral("%1 %").arg(*row.percent));
        }
        EXPECT_EQ(rig.shown("modelMessage"), row.message.has_value());
        if (row.message) {
            EXPECT_EQ(rig.textOf("modelMessage"), *row.message);
        }
        heights[row.what] = rig.panel->height();
    }
    EXPECT_GT(heights["downloading"], heights["installed"]) << "the panel grows and shrinks with the row";

    // The button downloads from the address in the settings; the cancel button cancels.
    rig.settings().modelDownloadAddress.set("http://127.0.0.1:8080/modelli");
    rig.fakes.models.update(none);
    settle();
    // The address is set before the click and must reach the models unchanged, in exactly one
    // download.
    rig.click("modelDownloadButton");
    EXPECT_EQ(rig.fakes.models.downloads, QStringList{"http://127.0.0.1:8080/modelli"});
    // The cancel button is on the panel only during a download, so that state comes first.
    rig.fakes.models.update(downloading);
    settle();
    rig.click("modelCancelButton");
    EXPECT_EQ(rig.fakes.models.cancels, 1);
}
