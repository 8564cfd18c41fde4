/*
 * Speaks through speech-dispatcher without making the main thread wait for it. Each call becomes a
 * job on one I/O thread, which works on the Link and posts the outcome to the main loop, where the
 * handlers run. End and cancel notices start on libspeechd's event thread, find their sink by
 * client id, and pass through the I/O thread before the main loop. Reports hold the channel
 * weakly, so they lapse once it is destroyed, and carry a connection number, so those of an
 * earlier connection cannot change the state of a newer one.
 */
#include "platform/linux/speechd/SpeechdChannel.h"

#include "platform/Log.h"
#include "platform/linux/speechd/SpeechdScales.h"

#include <libspeechd.h>

#include <QByteArrayList>

#include <cstdlib>
#include <map>
#include <mutex>
#include <pthread.h>

namespace tavimor::real
{

// What openConnection() hands back. A null spd means the attempt failed and error says why;
// otherwise the defaults are the language and module found at opening, which say() restores for
// utterances without a voice.
struct SpeechdChannel::Connection {
    SPDConnection *spd = nullptr;
    size_t clientId = 0;
    QByteArray defaultLanguage;
    QByteArray defaultModule;
    std::vector<platform::Voice> voices;
    QString error;

    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    // spd_close also joins libspeechd's event thread: no report of this connection follows.
    ~Connection()
    {
        if (spd)
            spd_close(spd);
    }
};

namespace
{

using EventSink = std::function<void(SpeechChannel::MessageId, SpeechChannel::Event)>;

// libspeechd's callbacks carry no user data, only the client id the server gave the
// connection: route them through this table.
std::mutex &sinksMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Guarded by sinksMutex(). An entry is added when a connection opens and erased before it is
// closed.
std::map<size_t, EventSink> &sinks()
{
    static std::map<size_t, EventSink> table;
    return table;
}

// Runs on libspeechd's event thread.
void onSpeechdEvent(size_t msgId, size_t clientId, SPDNotificationType type)
{
    // spd_close cancels this thread; being cancelled halfway through posting to the main loop
    // would leave the loop's own locks held.
    int cancelState = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    // Copied out so that the sink runs without the lock: it posts to another thread, and should
    // not hold up an open or a close meanwhile.
    EventSink sink;
    {
        std::lock_guard<std::mutex> lock(sinksMutex());
        if (const auto it = sinks().find(clientId); it != sinks().end())
            sink = it->second;
    }
    // Only END and CANCEL notifications are switched on, so whatever is not an end is a cancel.
    if (sink)
        sink(SpeechChannel::MessageId(msgId),
             type == SPD_EVENT_END ? SpeechChannel::Event::ended : SpeechChannel::Event::cancelled);
    pthread_setcancelstate(cancelState, nullptr);
}

// Takes ownership of a string allocated by libspeechd. Null gives an empty array, which the
// callers test for before using the value.
QByteArray takeString(char *text)
{
    QByteArray out(text);
    std::free(text);
    return out;
}

// Selects each module in turn to ask for its voices, so the connection is left on another module
// than it began with; openConnection() sets the default one again afterwards.
std::vector<platform::Voice> listVoices(SPDConnection *spd)
{
    std::vector<platform::Voice> voices;
    char **modules = spd_list_modules(spd);
    for (int m = 0; modules && modules[m]; ++m) {
        const QString module = QString::fromUtf8(modules[m]);
        // The dummy module only says that speech does not work.
        if (module == QLatin1String("dummy") || spd_set_output_module(spd, modules[m]) != 0)
            continue;
        // espeak-ng alone lists some 13000 voices. spd_list_synthesis_voices parses its reply
        // in quadratic time (1.3 s more here), so the reply is read in one pass.
        char *reply = nullptr;
        if (spd_execute_command_with_reply(spd, "LIST SYNTHESIS_VOICES", &reply) == 0 && reply) {
            // "249-name<TAB>language<TAB>variant" per voice, then "249 OK VOICE LIST SENT".
            const QList<QByteArray> lines = QByteArray(reply).split('\n');
            for (QByteArray line : lines) {
                if (line.endsWith('\r'))
                    line.chop(1);
                // The closing "249 OK VOICE LIST SENT" has a space at index 3 instead of a dash,
                // so it is skipped here along with blank lines.
                if (line.size() < 4 || line[3] != '-')
                    continue;
                const QList<QByteArray> fields = line.mid(4).split('\t');
                const QString name = QString::fromUtf8(fields.value(0));
                const QString language = QString::fromUtf8(fields.value(1));
                const QString variant = QString::fromUtf8(fields.value(2));
                if (name.isEmpty() || isEffectVariant(name, variant))
                    continue;
                // The identifier joins module and name, for example "espeak-ng/English", because
                // say() needs both to select the voice; splitIdentifier() takes it apart again.
                voices.push_back(platform::Voice{module + QLatin1Char('/') + name,
                                                 name + QStringLiteral(" (") + module + QLatin1Char(')'),
                                                 language, voiceQuality(module, name, language)});
            }
        }
        std::free(reply);
    }
    free_spd_modules(modules);
    return voices;
}

// Runs on the I/O thread: may spawn the server, then lists every module's voices.
std::unique_ptr<SpeechdChannel::Connection> openConnection(const QByteArray &clientName)
{
    auto result = std::make_unique<SpeechdChannel::Connection>();
    char *error = nullptr;
    result->spd = spd_open2(clientName.constData(), "main", nullptr, SPD_MODE_THREADED, nullptr, 1, &error);
    if (!result->spd) {
        result->error =
            error ? QString::fromLocal8Bit(error) : QStringLiteral("speech-dispatcher cannot be reached");
        std::free(error);
        return result;
    }
    SPDConnection *spd = result->spd;
    spd->callback_end = onSpeechdEvent;
    spd->callback_cancel = onSpeechdEvent;
    if (spd_set_notification_on(spd, SPD_END) != 0 || spd_set_notification_on(spd, SPD_CANCEL) != 0) {
        result->error = QStringLiteral("speech-dispatcher refused to report the end of messages");
        // Closed by hand and set to null: the caller reads a null spd as failure, and the
        // destructor must not close it a second time.
        spd_close(result->spd);
        result->spd = nullptr;
        return result;
    }
    // Both defaults have to be read before listVoices(), which changes the output module.
    result->defaultLanguage = takeString(spd_get_language(spd));
    result->defaultModule = takeString(spd_get_output_module(spd));
    result->voices = listVoices(spd);
    if (!result->defaultModule.isEmpty())
        spd_set_output_module(spd, result->defaultModule.constData());
    result->clientId = size_t(spd_get_client_id(spd));
    return result;
}

// Cuts at the first slash, so a voice name may contain more of them: "mod/a/b" gives "mod" and
// "a/b".
std::pair<QByteArray, QByteArray> splitIdentifier(const QString &identifier)
{
    const qsizetype slash = identifier.indexOf(QLatin1Char('/'));
    return {identifier.left(slash).toUtf8(), identifier.mid(slash + 1).toUtf8()};
}

} // namespace

// Owned by the I/O thread: only its jobs touch it.
struct SpeechdChannel::Link {
    std::unique_ptr<Connection> connection;
    quint64 number = 0; // bumped by every successful open

    // Harmless when already closed. The sink is erased first, and the mutex released before the
    // reset: spd_close waits for the event thread, which may itself be waiting for that mutex in
    // onSpeechdEvent().
    void close()
    {
        if (!connection)
            return;
        {
            std::lock_guard<std::mutex> lock(sinksMutex());
            sinks().erase(connection->clientId);
        }
        connection.reset();
    }
    // Whether the server still answers; a connection that does not is closed.
    bool alive()
    {
        if (!connection)
            return false;
        // A query that changes nothing on the server; failure of any kind counts as a lost
        // connection.
        if (spd_execute_command(connection->spd, "GET RATE") == 0)
            return true;
        close();
        return false;
    }
};

struct SpeechdChannel::Opened {
    bool ok = false;
    quint64 number = 0;
    std::vector<platform::Voice> voices;
    QString error;
};

SpeechdChannel::SpeechdChannel(platform::MainLoop &mainLoop, QString clientName)
    : mainLoop_(mainLoop), clientName_(std::move(clientName)), link_(std::make_shared<Link>()),
      self_(std::make_shared<SpeechdChannel *>(this)),
      io_(std::make_unique<JobThread>(QStringLiteral("tavimor-speechd")))
{
}

SpeechdChannel::~SpeechdChannel()
{
    // The order matters. Dropping self_ first turns reports still to come into no-ops; the close
    // is then queued behind earlier jobs, and resetting io_ runs them all and joins. Destruction
    // therefore waits for an open in progress, and the main loop has to outlive the channel.
    self_.reset();
    io_->post([link = link_] { link->close(); });
    io_.reset();
}

void SpeechdChannel::setHandlers(Handlers handlers)
{
    handlers_ = std::move(handlers);
}

void SpeechdChannel::open()
{
    // A second call while connecting is dropped; the single `opened` report answers both.
    if (opening_)
        return;
    opening_ = true;
    open_ = false;
    std::weak_ptr<SpeechdChannel *> weak = self_;
    platform::MainLoop *loop = &mainLoop_;
    // A plain pointer is enough: the sink that uses it can run only until spd_close has joined the
    // event thread, and that happens in a job of this same JobThread.
    JobThread *io = io_.get();
    io_->post([link = link_, name = clientName_.toUtf8(), weak, loop, io] {
        link->close();
        std::unique_ptr<Connection> connection = openConnection(name);
        auto opened = std::make_shared<Opened>();
        opened->ok = connection->spd != nullptr;
        opened->error = connection->error;
        if (opened->ok) {
            opened->voices = std::move(connection->voices);
            const quint64 number = ++link->number;
            opened->number = number;
            // On libspeechd's thread: hand the report to ours, which keeps it behind the
            // said() of the message it belongs to.
            EventSink sink = [io, loop, weak, number](MessageId id, Event event) {
                io->post([loop, weak, number, id, event] {
                    loop->post([weak, number, id, event] {
                        const auto self = weak.lock();
                        if (!self)
                            return;
                        SpeechdChannel &channel = **self;
                        if (channel.open_ && channel.connectionNumber_ == number && channel.handlers_.event)
                            channel.handlers_.event(id, event);
                    });
                });
            };
            {
                // Registered within the open job, before any say job can run on the new
                // connection, so no message can end without a sink in place.
                std::lock_guard<std::mutex> lock(sinksMutex());
                sinks()[connection->clientId] = std::move(sink);
            }
            link->connection = std::move(connection);
        }
        loop->post([weak, opened] {
            if (const auto self = weak.lock())
                (*self)->finishOpen(opened);
        });
    });
}

// Updates the state before calling the handler, which may therefore use voices(), say() or, after
// a failure, open() right away. A failed open leaves the previous voice list as it was.
void SpeechdChannel::finishOpen(std::shared_ptr<Opened> opened)
{
    opening_ = false;
    if (!opened->ok) {
        lastError_ = opened->error;
        qCWarning(log::speech) << "speech-dispatcher cannot be reached:" << lastError_;
        if (handlers_.opened)
            handlers_.opened(false);
        return;
    }
    lastError_.clear();
    open_ = true;
    connectionNumber_ = opened->number;
    voices_ = std::move(opened->voices);
    qCInfo(log::speech) << "speech-dispatcher connected," << voices_.size() << "voices";
    if (handlers_.opened)
        handlers_.opened(true);
}

void SpeechdChannel::markClosed(quint64 connectionNumber)
{
    // Suppose connection 1 died and open() has since produced number 2: a late report carrying 1
    // must not mark the new connection closed.
    if (connectionNumber == connectionNumber_ && open_) {
        open_ = false;
        qCWarning(log::speech) << "lost the connection to speech-dispatcher";
    }
}

bool SpeechdChannel::isOpen() const
{
    return open_;
}

const std::vector<platform::Voice> &SpeechdChannel::voices() const
{
    return voices_;
}

SpeechChannel::Ticket SpeechdChannel::say(const platform::Utterance &utterance)
{
    // say() and probe() draw from the same counter, so a ticket is never shared between them. The
    // first is 1.
    const Ticket ticket = ++nextTicket_;
    std::weak_ptr<SpeechdChannel *> weak = self_;
    platform::MainLoop *loop = &mainLoop_;
    io_->post([link = link_, utterance, ticket, weak, loop] {
        // Stays broken unless the code below proves otherwise, which also covers a say with no
        // connection at all.
        SayResult result{SayResult::broken, 0};
        const quint64 number = link->number;
        if (Connection *c = link->connection.get()) {
            SPDConnection *spd = c->spd;
            // The language first: speech-dispatcher may switch the module for it. The module
            // next, which forgets the voice. The voice last.
            if (utterance.voice) {
                const auto [module, name] = splitIdentifier(utterance.voice->identifier);
                spd_set_language(spd, utterance.voice->language.toUtf8().constData());
                spd_set_output_module(spd, module.constData());
                spd_set_synthesis_voice(spd, name.constData());
            } else {
                // Settings persist on the connection, so without this the message would inherit
                // the language and module of the one before it.
                if (!c->defaultLanguage.isEmpty())
                    spd_set_language(spd, c->defaultLanguage.constData());
                if (!c->defaultModule.isEmpty())
                    spd_set_output_module(spd, c->defaultModule.constData());
            }
            spd_set_voice_rate(spd, speechdRate(utterance.rate));
            // A negative id does not tell a refused message from a lost server. alive() settles
            // it, and closes the connection in the second case.
            const int id = spd_say(spd, SPD_TEXT, utterance.text.toUtf8().constData());
            if (id >= 0)
                result = {SayResult::sent, MessageId(id)};
            else if (link->alive())
                result = {SayResult::rejected, 0};
        }
        loop->post([weak, ticket, result, number] {
            const auto self = weak.lock();
            if (!self)
                return;
            SpeechdChannel &channel = **self;
            // Marked closed before the handler hears of it, since QueuedSynthesizer reacts to
            // broken by calling open() at once.
            if (result.status == SayResult::broken)
                channel.markClosed(number);
            if (channel.handlers_.said)
                channel.handlers_.said(ticket, result);
        });
    });
    return ticket;
}

// Queued behind earlier say jobs, so a message not yet reported is cancelled as well. No handler
// reports the call itself: cut-off messages produce their own events, and a dead server only marks
// the channel closed.
void SpeechdChannel::cancel()
{
    std::weak_ptr<SpeechdChannel *> weak = self_;
    platform::MainLoop *loop = &mainLoop_;
    io_->post([link = link_, weak, loop] {
        if (!link->connection)
            return;
        const quint64 number = link->number;
        // CANCEL SELF: this connection's messages only; other programs keep speaking.
        if (spd_cancel(link->connection->spd) == 0 || link->alive())
            return;
        loop->post([weak, number] {
            if (const auto self = weak.lock())
                (*self)->markClosed(number);
        });
    });
}

SpeechChannel::Ticket SpeechdChannel::probe()
{
    const Ticket ticket = ++nextTicket_;
    std::weak_ptr<SpeechdChannel *> weak = self_;
    platform::MainLoop *loop = &mainLoop_;
    io_->post([link = link_, ticket, weak, loop] {
        // Read before alive(), though closing leaves the number unchanged: it names the connection
        // this answer is about.
        const quint64 number = link->number;
        const bool alive = link->alive();
        loop->post([weak, ticket, alive, number] {
            const auto self = weak.lock();
            if (!self)
                return;
            SpeechdChannel &channel = **self;
            if (!alive)
                channel.markClosed(number);
            if (channel.handlers_.probed)
                channel.handlers_.probed(ticket, alive);
        });
    });
    return ticket;
}

} // namespace tavimor::real
