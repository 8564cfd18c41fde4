/*
 * Puts two speech channels behind the single SpeechChannel interface, numbering tickets and
 * message ids itself so that callers never see a channel's own numbers. A request is passed to one
 * channel and noted in requests_ under that channel's index and ticket; once the line is sent, it
 * moves to messages_ under the channel's message id, where later events find it. A line that fails
 * is tried once more on the other channel under the id the caller already holds. Answers settled
 * here without asking a channel are posted to the main loop.
 */
#include "platform/linux/speechd/CombinedChannel.h"

#include "platform/Log.h"

namespace tavimor::real
{

namespace
{
// Cuts at the first hyphen or underscore and lowercases, so "pt-BR" and "PT_br" both give "pt"; a
// tag with neither is kept whole.
QString primarySubtag(const QString &language)
{
    qsizetype end = 0;
    while (end < language.size() && language[end] != QLatin1Char('-') && language[end] != QLatin1Char('_'))
        ++end;
    return language.left(end).toLower();
}

bool hasVoice(const std::vector<platform::Voice> &voices, const QString &identifier)
{
    for (const platform::Voice &voice : voices)
        if (voice.identifier == identifier)
            return true;
    return false;
}
} // namespace

// The channels are held by address and must outlive this object, whose destructor still calls
// them.
CombinedChannel::CombinedChannel(SpeechChannel &first, SpeechChannel &second, platform::MainLoop &mainLoop)
    : mainLoop_(mainLoop), self_(std::make_shared<CombinedChannel *>(this))
{
    parts_[0].channel = &first;
    parts_[1].channel = &second;
    for (int p = 0; p < 2; ++p)
        parts_[p].channel->setHandlers({
            [this, p](bool ok) { onOpened(p, ok); },
            [this, p](Ticket ticket, SayResult result) { onSaid(p, ticket, result); },
            [this, p](MessageId id, Event event) { onEvent(p, id, event); },
            [this, p](Ticket ticket, bool alive) { onProbed(p, ticket, alive); },
        });
}

// The channels' handlers capture a bare this, so they are removed here; jobs already posted by
// report() are stopped by self_ expiring instead.
CombinedChannel::~CombinedChannel()
{
    for (Part &part : parts_)
        part.channel->setHandlers({});
}

// Only the primary subtag has to match, and the strict comparison keeps the earlier voice on equal
// quality. Returns nothing for an empty language or when no voice speaks it.
std::optional<platform::Voice> CombinedChannel::bestVoice(const std::vector<platform::Voice> &voices,
                                                          const QString &language)
{
    const QString code = primarySubtag(language);
    std::optional<platform::Voice> best;
    if (code.isEmpty())
        return best;
    for (const platform::Voice &voice : voices)
        if (primarySubtag(voice.language) == code && (!best || voice.quality > best->quality))
            best = voice;
    return best;
}

void CombinedChannel::setHandlers(Handlers handlers)
{
    handlers_ = std::move(handlers);
}

// Runs the job later from the main loop, and drops it if this object has been destroyed by then.
void CombinedChannel::report(std::function<void(CombinedChannel &)> job)
{
    std::weak_ptr<CombinedChannel *> weak = self_;
    mainLoop_.post([weak, job = std::move(job)] {
        if (const auto self = weak.lock())
            job(**self);
    });
}

void CombinedChannel::open()
{
    bool waiting = false;
    for (Part &part : parts_) {
        if (!part.opening && !part.channel->isOpen()) {
            // Set before the call, so an open() repeated while the channel is still opening does
            // not start it twice.
            part.opening = true;
            part.channel->open();
        }
        waiting = waiting || part.opening;
    }
    if (!waiting)
        report([](CombinedChannel &self) { self.finishOpen(); });
}

// The result is ignored because finishOpen() asks each channel itself; one open channel is enough
// for success.
void CombinedChannel::onOpened(int part, bool)
{
    parts_[part].opening = false;
    if (!parts_[0].opening && !parts_[1].opening)
        finishOpen();
}

void CombinedChannel::finishOpen()
{
    // The voices are listed once both have answered: a voice choice made in between would
    // miss the slower channel's voices for good.
    voices_.clear();
    for (const Part &part : parts_)
        if (part.channel->isOpen())
            voices_.insert(voices_.end(), part.channel->voices().begin(), part.channel->voices().end());
    if (handlers_.opened)
        handlers_.opened(isOpen());
}

bool CombinedChannel::isOpen() const
{
    return parts_[0].channel->isOpen() || parts_[1].channel->isOpen();
}

const std::vector<platform::Voice> &CombinedChannel::voices() const
{
    return voices_;
}

// Returns the index of the channel to use, or -1 if none can take the line. The caller must send
// routed, whose voice may differ from the one asked for.
int CombinedChannel::route(const platform::Utterance &utterance, platform::Utterance &routed) const
{
    routed = utterance;
    if (utterance.voice) {
        for (int p = 0; p < 2; ++p)
            if (parts_[p].channel->isOpen() &&
                hasVoice(parts_[p].channel->voices(), utterance.voice->identifier))
                return p;
        // Its channel is gone: the same language elsewhere, else that channel's default.
        for (int p = 0; p < 2; ++p) {
            if (!parts_[p].channel->isOpen())
                continue;
            routed.voice = bestVoice(parts_[p].channel->voices(), utterance.voice->language);
            return p;
        }
        return -1;
    }
    // With no voice named, the second channel is preferred and the first is the fallback.
    for (const int p : {1, 0})
        if (parts_[p].channel->isOpen())
            return p;
    return -1;
}

SpeechChannel::Ticket CombinedChannel::say(const platform::Utterance &utterance)
{
    const Ticket ours = ++nextTicket_;
    platform::Utterance routed;
    const int p = route(utterance, routed);
    if (p < 0) {
        // Posted, so the caller has the ticket in hand before its answer arrives.
        report([ours](CombinedChannel &self) {
            if (self.handlers_.said)
                self.handlers_.said(ours, {SayResult::broken, 0});
        });
        return ours;
    }
    const Ticket ticket = parts_[p].channel->say(routed);
    // The part belongs to the key because both channels may issue the same ticket number.
    requests_[{p, qint64(ticket)}] = Request{Request::say, ours, 0, routed};
    return ours;
}

void CombinedChannel::onSaid(int part, Ticket ticket, SayResult result)
{
    const auto it = requests_.find({part, qint64(ticket)});
    // A retry dropped by cancel() ends here when its answer comes late.
    if (it == requests_.end())
        return;
    const Request request = std::move(it->second);
    requests_.erase(it);
    if (request.kind == Request::retry) {
        if (result.status == SayResult::sent) {
            // Keeps the id the caller knows, and the true flag stops a second failure from
            // bouncing the line back.
            messages_[{part, result.id}] = Message{request.id, request.utterance, true};
            lastPart_ = part;
        } else if (handlers_.event) {
            // The caller was already told this line was sent, so a refused retry can only be
            // reported as a failed event.
            handlers_.event(request.id, Event::failed);
        }
        return;
    }
    if (result.status == SayResult::sent) {
        const MessageId ours = ++nextId_;
        messages_[{part, result.id}] = Message{ours, request.utterance, false};
        lastPart_ = part;
        result.id = ours;
    }
    if (handlers_.said)
        handlers_.said(request.ours, result);
}

void CombinedChannel::onEvent(int part, MessageId id, Event event)
{
    const auto it = messages_.find({part, id});
    if (it == messages_.end())
        return;
    const Message message = std::move(it->second);
    // The first event uses up the entry; another for the same id is ignored.
    messages_.erase(it);
    const int other = 1 - part;
    if (event == Event::failed && !message.retried && parts_[other].channel->isOpen()) {
        qCWarning(log::speech).noquote()
            << "a line could not be spoken by" << message.utterance.voice.value_or(platform::Voice{}).name
            << "- speaking it with another voice";
        platform::Utterance again = message.utterance;
        again.voice = message.utterance.voice
                          ? bestVoice(parts_[other].channel->voices(), message.utterance.voice->language)
                          : std::nullopt;
        const Ticket ticket = parts_[other].channel->say(again);
        requests_[{other, qint64(ticket)}] = Request{Request::retry, 0, message.ours, again};
        return;
    }
    if (handlers_.event)
        handlers_.event(message.ours, event);
}

void CombinedChannel::cancel()
{
    // Each channel cancels only this program's messages; a retry on its way is cut too.
    for (Part &part : parts_)
        if (part.channel->isOpen())
            part.channel->cancel();
    // Forgetting the messages keeps a late failure from starting a retry. Pending say and probe
    // requests stay, so their tickets still get an answer.
    messages_.clear();
    for (auto it = requests_.begin(); it != requests_.end();)
        it = it->second.kind == Request::retry ? requests_.erase(it) : std::next(it);
}

SpeechChannel::Ticket CombinedChannel::probe()
{
    const Ticket ours = ++nextTicket_;
    // The channel of the message in flight is the one whose death would hold the queue.
    if (lastPart_ < 0 || !parts_[lastPart_].channel->isOpen()) {
        // Before anything has been sent, one open channel counts as alive; afterwards, a closed
        // last-used channel counts as dead even if the other is open.
        const bool alive = lastPart_ < 0 ? isOpen() : false;
        report([ours, alive](CombinedChannel &self) {
            if (self.handlers_.probed)
                self.handlers_.probed(ours, alive);
        });
        return ours;
    }
    const Ticket ticket = parts_[lastPart_].channel->probe();
    requests_[{lastPart_, qint64(ticket)}] = Request{Request::probe, ours, 0, {}};
    return ours;
}

void CombinedChannel::onProbed(int part, Ticket ticket, bool alive)
{
    const auto it = requests_.find({part, qint64(ticket)});
    if (it == requests_.end())
        return;
    const Ticket ours = it->second.ours;
    requests_.erase(it);
    if (handlers_.probed)
        handlers_.probed(ours, alive);
}

} // namespace tavimor::real
