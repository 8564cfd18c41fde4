#pragma once

#include <QString>

namespace tavimor::real
{

// The dimensions of a Whisper model.
struct WhisperShape {
    int width = 64; // n_audio_state = n_text_state
    int heads = 2;
    int layers = 1;    // encoder and decoder each
    int vocab = 51865; // multilingual
};

inline constexpr WhisperShape toyWhisperShape{64, 2, 1};
inline constexpr WhisperShape baseWhisperShape{512, 8, 6};
inline constexpr WhisperShape smallWhisperShape{768, 12, 12};

// Writes a ggml Whisper model of the given shape with random f16 weights, for tests and
// benchmarks: it costs what a real model of that shape costs to load and to run, and it
// decodes deterministically. Its decoder ignores what it hears and says `word` over and over,
// so a decoding yields as many words as the decoder is allowed tokens. The toy shape makes a
// file of about 8 MB. False when the file cannot be written.
bool writeToyWhisperModel(const QString &path, const WhisperShape &shape = toyWhisperShape,
                          const QString &word = QStringLiteral(" ciao"), quint32 seed = 1);

} // namespace tavimor::real
