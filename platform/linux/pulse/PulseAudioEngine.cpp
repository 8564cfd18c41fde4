/*
 * Checks that the default PulseAudio source is a usable microphone, then records from it and hands
 * the samples to a tap. The check runs two questions on a private main loop under one deadline,
 * and the engine remembers the accepted name for the next start(). Recording runs on a thread that
 * blocks in reads and delivers each buffer under a mutex shared with the control calls. That
 * thread holds shared ownership of the state it uses, so the engine can abandon it when a read
 * hangs.
 */
#include "platform/linux/pulse/PulseAudioEngine.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

#include "platform/Log.h"

#include <vector>

namespace tavimor::real
{

namespace
{

// One question-and-answer exchange with the server on a private, non-threaded main loop.
class Introspection
{
public:
    explicit Introspection(std::chrono::milliseconds timeout)
        : deadline_(std::chrono::steady_clock::now() + timeout), loop_(pa_mainloop_new())
    {
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Tavimor");
    }
    ~Introspection()
    {
        // The context works through the loop's API, so it is let go before the loop is freed.
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_mainloop_free(loop_);
    }
    Introspection(const Introspection &) = delete;
    Introspection &operator=(const Introspection &) = delete;

    bool connect()
    {
        // Without autospawn, the check does not launch a server just to question it.
        if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        // The wait ends on success and on failure alike, so the state is read once more to tell
        // them apart.
        return runUntil([this] {
                   const auto s = pa_context_get_state(context_);
                   return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
               }) &&
               pa_context_get_state(context_) == PA_CONTEXT_READY;
    }

    // Waits for an operation started on the context; false on timeout or a broken connection.
    bool finish(pa_operation *op)
    {
        if (!op)
            return false;
        // Anything but RUNNING ends the wait, a cancelled operation included, so callers also look
        // at what the callback stored.
        const bool done = runUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        // A late answer must not reach the callback: it writes to locals of the caller that are
        // destroyed before this object.
        if (!done)
            pa_operation_cancel(op);
        pa_operation_unref(op);
        return done;
    }

    pa_context *context() const { return context_; }

private:
    template <class Done> bool runUntil(Done done)
    {
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline_ - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            // The remaining time, in microseconds, bounds the poll, so a silent server cannot hold
            // the loop past the deadline.
            if (pa_mainloop_prepare(loop_, int(left.count())) < 0 || pa_mainloop_poll(loop_) < 0 ||
                pa_mainloop_dispatch(loop_) < 0)
                return false;
        }
        return true;
    }

    // Shared by all waits: with a 1500 ms timeout, a connection that takes 1000 ms leaves 500 ms
    // for both questions together.
    std::chrono::steady_clock::time_point deadline_;
    pa_mainloop *loop_;
    pa_context *context_ = nullptr;
};

} // namespace

MicrophoneCheck checkDefaultMicrophone(std::chrono::milliseconds timeout)
{
    Introspection server(timeout);
    if (!server.connect())
        return {std::nullopt, "no PulseAudio server answers"};

    QByteArray name;
    // The lambdas capture nothing so that they convert to C callbacks; results travel through the
    // user-data pointer.
    auto serverInfo = [](pa_context *, const pa_server_info *info, void *out) {
        if (info && info->default_source_name)
            *static_cast<QByteArray *>(out) = info->default_source_name;
    };
    if (!server.finish(pa_context_get_server_info(server.context(), serverInfo, &name)))
        return {std::nullopt, "the server did not describe itself"};
    if (name.isEmpty())
        return {std::nullopt, "the server has no source"};

    struct Source {
        bool found = false;
        bool monitor = false;
    } source;
    auto sourceInfo = [](pa_context *, const pa_source_info *info, int eol, void *out) {
        // The answer comes as a list: the entry first, then a call with eol set and no entry to
        // read.
        if (eol || !info)
            return;
        auto *s = static_cast<Source *>(out);
        s->found = true;
        s->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    };
    if (!server.finish(
            pa_context_get_source_info_by_name(server.context(), name.constData(), sourceInfo, &source)) ||
        !source.found)
        return {std::nullopt, "the default source " + name + " does not exist"};
    if (source.monitor)
        return {std::nullopt, "the default source " + name + " is the monitor of a sink"};
    return {name, {}};
}

QString pulseErrorText(int code, bool starting)
{
    switch (code) {
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
        return QStringLiteral("il server audio ha negato l'accesso al microfono (permesso negato)");
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER:
    case PA_ERR_NOTSUPPORTED:
    case PA_ERR_VERSION:
        return QStringLiteral("il server audio non risponde");
    case PA_ERR_CONNECTIONTERMINATED:
        return QStringLiteral("il server audio si è fermato");
    case PA_ERR_KILLED:
    case PA_ERR_NOENTITY:
        // The same code reads differently by moment: at opening there is no such source, while
        // during a capture the source has gone.
        return starting ? QStringLiteral("Microfono non disponibile")
                        : QStringLiteral("il microfono è stato scollegato");
    case PA_ERR_BUSY:
        return QStringLiteral("il microfono è occupato da un altro programma");
    case PA_ERR_TIMEOUT:
        return QStringLiteral("il server audio non ha risposto in tempo");
    default:
        return starting ? QStringLiteral("il microfono non si apre (errore %1 del server audio)").arg(code)
                        : QStringLiteral("la registrazione si è interrotta (errore %1 del server audio)")
                              .arg(code);
    }
}

PulseAudioEngine::~PulseAudioEngine()
{
    stop();
    releaseCapture();
}

double PulseAudioEngine::inputSampleRate()
{
    // A local server answers in milliseconds; a server that hangs must not hold the main
    // thread for long.
    const auto check = checkDefaultMicrophone(std::chrono::milliseconds(1500));
    source_ = check.source.value_or(QByteArray());
    return check.source ? captureRate : 0;
}

void PulseAudioEngine::setEndedHandler(EndedHandler handler)
{
    std::lock_guard lock(taps_->mutex);
    taps_->ended = std::move(handler);
}

void PulseAudioEngine::removeTap()
{
    // The capture thread holds this mutex while it calls the tap, so once this returns the old tap
    // is neither running nor called again.
    std::lock_guard lock(taps_->mutex);
    taps_->tap = nullptr;
}

void PulseAudioEngine::installTap(int bufferFrames, Tap tap)
{
    std::lock_guard lock(taps_->mutex);
    // A new size takes effect at the next start(), whereas a capture already running picks up the
    // new tap at its next buffer.
    bufferFrames_ = bufferFrames > 0 ? bufferFrames : 1024;
    taps_->tap = std::move(tap);
}

std::optional<QString> PulseAudioEngine::start()
{
    if (isRunning())
        return std::nullopt;
    // The previous capture has stopped or ended by now, but its thread must still be joined or
    // detached.
    releaseCapture();

    const pa_sample_spec spec{PA_SAMPLE_S16LE, captureRate, 1};
    const int frames = bufferFrames_;
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    // One tap buffer per fragment, so that audio arrives as it is spoken.
    attr.fragsize = uint32_t(frames * int(sizeof(qint16)));
    int error = 0;
    pa_simple *stream =
        pa_simple_new(nullptr, "Tavimor", PA_STREAM_RECORD, source_.isEmpty() ? nullptr : source_.constData(),
                      "Dettatura", &spec, nullptr, &attr, &error);
    if (!stream) {
        qCWarning(log::dictation) << "the record stream did not open:" << pa_strerror(error);
        return pulseErrorText(error, true);
    }

    // Each start gets its own stopping flag, so a stuck older thread still sees its own set and
    // cannot resume.
    capture_ = std::make_shared<Capture>();
    // The thread takes over the stream and frees it when it ends.
    capture_->thread = std::thread(&PulseAudioEngine::capture, stream, taps_, capture_, frames);
    return std::nullopt;
}

void PulseAudioEngine::capture(void *handle, std::shared_ptr<Taps> taps, std::shared_ptr<Capture> c,
                               int frames)
{
    auto *stream = static_cast<pa_simple *>(handle);
    std::vector<qint16> samples(std::size_t(frames), 0);
    for (;;) {
        int error = 0;
        // Reads outside the lock, so stop() and the other calls don't wait for audio to arrive.
        if (pa_simple_read(stream, samples.data(), samples.size() * sizeof(qint16), &error) < 0) {
            // The source was removed or the server went away: unless it was asked to stop,
            // whoever listens must know that no more audio comes.
            std::lock_guard lock(taps->mutex);
            if (!c->stopping) {
                c->stopping = true;
                qCWarning(log::dictation) << "the capture ended:" << pa_strerror(error);
                if (taps->ended)
                    taps->ended(pulseErrorText(error, false));
            }
            break;
        }
        // Held through the tap call: a tap that calls stop(), isRunning() or removeTap() on this
        // thread would deadlock, and so would the ended handler.
        std::lock_guard lock(taps->mutex);
        // Checked after the read, so a buffer that arrives after stop() is dropped.
        if (c->stopping)
            break;
        if (taps->tap)
            taps->tap(platform::AudioBuffer{samples, double(captureRate)});
    }
    // Freed before the promise is set, so a finished capture no longer holds the stream.
    pa_simple_free(stream);
    c->done.set_value();
}

bool PulseAudioEngine::isRunning()
{
    if (!capture_ || capture_->hasFinished())
        return false;
    std::lock_guard lock(taps_->mutex);
    return !capture_->stopping;
}

void PulseAudioEngine::stop()
{
    if (!capture_)
        return;
    std::lock_guard lock(taps_->mutex);
    capture_->stopping = true;
}

// Expects a capture that was stopped or has ended; one still recording would be detached and keep
// calling the tap.
void PulseAudioEngine::releaseCapture()
{
    if (!capture_)
        return;
    // A stopped capture ends within one buffer; one whose read hangs on a stuck server is
    // left to end by itself rather than holding the main thread.
    if (capture_->finished.wait_for(std::chrono::milliseconds(250)) == std::future_status::ready)
        capture_->thread.join();
    else
        capture_->thread.detach();
    // Destroying a joinable std::thread terminates the program, hence the join or detach first. A
    // detached thread keeps the Capture alive through its own pointer.
    capture_.reset();
}

} // namespace tavimor::real
