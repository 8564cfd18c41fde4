#include "platform/linux/speechd/QueuedSynthesizer.h"

#include <chrono>
#include <cmath>

namespace tavimor::real
{

QueuedSynthesizer::QueuedSynthesizer(SpeechChannel &channel, platform::MainLoop &mainLoop)
    : channel_(channel), mainLoop_(mainLoop), self_(std::make_shared<QueuedSynthesizer *>(this))
{
    channel_.setHandlers(
        {[this](bool ok) { onOpened(ok); },
         [this](SpeechChannel::MessageId id, SpeechChannel::Event event) { onEvent(id, event); }});
    // Connecting early keeps the cold start (server spawn, voice listing) away from the first reply.
    connect();
}

QueuedSynthesizer::~QueuedSynthesizer()
{
    channel_.setHandlers({});
}

void QueuedSynthesizer::connect()
{
    link_ = Link::opening;
    channel_.open();
}

void QueuedSynthesizer::speak(const platform::Utterance &utterance)
{
    switch (link_) {
    case Link::opening:
        queue_.push_back(utterance);
        return;
    case Link::closed:
    case Link::unreachable:
        queue_.push_back(utterance);
        connect();
        return;
    case Link::open:
        break;
    }
    // An END that never comes would hold the queue for ever: while a message is out, make
    // sure the server is still there before queueing behind it.
    if (inFlight_ && !channel_.probe()) {
        // The server died under that message; the rest of that speech goes with it.
        dropAll();
        queue_.push_back(utterance);
        connect();
        return;
    }
    queue_.push_back(utterance);
    pump();
}

void QueuedSynthesizer::stopSpeakingImmediately()
{
    queue_.clear();
    pausing_ = false;
    ++pauseToken_;
    if (inFlight_) {
        inFlight_.reset();
        if (link_ == Link::open)
            channel_.cancel();
    }
}

std::vector<platform::Voice> QueuedSynthesizer::speechVoices()
{
    return channel_.voices();
}

bool QueuedSynthesizer::isAvailable()
{
    return link_ != Link::unreachable;
}

void QueuedSynthesizer::setUnavailableHandler(std::function<void()> handler)
{
    unavailable_ = std::move(handler);
}

bool QueuedSynthesizer::isSpeaking()
{
    return !queue_.empty() || inFlight_ || pausing_;
}

void QueuedSynthesizer::onOpened(bool ok)
{
    if (link_ != Link::opening)
        return;
    if (ok) {
        link_ = Link::open;
        pump();
        return;
    }
    link_ = Link::unreachable;
    if (!queue_.empty()) {
        queue_.clear();
        reportDropped();
    }
}

void QueuedSynthesizer::onEvent(SpeechChannel::MessageId id, SpeechChannel::Event)
{
    // Ended or cut off by another client alike: go on with the next line after the pause.
    // Events of messages we already gave up on (stopped, lost) do not match.
    if (!inFlight_ || *inFlight_ != id)
        return;
    inFlight_.reset();
    pausing_ = true;
    const quint64 token = ++pauseToken_;
    const auto delay = std::chrono::milliseconds(std::lround(inFlightDelay_ * 1000.0));
    std::weak_ptr<QueuedSynthesizer *> weak = self_;
    mainLoop_.postDelayed(delay, [weak, token] {
        const auto self = weak.lock();
        if (!self || (*self)->pauseToken_ != token)
            return;
        (*self)->pausing_ = false;
        (*self)->pump();
    });
}

void QueuedSynthesizer::pump()
{
    while (link_ == Link::open && !inFlight_ && !pausing_ && !queue_.empty()) {
        const SpeechChannel::SayResult result = channel_.say(queue_.front());
        switch (result.status) {
        case SpeechChannel::SayResult::sent:
            inFlightDelay_ = queue_.front().postUtteranceDelay;
            queue_.pop_front();
            inFlight_ = result.id;
            watch(result.id);
            return;
        case SpeechChannel::SayResult::rejected:
            // Nothing to wait for: this line is skipped, the next one goes at once.
            queue_.pop_front();
            continue;
        case SpeechChannel::SayResult::broken:
            // Lost while idle: nothing was cut off, so the queue waits for the new connection.
            connect();
            return;
        }
    }
}

void QueuedSynthesizer::watch(SpeechChannel::MessageId id)
{
    std::weak_ptr<QueuedSynthesizer *> weak = self_;
    mainLoop_.postDelayed(aliveCheck, [weak, id] {
        const auto self = weak.lock();
        if (!self)
            return;
        QueuedSynthesizer &s = **self;
        if (!s.inFlight_ || *s.inFlight_ != id || s.link_ != Link::open)
            return;
        if (s.channel_.probe()) {
            s.watch(id);
            return;
        }
        // The server died under this message: what it was reading is lost, and the reader is told.
        s.dropAll();
        s.reportDropped();
    });
}

void QueuedSynthesizer::dropAll()
{
    queue_.clear();
    inFlight_.reset();
    pausing_ = false;
    ++pauseToken_;
    link_ = Link::closed;
}

void QueuedSynthesizer::reportDropped()
{
    if (unavailable_)
        unavailable_();
}

} // namespace tavimor::real
