/*
 * Checks the computed samples of the three cue tones for length, peak level, near-silent ends, and
 * a difference between listening and stopped.
 */
#include "platform/linux/desktop/CueTones.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace tavimor::real;

TEST(CueTones, ShortAudibleUnclippedAndWithoutClicks)
{
    for (auto tone : {cuetones::Tone::beep, cuetones::Tone::listening, cuetones::Tone::stopped}) {
        SCOPED_TRACE(int(tone));
        const auto s = cuetones::samples(tone);
        const double seconds = double(s.size()) / cuetones::sampleRate;
        EXPECT_GT(seconds, 0.05);
        EXPECT_LT(seconds, 0.3) << "a cue must not hold up what follows it";
        int peak = 0;
        for (qint16 v : s)
            peak = std::max(peak, std::abs(int(v)));
        // Full scale is 32767, so the peak must lie from 9831 to 26213: loud enough to hear, with
        // headroom below clipping.
        EXPECT_GT(peak, 32767 * 0.3);
        EXPECT_LT(peak, 32767 * 0.8);
        // Starting or stopping away from zero is heard as a click.
        EXPECT_LT(std::abs(int(s.front())), 330);
        EXPECT_LT(std::abs(int(s.back())), 330);
    }
    EXPECT_NE(cuetones::samples(cuetones::Tone::listening), cuetones::samples(cuetones::Tone::stopped));
}
