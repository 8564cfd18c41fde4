/*
 * Checks the recognizer end to end: a table of lines goes through both detection stages, and
 * separate tests then vary the voiced languages and the fingerprint directory to isolate the
 * fallback. A missing answer is turned into an empty string, so one comparison covers both a
 * language and none. The expectations rest on the installed CLD2 and exttextcat data, so changing
 * that data can change a result.
 */
#include "platform/linux/cld2/Cld2LanguageRecognizer.h"

#include <gtest/gtest.h>

using tavimor::real::Cld2LanguageRecognizer;

namespace
{

// Chinese and Hebrew are not listed here, so the table's "zh-Hant" and "he" can only come from the
// CLD2 stage.
const QStringList fiveLanguages = {"it", "en", "fr", "de", "es"};

struct DetectCase {
    const char *name;
    QString text;
    QString expected; // empty: no language
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const DetectCase &c, std::ostream *os)
{
    *os << c.name;
}

class Detection : public testing::TestWithParam<DetectCase>
{
};

// The real libraries on real lines: CLD2 and the exttextcat fingerprints are data, not services.
TEST_P(Detection, NamesTheLanguageOrNone)
{
    Cld2LanguageRecognizer recognizer([] { return fiveLanguages; });
    const auto language = recognizer.dominantLanguage(GetParam().text);
    // A null QString equals an empty one, so nullopt matches a case whose expected text is "".
    EXPECT_EQ(language.value_or(QString()), GetParam().expected);
}

// The final lambda turns each name into part of the test's name, so names must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cld2, Detection,
    testing::Values(
        DetectCase{"Italian", QStringLiteral("Ti consiglio di partire presto la mattina."), "it"},
        DetectCase{"English", QStringLiteral("Let me know if you have any other questions."), "en"},
        DetectCase{"French", QStringLiteral("Je te conseille de partir tôt le matin."), "fr"},
        DetectCase{"German", QStringLiteral("Sag mir Bescheid, wenn du weitere Fragen hast."), "de"},
        DetectCase{"Spanish", QStringLiteral("Te recomiendo salir temprano por la mañana."), "es"},
        DetectCase{"ChineseTraditionalKeepsItsScript",
                   QStringLiteral("這是一個用繁體中文寫的句子，我們來看看結果。"), "zh-Hant"},
        DetectCase{"HebrewUnderItsCurrentCode", QStringLiteral("זהו משפט שנכתב בעברית כדי לבדוק את הזיהוי."),
                   "he"},
        DetectCase{"ShortLineLeftToTheFallback", QStringLiteral("Gute Frage!"), "de"},
        DetectCase{"AmbiguousShortLineHasNoLanguage", QStringLiteral("Ottima idea."), ""},
        DetectCase{"TimeHasNoLetter", QStringLiteral("12:30"), ""},
        DetectCase{"SymbolsHaveNoLetter", QStringLiteral("→ • ★ --- 42 %"), ""},
        DetectCase{"Empty", QString(), ""},
        DetectCase{"AngleBracketsAreText",
                   QStringLiteral("Usa <div> per il contenitore e <span> per il testo in riga."), "it"}),
    [](const testing::TestParamInfo<DetectCase> &param) { return param.param.name; });

TEST(Cld2, FallbackChoosesOnlyAmongVoicedLanguages)
{
    const QString line = QStringLiteral("Gute Frage!");
    // Captured by reference: the assignments below change what the same recognizer sees at its
    // next call.
    QStringList voiced = {"de", "it"};
    Cld2LanguageRecognizer recognizer([&voiced] { return voiced; });
    EXPECT_FALSE(Cld2LanguageRecognizer::cld2Language(line)); // CLD2 alone cannot call it
    EXPECT_EQ(recognizer.dominantLanguage(line).value_or(QString()), QStringLiteral("de"));

    // Without a German voice the answer must not be German; the set is read again each time.
    voiced = {"it", "fr"};
    // Another language or none at all both pass; only German would be wrong.
    EXPECT_NE(recognizer.dominantLanguage(line).value_or(QString()), QStringLiteral("de"));
    voiced = {};
    EXPECT_FALSE(recognizer.dominantLanguage(line));
}

TEST(Cld2, RegionalVoiceTagsCountByLanguage)
{
    // Both tags are cut to "de" and "en" before fingerprints are selected, so the answer is "de",
    // not "de-DE".
    Cld2LanguageRecognizer recognizer([] { return QStringList{"de-DE", "en-GB"}; });
    EXPECT_EQ(recognizer.dominantLanguage(QStringLiteral("Gute Frage!")).value_or(QString()),
              QStringLiteral("de"));
}

TEST(Cld2, WithoutFallbackUnreliableLinesHaveNoLanguage)
{
    // The default callback is an empty std::function, which makes the fallback return before
    // exttextcat is touched.
    Cld2LanguageRecognizer recognizer;
    EXPECT_FALSE(recognizer.dominantLanguage(QStringLiteral("Gute Frage!")));
    EXPECT_EQ(
        recognizer.dominantLanguage(QStringLiteral("Die Hauptstadt von Deutschland ist eine große Stadt."))
            .value_or(QString()),
        QStringLiteral("de"));
}

TEST(Cld2, MissingFingerprintsDisableOnlyTheFallback)
{
    // A directory without .lm files gives an empty configuration, so classify() answers nothing,
    // while CLD2 never uses the path.
    Cld2LanguageRecognizer recognizer([] { return fiveLanguages; }, QStringLiteral("/nonexistent"));
    EXPECT_FALSE(recognizer.dominantLanguage(QStringLiteral("Gute Frage!")));
    EXPECT_EQ(recognizer.dominantLanguage(QStringLiteral("Let me know if you have any other questions."))
                  .value_or(QString()),
              QStringLiteral("en"));
}

} // namespace
