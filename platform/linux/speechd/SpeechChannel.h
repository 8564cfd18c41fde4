#pragma once

#include "platform/Speech.h"

#include <QtGlobal>
#include <functional>
#include <vector>

namespace tavimor::real
{

// One connection to a speech engine, as QueuedSynthesizer drives it: it sends one message at
// a time and hears when each one ends. Called on the main thread only; the calls return at
// once and their outcomes arrive later through the handlers, on the main thread too, never
// from inside the call that caused them.
//
// Outcomes come in the order of the calls (each call gets a ticket), and the said() of a
// message always comes before any event of that message.
class SpeechChannel
{
public:
    using MessageId = qint64;
    using Ticket = quint64;
    enum class Event {
        ended,     // spoken to the end
        cancelled, // cut off, by us or by another client of the server
        failed,    // could not be spoken (synthesis or audio failed); the next one may work
    };
    struct SayResult {
        enum Status {
            sent,     // queued on the engine under `id`
            rejected, // the engine refused this message; the connection is fine
            broken,   // the connection is gone (and now closed)
        } status = broken;
        MessageId id = 0;
    };
    struct Handlers {
        std::function<void(bool ok)> opened;
        std::function<void(Ticket ticket, SayResult result)> said;
        std::function<void(MessageId id, Event event)> event;
        // A connection found dead is closed before this reports it.
        std::function<void(Ticket ticket, bool alive)> probed;
    };

    virtual ~SpeechChannel() = default;

    virtual void setHandlers(Handlers handlers) = 0;
    // Starts connecting; `opened` reports the outcome. Only when closed.
    virtual void open() = 0;
    virtual bool isOpen() const = 0;
    // The voices found by the last successful open, in the engine's order.
    virtual const std::vector<platform::Voice> &voices() const = 0;
    // Sends one message with the utterance's text, voice and rate; `said` reports how it went.
    virtual Ticket say(const platform::Utterance &utterance) = 0;
    // Cuts off and drops this connection's messages, nobody else's, including one whose
    // say has not been reported yet.
    virtual void cancel() = 0;
    // Asks whether the engine still answers; `probed` reports it.
    virtual Ticket probe() = 0;
};

} // namespace tavimor::real
