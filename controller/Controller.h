#pragma once

#include "accessibility/AXReader.h"
#include "controller/SpokenMemory.h"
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
#include <chrono>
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
    // A notice (a failure, or where the user's words went) stays at least this long, unless the
    // user acts first; routine statuses that come meanwhile wait behind it.
    static constexpr std::chrono::milliseconds noticeHold{5000};

    // Whether the talk and stop combinations work system-wide.
    enum class HotkeyState {
        registered,  // both
        taken,       // another program holds one or both
        unavailable, // the session offers no global hot keys (Wayland, no X server)
    };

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
    // Announced through `changed` too.
    HotkeyState hotkeyState() const { return hotkeyState_; }

    void toggleTalk();
    void stopReading();
    void repeatLast();
    void saveDiagnostics();
    void requestAccessibility();
    // The chat's window (see TargetLookup.h), or none.
    std::optional<platform::RunningApp> findTarget();

    // Lines that are interface chrome, never read aloud. Compiled once per thread.
    static const QRegularExpression &ignorePattern();

    // One read of the chat as reply selection takes it: its readable lines (trimmed, without
    // chrome) and their hash, prepared on the accessibility queue so that the text work of a
    // long chat or a huge reply never holds up the main thread.
    struct Reading {
        QStringList lines;
        qint64 hash = 0;
        AXReader::LimitsHit limits;
    };
    static Reading prepare(const QStringList &lines, AXReader::LimitsHit limits = {});

private:
    friend struct ControllerProbe; // test access to the reading memory

    // What the program is doing now. While a notice is held it waits, and is shown when the
    // hold ends.
    void setStatus(const QString &text);
    // Something failed, or the user's words went somewhere they must be told of: shown at once
    // and held for noticeHold (or until the user acts), whatever the watcher finds meanwhile.
    void showNotice(const QString &text);
    // The user did something: a notice being held gives way to what comes next.
    void userActed();
    void display(const QString &text);
    void setIsListening(bool value);
    void setPartialText(const QString &text);
    void setAxTrusted(bool value);

    void resetReadingMemory();
    void tick();
    void noChatWindow(const std::vector<platform::RunningApp> &windows);
    void attach(const platform::RunningApp &chat);
    void readChat(const platform::RunningApp &chat);
    // After a read: false when the accessibility service's link says there is nothing to handle.
    bool followLink(const platform::Accessibility::Link &link, bool readNothing);
    std::optional<platform::RunningApp> findTarget(const std::vector<platform::RunningApp> &windows);
    // Asks the accessibility queue which browser windows show the chat's site; the answer is
    // used by later lookups.
    void scanBrowsers(const std::vector<platform::RunningApp> &windows);
    // Another tab shows in the chat's window: the chat is paused, not gone.
    void lostChatDocument(quint64 window);

    // Reply selection.
    void handle(const Reading &reading);
    // A read of the chat waited in vain: it is frozen or too busy to answer.
    void chatNotAnswering();
    // The routine status when nothing new is to be read: ready, or why part of the chat goes
    // unread, or what the speech or a dictation is doing.
    QString idleStatus() const;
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
    // The microphone went away while listening: the dictation ends, and what was heard is
    // kept on the clipboard, never sent.
    void dictationInterrupted(const QString &why);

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
    SpokenMemory spoken_;
    AXReader::LimitsHit limitsHit_;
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
    // The accessibility service's connection the last read went over (0: none yet), and whether
    // no line was read since it was made anew.
    quint64 axGeneration_ = 0;
    bool axRestarted_ = false;
    quint64 attachedWindow_ = 0;
    // Browser windows the accessibility queue last found showing a document on the chat's site,
    // for the selected target; a scan is in flight; browser processes already woken.
    QSet<quint64> chatDocuments_;
    bool scanning_ = false;
    QSet<qint32> wokenBrowsers_;
    // The window whose chat tab another tab hides: while it is there, the reading memory is kept,
    // so that showing the chat again reads what came meanwhile and nothing read before.
    quint64 pausedWindow_ = 0;

    HotkeyState hotkeyState_ = HotkeyState::registered;
    // The latest routine status, and whether it came while a notice was held.
    QString routineStatus_;
    bool routinePending_ = false;
    // The end of the current notice's hold; none when no notice is held.
    std::optional<platform::Instant> noticeUntil_;
    quint64 noticeSerial_ = 0;
    // Whether the last read of the chat got its answers (for the log: said once per change).
    bool chatAnswering_ = true;
    // Dictations between their second press and the end of their delivery: the talk cycle's
    // status stands meanwhile.
    int talkTasks_ = 0;
    // A dictation was sent and no reply has come yet: "Inviato. Attendo la risposta…" holds.
    bool awaitingReply_ = false;

    // Focuses the chat's message field; called on the accessibility queue during delivery, with
    // an input synthesizer of that thread's own for its clicks.
    std::function<bool(const platform::RunningApp &chat)> focusInput_;
};

} // namespace tavimor
