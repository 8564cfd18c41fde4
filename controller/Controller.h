#pragma once

#include "delivery/Injector.h"
#include "hotkeys/HotkeyCenter.h"
#include "platform/Services.h"
#include "settings/Observable.h"
#include "settings/Settings.h"
#include "voice/Dictation.h"
#include "voice/Speaker.h"

#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavimor
{

// Ties the program together: owns the settings, speech output, dictation and hot keys,
// watches the chat application every half second and runs the talk cycle.
// Every member is used on the main thread only.
class Controller
{
public:
    static constexpr quint32 talkId = 1;
    static constexpr quint32 stopId = 2;
    static inline const QString queueLabel = QStringLiteral("org.tavimor.Tavimor.ax");
    static inline const QString deliveryQueueLabel = QStringLiteral("org.tavimor.Tavimor.delivery");

    explicit Controller(platform::Services services);
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;
    ~Controller();

    Settings &settings() { return *settings_; }

    // Observable state. `changed` is announced before every assignment of one of the four.
    Signal<> changed;
    const QString &status() const { return status_; }
    bool isListening() const { return isListening_; }
    const QString &partialText() const { return partialText_; }
    bool axTrusted() const { return axTrusted_; }

    void toggleTalk();
    void stopReading();
    void repeatLast();
    void saveDiagnostics();
    void requestAccessibility();
    // The chat's window (see TargetLookup.h), or none.
    std::optional<platform::RunningApp> findTarget();

    // Lines that are interface chrome, never read aloud. Compiled once.
    static const QRegularExpression &ignorePattern();

private:
    friend struct ControllerProbe; // test access to the reading memory

    void setStatus(const QString &text);
    void setIsListening(bool value);
    void setPartialText(const QString &text);
    void setAxTrusted(bool value);

    void resetReadingMemory();
    void tick();
    std::optional<platform::RunningApp> findTarget(const std::vector<platform::RunningApp> &windows);
    // Asks the accessibility queue which browser windows show the chat's site; the answer is
    // used by later lookups.
    void scanBrowsers(const std::vector<platform::RunningApp> &windows);
    // Another tab shows in the chat's window: the chat is paused, not gone.
    void lostChatDocument(quint64 window);

    // Reply selection.
    void handle(const QStringList &lines);
    void markSpoken(const QString &line);
    // Hands a chunk to the speaker and says whether it is being read.
    void speakChunk(const QString &chunk);
    static QString norm(const QString &s);
    static QString merge(const QStringList &pieces);
    void installHotkeys(HotkeyPreset preset);

    // Talk cycle.
    void beginTalk();
    void finishTalk();
    void deliver(const QString &recognised, const std::shared_ptr<Injector::Delivery> &delivery);
    void delivered(const Injector::Result &result, const QString &name);
    Injector::Services injectorServices();
    void startNextDelivery();

    // Held weakly by every callback handed out; empty once the Controller is gone.
    using Weak = std::weak_ptr<Controller *>;
    Weak weak() const { return self_; }
    static Controller *lock(const Weak &weak);

    platform::Services services_;
    std::shared_ptr<Controller *> self_;

    // Fields in their declared order.
    std::unique_ptr<Settings> settings_;
    QString status_;
    bool isListening_ = false;
    QString partialText_;
    bool axTrusted_ = false;
    std::unique_ptr<Speaker> speaker_;
    std::unique_ptr<Dictation> dictation_;
    std::unique_ptr<HotkeyCenter> hotkeys_;
    // Synthetic input of text delivery, so that it never waits behind a read of the chat.
    std::unique_ptr<platform::SerialQueue> deliveryQueue_;
    std::unique_ptr<platform::SerialQueue> queue_;
    std::unique_ptr<platform::RepeatingTimer> timer_;
    std::vector<Subscription> cancellables_;
    QSet<QString> spoken_;
    QStringList spokenList_;
    QStringList ownTexts_;
    bool baselineDone_ = false;
    qint64 lastHash_ = 0;
    platform::Instant changedAt_{};
    QString lastChunk_;
    bool polling_ = false;
    std::optional<platform::RunningApp> previousApp_;
    bool delivering_ = false;
    std::deque<std::function<void()>> nextDeliveries_;
    qint32 attachedPID_ = 0;
    quint64 attachedWindow_ = 0;
    // Browser windows the accessibility queue last found showing a document on the chat's site,
    // for the selected target; a scan is in flight; browser processes already woken.
    QSet<quint64> chatDocuments_;
    bool scanning_ = false;
    QSet<qint32> wokenBrowsers_;
    // The window whose chat tab another tab hides: while it is there, the reading memory is kept,
    // so that showing the chat again reads what came meanwhile and nothing read before.
    quint64 pausedWindow_ = 0;

    // Focuses the chat's message field; called on the accessibility queue during delivery, with
    // an input synthesizer of that thread's own for its clicks.
    std::function<bool(const platform::RunningApp &chat)> focusInput_;
};

} // namespace tavimor
