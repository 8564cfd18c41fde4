#include "platform/linux/speechd/QueuedSynthesizer.h"

#include "platform/Log.h"

#include <chrono>
#include <cmath>

namespace tavimor::real
{

QueuedSynthesizer::QueuedSynthesizer(SpeechChannel &channel, platform::MainLoop &mainLoop)
    : channel_(channel), mainLoop_(mainLoop), self_(std::make_shared<QueuedSynthesizer *>(this))
{
    channel_.setHandlers({
        [this](bool ok) { onOpened(ok); },
        [this](SpeechChannel::Ticket ticket, SpeechChannel::SayResult result) { onSaid(ticket, result); },
        [this](SpeechChannel::MessageId id, SpeechChannel::Event event) { onEvent(id, event); },
        [this](SpeechChannel::Ticket ticket, bool alive) { onProbed(ticket, alive); },
    });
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
    Entry entry{utterance, nextSeq_++};
    switch (link_) {
    case Link::opening:
        queue_.push_back(std::move(entry));
        return;
    case Link::closed:
    case Link::unreachable:
        queue_.push_back(std::move(entry));
        connect();
        return;
    case Link::open:
        break;
    }
    // An END that never comes would hold the queue for ever: while a message is out, make
    // sure the engine is still there. One question at a time; the answer comes later.
    if (inFlight_ && inFlight_->id && !probe_)
        probe_ = Probe{channel_.probe(), entry.seq};
    queue_.push_back(std::move(entry));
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

void QueuedSynthesizer::onSaid(SpeechChannel::Ticket ticket, SpeechChannel::SayResult result)
{
    // A stop since the say leaves nothing to match: the channel cancels that message itself.
    if (!inFlight_ || inFlight_->ticket != ticket || inFlight_->id)
        return;
    switch (result.status) {
    case SpeechChannel::SayResult::sent:
        inFlight_->id = result.id;
        watch(result.id);
        return;
    case SpeechChannel::SayResult::rejected:
        // Nothing to wait for: this line is skipped, the next one goes at once.
        qCWarning(log::speech) << "the speech engine refused a line; skipping it";
        inFlight_.reset();
        pump();
        return;
    case SpeechChannel::SayResult::broken:
        // Lost while idle: nothing was cut off, so the line waits for the new connection.
        queue_.push_front(std::move(inFlight_->entry));
        inFlight_.reset();
        connect();
        return;
    }
}

void QueuedSynthesizer::onEvent(SpeechChannel::MessageId id, SpeechChannel::Event)
{
    // Ended, cut off by another client or failed alike: go on with the next line after the
    // pause. Events of messages we already gave up on (stopped, lost) do not match.
    if (!inFlight_ || !inFlight_->id || *inFlight_->id != id)
        return;
    const double delay = inFlight_->entry.utterance.postUtteranceDelay;
    inFlight_.reset();
    pausing_ = true;
    const quint64 token = ++pauseToken_;
    std::weak_ptr<QueuedSynthesizer *> weak = self_;
    mainLoop_.postDelayed(std::chrono::milliseconds(std::lround(delay * 1000.0)), [weak, token] {
        const auto self = weak.lock();
        if (!self || (*self)->pauseToken_ != token)
            return;
        (*self)->pausing_ = false;
        (*self)->pump();
    });
}

void QueuedSynthesizer::onProbed(SpeechChannel::Ticket ticket, bool alive)
{
    if (!probe_ || probe_->ticket != ticket)
        return;
    const Probe asked = *probe_;
    probe_.reset();
    if (link_ != Link::open)
        return;
    if (alive) {
        if (asked.watching && inFlight_ && inFlight_->id)
            watch(*inFlight_->id);
        return;
    }
    // The engine died under the message in flight; the rest of that speech goes with it, what
    // came after the question is spoken on a new connection.
    inFlight_.reset();
    pausing_ = false;
    ++pauseToken_;
    while (!queue_.empty() && queue_.front().seq < asked.cutoff)
        queue_.pop_front();
    link_ = Link::closed;
    if (!queue_.empty()) {
        qCWarning(log::speech) << "the speech engine stopped answering; reconnecting";
        connect();
        return;
    }
    // Nothing left to say: the reader is told that speech stopped rather than left believing
    // it goes on; the next speak connects again.
    qCWarning(log::speech) << "the speech engine stopped answering; what it was reading is lost";
    if (unavailable_)
        unavailable_();
}

void QueuedSynthesizer::watch(SpeechChannel::MessageId id)
{
    std::weak_ptr<QueuedSynthesizer *> weak = self_;
    mainLoop_.postDelayed(aliveCheck, [weak, id] {
        const auto self = weak.lock();
        if (!self)
            return;
        QueuedSynthesizer &s = **self;
        if (!s.inFlight_ || s.inFlight_->id != id || s.link_ != Link::open)
            return;
        if (s.probe_) {
            s.watch(id); // a speak's question is out already: ask again later
            return;
        }
        s.probe_ = Probe{s.channel_.probe(), s.nextSeq_, true};
    });
}

void QueuedSynthesizer::pump()
{
    if (link_ != Link::open || inFlight_ || pausing_ || queue_.empty())
        return;
    InFlight next{std::move(queue_.front()), 0, std::nullopt};
    queue_.pop_front();
    const platform::Utterance utterance = next.entry.utterance;
    inFlight_ = std::move(next);
    inFlight_->ticket = channel_.say(utterance);
}

void QueuedSynthesizer::reportDropped()
{
    qCWarning(log::speech) << "speech is unavailable; dropped what was queued";
    if (unavailable_)
        unavailable_();
}

} // namespace tavimor::real
