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

// A delivery that may have to wait for the one before it: what the talk cycle tells it is kept
// until it starts.
class WaitingDelivery : public Injector::Delivery
{
public:
    void setText(const QString &text) override
    {
        if (started_)
            started_->setText(text);
        else
            text_ = text;
    }
    void cancel() override
    {
        if (started_)
            started_->cancel();
        else
            cancelled_ = true;
    }
    void begin(std::shared_ptr<Injector::Delivery> delivery)
    {
        started_ = std::move(delivery);
        if (text_)
            started_->setText(*text_);
        else if (cancelled_)
            started_->cancel();
    }

private:
    std::shared_ptr<Injector::Delivery> started_;
    std::optional<QString> text_;
    bool cancelled_ = false;
};
} // namespace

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

    // Bringing the chat forward and focusing its message field need no text: they run while
    // the recogniser finishes, and the paste follows as soon as the text is known.
    // One delivery at a time: one that follows a short dictation right after another waits
    // for it, so the two never take turns with the keyboard and the clipboard.
    std::shared_ptr<WaitingDelivery> delivery;
    if (const auto chat = findTarget()) {
        delivery = std::make_shared<WaitingDelivery>();
        const std::optional<platform::RunningApp> returnTo =
            settings_->returnToPrevious.get() ? previousApp_ : std::nullopt;
        const QString name = displayName(settings_->target.get());
        const bool autoSend = settings_->autoSend.get();
        const Weak w = weak();
        nextDeliveries_.push_back([w, delivery, chat = *chat, autoSend, returnTo, name] {
            auto *c = lock(w);
            if (!c)
                return;
            c->delivering_ = true;
            delivery->begin(Injector::start(c->injectorServices(), chat, autoSend, returnTo,
                                            [w, name](Injector::Result result) {
                                                if (auto *self = lock(w)) {
                                                    self->delivered(result, name);
                                                    self->delivering_ = false;
                                                    self->startNextDelivery();
                                                }
                                            }));
        });
        if (!delivering_)
            startNextDelivery();
    }
    const Weak w = weak();
    dictation_->stop([w, delivery](const QString &recognised) {
        if (auto *c = lock(w))
            c->deliver(recognised, delivery);
        else if (delivery)
            delivery->cancel();
    });
}

void Controller::startNextDelivery()
{
    if (nextDeliveries_.empty())
        return;
    auto next = std::move(nextDeliveries_.front());
    nextDeliveries_.pop_front();
    next();
}

Injector::Services Controller::injectorServices()
{
    platform::SerialQueue *ax = queue_.get();
    return Injector::Services{*services_.mainLoop,
                              *deliveryQueue_,
                              *services_.input,
                              *services_.clipboard,
                              [ax](platform::Job job) { ax->submitFirst(std::move(job)); },
                              focusInput_};
}

void Controller::deliver(const QString &recognised, const std::shared_ptr<Injector::Delivery> &delivery)
{
    const QString text = text::trimmed(recognised);
    setPartialText(QString());
    if (text.isEmpty()) {
        if (delivery)
            delivery->cancel();
        --talkTasks_;
        qCInfo(log::controller, "dictation heard nothing");
        showNotice(status::heardNothing);
        return;
    }
    qCDebug(log::controller).noquote() << "dictated text:" << text;
    const QString name = displayName(settings_->target.get());
    const auto chat = findTarget();
    if (!chat || !delivery) {
        if (delivery)
            delivery->cancel();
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
    delivery->setText(text);
}

void Controller::delivered(const Injector::Result &result, const QString &name)
{
    using Outcome = Injector::Outcome;
    // The talk cycle already said why, and its task ended there.
    if (result.outcome == Outcome::cancelled)
        return;
    --talkTasks_;
    const bool kept = result.textOnClipboard;
    QString failure;
    switch (result.outcome) {
    case Outcome::delivered:
        qCInfo(log::controller).noquote() << "dictation delivered to" << name;
        awaitingReply_ = true;
        setStatus(status::sent);
        return;
    case Outcome::deliveredClipboardNotKept:
        // Sent, but the user's own clipboard is lost: that is told, then the wait for the reply.
        qCWarning(log::controller).noquote()
            << "dictation delivered to" << name << "but the clipboard held before could not be kept";
        awaitingReply_ = true;
        showNotice(status::sentClipboardNotKept);
        return;
    case Outcome::notInFront:
        failure = status::notInFront(name, kept);
        break;
    case Outcome::clipboardNotHeld:
        failure = status::clipboardTakenNotPasted(name, kept);
        break;
    case Outcome::clipboardChanged:
        failure = status::clipboardChangedNotSent(name, kept);
        break;
    case Outcome::notPasted:
        failure = status::notPasted(name, kept);
        break;
    case Outcome::pastedNotSent:
        failure = status::pastedNotSent(name);
        break;
    case Outcome::cancelled:
        return;
    }
    qCWarning(log::controller).noquote() << "dictation not delivered as asked:" << failure;
    showNotice(failure);
}

void Controller::dictationInterrupted(const QString &why)
{
    if (!isListening_)
        return;
    setIsListening(false);
    setStatus(status::dictationInterrupted(why));
    services_.sounds->beep();
    // The text is cut short: it is neither pasted nor sent, but it is not lost either.
    const Weak w = weak();
    dictation_->stop([w, why](const QString &recognised) {
        auto *c = lock(w);
        if (!c)
            return;
        const QString text = text::trimmed(recognised);
        c->setPartialText(QString());
        if (text.isEmpty())
            return;
        c->services_.clipboard->writeText(text);
        c->setStatus(status::dictationInterruptedTextOnClipboard(why));
    });
}

} // namespace tavimor
