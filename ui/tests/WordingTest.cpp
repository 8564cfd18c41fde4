// Every status and label the program shows on Linux reads as a Linux user's Italian: no Mac,
// no Mac key symbols, no library's English, and every status whole in the status line.
#include "controller/Diagnostics.h"
#include "controller/StatusTexts.h"
#include "hotkeys/HotkeyFormat.h"
#include "platform/linux/qt/LocalFiles.h"
#include "settings/TargetApp.h"
#include "ui/PanelTexts.h"
#include "ui/tests/PanelRig.h"
#include "voice/Dictation.h"

#include <QCheckBox>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace tavimor;
using namespace tavimor::test;

namespace
{

// Every status text, composed with every chat application's name and the longest key labels.
QStringList everyStatus()
{
    QStringList all{
        status::ready,
        status::noReadableText,
        status::replyArriving,
        status::reading,
        status::readingStopped,
        status::needAccessibility,
        status::listening,
        status::heardNothing,
        status::sent,
        status::diagnosticsRunning,
        status::speechUnavailable,
        status::speechStopped,
        status::diagnosticsSaved,
        status::hotkeysUnavailable,
        status::sentClipboardNotKept,
    };
    // What a failed write of the report says, from a real failure.
    QTemporaryDir dir;
    QFile blocker(dir.filePath("Desktop"));
    if (blocker.open(QIODevice::WriteOnly))
        blocker.close();
    all << status::diagnosticsNotSaved(
        real::files::replace(diagnostics::filePath(dir.filePath("Desktop"), QStringLiteral("ChatGPT")), "x"));
    for (DictationError e : {DictationError::notAvailable, DictationError::noMicrophone})
        all << status::dictationNotStarted(description(e));
    const KeyModifiers ctrlAltSuper = KeyModifier::control | KeyModifier::alt | KeyModifier::super;
    const QString longest = HotkeyFormat::comboLabel({keycode::space, ctrlAltSuper});
    const QString longestStop = HotkeyFormat::comboLabel({keycode::s, ctrlAltSuper});
    all << status::hotkeysTaken({longest}, {"--talk"}) << status::hotkeysTaken({longestStop}, {"--stop"})
        << status::hotkeysTaken({longest, longestStop}, {"--talk", "--stop"});
    for (TargetApp app : kAllTargetApps) {
        const QString name = displayName(app);
        all << status::notOpen(name) << status::notAnswering(name) << status::listeningTo(name)
            << status::openFirst(name) << status::noLongerOpen(name) << status::sendingTo(name)
            << status::closedTextOnClipboard(name) << status::pastedNotSent(name);
        for (bool kept : {true, false})
            all << status::notInFront(name, kept) << status::notPasted(name, kept)
                << status::clipboardTakenNotPasted(name, kept) << status::clipboardChangedNotSent(name, kept);
    }
    return all;
}

// Every text of the panel's widgets, the closed pickers' entries included.
QStringList panelTexts(MenuView &panel)
{
    QStringList all;
    for (QWidget *w : panel.findChildren<QWidget *>()) {
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            all << b->text();
        else if (auto *l = qobject_cast<QLabel *>(w))
            all << l->text();
        else if (auto *c = qobject_cast<QComboBox *>(w)) {
            for (int i = 0; i < c->count(); ++i)
                all << c->itemText(i);
        } else if (auto *limited = dynamic_cast<ui::LineLimitedLabel *>(w))
            all << limited->text();
    }
    all.removeAll(QString());
    return all;
}

// What a library says in English when something fails, and what a Mac would be called.
const QRegularExpression &foreignWording()
{
    static const QRegularExpression re(
        QStringLiteral(
            "macOS|\\bMac\\b|[⌃⌥⇧⌘]|\\b(error|failed|failure|denied|refused|cannot|unable|unknown|invalid|"
            "no such|not found|timed? ?out|permission|connection|directory)\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

} // namespace

TEST(Wording, EveryStatusAndLabelReadsAsLinuxItalian)
{
    QStringList texts = everyStatus();
    {
        // The panel in the states that show the most: no permission, the custom rows with
        // recorded keys, the note on shortcuts that do not work.
        PanelRig rig([](fake::FakeServices &f) {
            f.permissions.trusted = false;
            f.hotkeys.taken.insert(defaults::talkCombo);
        });
        texts << panelTexts(*rig.panel);
        rig.settings().hotkey.set(HotkeyPreset::custom);
        rig.settings().talkLabel.set(QStringLiteral("⌃⌥⇧⌘Spazio"));
        rig.settings().stopLabel.set(QStringLiteral("⌥⌘↑"));
        rig.panel->recorder().start(1, [](KeyCombo, const QString &) {});
        settle();
        texts << panelTexts(*rig.panel);
    }
    {
        PanelRig rig([](fake::FakeServices &f) { f.hotkeys.handlerWorks = false; });
        texts << panelTexts(*rig.panel);
    }
    texts.removeDuplicates();
    ASSERT_TRUE(texts.contains(panel_text::quit) && texts.contains(panel_text::hotkeysUnavailableNote) &&
                texts.contains(panel_text::hotkeysTakenNote));
    for (const QString &text : texts) {
        const auto found = foreignWording().match(text);
        EXPECT_FALSE(found.hasMatch())
            << "\"" << found.captured().toStdString() << "\" in: " << text.toStdString();
    }
}

TEST(Wording, EveryStatusFitsTheStatusLineWhole)
{
    // The status line has two lines; a cut status hides its end, which is where the cause is.
    PanelRig rig;
    auto *line = rig.find<ui::LineLimitedLabel>("statusText");
    for (const QString &text : everyStatus()) {
        rig.probe().setStatus(text);
        settle();
        ASSERT_EQ(line->text(), text);
        QString shown = line->shownLines().join(QString());
        QString whole = text;
        shown.remove(QRegularExpression(QStringLiteral("\\s")));
        whole.remove(QRegularExpression(QStringLiteral("\\s")));
        EXPECT_EQ(shown, whole) << "cut: " << text.toStdString() << " (" << text.size() << " characters)";
    }
}
