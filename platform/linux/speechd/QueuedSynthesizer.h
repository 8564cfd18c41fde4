#pragma once

#include "platform/MainLoop.h"
#include "platform/Speech.h"
#include "platform/linux/speechd/SpeechChannel.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

namespace tavimor::real
{

// The speech synthesiser over a speech engine connection: keeps its own queue and has one
// message on the engine at a time, sending the next one when the previous has ended and its
// pause has passed. So a stop only has to cancel one message, and the pauses are ours.
// Opens the connection at construction and again, on the next speak, whenever it was lost.
// Never waits for the engine: every channel call returns at once. Main thread only.
class QueuedSynthesizer : public platform::SpeechSynthesizer
{
public:
    QueuedSynthesizer(SpeechChannel &channel, platform::MainLoop &mainLoop);
    ~QueuedSynthesizer() override;
    QueuedSynthesizer(const QueuedSynthesizer &) = delete;
    QueuedSynthesizer &operator=(const QueuedSynthesizer &) = delete;

    void speak(const platform::Utterance &utterance) override;
    void stopSpeakingImmediately() override;
    std::vector<platform::Voice> speechVoices() override;
    bool isAvailable() override;
    void setUnavailableHandler(std::function<void()> handler) override;
    // Whether anything is being spoken, queued or waiting for its pause to end.
    bool isSpeaking() override;

    // While a message is out the server is asked this often whether it is still there: one that
    // died under it never sends its END.
    static constexpr std::chrono::milliseconds aliveCheck{2000};

private:
    enum class Link { closed, opening, open, unreachable };
    struct Entry {
        platform::Utterance utterance;
        quint64 seq = 0; // order of arrival
    };
    struct InFlight {
        Entry entry;
        SpeechChannel::Ticket ticket = 0;
        std::optional<SpeechChannel::MessageId> id; // none until the channel says it was sent
    };
    struct Probe {
        SpeechChannel::Ticket ticket = 0;
        quint64 cutoff = 0;    // what arrived before this is what a dead engine cut off
        bool watching = false; // asked by the watch over a message out, not by a speak
    };

    void connect();
    void onOpened(bool ok);
    void onSaid(SpeechChannel::Ticket ticket, SpeechChannel::SayResult result);
    void onEvent(SpeechChannel::MessageId id, SpeechChannel::Event event);
    void onProbed(SpeechChannel::Ticket ticket, bool alive);
    void pump();
    void watch(SpeechChannel::MessageId id);
    void reportDropped();

    SpeechChannel &channel_;
    platform::MainLoop &mainLoop_;
    std::shared_ptr<QueuedSynthesizer *> self_; // held weakly by delayed jobs
    Link link_ = Link::closed;
    std::deque<Entry> queue_;
    quint64 nextSeq_ = 0;
    std::optional<InFlight> inFlight_;
    std::optional<Probe> probe_;
    // Bumped by every stop and every ended message: a pause that ends with a stale number
    // belongs to speech that was dropped meanwhile.
    quint64 pauseToken_ = 0;
    bool pausing_ = false;
    std::function<void()> unavailable_;
};

} // namespace tavimor::real
