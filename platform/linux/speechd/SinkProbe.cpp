/*
 * Records a PulseAudio source on a thread of its own and answers questions about what was heard.
 * run() reads 10 ms blocks and appends each one's time and peak, plus its samples when asked,
 * under the mutex. The queries may run while recording goes on: most work on the copy that
 * blocks() returns, samplesBetween holds the lock itself.
 */
#include "platform/linux/speechd/SinkProbe.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace tavimor::real
{

namespace
{
constexpr int blockFrames = SinkProbe::sampleRate / 100; // 10 ms
} // namespace

SinkProbe::~SinkProbe()
{
    stop();
}

bool SinkProbe::start(const QString &source, bool keepSamples)
{
    keepSamples_ = keepSamples;
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = SinkProbe::sampleRate;
    spec.channels = 1;
    pa_buffer_attr attributes{};
    attributes.maxlength = uint32_t(-1);
    // In bytes: 160 frames of 2 bytes each make 320.
    attributes.fragsize = blockFrames * 2; // deliver each block as soon as it is recorded
    int code = 0;
    const QByteArray device = source.toUtf8();
    pa_simple *stream = pa_simple_new(nullptr, "tavimor-probe", PA_STREAM_RECORD, device.constData(), "probe",
                                      &spec, nullptr, &attributes, &code);
    if (!stream) {
        error_ = QString::fromUtf8(pa_strerror(code));
        return false;
    }
    running_ = true;
    // The thread takes over the stream and frees it when its loop ends. Call stop() before
    // starting again: assigning to a std::thread that is still joinable ends the program.
    thread_ = std::thread([this, stream] { run(stream); });
    return true;
}

void SinkProbe::stop()
{
    running_ = false;
    if (thread_.joinable())
        thread_.join();
}

void SinkProbe::run(void *opaque)
{
    auto *stream = static_cast<pa_simple *>(opaque);
    std::array<qint16, blockFrames> samples{};
    while (running_) {
        int code = 0;
        if (pa_simple_read(stream, samples.data(), sizeof samples, &code) < 0)
            break;
        const auto now = std::chrono::steady_clock::now();
        const pa_usec_t latency = pa_simple_get_latency(stream, &code);
        int peak = 0;
        for (qint16 s : samples)
            peak = std::max(peak, std::abs(int(s)));
        std::lock_guard<std::mutex> lock(mutex_);
        // The read returns later than the sound by the latency: a block read at 5.000 s with 30 ms
        // of latency is stamped 4.970 s. A sample of -32768 gives the full peak of 1.0.
        blocks_.push_back({now - std::chrono::microseconds(latency), peak / 32768.0});
        if (keepSamples_)
            samples_.insert(samples_.end(), samples.begin(), samples.end());
    }
    pa_simple_free(stream);
}

std::vector<SinkProbe::Block> SinkProbe::blocks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
}

std::optional<platform::Instant> SinkProbe::firstSoundAfter(platform::Instant from) const
{
    for (const Block &b : blocks())
        if (b.playedAt > from && b.peak > audible)
            return b.playedAt;
    return std::nullopt;
}

std::optional<platform::Instant> SinkProbe::lastSound() const
{
    std::optional<platform::Instant> last;
    for (const Block &b : blocks())
        if (b.peak > audible)
            last = b.playedAt;
    return last;
}

std::vector<SinkProbe::Segment> SinkProbe::segments(double minGapSeconds, platform::Instant from) const
{
    std::vector<Segment> out;
    for (const Block &b : blocks()) {
        if (b.playedAt < from || b.peak <= audible)
            continue;
        const auto blockStart = b.playedAt - std::chrono::milliseconds(10);
        // With a minimum gap of 0.3 s, blocks ending at 1.00 and 1.20 join (silence 1.00 to 1.19),
        // while one ending at 1.60 starts a new segment (silence 1.20 to 1.59).
        if (!out.empty() && platform::secondsBetween(out.back().end, blockStart) < minGapSeconds)
            out.back().end = b.playedAt;
        else
            out.push_back({blockStart, b.playedAt});
    }
    return out;
}

std::vector<qint16> SinkProbe::samplesBetween(platform::Instant from, platform::Instant to) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<qint16> out;
    // Block i owns samples i * 160 up to (i + 1) * 160, which holds because run() appends both
    // under one lock. Without keepSamples the size test fails at once and the result is empty.
    // Blocks only partly inside the range are left out.
    for (std::size_t i = 0; i < blocks_.size() && (i + 1) * blockFrames <= samples_.size(); ++i) {
        const auto blockStart = blocks_[i].playedAt - std::chrono::milliseconds(10);
        if (blockStart >= from && blocks_[i].playedAt <= to)
            out.insert(out.end(), samples_.begin() + std::ptrdiff_t(i * blockFrames),
                       samples_.begin() + std::ptrdiff_t((i + 1) * blockFrames));
    }
    return out;
}

} // namespace tavimor::real
