#pragma once

#include "platform/Clock.h"

#include <QString>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavimor::real
{

// Listens to a PulseAudio source (the monitor of the tests' null sink) and keeps the loudness
// of every 10 ms block with the steady-clock time it was played, so that tests and benchmarks
// can tell when speech was audible in the same clock as the calls that caused it.
// Not part of the program.
class SinkProbe
{
public:
    struct Block {
        platform::Instant playedAt; // end of the block
        double peak;                // 0..1
    };
    struct Segment {
        platform::Instant start;
        platform::Instant end;
        double seconds() const { return platform::secondsBetween(start, end); }
    };

    static constexpr double audible = 0.02; // peak above which a block counts as sound

    static constexpr int sampleRate = 16000;

    ~SinkProbe();
    // Starts recording; false with the reason in error() when PulseAudio refuses. With
    // keepSamples the audio itself is kept too (16 kHz mono), for samplesBetween.
    bool start(const QString &source = QStringLiteral("spk.monitor"), bool keepSamples = false);
    void stop();
    const QString &error() const { return error_; }

    std::vector<Block> blocks() const;
    // First audible block played after the instant, if any.
    std::optional<platform::Instant> firstSoundAfter(platform::Instant from) const;
    // Last audible block, if any.
    std::optional<platform::Instant> lastSound() const;
    // Stretches of sound separated by at least minGap of silence, from the instant on.
    std::vector<Segment> segments(double minGapSeconds, platform::Instant from = {}) const;
    // What was played between the two instants (only with keepSamples).
    std::vector<qint16> samplesBetween(platform::Instant from, platform::Instant to) const;

private:
    void run(void *stream);

    std::thread thread_;
    std::atomic<bool> running_{false};
    mutable std::mutex mutex_;
    std::vector<Block> blocks_;
    std::vector<qint16> samples_; // blockFrames per block, when kept
    bool keepSamples_ = false;
    QString error_;
};

} // namespace tavimor::real
