#pragma once

#include "platform/MainLoop.h"
#include "platform/linux/speechd/SpeechChannel.h"

#include <array>
#include <map>
#include <optional>
#include <utility>

namespace tavimor::real
{

// Two speech channels as one, for QueuedSynthesizer: the voices of both (the first channel's
// listed first), each message sent to the channel that has its voice.
//
// - A message whose channel is closed goes to the other one, with that channel's best voice
//   for the same language (none when it has none: its default voice).
// - A message without a voice goes to the second channel (its default voice), or to the first
//   when the second is closed.
// - A message the first channel fails to speak is spoken again by the second, so a voice that
//   cannot be used never makes a line silent.
// Main thread only.
class CombinedChannel : public SpeechChannel
{
public:
    CombinedChannel(SpeechChannel &first, SpeechChannel &second, platform::MainLoop &mainLoop);
    ~CombinedChannel() override;
    CombinedChannel(const CombinedChannel &) = delete;
    CombinedChannel &operator=(const CombinedChannel &) = delete;

    void setHandlers(Handlers handlers) override;
    void open() override;
    bool isOpen() const override;
    const std::vector<platform::Voice> &voices() const override;
    Ticket say(const platform::Utterance &utterance) override;
    void cancel() override;
    Ticket probe() override;

    // The best of the voices for the language's primary subtag: highest quality, the earliest
    // listed among equals.
    static std::optional<platform::Voice> bestVoice(const std::vector<platform::Voice> &voices,
                                                    const QString &language);

private:
    struct Part {
        SpeechChannel *channel = nullptr;
        bool opening = false;
    };
    struct Request {
        enum Kind { say, probe, retry } kind = say;
        Ticket ours = 0;  // say, probe: the ticket we gave
        MessageId id = 0; // retry: the message spoken again
        platform::Utterance utterance;
    };
    struct Message {
        MessageId ours = 0;
        platform::Utterance utterance;
        bool retried = false;
    };
    using Key = std::pair<int, qint64>; // part, the part's ticket or message id

    // Which part speaks the utterance, with which voice; -1 when no part is open.
    int route(const platform::Utterance &utterance, platform::Utterance &routed) const;
    void onOpened(int part, bool ok);
    void onSaid(int part, Ticket ticket, SayResult result);
    void onEvent(int part, MessageId id, Event event);
    void onProbed(int part, Ticket ticket, bool alive);
    void report(std::function<void(CombinedChannel &)> job);
    void finishOpen();

    std::array<Part, 2> parts_;
    platform::MainLoop &mainLoop_;
    Handlers handlers_;
    std::vector<platform::Voice> voices_;
    Ticket nextTicket_ = 0;
    MessageId nextId_ = 0;
    int lastPart_ = -1; // of the last message sent
    std::map<Key, Request> requests_;
    std::map<Key, Message> messages_;
    std::shared_ptr<CombinedChannel *> self_; // held weakly by posted jobs
};

} // namespace tavimor::real
