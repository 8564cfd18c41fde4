#include "delivery/Injector.h"

#include "platform/Log.h"

#include <atomic>

namespace tavimor::Injector
{

using namespace std::chrono_literals;

namespace
{

// Focusing on the accessibility worker either starts before the limit or is given up; it is
// never given up once started, since its click must not land after the paste.
enum FocusState : int { focusWaiting, focusRunning, focusAbandoned };

class Sequence final : public Delivery, public std::enable_shared_from_this<Sequence>
{
public:
    Sequence(const Services &s, const platform::RunningApp &to, bool autoSend,
             const std::optional<platform::RunningApp> &returnTo, Done done)
        : s_(s), to_(to), autoSend_(autoSend), returnTo_(returnTo), done_(std::move(done))
    {
    }

    void begin() { pollModifiers(0); }

    void setText(const QString &text) override
    {
        if (finished_ || text_ || cancelled_)
            return;
        text_ = text;
        if (focused_)
            checkInFront();
    }

    void cancel() override
    {
        if (finished_ || text_ || cancelled_)
            return;
        cancelled_ = true;
        if (focused_)
            goBack(Outcome::cancelled);
    }

private:
    using Self = std::shared_ptr<Sequence>;

    // Runs `work` on the delivery worker, then `then` with its result on the main thread.
    template <class R>
    void onWorker(std::function<R(platform::InputSynthesizer &)> work, std::function<void(R)> then)
    {
        const Self self = shared_from_this();
        s_.worker.submit([self, work = std::move(work), then = std::move(then)] {
            R result = work(self->s_.input);
            self->s_.mainLoop.post([self, result, then] { then(result); });
        });
    }
    void after(std::chrono::milliseconds wait, std::function<void()> step)
    {
        s_.mainLoop.postDelayed(wait, [self = shared_from_this(), step = std::move(step)] { step(); });
    }

    // Keys the user still holds from the hot key would turn our paste into another shortcut.
    void pollModifiers(int polls)
    {
        onWorker<KeyModifiers>([](platform::InputSynthesizer &in) { return in.modifierFlags(); },
                               [this, polls](KeyModifiers flags) {
                                   if (flags.testAnyFlags(kAnyKeyModifier) && polls < modifierPolls)
                                       after(modifierPoll, [this, polls] { pollModifiers(polls + 1); });
                                   else
                                       activate();
                               });
    }

    void activate()
    {
        const platform::RunningApp to = to_;
        onWorker<bool>([to](platform::InputSynthesizer &in) { return in.activate(to); },
                       [this](bool) { after(afterActivate, [this] { focus(); }); });
    }

    void focus()
    {
        auto state = std::make_shared<std::atomic<int>>(focusWaiting);
        if (!s_.focusInput || !s_.urgentAccessibilityJob) {
            focusDone();
            return;
        }
        const Self self = shared_from_this();
        const platform::RunningApp to = to_;
        auto focusInput = s_.focusInput;
        platform::MainLoop *mainLoop = &s_.mainLoop;
        s_.urgentAccessibilityJob([self, state, to, focusInput, mainLoop] {
            int expected = focusWaiting;
            if (!state->compare_exchange_strong(expected, focusRunning))
                return;
            focusInput(to);
            mainLoop->post([self] { self->after(afterFocus, [self] { self->focusDone(); }); });
        });
        after(focusStartLimit, [this, state] {
            int expected = focusWaiting;
            if (!state->compare_exchange_strong(expected, focusAbandoned))
                return; // running: its result moves the sequence on
            qCInfo(log::delivery) << "the accessibility worker stayed busy for" << focusStartLimit.count()
                                  << "ms: pasting without focusing the message field, and not sending";
            unfocused_ = true;
            focusDone();
        });
    }

    void focusDone()
    {
        focused_ = true;
        if (text_)
            checkInFront();
        else if (cancelled_)
            goBack(Outcome::cancelled);
    }

    // Paste and Return must only ever reach the chat's window: if another window kept the
    // keyboard (a terminal, or another window of the same browser), leave the text on the
    // clipboard instead.
    void checkInFront()
    {
        onWorker<std::optional<quint64>>([](platform::InputSynthesizer &in) { return in.activeWindow(); },
                                         [this](std::optional<quint64> active) {
                                             if (!active || *active != to_.window) {
                                                 s_.clipboard.writeText(*text_);
                                                 finish(Outcome::notInFront);
                                                 return;
                                             }
                                             saveClipboard();
                                         });
    }

    void saveClipboard()
    {
        auto answered = std::make_shared<bool>(false);
        const Self self = shared_from_this();
        s_.clipboard.save([self, answered](platform::ClipboardSave saved) {
            if (*answered)
                return;
            *answered = true;
            self->paste(std::move(saved));
        });
        // The clipboard bounds its own reading; this only guards against an answer that never comes.
        after(saveLimit, [this, answered] {
            if (*answered)
                return;
            *answered = true;
            paste(platform::ClipboardSave{{}, false});
        });
    }

    void paste(platform::ClipboardSave saved)
    {
        saved_ = std::move(saved.contents);
        kept_ = saved.complete;
        if (!kept_)
            qCWarning(log::delivery) << "the clipboard's owner did not hand over what it holds in time:"
                                     << (saved_.isEmpty() ? "nothing" : "only part of it")
                                     << "will come back";
        // Pasting what someone else put there would send their text, perhaps a secret, instead
        // of the dictation.
        if (!s_.clipboard.writeText(*text_) || !s_.clipboard.holdsText(*text_)) {
            qCWarning(log::delivery)
                << "the clipboard could not be taken with the dictated text: nothing pasted";
            s_.clipboard.writeText(*text_);
            finish(Outcome::clipboardNotHeld);
            return;
        }
        requestsBefore_ = s_.clipboard.textRequests();
        onWorker<bool>(
            [](platform::InputSynthesizer &in) {
                in.postCharacterKey(pasteCharacter, pasteKeyCode, in.pasteModifier());
                return true;
            },
            [this](bool) { after(afterPaste, [this] { afterPasteKey(afterPaste); }); });
    }

    void afterPasteKey(std::chrono::milliseconds waited)
    {
        if (!s_.clipboard.holdsText(*text_)) {
            qCWarning(log::delivery) << "another program replaced the clipboard during the paste: not sent";
            s_.clipboard.writeText(*text_);
            finish(Outcome::clipboardChanged);
            return;
        }
        if (s_.clipboard.textRequests() == requestsBefore_) {
            // Nothing asked for the text: the paste key did not paste (no text field had the
            // keyboard), and a Return would send whatever else the chat holds.
            if (waited < pasteTakenLimit) {
                after(50ms, [this, waited] { afterPasteKey(waited + 50ms); });
                return;
            }
            qCWarning(log::delivery) << "the chat did not ask for the text after the paste key: not sent";
            finish(Outcome::notPasted);
            return;
        }
        // Chromium asks for the clipboard on Ctrl+V wherever its focus is, so the request does not
        // prove the text reached the message field: without focusing, Return could press a button
        // or send something else, and the text must stay at hand.
        if (unfocused_) {
            finish(Outcome::pastedNotSent);
            return;
        }
        if (!autoSend_) {
            restore();
            return;
        }
        onWorker<bool>(
            [](platform::InputSynthesizer &in) {
                in.postKey(sendKeyCode, {});
                return true;
            },
            [this](bool) { after(afterSend, [this] { restore(); }); });
    }

    void restore()
    {
        // Put back everything the user had, unless they copied something new meanwhile.
        if (!saved_.isEmpty() && s_.clipboard.holdsText(*text_))
            s_.clipboard.restore(saved_);
        goBack(kept_ ? Outcome::delivered : Outcome::deliveredClipboardNotKept);
    }

    void goBack(Outcome outcome)
    {
        if (!returnTo_ || returnTo_->window == to_.window) {
            finish(outcome);
            return;
        }
        const platform::RunningApp back = *returnTo_;
        onWorker<bool>([back](platform::InputSynthesizer &in) { return in.activate(back); },
                       [this, outcome](bool) { finish(outcome); });
    }

    void finish(Outcome outcome)
    {
        if (finished_)
            return;
        finished_ = true;
        if (done_)
            done_(Result{outcome, text_ && s_.clipboard.holdsText(*text_)});
    }

    Services s_;
    platform::RunningApp to_;
    bool autoSend_;
    std::optional<platform::RunningApp> returnTo_;
    Done done_;
    std::optional<QString> text_;
    bool cancelled_ = false;
    bool focused_ = false;
    bool unfocused_ = false; // focusing was given up
    bool finished_ = false;
    platform::ClipboardContents saved_;
    bool kept_ = true;
    int requestsBefore_ = 0;
};

} // namespace

std::shared_ptr<Delivery> start(const Services &s, const platform::RunningApp &to, bool autoSend,
                                const std::optional<platform::RunningApp> &returnTo, Done done)
{
    auto sequence = std::make_shared<Sequence>(s, to, autoSend, returnTo, std::move(done));
    sequence->begin();
    return sequence;
}

std::shared_ptr<Delivery> send(const Services &s, const QString &text, const platform::RunningApp &to,
                               bool autoSend, const std::optional<platform::RunningApp> &returnTo, Done done)
{
    auto delivery = start(s, to, autoSend, returnTo, std::move(done));
    delivery->setText(text);
    return delivery;
}

} // namespace tavimor::Injector
