/*
 * Checks locale normalisation against a table of strings and model lookup against a table of
 * directory layouts. Each lookup case creates its listed files in a new temporary root, passes
 * that root's "user" and "system" directories to findSphinxModel and compares the returned paths
 * with the expected directory. Empty files are enough, because the lookup only asks whether they
 * exist and no decoder runs.
 */
#include "platform/linux/pocketsphinx/SphinxModels.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using tavimor::real::canonicalLocale;
using tavimor::real::findSphinxModel;

namespace
{

TEST(SphinxModels, CanonicalLocale)
{
    // An empty second value means the text must be rejected. The entries with slashes and dots
    // matter because an accepted locale becomes a directory name.
    const std::pair<QString, QString> cases[] = {
        {"it-IT", "it-IT"}, {"en_us", "en-US"},   {"EN-gb", "en-GB"}, {" fr-FR ", "fr-FR"},
        {"de", "de"},       {"es-419", "es-419"}, {"zh-Hans-CN", ""}, {"", ""},
        {"../it-IT", ""},   {"it/IT", ""},        {"it-IT/..", ""},
    };
    for (const auto &[given, expected] : cases)
        EXPECT_EQ(canonicalLocale(given), expected) << given.toStdString();
}

// Files are relative to a fresh root holding "user" (the user's models) and "system" (the
// system's US English model).
const QStringList systemEnglish = {"system/en-us/mdef", "system/en-us.lm.bin", "system/cmudict-en-us.dict"};
// The three files that make a user model complete; passing "model.lm" swaps the binary language
// model for the text one.
QStringList userModel(const QString &dir, const QString &lm = "model.lm.bin")
{
    return {"user/" + dir + "/hmm/mdef", "user/" + dir + "/" + lm, "user/" + dir + "/model.dict"};
}

struct ModelCase {
    const char *name;
    QStringList files;
    QString locale;
    std::optional<QString> foundIn; // directory of the model found, relative to the root
};

// GoogleTest finds this overload through the argument's namespace and shows the case name when it
// prints the parameter.
void PrintTo(const ModelCase &c, std::ostream *os)
{
    *os << c.name;
}

class SphinxModelLookup : public ::testing::TestWithParam<ModelCase>
{
};

TEST_P(SphinxModelLookup, FindsTheInstalledModelOfALocale)
{
    const ModelCase &c = GetParam();
    QTemporaryDir root;
    for (const QString &f : c.files) {
        const QString path = root.filePath(f);
        // QFile does not create missing parent directories, so they must exist before the open
        // below creates the file.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    const auto model = findSphinxModel(c.locale, root.filePath("user"), root.filePath("system"));
    // This has to be an ASSERT: past the early return, both optionals are dereferenced, which is
    // valid only if they agree.
    ASSERT_EQ(model.has_value(), c.foundIn.has_value());
    if (!model)
        return;
    const QString dir = root.filePath(*c.foundIn);
    EXPECT_EQ(model->userInstalled, !c.foundIn->startsWith("system"));
    if (c.foundIn->startsWith("system")) {
        EXPECT_EQ(model->hmm, dir + "/en-us");
        EXPECT_EQ(model->lm, dir + "/en-us.lm.bin");
        EXPECT_EQ(model->dict, dir + "/cmudict-en-us.dict");
    } else {
        EXPECT_EQ(model->hmm, dir + "/hmm");
        // The language model may have either of two names, so only its existence and its directory
        // are checked.
        EXPECT_TRUE(QFileInfo(model->lm).isFile());
        EXPECT_EQ(QFileInfo(model->lm).path(), dir);
        EXPECT_EQ(model->dict, dir + "/model.dict");
    }
}

// In the last case, pasting the locale into the path would give user/../user/it-IT, which does
// exist, so finding nothing shows that the locale was rejected before any path was built. The
// lambda uses each case's name as the test suffix, so names must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SphinxModelLookup,
    ::testing::Values(
        ModelCase{"UsEnglishFromTheSystem", systemEnglish, "en-US", "system"},
        ModelCase{"BritishEnglishFromTheSystem", systemEnglish, "en_GB", "system"},
        ModelCase{"OtherEnglishHasNone", systemEnglish, "en-AU", std::nullopt},
        ModelCase{"UserModelWinsOverTheSystem", systemEnglish + userModel("en-US"), "en-US", "user/en-US"},
        ModelCase{"UserItalian", userModel("it-IT"), "it-IT", "user/it-IT"},
        ModelCase{"UserItalianWithATextLanguageModel", userModel("it-IT", "model.lm"), "it-IT", "user/it-IT"},
        ModelCase{"LanguageOnlyFolderServesEveryRegion", userModel("it"), "it-CH", "user/it"},
        ModelCase{"RegionFolderBeforeLanguageFolder", userModel("it") + userModel("it-IT"), "it-IT",
                  "user/it-IT"},
        ModelCase{
            "MissingDictionary", {"user/it-IT/hmm/mdef", "user/it-IT/model.lm.bin"}, "it-IT", std::nullopt},
        ModelCase{"MissingAcousticModel",
                  {"user/it-IT/model.lm.bin", "user/it-IT/model.dict"},
                  "it-IT",
                  std::nullopt},
        ModelCase{"NothingInstalled", systemEnglish, "fr-FR", std::nullopt},
        ModelCase{"SystemModelMissing", {}, "en-US", std::nullopt},
        ModelCase{"NoPathsFromTheLocale", userModel("it-IT"), "../user/it-IT", std::nullopt}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
