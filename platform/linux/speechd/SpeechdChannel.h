#pragma once

#include "platform/MainLoop.h"
#include "platform/linux/speechd/SpeechChannel.h"

#include <QString>
#include <future>
#include <memory>
#include <thread>

namespace tavimor::real
{

// A connection to speech-dispatcher through libspeechd, opened once and kept.
//
// Opening (which may spawn the server) and listing the voices take seconds, so they run on a
// thread of their own; the connection is handed to the main thread when ready and used only
// there from then on. libspeechd reports the end of messages on its own thread: those reports
// are only posted to the main loop, libspeechd is never called from them.
class SpeechdChannel : public SpeechChannel
{
public:
    explicit SpeechdChannel(platform::MainLoop &mainLoop, QString clientName = QStringLiteral("tavimor"));
    ~SpeechdChannel() override;
    SpeechdChannel(const SpeechdChannel &) = delete;
    SpeechdChannel &operator=(const SpeechdChannel &) = delete;

    void setHandlers(Handlers handlers) override;
    void open() override;
    bool isOpen() const override;
    const std::vector<platform::Voice> &voices() const override;
    SayResult say(const platform::Utterance &utterance) override;
    void cancel() override;
    bool probe() override;

    // Why the last open failed, as libspeechd put it; empty after a success.
    const QString &lastError() const { return lastError_; }

    struct Connection; // the libspeechd connection and what was learnt when opening it

private:
    void finishOpen();
    void close();

    platform::MainLoop &mainLoop_;
    QString clientName_;
    Handlers handlers_;
    std::unique_ptr<Connection> connection_;
    std::vector<platform::Voice> voices_;
    QString lastError_;
    std::thread opener_;
    std::future<std::unique_ptr<Connection>> opening_;
    std::shared_ptr<SpeechdChannel *> self_; // held weakly by posted jobs
};

} // namespace tavimor::real
