#pragma once

#include "platform/MainLoop.h"
#include "platform/linux/speechd/JobThread.h"
#include "platform/linux/speechd/SpeechChannel.h"

#include <QString>
#include <memory>

namespace tavimor::real
{

// A connection to speech-dispatcher through libspeechd.
//
// Every libspeechd call (opening, which may spawn the server and takes seconds with the
// voice listing, and each message, stop and probe, each a round trip) runs on a thread of
// our own, so a slow or hung server never holds the main thread. Outcomes are posted to the
// main loop. libspeechd reports the end of messages on its own thread: those reports go
// through our thread too, so a message's said() always precedes its END.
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
    Ticket say(const platform::Utterance &utterance) override;
    void cancel() override;
    Ticket probe() override;

    // Why the last open failed, as libspeechd put it; empty after a success.
    const QString &lastError() const { return lastError_; }

    struct Connection; // the libspeechd connection and what was learnt when opening it
    struct Link;       // what the I/O thread owns

private:
    struct Opened;
    void finishOpen(std::shared_ptr<Opened> opened);
    void markClosed(quint64 connectionNumber);

    platform::MainLoop &mainLoop_;
    QString clientName_;
    Handlers handlers_;
    bool open_ = false;
    bool opening_ = false;
    quint64 connectionNumber_ = 0; // of the connection the main thread believes in
    std::vector<platform::Voice> voices_;
    QString lastError_;
    Ticket nextTicket_ = 0;
    std::shared_ptr<Link> link_;
    std::shared_ptr<SpeechdChannel *> self_; // held weakly by posted jobs
    std::unique_ptr<JobThread> io_;          // last: ends (and closes the connection) first
};

} // namespace tavimor::real
