#pragma once

#include "platform/Speech.h"

#include <QtGlobal>
#include <functional>
#include <vector>

namespace tavimor::real
{

// One connection to a speech server, as QueuedSynthesizer drives it: it sends one message
// at a time and hears when each one ends. Main thread only; the handlers run there too.
class SpeechChannel
{
public:
    using MessageId = qint64;
    enum class Event {
        ended,     // spoken to the end
        cancelled, // cut off, by us or by another client of the server
    };
    struct Handlers {
        std::function<void(bool ok)> opened;
        std::function<void(MessageId id, Event event)> event;
    };
    struct SayResult {
        enum Status {
            sent,     // queued on the server under `id`
            rejected, // the server refused this message; the connection is fine
            broken,   // the connection is gone (and now closed)
        } status = broken;
        MessageId id = 0;
    };

    virtual ~SpeechChannel() = default;

    virtual void setHandlers(Handlers handlers) = 0;
    // Starts connecting without blocking; `opened` reports the outcome later. Only when closed.
    virtual void open() = 0;
    virtual bool isOpen() const = 0;
    // The voices found by the last successful open, in the server's order.
    virtual const std::vector<platform::Voice> &voices() const = 0;
    // Sends one message with the utterance's text, voice and rate. Only when open.
    virtual SayResult say(const platform::Utterance &utterance) = 0;
    // Cuts off and drops this connection's messages on the server, nobody else's.
    virtual void cancel() = 0;
    // Whether the server still answers; a connection that does not is closed.
    virtual bool probe() = 0;
};

} // namespace tavimor::real
