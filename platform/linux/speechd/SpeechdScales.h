#pragma once

#include <QString>
#include <optional>

namespace tavimor::real
{

// Speaking speed, relative to normal, that a 0..1 rate asks for: 0.5 is normal, 0 half and
// 1 double speed, and every step of 0.1 multiplies the speed by the same factor (2^0.2),
// so equal steps either side of 0.5 speed up and slow down alike.
double speedForRate(float rate);

// speech-dispatcher's rate (-100..100) that gives speedForRate(rate) with espeak-ng, whose
// scale is linear on each side of 0 but not symmetric: -100, 0 and +100 are 80, 170 and 449
// words a minute (measured: -20 gives x0.89, +20 gives x1.31, -100 x0.49, +100 x2.5).
int speechdRate(float rate);

// Quality of a speech-dispatcher voice, higher is better: ten points per tier of its output
// module (neural 4, unit selection and commercial 3, diphone and unknown 2, espeak 1), plus
// one for the main variety of its language ("it", "fr-FR", "en-GB", "en-US") over regional
// ones ("en-029", "fr-BE", "es-419").
int voiceQuality(const QString &module, const QString &language);

// Word errors of a voice in the intelligibility benchmark (bench/speech), as a fraction, for
// the voices measured there; none for the others.
std::optional<double> measuredWordErrors(const QString &module, const QString &name, const QString &language);

// Quality of a voice, higher is better. A measured voice that is intelligible (under 20 %
// word errors) ranks by its word errors, from 32 (19 %) to 38 (2 %): above every unmeasured
// voice but neural ones, which someone installed on purpose. Any other voice ranks by its
// engine, as voiceQuality(module, language).
int voiceQuality(const QString &module, const QString &name, const QString &language);

// espeak-ng lists every voice again with each of its effects ("Italian+whisper", variant
// "whisper"): the same voice with an effect, never what a reply should be read with.
bool isEffectVariant(const QString &name, const QString &variant);

} // namespace tavimor::real
