#include "platform/linux/speechd/SpeechdChannel.h"

#include "platform/linux/speechd/SpeechdScales.h"

#include <libspeechd.h>

#include <QByteArrayList>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <pthread.h>

namespace tavimor::real
{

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
    EventSink sink;
    {
        std::lock_guard<std::mutex> lock(sinksMutex());
        if (const auto it = sinks().find(clientId); it != sinks().end())
            sink = it->second;
    }
    if (sink)
        sink(SpeechChannel::MessageId(msgId),
             type == SPD_EVENT_END ? SpeechChannel::Event::ended : SpeechChannel::Event::cancelled);
    pthread_setcancelstate(cancelState, nullptr);
}

// libspeechd writes to its socket with write(): once the server is gone that raises SIGPIPE,
// which would end the program. Held around every call that may write.
class SigpipeBlock
{
public:
    SigpipeBlock()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlock()
    {
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec zero{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &zero) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock &) = delete;
    SigpipeBlock &operator=(const SigpipeBlock &) = delete;

private:
    sigset_t pipe_;
    sigset_t previous_;
    bool wasPending_ = false;
};

QByteArray takeString(char *text)
{
    QByteArray out(text);
    std::free(text);
    return out;
}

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
                if (line.size() < 4 || line[3] != '-')
                    continue;
                const QList<QByteArray> fields = line.mid(4).split('\t');
                const QString name = QString::fromUtf8(fields.value(0));
                const QString language = QString::fromUtf8(fields.value(1));
                const QString variant = QString::fromUtf8(fields.value(2));
                if (name.isEmpty() || isEffectVariant(name, variant))
                    continue;
                voices.push_back(platform::Voice{module + QLatin1Char('/') + name,
                                                 name + QStringLiteral(" (") + module + QLatin1Char(')'),
                                                 language, voiceQuality(module, language)});
            }
        }
        std::free(reply);
    }
    free_spd_modules(modules);
    return voices;
}

// Runs on the opening thread: may spawn the server, then lists every module's voices.
std::unique_ptr<SpeechdChannel::Connection> openConnection(const QByteArray &clientName)
{
    // This thread only opens; a write to a server that dies meanwhile must not end the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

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
        spd_close(result->spd);
        result->spd = nullptr;
        return result;
    }
    result->defaultLanguage = takeString(spd_get_language(spd));
    result->defaultModule = takeString(spd_get_output_module(spd));
    result->voices = listVoices(spd);
    if (!result->defaultModule.isEmpty())
        spd_set_output_module(spd, result->defaultModule.constData());
    result->clientId = size_t(spd_get_client_id(spd));
    return result;
}

std::pair<QByteArray, QByteArray> splitIdentifier(const QString &identifier)
{
    const qsizetype slash = identifier.indexOf(QLatin1Char('/'));
    return {identifier.left(slash).toUtf8(), identifier.mid(slash + 1).toUtf8()};
}

} // namespace

SpeechdChannel::SpeechdChannel(platform::MainLoop &mainLoop, QString clientName)
    : mainLoop_(mainLoop), clientName_(std::move(clientName)), self_(std::make_shared<SpeechdChannel *>(this))
{
}

SpeechdChannel::~SpeechdChannel()
{
    self_.reset();
    if (opener_.joinable()) {
        opener_.join();
        opening_.get(); // closes what the opener may have connected
    }
    close();
}

void SpeechdChannel::setHandlers(Handlers handlers)
{
    handlers_ = std::move(handlers);
}

void SpeechdChannel::open()
{
    if (opener_.joinable())
        return;
    close();
    std::packaged_task<std::unique_ptr<Connection>()> task(
        [name = clientName_.toUtf8()] { return openConnection(name); });
    opening_ = task.get_future();
    std::weak_ptr<SpeechdChannel *> weak = self_;
    platform::MainLoop *loop = &mainLoop_;
    opener_ = std::thread([task = std::move(task), weak, loop]() mutable {
        task();
        loop->post([weak] {
            if (const auto self = weak.lock())
                (*self)->finishOpen();
        });
    });
}

void SpeechdChannel::finishOpen()
{
    if (!opener_.joinable())
        return;
    opener_.join();
    std::unique_ptr<Connection> connection = opening_.get();
    if (!connection->spd) {
        lastError_ = connection->error;
        if (handlers_.opened)
            handlers_.opened(false);
        return;
    }
    lastError_.clear();
    voices_ = std::move(connection->voices);
    const size_t clientId = connection->clientId;
    std::weak_ptr<SpeechdChannel *> weak = self_;
    platform::MainLoop *loop = &mainLoop_;
    EventSink sink = [weak, loop, clientId](MessageId id, Event event) {
        loop->post([weak, clientId, id, event] {
            const auto self = weak.lock();
            if (!self)
                return;
            SpeechdChannel *channel = *self;
            if (!channel->connection_ || channel->connection_->clientId != clientId ||
                !channel->handlers_.event)
                return;
            channel->handlers_.event(id, event);
        });
    };
    {
        std::lock_guard<std::mutex> lock(sinksMutex());
        sinks()[clientId] = std::move(sink);
    }
    connection_ = std::move(connection);
    if (handlers_.opened)
        handlers_.opened(true);
}

void SpeechdChannel::close()
{
    if (!connection_)
        return;
    const size_t clientId = connection_->clientId;
    connection_.reset();
    std::lock_guard<std::mutex> lock(sinksMutex());
    sinks().erase(clientId);
}

bool SpeechdChannel::isOpen() const
{
    return connection_ != nullptr;
}

const std::vector<platform::Voice> &SpeechdChannel::voices() const
{
    return voices_;
}

SpeechChannel::SayResult SpeechdChannel::say(const platform::Utterance &utterance)
{
    if (!connection_)
        return {SayResult::broken, 0};
    SigpipeBlock block;
    SPDConnection *spd = connection_->spd;
    // The language first: speech-dispatcher may switch the module for it. The module next,
    // which forgets the voice. The voice last.
    if (utterance.voice) {
        const auto [module, name] = splitIdentifier(utterance.voice->identifier);
        spd_set_language(spd, utterance.voice->language.toUtf8().constData());
        spd_set_output_module(spd, module.constData());
        spd_set_synthesis_voice(spd, name.constData());
    } else {
        if (!connection_->defaultLanguage.isEmpty())
            spd_set_language(spd, connection_->defaultLanguage.constData());
        if (!connection_->defaultModule.isEmpty())
            spd_set_output_module(spd, connection_->defaultModule.constData());
    }
    spd_set_voice_rate(spd, speechdRate(utterance.rate));
    const int id = spd_say(spd, SPD_TEXT, utterance.text.toUtf8().constData());
    if (id >= 0)
        return {SayResult::sent, MessageId(id)};
    return probe() ? SayResult{SayResult::rejected, 0} : SayResult{SayResult::broken, 0};
}

void SpeechdChannel::cancel()
{
    if (!connection_)
        return;
    SigpipeBlock block;
    // CANCEL SELF: this connection's messages only; other programs keep speaking.
    if (spd_cancel(connection_->spd) != 0)
        probe();
}

bool SpeechdChannel::probe()
{
    if (!connection_)
        return false;
    SigpipeBlock block;
    if (spd_execute_command(connection_->spd, "GET RATE") == 0)
        return true;
    close();
    return false;
}

} // namespace tavimor::real
