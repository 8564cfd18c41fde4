/*
 * Renders the three cue tones once, uploads them to the sound server's sample cache and plays them
 * from there by name. The constructor starts a PulseAudio loop thread and connects; when the
 * context is ready, uploadAll() opens one upload stream per tone, and the stream callbacks feed it
 * and mark it done. A request for a tone that is not cached yet is remembered and played by the
 * upload callback if it finishes soon enough. The loop lock guards the state shared by callers and
 * callbacks.
 */
#include "platform/linux/desktop/PulseSounds.h"

#include <pulse/pulseaudio.h>

namespace tavimor::real
{

namespace
{
// Same order as kTones: one index selects the name, tone, samples and upload, and is also what
// pending_ holds.
const char *const kNames[] = {"tavimor-beep", "tavimor-listening", "tavimor-stopped"};
constexpr cuetones::Tone kTones[] = {cuetones::Tone::beep, cuetones::Tone::listening,
                                     cuetones::Tone::stopped};
// A cue asked for longer ago than this is not played when its upload completes.
constexpr std::chrono::milliseconds kPendingLimit{1500};

// Holds the loop lock for a scope. Callbacks must not use it: they already run with the lock held,
// and PulseAudio forbids taking it from the loop's own thread.
class Locked
{
public:
    explicit Locked(pa_threaded_mainloop *loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Locked() { pa_threaded_mainloop_unlock(loop_); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    pa_threaded_mainloop *loop_;
};
} // namespace

PulseSounds::PulseSounds()
{
    // Filled before the loop thread exists, because the stream callbacks read the samples, owner
    // and index.
    for (int i = 0; i < 3; ++i) {
        samples_[size_t(i)] = cuetones::samples(kTones[i]);
        uploads_[size_t(i)].owner = this;
        uploads_[size_t(i)].index = i;
    }
    loop_ = pa_threaded_mainloop_new();
    if (!loop_)
        return;
    pa_threaded_mainloop_set_name(loop_, "tavimor-sounds");
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        // With loop_ null, request(), ready() and the destructor all return at once, so the object
        // stays usable but silent.
        loop_ = nullptr;
        return;
    }
    // The loop thread is already running, so touching the context needs the lock.
    Locked lock(loop_);
    connect();
}

PulseSounds::~PulseSounds()
{
    if (!loop_)
        return;
    {
        Locked lock(loop_);
        for (Upload &u : uploads_) {
            if (u.stream) {
                // Callbacks are detached before the references are dropped, so none can reach this
                // object during teardown.
                pa_stream_set_state_callback(u.stream, nullptr, nullptr);
                pa_stream_set_write_callback(u.stream, nullptr, nullptr);
                pa_stream_unref(u.stream);
                u.stream = nullptr;
            }
        }
        if (context_) {
            // Disconnecting changes the state to terminated; with the callback still set,
            // onContextState() would release the context a second time.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }
    // Stopping waits for the loop thread, which may need the lock, so the lock is released by the
    // end of the block above.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseSounds::connect()
{
    pa_proplist *props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tavimor");
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Tavimor", props);
    // The context keeps its own copy of the properties.
    pa_proplist_free(props);
    if (!context_)
        return;
    pa_context_set_state_callback(context_, &PulseSounds::onContextState, this);
    // Never start a server of our own: without one the sounds are simply not heard.
    // A connection that fails at once has already been dropped by the state callback.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 && context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_unref(context_);
        context_ = nullptr;
    }
}

void PulseSounds::onContextState(pa_context *context, void *self)
{
    auto *sounds = static_cast<PulseSounds *>(self);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        sounds->uploadAll();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // Forget this server; the next sound tries to connect again.
        pa_context_set_state_callback(context, nullptr, nullptr);
        for (Upload &u : sounds->uploads_) {
            if (u.stream) {
                pa_stream_set_state_callback(u.stream, nullptr, nullptr);
                pa_stream_set_write_callback(u.stream, nullptr, nullptr);
                pa_stream_unref(u.stream);
                u.stream = nullptr;
            }
            // The cached samples belonged to the lost connection, so every tone has to be uploaded
            // again after the next one.
            u.done = false;
            u.written = 0;
        }
        pa_context_unref(context);
        // A null context_ is what makes the next request() call connect().
        if (sounds->context_ == context)
            sounds->context_ = nullptr;
        break;
    default:
        break;
    }
}

void PulseSounds::uploadAll()
{
    const pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(cuetones::sampleRate), 1};
    for (Upload &u : uploads_) {
        u.done = false;
        u.written = 0;
        u.stream = pa_stream_new(context_, kNames[u.index], &spec, nullptr);
        if (!u.stream)
            continue;
        pa_stream_set_state_callback(u.stream, &PulseSounds::onUploadState, &u);
        pa_stream_set_write_callback(u.stream, &PulseSounds::onUploadWritable, &u);
        // An upload stream needs its full length in advance. The stopped tone lasts 0.25 s: 11025
        // mono samples of 2 bytes, so 22050 bytes.
        const size_t bytes = samples_[size_t(u.index)].size() * sizeof(qint16);
        if (pa_stream_connect_upload(u.stream, bytes) < 0) {
            pa_stream_unref(u.stream);
            u.stream = nullptr;
        }
    }
}

// Called whenever the server can take more, so a tone may go out in pieces. If 16384 bytes are
// offered for a tone of 22050, the first call writes 16384 and the next at most the remaining
// 5666. Capping n keeps written from passing total.
void PulseSounds::onUploadWritable(pa_stream *stream, size_t bytes, void *upload)
{
    auto *u = static_cast<Upload *>(upload);
    const auto &samples = u->owner->samples_[size_t(u->index)];
    const size_t total = samples.size() * sizeof(qint16);
    const size_t n = std::min(bytes, total - u->written);
    if (n > 0) {
        pa_stream_write(stream, reinterpret_cast<const char *>(samples.data()) + u->written, n, nullptr, 0,
                        PA_SEEK_RELATIVE);
        u->written += n;
    }
    if (u->written == total) {
        // Detached first so that no later write request finishes the same upload twice.
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_finish_upload(stream);
    }
}

void PulseSounds::onUploadState(pa_stream *stream, void *upload)
{
    auto *u = static_cast<Upload *>(upload);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state != PA_STREAM_TERMINATED && state != PA_STREAM_FAILED)
        return;
    // Terminated after finish_upload: the sample is in the server's cache.
    u->done = state == PA_STREAM_TERMINATED && u->written > 0;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_unref(stream);
    u->stream = nullptr;
    PulseSounds *self = u->owner;
    // Only the tone asked for last is played, and only by its own upload; the other uploads leave
    // pending_ alone.
    if (u->done && self->pending_ == u->index && self->context_ &&
        std::chrono::steady_clock::now() - self->pendingSince_ < kPendingLimit) {
        self->pending_ = -1;
        pa_operation *op = pa_context_play_sample(self->context_, kNames[u->index], nullptr, PA_VOLUME_NORM,
                                                  nullptr, nullptr);
        if (op)
            pa_operation_unref(op);
    }
}

void PulseSounds::request(cuetones::Tone tone)
{
    if (!loop_)
        return;
    int index = 0;
    // Ends without a bounds check because kTones holds every Tone; a new Tone must be added there
    // and to kNames.
    while (kTones[index] != tone)
        ++index;
    Locked lock(loop_);
    if (!context_)
        connect();
    if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY || !uploads_[size_t(index)].done) {
        // Still connecting or uploading: it plays as soon as it is there.
        pending_ = index;
        // There is one pending slot: a newer request replaces the older one and restarts its time
        // limit.
        pendingSince_ = std::chrono::steady_clock::now();
        return;
    }
    pa_operation *op =
        pa_context_play_sample(context_, kNames[index], nullptr, PA_VOLUME_NORM, nullptr, nullptr);
    // Dropping the reference does not cancel the request; the result is simply not waited for.
    if (op)
        pa_operation_unref(op);
}

void PulseSounds::beep()
{
    request(cuetones::Tone::beep);
}

void PulseSounds::play(platform::Cue cue)
{
    // Any cue other than listening gets the stopped tone.
    request(cue == platform::Cue::listening ? cuetones::Tone::listening : cuetones::Tone::stopped);
}

bool PulseSounds::ready()
{
    if (!loop_)
        return false;
    Locked lock(loop_);
    if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY)
        return false;
    for (const Upload &u : uploads_) {
        if (!u.done)
            return false;
    }
    return true;
}

} // namespace tavimor::real
