#include "platform/linux/speechd/SpeechdScales.h"

#include "platform/linux/speechd/CombinedChannel.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavimor::real;

namespace
{

// espeak-ng's speed at a speech-dispatcher rate, relative to rate 0 (80/170/449 wpm).
double espeakSpeed(int rate)
{
    return rate >= 0 ? 1.0 + (449.0 / 170.0 - 1.0) * rate / 100.0 : 1.0 + (1.0 - 80.0 / 170.0) * rate / 100.0;
}

TEST(SpeechdRate, NormalIsZeroAndTheEndsStayInRange)
{
    EXPECT_EQ(speechdRate(0.5f), 0);
    EXPECT_EQ(speechdRate(0.0f), -94);
    EXPECT_EQ(speechdRate(1.0f), 61);
    EXPECT_EQ(speechdRate(-3.0f), speechdRate(0.0f));
    EXPECT_EQ(speechdRate(7.0f), speechdRate(1.0f));
}

TEST(SpeechdRate, EqualStepsEitherSideGiveReciprocalSpeeds)
{
    for (const float step : {0.05f, 0.1f, 0.15f, 0.3f, 0.5f}) {
        const double faster = espeakSpeed(speechdRate(0.5f + step));
        const double slower = espeakSpeed(speechdRate(0.5f - step));
        // Rounding to whole rate steps costs at most about 1 %.
        EXPECT_NEAR(faster * slower, 1.0, 0.02) << step;
        EXPECT_NEAR(faster, speedForRate(0.5f + step), 0.02) << step;
    }
}

TEST(SpeechdRate, PanelRangeSpansAboutAQuarterEitherWay)
{
    EXPECT_NEAR(espeakSpeed(speechdRate(0.65f)), 1.23, 0.01);
    EXPECT_NEAR(espeakSpeed(speechdRate(0.35f)), 0.81, 0.01);
    // A linear map would make the slow side barely slower than the fast side is faster.
    EXPECT_LT(speechdRate(0.35f), -2 * speechdRate(0.65f));
}

TEST(SpeechdRate, MonotonicOverTheWholeRange)
{
    int previous = -101;
    for (int i = 0; i <= 100; ++i) {
        const int r = speechdRate(float(i) / 100.0f);
        EXPECT_GE(r, previous);
        previous = r;
    }
}

TEST(VoiceQuality, ModuleTierOutranksVarietyAndVarietyBreaksTies)
{
    struct Case {
        const char *module, *language;
        int quality;
    };
    const Case cases[] = {
        {"espeak-ng", "it", 11},     {"espeak-ng", "en-GB", 11},      {"espeak-ng", "en-US", 11},
        {"espeak-ng", "en-029", 10}, {"espeak-ng", "fr-FR", 11},      {"espeak-ng", "fr-BE", 10},
        {"espeak-ng", "es-419", 10}, {"espeak-ng", "en-GB-X-RP", 10}, {"espeak-ng-mbrola", "de", 21},
        {"festival", "en", 21},      {"something-new", "it", 21},     {"rhvoice", "en-us", 31},
        {"voxin", "it_IT", 31},      {"piper-generic", "it", 41},     {"mimic3-generic", "de-CH", 40},
    };
    for (const Case &c : cases)
        EXPECT_EQ(voiceQuality(QString::fromUtf8(c.module), QString::fromUtf8(c.language)), c.quality)
            << c.module << " " << c.language;
}

TEST(VoiceQuality, MeasuredIntelligibilityRanksTheVoicesOfADefaultInstall)
{
    // A default install's voices as the program lists them (festival's first), plus a flite
    // and a piper voice someone added; espeak-ng's listed before festival's where it matters.
    struct Listed {
        const char *module, *name, *language;
    };
    const Listed listed[] = {
        {"espeak-ng", "Italian", "it"},
        {"espeak-ng", "English (America)", "en-US"},
        {"flite", "kal16", "en-US"},
        {"libfestival", "lp_diphone", "it"},
        {"libfestival", "pc_diphone", "it"},
        {"libfestival", "cmu_us_slt_arctic_hts", "en-US"},
        {"espeak-ng", "French (France)", "fr-FR"},
        {"espeak-ng", "French (Belgium)", "fr-BE"},
    };
    std::vector<tavimor::platform::Voice> voices;
    for (const Listed &l : listed)
        voices.push_back({QString::fromUtf8(l.module) + QLatin1Char('/') + QString::fromUtf8(l.name),
                          QString::fromUtf8(l.name), QString::fromUtf8(l.language),
                          voiceQuality(QString::fromUtf8(l.module), QString::fromUtf8(l.name),
                                       QString::fromUtf8(l.language))});
    const auto best = [&](const char *language) {
        const auto voice = CombinedChannel::bestVoice(voices, QString::fromUtf8(language));
        return voice ? voice->identifier : QString();
    };
    // Festival's Italian above espeak-ng's, the better measured of the two first; the HTS
    // voice above flite (same engine tier, unmeasured) and espeak-ng; unmeasured languages by
    // engine and variety.
    EXPECT_EQ(best("it"), QStringLiteral("libfestival/pc_diphone"));
    EXPECT_EQ(best("en"), QStringLiteral("libfestival/cmu_us_slt_arctic_hts"));
    EXPECT_EQ(best("fr"), QStringLiteral("espeak-ng/French (France)"));

    // A measured but hard to follow voice keeps its engine's rank; a neural voice someone
    // installed still comes first.
    EXPECT_EQ(voiceQuality(QStringLiteral("espeak-ng"), QStringLiteral("Italian"), QStringLiteral("it")), 11);
    voices.push_back(
        {QStringLiteral("piper-generic/paola"), QStringLiteral("paola"), QStringLiteral("it"),
         voiceQuality(QStringLiteral("piper-generic"), QStringLiteral("paola"), QStringLiteral("it"))});
    EXPECT_EQ(best("it"), QStringLiteral("piper-generic/paola"));
}

TEST(VoiceQuality, EffectVariantsAreRecognised)
{
    EXPECT_TRUE(isEffectVariant(QStringLiteral("Italian+whisper"), QStringLiteral("whisper")));
    EXPECT_FALSE(isEffectVariant(QStringLiteral("Italian"), QStringLiteral("none")));
    EXPECT_FALSE(isEffectVariant(QStringLiteral("Italian"), QString()));
    // A generic module's symbolic voice type is not an effect.
    EXPECT_FALSE(isEffectVariant(QStringLiteral("it_IT/riccardo_low"), QStringLiteral("MALE1")));
}

} // namespace
