#include "delivery/Injector.h"

namespace tavimor::Injector
{

using namespace std::chrono_literals;

namespace
{
constexpr int kModifierPolls = 40;
constexpr auto kModifierPoll = 50ms;
constexpr auto kAfterActivate = 700ms;
constexpr auto kAfterFocus = 300ms;
constexpr auto kAfterPaste = 300ms;
constexpr auto kAfterSend = 300ms;
} // namespace

Outcome send(Services &s, const QString &text, const platform::RunningApp &to, bool autoSend,
             const std::optional<platform::RunningApp> &returnTo)
{
    // Keys the user still holds from the hot key would turn our paste into another shortcut.
    for (int i = 0; i < kModifierPolls; ++i) {
        if ((s.input.modifierFlags() & platform::eventflag::anyModifier) == 0)
            break;
        s.sleeper.sleepFor(kModifierPoll);
    }

    s.input.activate(to);
    s.sleeper.sleepFor(kAfterActivate);

    if (s.focusInput)
        s.focusInput(to);
    s.sleeper.sleepFor(kAfterFocus);

    // Paste and Return must only ever reach the chat's window: if another window kept the
    // keyboard (a terminal, or another window of the same browser), leave the text on the
    // clipboard instead.
    if (const auto active = s.input.activeWindow(); !active || *active != to.window) {
        s.clipboard.writeText(text);
        return Outcome::notInFront;
    }

    const platform::ClipboardContents saved = s.clipboard.save();
    s.clipboard.writeText(text);

    s.input.postKey(pasteKeyCode, s.input.pasteModifier());
    s.sleeper.sleepFor(kAfterPaste);

    if (autoSend) {
        s.input.postKey(sendKeyCode, 0);
        s.sleeper.sleepFor(kAfterSend);
    }

    // Put back everything the user had, unless they copied something new meanwhile.
    if (!saved.isEmpty() && s.clipboard.holdsText(text))
        s.clipboard.restore(saved);

    if (returnTo && returnTo->window != to.window)
        s.input.activate(*returnTo);
    return Outcome::delivered;
}

} // namespace tavimor::Injector
