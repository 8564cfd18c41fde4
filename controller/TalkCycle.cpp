// The talk cycle: a first press starts a dictation, a second delivers it into the chat.
#include "controller/Controller.h"
#include "controller/StatusTexts.h"
#include "controller/Text.h"
#include "delivery/Injector.h"
#include "platform/Log.h"

namespace tavimor
{

namespace
{
constexpr qsizetype kOwnTextsLimit = 20;
}

void Controller::toggleTalk()
{
    userActed();
    if (isListening_)
        finishTalk();
    else
        beginTalk();
}

void Controller::beginTalk()
{
    const QString name = displayName(settings_->target.get());
    if (!services_.permissions->isAccessibilityTrusted()) {
        qCWarning(log::controller, "dictation not started: no accessibility permission");
        showNotice(status::needAccessibility);
        services_.sounds->beep();
        return;
    }
    if (!findTarget()) {
        qCWarning(log::controller).noquote() << "dictation not started:" << name << "is not running";
        showNotice(status::openFirst(name));
        services_.sounds->beep();
        return;
    }

    awaitingReply_ = false;

    // Where to come back to after delivery: nowhere when the user is already in the chat.
    const auto front = services_.workspace->frontmostApplication();
    if (!front) {
        previousApp_.reset();
    } else {
        const auto chat = findTarget();
        if (chat && chat->processIdentifier == front->processIdentifier)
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
        qCWarning(log::controller).noquote() << "dictation not started:" << failure->description;
        showNotice(status::dictationNotStarted(failure->description));
        services_.sounds->beep();
        return;
    }
    qCInfo(log::controller).noquote() << "dictation started in" << settings_->dictationLocale.get();
    setIsListening(true);
    setPartialText(QString());
    setStatus(status::listening);
    services_.sounds->play(platform::Cue::listening);
}

void Controller::finishTalk()
{
    // From here a press starts a new dictation and the watcher may read again.
    qCInfo(log::controller, "dictation ended");
    setIsListening(false);
    ++talkTasks_;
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
        --talkTasks_;
        qCInfo(log::controller, "dictation heard nothing");
        showNotice(status::heardNothing);
        return;
    }
    qCDebug(log::controller).noquote() << "dictated text:" << text;
    const QString name = displayName(settings_->target.get());
    const auto chat = findTarget();
    if (!chat) {
        // The user's words are not thrown away: they can paste them once the chat is back.
        services_.clipboard->writeText(text);
        --talkTasks_;
        qCWarning(log::controller).noquote()
            << "dictation not delivered:" << name << "closed meanwhile; the text is on the clipboard";
        showNotice(status::closedTextOnClipboard(name));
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
            auto *c = lock(w);
            if (!c)
                return;
            --c->talkTasks_;
            if (outcome == Injector::Outcome::delivered) {
                qCInfo(log::controller).noquote() << "dictation delivered to" << name;
                c->awaitingReply_ = true;
                c->setStatus(status::sent);
            } else {
                qCWarning(log::controller).noquote()
                    << "dictation not delivered:" << name
                    << "could not be brought to the front; the text is on the clipboard";
                c->showNotice(status::notInFrontTextOnClipboard(name));
            }
        });
    });
}

} // namespace tavimor
