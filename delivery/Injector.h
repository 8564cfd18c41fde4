#pragma once

#include "platform/Input.h"
#include "platform/SerialQueue.h"
#include "platform/Workspace.h"

#include <QString>
#include <functional>
#include <optional>

// Puts dictated text into the chat application as if the user had typed it.
// Stateless; runs on a worker thread, never on the main thread, and blocks it for its waits.
namespace tavimor::Injector
{

inline constexpr quint16 pasteKeyCode = 9; // the V position, whatever the layout
inline constexpr quint16 sendKeyCode = 36; // Return

struct Services {
    platform::InputSynthesizer &input;
    platform::Clipboard &clipboard;
    platform::Sleeper &sleeper;
    // Focuses the message field of the chat's window; its result is not used.
    std::function<bool(const platform::RunningApp &chat)> focusInput;
};

enum class Outcome {
    delivered,
    // The chat's window could not be brought to the front: nothing was pasted or sent, the text
    // was left on the clipboard.
    notInFront,
};

Outcome send(Services &s, const QString &text, const platform::RunningApp &to, bool autoSend,
             const std::optional<platform::RunningApp> &returnTo);

} // namespace tavimor::Injector
