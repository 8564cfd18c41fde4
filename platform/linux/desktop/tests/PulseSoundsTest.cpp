// The cue sounds on a private PulseAudio server whose only output is a null sink "spk"
// (see pulse_sounds_test.sh): what the sink plays is recorded from its monitor.
#include "platform/linux/desktop/PulseSounds.h"
#include "tests/support/EventLoopWait.h"

#include <QThread>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <pulse/simple.h>

using namespace tavimor;
using namespace tavimor::real;

namespace
{

// Records what the sink plays.
class SinkRecorder
{
public:
    SinkRecorder()
    {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 1};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        // In bytes: 44100 samples of 2 bytes, divided by 50, is 1764. Small fragments keep the
        // recording close behind what the sink plays.
        attr.fragsize = 44100 * 2 / 50; // 20 ms
        stream_ = pa_simple_new(nullptr, "tavimor-test", PA_STREAM_RECORD, "spk.monitor", "cues", &spec,
                                nullptr, &attr, nullptr);
    }
    ~SinkRecorder()
    {
        if (stream_)
            pa_simple_free(stream_);
    }
    // The constructor leaves the stream null when the connection fails; check this before
    // peakOver, which uses the pointer unchecked.
    bool ok() const { return stream_ != nullptr; }
    // The loudest sample over the next stretch of time.
    int peakOver(int ms)
    {
        // 400 ms gives 17640 samples. The product is computed in int, so ms must stay below 48696.
        std::vector<qint16> buffer(size_t(44100 * ms / 1000));
        // The read blocks until the buffer is full, so it also paces the test. A failure gives -1,
        // which fails the checks for more than 3000.
        if (pa_simple_read(stream_, buffer.data(), buffer.size() * sizeof(qint16), nullptr) < 0)
            return -1;
        int peak = 0;
        for (qint16 v : buffer)
            peak = std::max(peak, std::abs(int(v)));
        return peak;
    }

private:
    pa_simple *stream_ = nullptr;
};

} // namespace

TEST(PulseSounds, EachCueIsHeard)
{
    PulseSounds sounds;
    ASSERT_TRUE(testsupport::until([&] { return sounds.ready(); }, 5000))
        << "the sounds never reached the server";
    SinkRecorder recorder;
    ASSERT_TRUE(recorder.ok());
    const std::pair<const char *, std::function<void()>> cues[] = {
        {"beep", [&] { sounds.beep(); }},
        {"listening", [&] { sounds.play(platform::Cue::listening); }},
        {"stopped", [&] { sounds.play(platform::Cue::stopped); }},
    };
    for (const auto &[name, play] : cues) {
        SCOPED_TRACE(name);
        // This read also uses up the recording made before the cue, so the next window begins
        // about when play() is called.
        EXPECT_LT(recorder.peakOver(400), 100) << "the sink was not quiet before";
        play();
        EXPECT_GT(recorder.peakOver(600), 3000);
    }
}

TEST(PulseSounds, ACueAskedForWhileConnectingPlaysOnceThere)
{
    // Recording starts before the sounds exist, so the cue cannot be missed however soon the
    // connection is made.
    SinkRecorder recorder;
    ASSERT_TRUE(recorder.ok());
    PulseSounds sounds;
    sounds.play(platform::Cue::listening);
    // This thread is blocked in the read meanwhile, so the cue has to play without its event loop.
    EXPECT_GT(recorder.peakOver(1500), 3000);
}

TEST(PulseSounds, WithoutAServerNothingIsPlayedAndNothingWaits)
{
    const QByteArray saved = qgetenv("PULSE_SERVER");
    // Set before PulseSounds is constructed, so that its first connection attempt already goes to
    // the missing socket.
    qputenv("PULSE_SERVER", "unix:/nonexistent/tavimor-no-server");
    {
        PulseSounds sounds;
        sounds.beep();
        sounds.play(platform::Cue::stopped);
        QThread::msleep(200);
        EXPECT_FALSE(sounds.ready());
        sounds.play(platform::Cue::listening); // tries to connect again
    }
    qputenv("PULSE_SERVER", saved);
}
