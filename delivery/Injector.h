#pragma once

#include "platform/Input.h"
#include "platform/MainLoop.h"
#include "platform/SerialQueue.h"
#include "platform/Workspace.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Puts dictated text into the chat application as if the user had typed it.
//
// A delivery is a sequence driven from the main thread, which never blocks on it: its waits are
// timers, each synthetic key or activation is a job on the delivery worker (the one thread that
// uses the input synthesizer), the clipboard is used on the main thread, and focusing the
// message field runs on the accessibility worker ahead of the reads queued there. So a long
// read of the chat never holds a delivery up by more than the focusing limit.
namespace tavimor::Injector
{

inline constexpr char32_t pasteCharacter = U'v';
inline constexpr quint16 pasteKeyCode = keycode::v; // the V position, for layouts where no key types "v"
inline constexpr quint16 sendKeyCode = keycode::returnKey;

inline constexpr int modifierPolls = 40;
inline constexpr std::chrono::milliseconds modifierPoll{50};
inline constexpr std::chrono::milliseconds afterActivate{700};
inline constexpr std::chrono::milliseconds afterFocus{300};
inline constexpr std::chrono::milliseconds afterPaste{300};
inline constexpr std::chrono::milliseconds afterSend{300};
// How long focusing may wait for the accessibility worker to finish the job it is running.
// Past it the text is pasted where the chat's window has its keyboard focus, but not sent.
inline constexpr std::chrono::milliseconds focusStartLimit{1500};
// How long the clipboard may take to say what it held before the paste.
inline constexpr std::chrono::milliseconds saveLimit{5000};
// How long after the paste key the chat may take to ask for the text.
inline constexpr std::chrono::milliseconds pasteTakenLimit{1000};

struct Services {
    platform::MainLoop &mainLoop;
    // The delivery worker: every call of `input` runs there.
    platform::SerialQueue &worker;
    platform::InputSynthesizer &input;
    platform::Clipboard &clipboard; // main thread
    // Runs a job on the accessibility worker before the jobs waiting there.
    std::function<void(platform::Job)> urgentAccessibilityJob;
    // Focuses the message field of the chat's window, on the accessibility worker; its result is
    // not used.
    std::function<bool(const platform::RunningApp &chat)> focusInput;
};

enum class Outcome {
    delivered,
    // Delivered, but what the clipboard held before could not be read in full, so it is not
    // (or only in part) back.
    deliveredClipboardNotKept,
    // The chat's window could not be brought to the front (another window, perhaps of the same
    // browser, kept the keyboard): nothing was pasted or sent, the text was left on the clipboard.
    notInFront,
    // The clipboard could not be taken with the text, or another program took it at once:
    // nothing was pasted or sent; the text is written to the clipboard once more.
    clipboardNotHeld,
    // Another program replaced the text on the clipboard between the paste and Return:
    // nothing was sent; the text is written to the clipboard once more.
    clipboardChanged,
    // The chat never asked for the text after the paste key: nothing reached it, nothing was
    // sent; the text is on the clipboard.
    notPasted,
    // The message field could not be focused in time (the accessibility worker was busy): the
    // text was pasted where the chat's keyboard focus was, which nothing confirms, so Return was
    // not pressed; the text stays on the clipboard too.
    pastedNotSent,
    // No text came (nothing heard, the chat closed): nothing was pasted.
    cancelled,
};

struct Result {
    Outcome outcome = Outcome::delivered;
    // Whether the clipboard holds the dictated text at the end (where a failure leaves it).
    bool textOnClipboard = false;
};

// One delivery under way. Its steps up to focusing the chat need no text, so the talk cycle
// starts them at the second press, while the recogniser is still finishing; the paste waits
// for the text.
class Delivery
{
public:
    virtual ~Delivery() = default;
    // The text to paste (trimmed, not empty). Once only.
    virtual void setText(const QString &text) = 0;
    // There is nothing to paste: the sequence ends before the paste and goes back to the
    // application the user was in.
    virtual void cancel() = 0;
};

using Done = std::function<void(Result)>;

// Waits for the modifier keys to be released, brings the chat to the front, focuses its message
// field, then, once the text is known, saves the clipboard, pastes, optionally presses Return,
// restores the clipboard and brings back the application the user was in. `done` runs on the
// main thread at the end. Main thread only; the services outlive the delivery.
std::shared_ptr<Delivery> start(const Services &s, const platform::RunningApp &to, bool autoSend,
                                const std::optional<platform::RunningApp> &returnTo, Done done);

// start() with the text known from the outset.
std::shared_ptr<Delivery> send(const Services &s, const QString &text, const platform::RunningApp &to,
                               bool autoSend, const std::optional<platform::RunningApp> &returnTo, Done done);

} // namespace tavimor::Injector
