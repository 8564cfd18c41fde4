// The talk cycle: a first press starts a dictation, a second delivers it into the chat.
#include "controller/Controller.h"
#include "controller/StatusTexts.h"
#include "controller/Text.h"
#include "delivery/Injector.h"

namespace tavimor
{

namespace
{
constexpr qsizetype kOwnTextsLimit = 20;
}

void Controller::toggleTalk()
{
    if (isListening_)
        finishTalk();
    else
        beginTalk();
}

void Controller::beginTalk()
{
    const QString name = displayName(settings_->target.get());
    if (!services_.permissions->isAccessibilityTrusted()) {
        setStatus(status::needAccessibility);
        services_.sounds->beep();
        return;
    }
    if (!findTarget()) {
        setStatus(status::openFirst(name));
        services_.sounds->beep();
        return;
    }

    // Where to come back to after delivery: nowhere when the user is already in the chat's
    // window (another window of the same browser is somewhere else).
    const auto front = services_.workspace->frontmostApplication();
    if (!front) {
        previousApp_.reset();
    } else {
        const auto chat = findTarget();
        const bool inChat = chat && (chat->window != 0 ? chat->window == front->window
                                                       : chat->processIdentifier == front->processIdentifier);
        if (inChat)
            previousApp_.reset();
        else
            previousApp_ = front;
    }

    speaker_->synth().stopSpeakingImmediately();

    const Weak w = weak();
    const auto failure = dictation_->start(settings_->dictationLocale.get(), settings_->onDevice.get(),
                                           [w](const QString &text) {
                                               if (auto *c = lock(w))
                                                   c->setPartialText(text);
                                           });
    if (failure) {
        setStatus(status::dictationNotStarted(failure->description));
        services_.sounds->beep();
        return;
    }
    setIsListening(true);
    setPartialText(QString());
    setStatus(status::listening);
    services_.sounds->play(platform::Cue::listening);
}

void Controller::finishTalk()
{
    // From here a press starts a new dictation and the watcher may read again.
    setIsListening(false);
    services_.sounds->play(platform::Cue::stopped);
    const Weak w = weak();
    dictation_->stop([w](const QString &recognised) {
        if (auto *c = lock(w))
            c->deliver(recognised);
    });
}

void Controller::deliver(const QString &recognised)
{
    const QString text = text::trimmed(recognised);
    setPartialText(QString());
    if (text.isEmpty()) {
        setStatus(status::heardNothing);
        return;
    }
    const QString name = displayName(settings_->target.get());
    const auto chat = findTarget();
    if (!chat) {
        // The user's words are not thrown away: they can paste them once the chat is back.
        services_.clipboard->writeText(text);
        setStatus(status::closedTextOnClipboard(name));
        return;
    }

    // Recorded before delivery, so the message is never read back once it shows in the chat.
    ownTexts_.append(norm(text));
    if (ownTexts_.size() > kOwnTextsLimit)
        ownTexts_.removeFirst();

    setStatus(status::sendingTo(name));
    const bool autoSend = settings_->autoSend.get();
    const std::optional<platform::RunningApp> returnTo =
        settings_->returnToPrevious.get() ? previousApp_ : std::nullopt;

    // Delivery runs on the accessibility queue: focusing the message field reads the chat's
    // tree there, and the waits block only that worker.
    const Weak w = weak();
    platform::Services services = services_;
    const auto focus = focusInput_;
    queue_->submit([w, services, focus, text, chat = *chat, autoSend, returnTo, name] {
        Injector::Services deps{*services.input, *services.clipboard, *services.workerSleeper, focus};
        const Injector::Outcome outcome = Injector::send(deps, text, chat, autoSend, returnTo);
        services.mainLoop->post([w, outcome, name] {
            if (auto *c = lock(w))
                c->setStatus(outcome == Injector::Outcome::delivered
                                 ? status::sent
                                 : status::notInFrontTextOnClipboard(name));
        });
    });
}

} // namespace tavimor
