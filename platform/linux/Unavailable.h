/*
 * Gives fixed answers in place of real platform services. The classes keep no state, so their
 * methods can be called in any order and as often as a caller likes. Absence is told in whatever
 * form a method's result allows: an empty optional or list, a null pointer, false or zero. Methods
 * without a result drop their arguments, so callers have to look at the answers of the others to
 * learn that nothing happened.
 */
#pragma once

// Stand-ins for a platform service this machine does not offer: they do nothing and say
// so through their results (no voices, no recogniser, no input), never by pretending.

#include "platform/Hotkeys.h"
#include "platform/Input.h"
#include "platform/Permissions.h"
#include "platform/Recognition.h"
#include "platform/Sounds.h"
#include "platform/Speech.h"
#include "platform/Workspace.h"

namespace tavimor::real
{

class NoSpeech : public platform::SpeechSynthesizer
{
public:
    // The utterance is dropped and isSpeaking() stays false, so code that waits for speech to
    // begin would wait for good.
    void speak(const platform::Utterance &) override {}
    void stopSpeakingImmediately() override {}
    bool isSpeaking() override { return false; }
    std::vector<platform::Voice> speechVoices() override { return {}; }
    // Known unreachable from the start: callers see it before speaking, so the handler never runs.
    bool isAvailable() override { return false; }
    void setUnavailableHandler(std::function<void()>) override {}
};

class NoLanguageDetection : public platform::LanguageRecognizer
{
public:
    std::optional<QString> dominantLanguage(const QString &) override { return std::nullopt; }
};

class NoRecognition : public platform::SpeechRecognition
{
public:
    // Null for every language, so the result has to be tested before use.
    std::shared_ptr<platform::SpeechRecognizer> makeRecognizer(const QString &) override { return nullptr; }
};

class NoMicrophone : public platform::AudioEngine
{
public:
    // Zero is no usable rate; nothing may be divided by it.
    double inputSampleRate() override { return 0; }
    void removeTap() override {}
    void installTap(int, Tap) override {}
    void prepare() override {}
    // The text is the reason why the engine did not start; isRunning() stays false afterwards.
    std::optional<QString> start() override { return QStringLiteral("Microfono non disponibile"); }
    bool isRunning() override { return false; }
    void stop() override {}
};

class NoHotkeys : public platform::HotkeyService
{
public:
    // Without a handle there is nothing that unregisterHotkey would have to undo.
    std::optional<Handle> registerHotkey(KeyCombo, quint32, quint32) override { return std::nullopt; }
    void unregisterHotkey(Handle) override {}
    bool installHandler(PressHandler) override { return false; }
};

class NoSounds : public platform::Sounds
{
public:
    void beep() override {}
    void play(platform::Cue) override {}
};

class NoWorkspace : public platform::Workspace
{
public:
    std::vector<platform::RunningApp> runningApplications() override { return {}; }
    std::optional<platform::RunningApp> frontmostApplication() override { return std::nullopt; }
    bool activate(const platform::RunningApp &) override { return false; }
};

class NoInput : public platform::InputSynthesizer
{
public:
    KeyModifiers modifierFlags() override { return {}; }
    // The one answer in this class that is not empty; postKey ignores it like any other modifier.
    KeyModifiers pasteModifier() override { return KeyModifier::control; }
    void postKey(quint16, KeyModifiers) override {}
    void postCharacterKey(char32_t, quint16, KeyModifiers) override {}
    std::optional<platform::ScreenPoint> pointerLocation() override { return std::nullopt; }
    void postLeftClick(platform::ScreenPoint) override {}
    void warpPointer(platform::ScreenPoint) override {}
    bool activate(const platform::RunningApp &) override { return false; }
    std::optional<quint64> activeWindow() override { return std::nullopt; }
};

class NoClipboard : public platform::Clipboard
{
public:
    // Calls back before save() returns, with an empty save, so that work continued in the callback
    // still goes on. The function must not be empty, as calling an empty std::function throws.
    void save(std::function<void(platform::ClipboardSave)> done) override { done({}); }
    bool writeText(const QString &) override { return false; }
    bool holdsText(const QString &) override { return false; }
    int textRequests() override { return 0; }
    void restore(const platform::ClipboardContents &) override {}
};

class NoKeyMonitor : public platform::KeyMonitor
{
public:
    std::optional<int> add(Handler) override { return std::nullopt; }
    void remove(int) override {}
};

// Stands in for platform::Permissions, not for platform::Accessibility: trust is denied, and the
// requests end without a prompt.
class NoAccessibility : public platform::Permissions
{
public:
    bool isAccessibilityTrusted() override { return false; }
    void promptForAccessibility() override {}
    bool openAccessibilitySettings() override { return false; }
    void requestSpeechRecognition() override {}
    void requestMicrophone() override {}
};

} // namespace tavimor::real
