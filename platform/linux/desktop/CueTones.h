#pragma once

#include <QtGlobal>
#include <vector>

namespace tavimor::real
{

// The program's own short feedback sounds, made here rather than shipped as files:
// 16-bit mono samples at sampleRate.
namespace cuetones
{

inline constexpr int sampleRate = 44100;

enum class Tone {
    beep,      // something cannot start
    listening, // dictation started: a short rising pop
    stopped,   // dictation finished: a light high tink
};

std::vector<qint16> samples(Tone tone);

} // namespace cuetones

} // namespace tavimor::real
