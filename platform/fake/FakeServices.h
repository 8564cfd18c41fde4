#pragma once

#include "platform/Services.h"
#include "platform/fake/FakeMainLoop.h"
#include "platform/fake/MemoryDefaultsStore.h"
#include "platform/fake/QtPrinters.h"
#include "platform/fake/RecordedTree.h"

#include <QHash>
#include <QStringList>
#include <map>
#include <set>
#include <utility>

namespace tavimor::fake
{

// What the fakes were asked to do, in order, across services ("hotkey.register 9 6144", ...).
using EventLog = QStringList;

class FakePermissions : public platform::Permissions
{
public:
    explicit FakePermissions(EventLog &log) : log_(log) {}
    bool isAccessibilityTrusted() override { return trusted; }
    void promptForAccessibility() override { log_ << "permission.prompt"; }
    bool openAccessibilitySettings() override
    {
        log_ << "permission.openSettings";
        return hasSettings;
    }
    void requestSpeechRecognition() override { log_ << "permission.speech"; }
    void requestMicrophone() override { log_ << "permission.microphone"; }

    bool trusted = true;
    bool hasSettings = true;

private:
    EventLog &log_;
};

class FakeSynthesizer : public platform::SpeechSynthesizer
{
public:
    void speak(const platform::Utterance &u) override
    {
        queued.push_back(u);
        speaking = available;
    }
    void stopSpeakingImmediately() override
    {
        ++stops;
        dropped += int(queued.size());
        queued.clear();
        speaking = false;
    }
    bool isSpeaking() override { return speaking; }
    std::vector<platform::Voice> speechVoices() override
    {
        ++voiceListings;
        return voices;
    }
    bool isAvailable() override { return available; }
    void setUnavailableHandler(std::function<void()> handler) override
    {
        unavailableHandler = std::move(handler);
    }

    // Simulates the speech service being found unreachable: queued speech is dropped and the
    // handler runs, as the real synthesiser does from the main loop.
    void reportUnavailable()
    {
        available = false;
        dropQueued();
    }
    // Simulates the service going away under speech and coming back for the next speak.
    void reportDied() { dropQueued(); }
    // The last queued utterance has been spoken.
    void finishSpeaking() { speaking = false; }

    // As the real one: the handler runs only when speech was dropped.
    void dropQueued()
    {
        const bool had = speaking;
        dropped += int(queued.size());
        queued.clear();
        speaking = false;
        if (had && unavailableHandler)
            unavailableHandler();
    }

    std::vector<platform::Voice> voices;
    bool available = true;
    bool speaking = false; // from a speak until the test finishes it, or a stop
    std::function<void()> unavailableHandler;
    std::vector<platform::Utterance> queued; // spoken in this order, until a stop
    std::vector<platform::Utterance> all() const { return queued; }
    int stops = 0;
    int dropped = 0;
    int voiceListings = 0;
};

// Answers from a table; texts not in it have no detectable language.
class FakeLanguageRecognizer : public platform::LanguageRecognizer
{
public:
    std::optional<QString> dominantLanguage(const QString &text) override
    {
        ++calls;
        auto it = languages.find(text);
        if (it == languages.end())
            return std::nullopt;
        return *it;
    }
    QHash<QString, QString> languages;
    int calls = 0;
};

class FakeRecognitionRequest : public platform::RecognitionRequest
{
public:
    void setShouldReportPartialResults(bool on) override { partial = on; }
    void setRequiresOnDeviceRecognition(bool on) override { onDevice = on; }
    void appendAudio(const platform::AudioBuffer &) override { ++buffers; }
    void endAudio() override { ended = true; }
    bool partial = false;
    bool onDevice = false;
    bool ended = false;
    int buffers = 0;
};

class FakeRecognitionTask : public platform::RecognitionTask
{
public:
    void cancel() override { cancelled = true; }
    bool isFinished() override { return finished; }
    bool cancelled = false;
    bool finished = true; // whether the last result has been handed over
};

class FakeSpeechRecognizer : public platform::SpeechRecognizer
{
public:
    bool isAvailable() override { return available; }
    QString unavailableReason() override { return reason; }
    bool supportsOnDeviceRecognition() override { return onDevice; }
    std::shared_ptr<platform::RecognitionRequest> makeRequest() override
    {
        lastRequest = std::make_shared<FakeRecognitionRequest>();
        return lastRequest;
    }
    std::shared_ptr<platform::RecognitionTask>
    startTask(std::shared_ptr<platform::RecognitionRequest> request,
              platform::RecognitionResultHandler onResult) override
    {
        taskRequest = std::move(request);
        handler = std::move(onResult);
        lastTask = std::make_shared<FakeRecognitionTask>();
        return lastTask;
    }

    bool available = true;
    QString reason; // why it is not available
    bool onDevice = true;
    std::shared_ptr<FakeRecognitionRequest> lastRequest;
    std::shared_ptr<FakeRecognitionTask> lastTask;
    std::shared_ptr<platform::RecognitionRequest> taskRequest; // the request the last task recognises
    platform::RecognitionResultHandler handler;                // the test calls it to deliver results
};

class FakeSpeechRecognition : public platform::SpeechRecognition
{
public:
    std::shared_ptr<platform::SpeechRecognizer> makeRecognizer(const QString &locale) override
    {
        requested << locale;
        auto it = recognizers.find(locale);
        return it == recognizers.end() ? nullptr : it->second;
    }
    void prepare(const QString &locale) override { prepared << locale; }
    QString unavailableReason(const QString &locale) override { return reasons.value(locale); }
    std::map<QString, std::shared_ptr<FakeSpeechRecognizer>> recognizers;
    QHash<QString, QString> reasons; // why a locale without recogniser has none
    QStringList requested;
    QStringList prepared;
};

// Records its calls in order ("removeTap", "installTap 1024", "prepare", "start", "stop").
class FakeAudioEngine : public platform::AudioEngine
{
public:
    double inputSampleRate() override { return sampleRate; }
    void removeTap() override
    {
        calls << "removeTap";
        ++tapsRemoved;
        tap = nullptr;
    }
    void installTap(int frames, Tap t) override
    {
        calls << QStringLiteral("installTap %1").arg(frames);
        bufferFrames = frames;
        tap = std::move(t);
    }
    void prepare() override
    {
        calls << "prepare";
        prepared = true;
    }
    std::optional<QString> start() override
    {
        calls << "start";
        if (startError)
            return startError;
        running = true;
        return std::nullopt;
    }
    bool isRunning() override { return running; }
    void stop() override
    {
        calls << "stop";
        running = false;
    }
    void setEndedHandler(EndedHandler handler) override { ended = std::move(handler); }
    // What the capture thread does when the microphone goes away: it stops, then says why.
    void endByItself(const QString &why)
    {
        running = false;
        if (ended)
            ended(why);
    }

    double sampleRate = 16000;
    std::optional<QString> startError;
    bool running = false;
    bool prepared = false;
    int bufferFrames = 0;
    int tapsRemoved = 0;
    Tap tap;
    EndedHandler ended;
    QStringList calls;
};

// The models a test sets up: status() answers `current`; download and cancel are recorded.
class FakeRecognitionModels : public platform::RecognitionModels
{
public:
    Status status() override { return current; }
    void download(const QString &address) override { downloads << address; }
    void cancel() override { ++cancels; }
    void setChangedHandler(std::function<void()> handler) override { changed = std::move(handler); }
    // Sets the status and announces it, as the real manager does after every change.
    void update(const Status &status)
    {
        current = status;
        if (changed)
            changed();
    }
    Status current;
    QStringList downloads;
    int cancels = 0;
    std::function<void()> changed;
};

// Combinations in `taken` are held by "another program" and cannot be grabbed.
class FakeHotkeyService : public platform::HotkeyService
{
public:
    explicit FakeHotkeyService(EventLog &log) : log_(log) {}
    std::optional<Handle> registerHotkey(quint32 keyCode, quint32 mods, quint32 signature,
                                         quint32 id) override;
    void unregisterHotkey(Handle h) override;
    bool installHandler(PressHandler handler) override;

    // Simulates a press anywhere in the system: the handlers of every matching registration run.
    void press(quint32 keyCode, quint32 mods);

    struct Registration {
        quint32 keyCode, mods, signature, id;
    };
    std::set<std::pair<quint32, quint32>> taken;
    // False for a session without global hot keys: the handler cannot be installed.
    bool handlerWorks = true;
    std::map<Handle, Registration> active;
    PressHandler handler;
    int handlerInstalls = 0;

private:
    EventLog &log_;
    Handle next_ = 1;
};

class FakeSounds : public platform::Sounds
{
public:
    explicit FakeSounds(EventLog &log) : log_(log) {}
    void beep() override { log_ << "sound.beep"; }
    void play(platform::Cue cue) override
    {
        log_ << (cue == platform::Cue::listening ? "sound.listening" : "sound.stopped");
    }

private:
    EventLog &log_;
};

class FakeWorkspace : public platform::Workspace
{
public:
    explicit FakeWorkspace(EventLog &log) : log_(log) {}
    std::vector<platform::RunningApp> runningApplications() override
    {
        ++listings;
        return apps;
    }
    std::optional<platform::RunningApp> frontmostApplication() override { return frontmost; }
    bool activate(const platform::RunningApp &app) override
    {
        log_ << QStringLiteral("workspace.activate %1").arg(app.processIdentifier);
        frontmost = app;
        return true;
    }
    std::vector<platform::RunningApp> apps;
    std::optional<platform::RunningApp> frontmost;
    int listings = 0;

private:
    EventLog &log_;
};

class FakeClipboard;

// Input with virtual time: what was posted, and when, goes to the shared log.
class FakeInput : public platform::InputSynthesizer
{
public:
    FakeInput(EventLog &log, FakeClock &clock) : log_(log), clock_(clock) {}
    quint64 modifierFlags() override { return heldUntil > clock_.now() ? held : 0; }
    quint64 pasteModifier() override { return platform::eventflag::control; }
    void postKey(quint16 code, quint64 flags) override
    {
        log_ << QStringLiteral("%1 key %2 %3").arg(at()).arg(code).arg(flags, 0, 16);
    }
    // Logged with the character ("key v 40000"); Ctrl+V pastes into the active application
    // when it takes pastes, which asks the clipboard for its text.
    void postCharacterKey(char32_t character, quint16 fallback, quint64 flags) override;
    std::optional<platform::ScreenPoint> pointerLocation() override { return pointer; }
    void postLeftClick(platform::ScreenPoint p) override
    {
        log_ << QStringLiteral("%1 click %2,%3").arg(at()).arg(p.x).arg(p.y);
    }
    void warpPointer(platform::ScreenPoint p) override
    {
        pointer = p;
        log_ << QStringLiteral("%1 warp %2,%3").arg(at()).arg(p.x).arg(p.y);
    }
    bool activate(const platform::RunningApp &app) override
    {
        log_ << QStringLiteral("%1 activate %2").arg(at()).arg(app.processIdentifier);
        if (activationWorks)
            active = app.window;
        return activationWorks;
    }
    std::optional<quint64> activeWindow() override { return active; }

    // Milliseconds since the clock's start, for readable logs.
    QString at() const
    {
        return QStringLiteral("t=%1").arg(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_.elapsed()).count());
    }

    quint64 held = 0;
    platform::Instant heldUntil{};
    std::optional<platform::ScreenPoint> pointer;
    std::optional<quint64> active; // the active window
    bool activationWorks = true;
    // Whether the active application takes a paste (has a text field with the keyboard).
    bool pastes = true;
    FakeClipboard *clipboard = nullptr;
    QStringList pasted; // the clipboard's text at each paste that was taken

private:
    EventLog &log_;
    FakeClock &clock_;
};

// The clipboard as one program sees it: what it holds, and whether this program owns it.
class FakeClipboard : public platform::Clipboard
{
public:
    explicit FakeClipboard(EventLog &log) : log_(log) {}
    // Answered on the main loop after `saveDelay`, with `saveComplete`.
    void save(std::function<void(platform::ClipboardSave)> done) override
    {
        log_ << "clipboard.save";
        platform::ClipboardSave saved{saveComplete ? contents : partialContents, saveComplete};
        if (!loop) {
            done(saved);
            return;
        }
        loop->postDelayed(saveDelay, [done, saved] { done(saved); });
    }
    bool writeText(const QString &text) override
    {
        log_ << QStringLiteral("clipboard.write %1").arg(text);
        if (!writable)
            return false;
        contents = {{{QStringLiteral("text/plain;charset=utf-8"), text.toUtf8()}}};
        ours = true;
        requests = 0;
        if (onWrite)
            onWrite();
        return true;
    }
    bool holdsText(const QString &text) override
    {
        return ours && contents.formats.size() == 1 && contents.formats[0].second == text.toUtf8();
    }
    int textRequests() override { return requests; }
    void restore(const platform::ClipboardContents &c) override
    {
        log_ << "clipboard.restore";
        contents = c;
        ours = true;
    }
    // Another program copies: the clipboard is theirs, even with the same text.
    void copyByOtherProgram(const QString &text)
    {
        contents = {{{QStringLiteral("text/plain;charset=utf-8"), text.toUtf8()}}};
        ours = false;
    }
    QString text() const
    {
        return contents.isEmpty() ? QString() : QString::fromUtf8(contents.formats[0].second);
    }

    platform::ClipboardContents contents;
    bool ours = false;
    int requests = 0;
    bool writable = true;
    FakeMainLoop *loop = nullptr;
    std::chrono::milliseconds saveDelay{0};
    bool saveComplete = true;
    platform::ClipboardContents partialContents; // what a save that is not complete gives
    std::function<void()> onWrite;               // runs after each write: another program reacting

private:
    EventLog &log_;
};

inline void FakeInput::postCharacterKey(char32_t character, quint16, quint64 flags)
{
    log_ << QStringLiteral("%1 key %2 %3").arg(at()).arg(QString::fromUcs4(&character, 1)).arg(flags, 0, 16);
    if (character == U'v' && flags == platform::eventflag::control && pastes && clipboard) {
        ++clipboard->requests;
        pasted << clipboard->text();
    }
}

class FakeKeyMonitor : public platform::KeyMonitor
{
public:
    std::optional<int> add(Handler h) override
    {
        if (!works)
            return std::nullopt;
        handlers[++next_] = std::move(h);
        return next_;
    }
    void remove(int token) override { handlers.erase(token); }
    // Delivers a key press as the program's window would receive it; true when swallowed.
    bool press(const platform::KeyPress &k)
    {
        bool swallowed = false;
        auto copy = handlers;
        for (auto &[token, h] : copy)
            swallowed = h(k) || swallowed;
        return swallowed;
    }
    std::map<int, Handler> handlers;
    bool works = true;

private:
    int next_ = 0;
};

// Files kept in memory; `failure`, when set, is the cause every write fails with.
class MemoryFiles : public platform::Files
{
public:
    QString desktopDir() override { return desktop; }
    QString replace(const QString &path, const QByteArray &bytes) override
    {
        if (!failure.isEmpty())
            return failure;
        written.insert(path, bytes);
        return {};
    }
    QString desktop = QStringLiteral("/home/utente/Scrivania");
    QHash<QString, QByteArray> written;
    QString failure;
};

// Every fake, wired into one Services bundle.
class FakeServices
{
public:
    FakeServices();
    FakeServices(const FakeServices &) = delete;
    FakeServices &operator=(const FakeServices &) = delete;

    platform::Services services();
    // The accessibility queue the Controller created (the last queue made).
    FakeSerialQueue *queue() const { return lastQueue_; }
    // The last queue made with this label.
    FakeSerialQueue *queue(const QString &label) const { return queues_.value(label); }

    EventLog log;
    FakeClock clock;
    FakeMainLoop loop{clock};
    FakeSleeper sleeper{clock};
    FakePermissions permissions{log};
    RecordedAccessibility accessibility;
    MemoryDefaultsStore defaults;
    MemoryFiles files;
    FakeSynthesizer synthesizer;
    FakeLanguageRecognizer languages;
    FakeSpeechRecognition recognition;
    FakeAudioEngine audio;
    FakeRecognitionModels models;
    FakeHotkeyService hotkeys{log};
    FakeSounds sounds{log};
    FakeWorkspace workspace{log};
    FakeInput input{log, clock};
    FakeClipboard clipboard{log};
    FakeKeyMonitor keyMonitor;

private:
    FakeSerialQueue *lastQueue_ = nullptr;
    QHash<QString, FakeSerialQueue *> queues_;
};

} // namespace tavimor::fake
