/*
 * Turns a 0..1 speaking rate into the server's scale and ranks voices as integers that can be
 * compared. A rate becomes a speed factor first, and that factor is then mapped on one of two
 * straight lines that meet at normal speed. A voice is looked up among the benchmark results, and
 * only without a good score there does its rank come from its module's tier and its language tag.
 * Nothing here keeps changing state, so the functions can be called in any order.
 */
#include "platform/linux/speechd/SpeechdScales.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace tavimor::real
{

namespace
{
// espeak-ng.conf: EspeakMinRate, EspeakNormalRate, EspeakMaxRate (words per minute).
constexpr double minWpm = 80;
constexpr double normalWpm = 170;
constexpr double maxWpm = 449;

// Whole names are compared, after lowercasing and dropping a "-generic" ending: "Mary-Generic"
// becomes "mary" and gets 3, while "espeak-ng-mbrola" is in no list and gets 2.
int moduleTier(QString module)
{
    module = module.toLower();
    if (module.endsWith(QLatin1String("-generic")))
        module.chop(8);
    static const QStringList neural = {"piper", "mimic3", "mimic", "coqui", "larynx"};
    static const QStringList unitSelection = {"voxin",    "ibmtts", "kali",    "baratinoo", "swift",
                                              "cepstral", "ivona",  "rhvoice", "mary",      "pico"};
    static const QStringList formant = {"espeak", "espeak-ng"};
    if (neural.contains(module))
        return 4;
    if (unitSelection.contains(module))
        return 3;
    if (formant.contains(module))
        return 1;
    // Diphone modules (mbrola, festival, flite, epos, ...) and modules we do not know: a
    // module someone added is presumably there to sound better than the default one.
    return 2;
}

bool isMainVariety(const QString &language)
{
    const QStringList subtags =
        language.toLower().replace(QLatin1Char('_'), QLatin1Char('-')).split(QLatin1Char('-'));
    // A tag without a region counts as main, and so does an empty one, since split still returns
    // one element.
    if (subtags.size() == 1)
        return true;
    if (subtags.size() != 2)
        return false;
    if (subtags[1] == subtags[0])
        return true; // fr-FR, de-DE, it-IT
    return subtags[0] == QLatin1String("en") &&
           (subtags[1] == QLatin1String("gb") || subtags[1] == QLatin1String("us"));
}
} // namespace

double speedForRate(float rate)
{
    const double r = std::clamp(double(rate), 0.0, 1.0);
    return std::exp2((r - 0.5) * 2.0);
}

int speechdRate(float rate)
{
    const double speed = speedForRate(rate);
    // Rate 1 is speed 2, and 1 / 1.641 * 100 rounds to 61; rate 0 is speed 0.5, and -0.5 / 0.529 *
    // 100 rounds to -94.
    const double value = speed >= 1.0 ? (speed - 1.0) / (maxWpm / normalWpm - 1.0) * 100.0
                                      : (speed - 1.0) / (1.0 - minWpm / normalWpm) * 100.0;
    return std::clamp(int(std::lround(value)), -100, 100);
}

int voiceQuality(const QString &module, const QString &language)
{
    return moduleTier(module) * 10 + (isMainVariety(language) ? 1 : 0);
}

std::optional<double> measuredWordErrors(const QString &module, const QString &name, const QString &language)
{
    // bench/speech on Debian 12: festival's voices in this process, the others through
    // speech-dispatcher. Word error rate of a recogniser on what each voice said (see
    // docs/speech.md for how).
    struct Measured {
        const char *module;
        const char *name;
        const char *language; // primary subtag
        double wordErrors;
    };
    static const Measured table[] = {
        {"libfestival", "pc_diphone", "it", 0.08},
        {"libfestival", "lp_diphone", "it", 0.17},
        {"libfestival", "cmu_us_slt_arctic_hts", "en", 0.08},
        {"espeak-ng", "Italian", "it", 0.87},
        {"espeak-ng", "English (America)", "en", 0.78},
        {"espeak-ng", "English (Great Britain)", "en", 0.86},
    };
    // "en-US" and "en_US" both look up "en". Module and name must match exactly, case included,
    // unlike in moduleTier.
    const QString code = language.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
    for (const Measured &m : table)
        if (module == QLatin1String(m.module) && name == QLatin1String(m.name) &&
            code == QLatin1String(m.language))
            return m.wordErrors;
    return std::nullopt;
}

int voiceQuality(const QString &module, const QString &name, const QString &language)
{
    // These ranks have to stay above 31, the most tier 3 can reach, and below 40, where tier 4
    // starts. Errors of 0.1 give 0.1 * 100 / 3 = 3.33, cut to 3, so 35; espeak-ng's 0.87 falls
    // through to its tier.
    if (const std::optional<double> errors = measuredWordErrors(module, name, language);
        errors && *errors < 0.2)
        return 32 + int((0.2 - *errors) * 100.0 / 3.0);
    return voiceQuality(module, language);
}

bool isEffectVariant(const QString &name, const QString &variant)
{
    return !variant.isEmpty() && variant != QLatin1String("none") &&
           name.endsWith(QLatin1Char('+') + variant);
}

} // namespace tavimor::real
