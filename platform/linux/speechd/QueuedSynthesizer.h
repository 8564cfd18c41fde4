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

// The speech synthesiser over a speech server connection: keeps its own queue and has one
// message on the server at a time, sending the next one when the previous has ended and its
// pause has passed. So a stop only has to cancel one message, and the pauses are ours.
// Opens the connection at construction and again, on the next speak, whenever it was lost.
// Main thread only.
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

    void connect();
    void onOpened(bool ok);
    void onEvent(SpeechChannel::MessageId id, SpeechChannel::Event event);
    void pump();
    void watch(SpeechChannel::MessageId id);
    void dropAll();
    void reportDropped();

    SpeechChannel &channel_;
    platform::MainLoop &mainLoop_;
    std::shared_ptr<QueuedSynthesizer *> self_; // held weakly by delayed jobs
    Link link_ = Link::closed;
    std::deque<platform::Utterance> queue_;
    std::optional<SpeechChannel::MessageId> inFlight_;
    double inFlightDelay_ = 0; // the pause that follows the message in flight, in seconds
    // Bumped by every stop and every ended message: a pause that ends with a stale number
    // belongs to speech that was dropped meanwhile.
    quint64 pauseToken_ = 0;
    bool pausing_ = false;
    std::function<void()> unavailable_;
};

} // namespace tavimor::real
