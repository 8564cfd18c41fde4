#include "platform/linux/desktop/CueTones.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavimor::real::cuetones
{

namespace
{

struct Partial {
    double startHz;
    double endHz; // a glide from start to end over the whole sound
    double gain;
};

// A sum of sine partials under an envelope with a short attack and an exponential decay,
// faded to zero at both ends so the sound starts and stops without a click.
std::vector<qint16> render(double seconds, std::initializer_list<Partial> partials, double attack,
                           double decayPerSecond, double peak)
{
    const int n = int(seconds * sampleRate);
    const int edge = sampleRate / 500; // 2 ms fades
    std::vector<double> wave(static_cast<size_t>(n), 0.0);
    for (const Partial &p : partials) {
        double phase = 0;
        for (int i = 0; i < n; ++i) {
            const double t = double(i) / n;
            const double hz = p.startHz + (p.endHz - p.startHz) * t;
            phase += 2 * std::numbers::pi * hz / sampleRate;
            wave[size_t(i)] += p.gain * std::sin(phase);
        }
    }
    double loudest = 0;
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / sampleRate;
        double env = t < attack ? t / attack : std::exp(-decayPerSecond * (t - attack));
        env *= std::min({1.0, double(i) / edge, double(n - 1 - i) / edge});
        wave[size_t(i)] *= env;
        loudest = std::max(loudest, std::abs(wave[size_t(i)]));
    }
    std::vector<qint16> out(static_cast<size_t>(n));
    const double scale = loudest > 0 ? peak * 32767 / loudest : 0;
    for (int i = 0; i < n; ++i)
        out[size_t(i)] = qint16(std::lround(wave[size_t(i)] * scale));
    return out;
}

} // namespace

std::vector<qint16> samples(Tone tone)
{
    switch (tone) {
    case Tone::listening:
        return render(0.09, {{380, 900, 1.0}, {760, 1800, 0.25}}, 0.004, 35, 0.6);
    case Tone::stopped:
        return render(0.25, {{1760, 1760, 1.0}, {3520, 3520, 0.35}, {5280, 5280, 0.12}}, 0.002, 18, 0.45);
    case Tone::beep:
        return render(0.16, {{660, 660, 1.0}, {1320, 1320, 0.3}}, 0.005, 6, 0.5);
    }
    return {};
}

} // namespace tavimor::real::cuetones
