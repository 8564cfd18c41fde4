/*
 * Stands in for a speech engine by recording what it is asked and letting the test decide the
 * outcome. The result of a say or probe is fixed at the moment of the call, from the connection
 * flags, and posted to the loop. Opens and message events come from the test, whose calls run the
 * handlers directly. Posted answers refer to this object, so it must still exist when the loop
 * runs them.
 */
#pragma once

#include "platform/fake/FakeMainLoop.h"
#include "platform/linux/speechd/SpeechChannel.h"

#include <QStringList>

namespace tavimor::real::test
{

// A speech engine connection under the test's control: the test opens it, ends messages and
// kills the engine. Like the real ones, it answers every call later, through the main loop.
class FakeChannel : public SpeechChannel
{
public:
    explicit FakeChannel(fake::FakeMainLoop &loop) : loop_(loop) {}
    void setHandlers(Handlers h) override { handlers = std::move(h); }
    // Only counted: the connection stays as it was until the test calls finishOpen.
    void open() override { ++opens; }
    bool isOpen() const override { return connected; }
    const std::vector<tavimor::platform::Voice> &voices() const override { return voiceList; }
    Ticket say(const tavimor::platform::Utterance &u) override
    {
        const Ticket ticket = ++tickets;
        SayResult result{SayResult::broken, 0};
        // A dead server is discovered by using it, so isOpen stays true until a say or probe runs
        // into it.
        if (!connected || serverDead) {
            connected = false;
        } else if (rejectNext) {
            // Applies to one line only, which uses up a ticket but no message id.
            rejectNext = false;
            result = {SayResult::rejected, 0};
        } else {
            sent.push_back(u.text);
            sentVoices.push_back(u.voice ? u.voice->identifier : QStringLiteral("-"));
            result = {SayResult::sent, lastId = nextId++};
        }
        loop_.post([this, ticket, result] {
            // Checked at delivery, so a user that cleared its handlers in the meantime is not
            // called.
            if (handlers.said)
                handlers.said(ticket, result);
        });
        return ticket;
    }
    void cancel() override { ++cancels; }
    Ticket probe() override
    {
        ++probes;
        const Ticket ticket = ++tickets;
        if (serverDead)
            connected = false;
        loop_.post([this, ticket, alive = connected] {
            if (handlers.probed)
                handlers.probed(ticket, alive);
        });
        return ticket;
    }

    // Test side.
    void finishOpen(bool ok)
    {
        connected = ok;
        // Any finished open revives the server, so a test that wants it dead must set the flag
        // afterwards.
        serverDead = false;
        if (handlers.opened)
            handlers.opened(ok);
    }
    // Delivers what was already answered, then the event.
    void end(MessageId id, Event event = Event::ended)
    {
        // The id is not checked, which lets a test report unknown messages or the same end twice.
        loop_.runPending();
        if (handlers.event)
            handlers.event(id, event);
    }

    Handlers handlers;
    std::vector<tavimor::platform::Voice> voiceList;
    QStringList sent;
    QStringList sentVoices; // "-" for none
    MessageId nextId = 100;
    MessageId lastId = 0;
    Ticket tickets = 0;
    bool connected = false;
    bool serverDead = false;
    bool rejectNext = false;
    int opens = 0;
    int cancels = 0;
    int probes = 0;

private:
    fake::FakeMainLoop &loop_;
};

} // namespace tavimor::real::test
