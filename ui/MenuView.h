#pragma once

#include "controller/Controller.h"
#include "hotkeys/KeyRecorder.h"
#include "settings/Observable.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tavimor
{

class ModelRow;

namespace ui
{
class Card;
class LineLimitedLabel;
class RealSlider;
class RoundedBox;
class StatusDot;
} // namespace ui

// The panel: status, live transcript, the talk/stop/repeat buttons, every setting, the
// custom hot-key recorder, diagnostics and quit. It keeps no copy of what it shows: after
// every change the Controller, the Settings or the recorder announce, it reads them all again.
class MenuView : public QWidget
{
public:
    static constexpr int panelWidth = 380;
    static constexpr double slowestRate = 0.35;
    static constexpr double fastestRate = 0.65;

    MenuView(Controller &controller, Settings &settings, platform::KeyMonitor &keys, platform::Sounds &sounds,
             QWidget *parent = nullptr);
    ~MenuView() override;

    KeyRecorder &recorder() { return *recorder_; }

    // What "Esci" does. By default it ends the application's event loop.
    void setQuitAction(std::function<void()> quit) { quit_ = std::move(quit); }
    // Called when the panel's height changed after a refresh (its width never changes).
    void setResizedAction(std::function<void()> resized) { resized_ = std::move(resized); }

    // Shows the recognition model row in the Dettatura card (hidden without models).
    void setModels(platform::RecognitionModels *models);

    // Reads every shared object and updates the controls. Runs on its own after the event
    // that announced a change (announcements come before the value is stored).
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void build();
    // The panel's sections, top to bottom; each adds itself to layout_.
    void buildHeader();
    void buildLiveTranscript();
    void buildPermission();
    void buildActions();
    void buildConversationCard();
    void buildDictationCard();
    void buildShortcutsCard();
    void buildFooter();
    void scheduleRefresh();
    void fitHeight();
    void record(qint64 slot);

    Controller &controller_;
    Settings &settings_;
    std::unique_ptr<KeyRecorder> recorder_;
    std::vector<Subscription> subscriptions_;
    std::function<void()> quit_;
    std::function<void()> resized_;
    bool refreshQueued_ = false;

    QVBoxLayout *layout_ = nullptr;
    ui::StatusDot *statusDot_ = nullptr;
    ui::LineLimitedLabel *status_ = nullptr;
    ui::RoundedBox *liveBox_ = nullptr;
    ui::LineLimitedLabel *live_ = nullptr;
    QPushButton *permission_ = nullptr;
    QPushButton *talk_ = nullptr;
    QComboBox *target_ = nullptr;
    QCheckBox *autoRead_ = nullptr;
    ui::RealSlider *rate_ = nullptr;
    QComboBox *locale_ = nullptr;
    QCheckBox *autoSend_ = nullptr;
    QCheckBox *returnToPrevious_ = nullptr;
    ModelRow *modelRow_ = nullptr;
    QComboBox *hotkey_ = nullptr;
    QWidget *customRows_ = nullptr;
    QLabel *talkKeys_ = nullptr;
    QLabel *stopKeys_ = nullptr;
    QPushButton *recordTalk_ = nullptr;
    QPushButton *recordStop_ = nullptr;
    QLabel *hotkeyNote_ = nullptr;
};

} // namespace tavimor
