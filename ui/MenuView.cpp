/*
 * Lays out the panel as one column of sections and keeps its controls in step with the shared
 * Controller, Settings and KeyRecorder. User input goes outwards: a control's handler writes a
 * setting or calls the controller and leaves the other controls alone. Changes come back through
 * scheduleRefresh, which queues a single refresh; that reads the current values again and ends by
 * fitting the panel's height. The widgets must be built before the first refresh, because refresh
 * uses their pointers unchecked. All of this runs on the GUI thread.
 */
#include "ui/MenuView.h"

#include "hotkeys/HotkeyFormat.h"
#include "platform/Log.h"
#include "settings/HotkeyPreset.h"
#include "settings/TargetApp.h"
#include "ui/ModelRow.h"
#include "ui/PanelTexts.h"
#include "ui/PanelWidgets.h"
#include "ui/Symbols.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tavimor
{

using namespace ui;

namespace
{

constexpr int kIconSize = 16;
constexpr int kLargeControlHeight = 32;

// The sheet picks out special buttons by object name, so talkButton, recordTalkButton,
// recordStopButton and diagnosticsButton must match the names given in the build methods. A
// renamed button silently falls back to the plain QPushButton look.
QString panelStyleSheet(const QWidget &w)
{
    const QColor accent = colors::accent();
    const QColor text = colors::primary(w);
    // A style sheet's min-height leaves out the border, so 32 - 2 = 30 px plus 1 px of border
    // above and below gives the 32 px control. The number fills %1 first; the second arg call then
    // fills the lowest markers left, %2 to %5, in order: text, accent, darker accent, lighter
    // accent. A new colour has to follow that numbering.
    return QStringLiteral("QPushButton { min-height: %1px; padding: 0px 12px; border-radius: 7px;"
                          "  border: 1px solid rgba(0,0,0,0.16); background: palette(base); color: %2; }"
                          "QPushButton:hover { background: #f4f6fa; }"
                          "QPushButton:pressed { background: #e6eaf0; }"
                          "QPushButton:focus { border-color: %3; }"
                          "QPushButton#talkButton { background: %3; color: white; border: 1px solid %4; "
                          "font-weight: 600; }"
                          "QPushButton#talkButton:hover { background: %5; }"
                          "QPushButton#talkButton:pressed { background: %4; }"
                          "QPushButton#recordTalkButton, QPushButton#recordStopButton { min-height: 24px; "
                          "padding: 0px 10px; }"
                          "QPushButton#diagnosticsButton { border: none; background: transparent; color: %3;"
                          "  padding: 0px; min-height: 0px; }"
                          "QPushButton#diagnosticsButton:hover { text-decoration: underline; }")
        .arg(kLargeControlHeight - 2)
        .arg(text.name(), accent.name(), accent.darker(115).name(), accent.lighter(110).name());
}

// The colour is worked out from the parent, so parent must not be null. The label is only parented
// here; the caller puts it into a layout.
QLabel *captionLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(panelFont(TextStyle::caption));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colors::secondary(*parent));
    label->setPalette(pal);
    return label;
}

// Returns the combo box empty and unconnected: the caller adds the entries, with the value to
// store as item data, and connects the signal. The text label gets the same object name with
// "Label" appended, such as targetPickerLabel.
QComboBox *picker(const QString &label, const QString &name, QVBoxLayout *into, QWidget *parent)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *text = new QLabel(label, parent);
    text->setObjectName(name + QStringLiteral("Label"));
    auto *combo = new ElidingComboBox(parent);
    combo->setObjectName(name);
    // The width hint comes from a minimum of six characters instead of the longest entry, so a
    // long entry cannot push the row wider than the fixed-width panel. The expanding policy then
    // lets the box take whatever the label leaves.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(6);
    combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    text->setBuddy(combo);
    row->addWidget(text);
    row->addWidget(combo, 1);
    into->addLayout(row);
    return combo;
}

// Long entries are cut in the closed picker; its open list shows them whole.
void fitListToEntries(QComboBox *combo)
{
    // Measures the entries present now, so it has to run after the box is filled. The frame counts
    // on both sides, and 8 px are added as spare room.
    QAbstractItemView *view = combo->view();
    view->setMinimumWidth(view->sizeHintForColumn(0) + 2 * view->frameWidth() + 8);
}

QCheckBox *toggle(const QString &label, const QString &name, QVBoxLayout *into, QWidget *parent)
{
    auto *box = new PanelCheckBox(label, parent);
    box->setObjectName(name);
    into->addWidget(box);
    return box;
}

// The new button is in no layout yet; the caller adds it. The object name also decides which style
// sheet rules apply.
QPushButton *button(const QString &text, const QString &name, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setIconSize(QSize(kIconSize, kIconSize));
    return b;
}

void setSymbol(QPushButton *b, const QString &symbol, const QColor &color)
{
    // The name of the current symbol is kept in a dynamic property, so repeated refreshes do not
    // render the same icon again. A button without a symbol yields an empty string here and gets
    // its first icon. Colour is not compared: asking for the same symbol in another colour changes
    // nothing.
    if (b->property("symbol").toString() == symbol)
        return;
    b->setProperty("symbol", symbol);
    b->setIcon(symbolIcon(symbol, color));
}

// Shows the entry storing `data`; emits nothing.
void showEntry(QComboBox *combo, const QString &data)
{
    // When no entry stores the data, findData returns -1 and the box shows no selection.
    const QSignalBlocker block(combo);
    combo->setCurrentIndex(combo->findData(data));
}

} // namespace

MenuView::MenuView(Controller &controller, Settings &settings, platform::KeyMonitor &keys,
                   platform::Sounds &sounds, QWidget *parent)
    : QWidget(parent), controller_(controller), settings_(settings),
      recorder_(std::make_unique<KeyRecorder>(keys, sounds)), quit_([] { QCoreApplication::quit(); })
{
    initResources();
    setObjectName(QStringLiteral("menuView"));
    setWindowTitle(panel_text::title);
    setWindowIcon(appIcon());
    setAutoFillBackground(true);
    setFont(panelFont(TextStyle::body));
    setStyleSheet(panelStyleSheet(*this));
    // The widgets have to exist before anything can trigger a refresh.
    build();

    // The callbacks only queue a refresh and ignore the value they are handed, because refresh
    // reads everything itself. Reading the settings directly in a callback could still give the
    // old value.
    subscriptions_.push_back(controller_.changed.subscribe([this] { scheduleRefresh(); }));
    subscriptions_.push_back(settings_.willChange.subscribe([this] { scheduleRefresh(); }));
    subscriptions_.push_back(
        settings_.customStamp.subscribeChanges([this](const qint64 &) { scheduleRefresh(); }));
    subscriptions_.push_back(
        recorder_->recording.subscribeChanges([this](const qint64 &) { scheduleRefresh(); }));
    // Called directly rather than queued, so the panel has its contents and height as soon as it
    // is constructed. No resized action can be set yet, so this first fit is not reported.
    refresh();
}

MenuView::~MenuView()
{
    // The callbacks hold this, so they go first, while the members they use still exist. The
    // handler passed on by setModels is not in this list; ModelRow's destructor removes it.
    subscriptions_.clear();
}

void MenuView::build()
{
    // Each section appends itself to layout_, so the layout comes first and the order of the calls
    // below is the order on screen.
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(16, 16, 16, 16);
    layout_->setSpacing(12);

    buildHeader();
    buildLiveTranscript();
    buildPermission();
    buildActions();
    buildConversationCard();
    buildDictationCard();
    buildShortcutsCard();
    buildFooter();

    // With 16 px margins on both sides, 380 - 32 = 348 px are left for each section.
    setFixedWidth(panelWidth);
}

// Header: icon, title, status dot and status.
void MenuView::buildHeader()
{
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("appIcon"));
    icon->setFixedSize(46, 46);
    // The pixel ratio is passed along so that the 46-unit icon stays sharp on scaled displays.
    icon->setPixmap(appIconPixmap(46, devicePixelRatioF()));
    header->addWidget(icon, 0, Qt::AlignVCenter);
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    auto *title = new QLabel(panel_text::title, this);
    title->setObjectName(QStringLiteral("titleText"));
    title->setFont(panelFont(TextStyle::title3, QFont::Bold));
    column->addWidget(title);
    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    statusDot_ = new StatusDot(this);
    statusDot_->setObjectName(QStringLiteral("statusDot"));
    status_ = new LineLimitedLabel(2, this);
    status_->setObjectName(QStringLiteral("statusText"));
    status_->setFont(panelFont(TextStyle::subheadline));
    status_->setTextColor(colors::secondary(*this));
    // The dot sits on the middle of the first status line.
    const int firstLine = QFontMetrics(status_->font()).lineSpacing();
    // Half the difference between line height and dot height goes above the dot: a 17 px line and
    // a 9 px dot give a 4 px margin. This needs the label's font to be set already.
    auto *dotBox = new QVBoxLayout;
    dotBox->setContentsMargins(0, (firstLine - statusDot_->height()) / 2, 0, 0);
    dotBox->addWidget(statusDot_);
    // Takes up the rest of the height, so the dot stays at the first line when the status wraps.
    dotBox->addStretch(1);
    statusRow->addLayout(dotBox);
    statusRow->addWidget(status_, 1);
    column->addLayout(statusRow);
    header->addLayout(column, 1);
    layout_->addLayout(header);
}

// Live transcript while dictating.
void MenuView::buildLiveTranscript()
{
    liveBox_ = new RoundedBox(8, this);
    liveBox_->setObjectName(QStringLiteral("liveBox"));
    // The accent colour at 12 % opacity lets the panel's background show through behind the text.
    QColor tint = colors::accent();
    tint.setAlphaF(0.12f);
    liveBox_->setFill(tint);
    auto *liveLayout = new QVBoxLayout(liveBox_);
    liveLayout->setContentsMargins(10, 10, 10, 10);
    live_ = new LineLimitedLabel(4, liveBox_);
    live_->setObjectName(QStringLiteral("liveText"));
    live_->setFont(panelFont(TextStyle::callout));
    liveLayout->addWidget(live_);
    layout_->addWidget(liveBox_);
}

// Permission button.
void MenuView::buildPermission()
{
    permission_ = button(panel_text::grantAccessibility, QStringLiteral("permissionButton"), this);
    setSymbol(permission_, QStringLiteral("hand.raised.fill"), colors::primary(*this));
    // Fills the whole row. The button takes up space only while refresh finds accessibility not
    // granted.
    permission_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(permission_, &QPushButton::clicked, this, [this] { controller_.requestAccessibility(); });
    layout_->addWidget(permission_);
}

// Talk, stop, repeat: equal shares of the row.
void MenuView::buildActions()
{
    // Only talk_ is kept as a member, because refresh swaps its text and symbol between talking
    // and sending. It gets its first symbol there, while the other two keep the ones set here.
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    talk_ = button(panel_text::talk, QStringLiteral("talkButton"), this);
    auto *stop = button(panel_text::stop, QStringLiteral("stopButton"), this);
    setSymbol(stop, QStringLiteral("stop.fill"), colors::primary(*this));
    auto *repeat = button(panel_text::repeat, QStringLiteral("repeatButton"), this);
    setSymbol(repeat, QStringLiteral("arrow.counterclockwise"), colors::primary(*this));
    for (QPushButton *b : {talk_, stop, repeat}) {
        // Ignoring the width hints makes the stretch factors alone decide: 348 px less two 8 px
        // gaps is 332, so about 110 px for each button. The shares stay equal when the talk
        // button's text changes.
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        actions->addWidget(b, 1);
    }
    connect(talk_, &QPushButton::clicked, this, [this] { controller_.toggleTalk(); });
    connect(stop, &QPushButton::clicked, this, [this] { controller_.stopReading(); });
    connect(repeat, &QPushButton::clicked, this, [this] { controller_.repeatLast(); });
    layout_->addLayout(actions);
}

// Conversation.
void MenuView::buildConversationCard()
{
    auto *conversation =
        new Card(panel_text::conversation, QStringLiteral("bubble.left.and.bubble.right.fill"), this);
    conversation->setObjectName(QStringLiteral("conversationCard"));
    target_ = picker(panel_text::targetPicker, QStringLiteral("targetPicker"), conversation->content(),
                     conversation);
    for (TargetApp app : kAllTargetApps)
        target_->addItem(displayName(app), rawValue(app));
    // The activated signal comes only from a choice by the user, so showing a stored value in
    // refresh does not write it back. The entry's data is turned back into a TargetApp; if that
    // yields nothing, the setting stays as it is.
    connect(target_, &QComboBox::activated, this, [this](int index) {
        if (auto app = targetAppFromRaw(target_->itemData(index).toString()))
            settings_.target.set(*app);
    });
    autoRead_ =
        toggle(panel_text::autoRead, QStringLiteral("autoReadToggle"), conversation->content(), conversation);
    // Connected to clicked rather than toggled, because setChecked in refresh emits toggled but
    // not clicked.
    connect(autoRead_, &QCheckBox::clicked, this, [this](bool on) { settings_.autoRead.set(on); });
    auto *rateColumn = new QVBoxLayout;
    rateColumn->setSpacing(2);
    auto *rateRow = new QHBoxLayout;
    rateRow->setSpacing(8);
    const QColor secondary = colors::secondary(*this);
    auto *slow = new QLabel(conversation);
    slow->setObjectName(QStringLiteral("slowSymbol"));
    slow->setPixmap(symbolPixmap(QStringLiteral("tortoise.fill"), QSize(kIconSize, kIconSize), secondary,
                                 devicePixelRatioF()));
    rate_ = new RealSlider(slowestRate, fastestRate, conversation);
    rate_->setObjectName(QStringLiteral("rateSlider"));
    auto *fast = new QLabel(conversation);
    fast->setObjectName(QStringLiteral("fastSymbol"));
    fast->setPixmap(symbolPixmap(QStringLiteral("hare.fill"), QSize(kIconSize, kIconSize), secondary,
                                 devicePixelRatioF()));
    rateRow->addWidget(slow);
    rateRow->addWidget(rate_, 1);
    rateRow->addWidget(fast);
    rateColumn->addLayout(rateRow);
    auto *rateCaption = captionLabel(panel_text::rate, conversation);
    rateCaption->setObjectName(QStringLiteral("rateCaption"));
    rateColumn->addWidget(rateCaption);
    conversation->content()->addLayout(rateColumn);
    // Slider positions are whole numbers, so realAt converts the position back to a rate between
    // 0.35 and 0.65. Unlike activated and clicked, valueChanged is also emitted when code moves a
    // slider.
    connect(rate_, &QSlider::valueChanged, this,
            [this](int position) { settings_.rate.set(rate_->realAt(position)); });
    layout_->addWidget(conversation);
}

// Dictation.
void MenuView::buildDictationCard()
{
    auto *dictation = new Card(panel_text::dictation, QStringLiteral("waveform"), this);
    dictation->setObjectName(QStringLiteral("dictationCard"));
    locale_ =
        picker(panel_text::localePicker, QStringLiteral("localePicker"), dictation->content(), dictation);
    // The visible label and the stored identifier are kept apart: handlers and refresh work with
    // the identifier in the item data. Refresh also counts on exactly these entries coming first,
    // since it treats later ones as temporary.
    for (const auto &[identifier, label] : panel_text::locales)
        locale_->addItem(QString::fromUtf8(label), QString::fromUtf8(identifier));
    connect(locale_, &QComboBox::activated, this,
            [this](int index) { settings_.dictationLocale.set(locale_->itemData(index).toString()); });
    // The row hides itself until setModels hands it something to show.
    modelRow_ = new ModelRow(settings_, dictation);
    dictation->content()->addWidget(modelRow_);
    autoSend_ =
        toggle(panel_text::autoSend, QStringLiteral("autoSendToggle"), dictation->content(), dictation);
    connect(autoSend_, &QCheckBox::clicked, this, [this](bool on) { settings_.autoSend.set(on); });
    returnToPrevious_ = toggle(panel_text::returnToPrevious, QStringLiteral("returnToPreviousToggle"),
                               dictation->content(), dictation);
    connect(returnToPrevious_, &QCheckBox::clicked, this,
            [this](bool on) { settings_.returnToPrevious.set(on); });
    auto *local = captionLabel(panel_text::localRecognition, dictation);
    local->setObjectName(QStringLiteral("localRecognitionNote"));
    local->setWordWrap(true);
    dictation->content()->addWidget(local);
    layout_->addWidget(dictation);
}

// Shortcuts, with the recorder rows for the custom preset.
void MenuView::buildShortcutsCard()
{
    auto *shortcuts = new Card(panel_text::shortcuts, QStringLiteral("keyboard"), this);
    shortcuts->setObjectName(QStringLiteral("shortcutsCard"));
    hotkey_ =
        picker(panel_text::hotkeyPicker, QStringLiteral("hotkeyPicker"), shortcuts->content(), shortcuts);
    for (HotkeyPreset preset : kAllHotkeyPresets)
        hotkey_->addItem(pickerLabel(preset), rawValue(preset));
    // Has to follow the loop above, as the list is measured by its entries.
    fitListToEntries(hotkey_);
    connect(hotkey_, &QComboBox::activated, this, [this](int index) {
        if (auto preset = hotkeyPresetFromRaw(hotkey_->itemData(index).toString()))
            settings_.hotkey.set(*preset);
    });
    // Both recorder rows and their help text share this one widget, so refresh can show or hide
    // them together.
    customRows_ = new QWidget(shortcuts);
    customRows_->setObjectName(QStringLiteral("customRows"));
    auto *rows = new QVBoxLayout(customRows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    // The references let one lambda fill in both pairs of member pointers. The name "talk" gives
    // talkKeys and recordTalkButton; any other name gives a button called recordStopButton, one of
    // the names the style sheet looks for.
    const auto recorderRow = [&](QLabel *&keys, QPushButton *&record, const QString &name) {
        auto *row = new QHBoxLayout;
        keys = new QLabel(customRows_);
        keys->setObjectName(name + QStringLiteral("Keys"));
        record =
            button(panel_text::change,
                   QStringLiteral("record%1Button")
                       .arg(name == QLatin1String("talk") ? QStringLiteral("Talk") : QStringLiteral("Stop")),
                   customRows_);
        row->addWidget(keys);
        row->addStretch(1);
        row->addWidget(record);
        rows->addLayout(row);
    };
    recorderRow(talkKeys_, recordTalk_, QStringLiteral("talk"));
    recorderRow(stopKeys_, recordStop_, QStringLiteral("stop"));
    // Slot 1 is talk and slot 2 is stop. Refresh compares the recorder's current slot with the
    // same numbers, so they have to change together.
    connect(recordTalk_, &QPushButton::clicked, this, [this] { record(1); });
    connect(recordStop_, &QPushButton::clicked, this, [this] { record(2); });
    auto *help = captionLabel(panel_text::recorderHelp, customRows_);
    help->setObjectName(QStringLiteral("recorderHelp"));
    help->setWordWrap(true);
    rows->addWidget(help);
    shortcuts->content()->addWidget(customRows_);
    // Starts empty; refresh picks the text and decides whether it shows.
    hotkeyNote_ = captionLabel(QString(), shortcuts);
    hotkeyNote_->setObjectName(QStringLiteral("hotkeyNote"));
    hotkeyNote_->setWordWrap(true);
    shortcuts->content()->addWidget(hotkeyNote_);
    layout_->addWidget(shortcuts);
}

// Footer.
void MenuView::buildFooter()
{
    auto *footer = new QHBoxLayout;
    auto *diagnostics = button(panel_text::saveDiagnostics, QStringLiteral("diagnosticsButton"), this);
    diagnostics->setFont(panelFont(TextStyle::callout));
    diagnostics->setCursor(Qt::PointingHandCursor);
    connect(diagnostics, &QPushButton::clicked, this, [this] { controller_.saveDiagnostics(); });
    auto *quit = button(panel_text::quit, QStringLiteral("quitButton"), this);
    quit->setFont(panelFont(TextStyle::callout));
    // quit_ is looked up at the click, so an action set after construction takes effect. The
    // constructor gives it a default, so it can be called even if none is set.
    connect(quit, &QPushButton::clicked, this, [this] {
        qCInfo(log::ui, "\"Esci\" pressed");
        quit_();
    });
    footer->addWidget(diagnostics);
    footer->addStretch(1);
    footer->addWidget(quit);
    layout_->addLayout(footer);
}

// Records a new combination for one slot. The result goes straight into the settings, not into the
// labels; those follow when the settings announce the change.
void MenuView::record(qint64 slot)
{
    // The recorder calls back on the main thread, at most once, while the panel exists.
    Settings &s = settings_;
    recorder_->start(
        slot, [&s, slot](KeyCombo combo, const QString &label) { s.setCustomCombo(slot, combo, label); });
}

void MenuView::setModels(platform::RecognitionModels *models)
{
    // The row updates itself at once, but only a refresh of the whole panel fits the height to it.
    // That is why the models' later changes are routed to scheduleRefresh too.
    modelRow_->setModels(models, [this] { scheduleRefresh(); });
    scheduleRefresh();
}

// Merges a burst of announcements into one update: three settings changed within one event lead to
// a single refresh. The flag has no lock, so this must be called on the panel's own thread.
void MenuView::scheduleRefresh()
{
    if (refreshQueued_)
        return;
    refreshQueued_ = true;
    // The queued call runs once control is back in the event loop, when the announced value has
    // been stored. With this as its context, Qt drops the call if the panel is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the refresh, so that a change announced while it runs queues another
            // one instead of being lost.
            refreshQueued_ = false;
            refresh();
        },
        Qt::QueuedConnection);
}

void MenuView::refresh()
{
    const bool listening = controller_.isListening();
    statusDot_->setColor(listening ? colors::listening() : colors::idle());
    status_->setText(controller_.status());
    live_->setText(controller_.partialText());
    // Hidden until the first words arrive, so starting to dictate does not open an empty box. Once
    // listening ends the box goes away, even if partial text is left.
    liveBox_->setVisible(listening && !controller_.partialText().isEmpty());
    permission_->setVisible(!controller_.axTrusted());
    talk_->setText(listening ? panel_text::send : panel_text::talk);
    // White in both states, to stand out on the button's accent background.
    setSymbol(talk_, listening ? QStringLiteral("paperplane.fill") : QStringLiteral("mic.fill"), Qt::white);

    showEntry(target_, rawValue(settings_.target.get()));
    {
        // Setting the box from code should not look like a change to anyone listening to it.
        const QSignalBlocker block(autoRead_);
        autoRead_->setChecked(settings_.autoRead.get());
    }
    rate_->showValue(settings_.rate.get());

    // A language none of the entries stores (only by editing the store by hand) is shown as
    // its identifier, so the picker never pretends another one is in force.
    {
        // Removing, adding and selecting entries below would each be able to emit a change of
        // index, so all three happen under one block.
        const QSignalBlocker block(locale_);
        // Drops the extra entry of an earlier refresh. With five built-in languages, a sixth entry
        // at index 5 is removed and the count is back to five, so foreign identifiers never pile
        // up.
        while (locale_->count() > int(panel_text::locales.size()))
            locale_->removeItem(locale_->count() - 1);
        const QString locale = settings_.dictationLocale.get();
        if (locale_->findData(locale) < 0)
            locale_->addItem(locale, locale);
        // Looked up again, because the entry may have been added just now; by this point it is
        // always found.
        locale_->setCurrentIndex(locale_->findData(locale));
    }
    modelRow_->refresh();
    // Both boxes get the same treatment as autoRead_, each blocked only while it is being set.
    for (auto [box, value] : {std::pair{autoSend_, settings_.autoSend.get()},
                              std::pair{returnToPrevious_, settings_.returnToPrevious.get()}}) {
        const QSignalBlocker block(box);
        box->setChecked(value);
    }

    const HotkeyPreset preset = settings_.hotkey.get();
    showEntry(hotkey_, rawValue(preset));
    // The closed picker may cut the text short, so the tooltip carries it in full.
    hotkey_->setToolTip(hotkey_->currentText());
    customRows_->setVisible(preset == HotkeyPreset::custom);
    talkKeys_->setText(panel_text::talkRow + HotkeyFormat::displayLabel(settings_.talkLabel.get()));
    stopKeys_->setText(panel_text::stopRow + HotkeyFormat::displayLabel(settings_.stopLabel.get()));
    // At most one of the two buttons can ask for keys, since a single value holds the slot. Any
    // value other than 1 or 2 leaves both showing the normal text.
    const qint64 recording = recorder_->recording.get();
    recordTalk_->setText(recording == 1 ? panel_text::pressKeys : panel_text::change);
    recordStop_->setText(recording == 2 ? panel_text::pressKeys : panel_text::change);
    const Controller::HotkeyState keys = controller_.hotkeyState();
    // Any state but unavailable selects the "taken" text, including registered, where the note is
    // hidden just below.
    hotkeyNote_->setText(keys == Controller::HotkeyState::unavailable ? panel_text::hotkeysUnavailableNote
                                                                      : panel_text::hotkeysTakenNote);
    hotkeyNote_->setVisible(keys != Controller::HotkeyState::registered);

    // Comes last, because the height depends on the texts and visibility set above.
    fitHeight();
}

void MenuView::paintEvent(QPaintEvent *)
{
    // A frameless popup gets a hairline edge of its own, to stand out on any background.
    if (windowType() != Qt::Popup)
        return;
    QPainter p(this);
    QColor edge = colors::primary(*this);
    edge.setAlphaF(0.25f);
    p.setPen(edge);
    // A one-pixel outline is drawn one pixel beyond the rectangle's width and height. For a 380 px
    // wide panel the rectangle is 379 wide, which puts the right edge on column 379, the last
    // visible one.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void MenuView::fitHeight()
{
    // Applies pending layout changes first, so that widgets just shown or hidden are counted in
    // the height.
    layout_->activate();
    // Wrapped labels need more height the narrower they are, so the height is asked for at the
    // panel's real width when the layout supports that.
    const int h = layout_->hasHeightForWidth() ? layout_->totalHeightForWidth(panelWidth)
                                               : layout_->totalSizeHint().height();
    // A matching height alone is not enough: before the first fit the panel could happen to have
    // it without being fixed to it. The minimum height equals h only once setFixedSize has run.
    if (h == height() && minimumHeight() == h)
        return;
    setFixedSize(panelWidth, h);
    // Reached only when the size was set anew, so an unchanged refresh does not disturb the owner.
    // The action is optional.
    if (resized_)
        resized_();
}

} // namespace tavimor
