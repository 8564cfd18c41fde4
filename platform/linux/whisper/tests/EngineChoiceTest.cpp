// Which recogniser serves each locale, for each set of installed models.
#include "platform/linux/whisper/EngineChoice.h"

#include <gtest/gtest.h>

using namespace tavimor::real;

namespace
{

InstalledWhisperModel model(const char *name, bool multilingual = true, const char *problem = "")
{
    InstalledWhisperModel m;
    m.name = QString::fromLatin1(name);
    m.path = QStringLiteral("/models/ggml-") + m.name + QStringLiteral(".bin");
    m.multilingual = multilingual;
    m.problem = QString::fromLatin1(problem);
    return m;
}

bool whisperKnows(const QString &language)
{
    return QStringList{"it", "en", "fr", "de", "es"}.contains(language);
}

TEST(EngineChoice, LocaleByInstalledModels)
{
    const auto base = model("base");
    const auto baseEn = model("base.en", false);
    const auto small = model("small");
    const auto broken = model("base", true, "truncated data");
    const QString missingIt =
        "per l'italiano serve il modello vocale: scaricalo dal pannello, sezione Dettatura";
    const QString missingFr =
        "per il francese serve il modello vocale: scaricalo dal pannello, sezione Dettatura";
    const QString missingEn =
        "per l'inglese serve il modello vocale: scaricalo dal pannello, sezione Dettatura";
    const QString damaged =
        "il modello vocale ggml-base.bin è danneggiato: scaricalo di nuovo dal pannello, sezione Dettatura";
    const QString unknown = "Riconoscimento vocale non disponibile per questa lingua";

    const struct {
        const char *locale;
        std::vector<InstalledWhisperModel> installed;
        bool sphinx; // pocketsphinx has a model for the locale
        Engine engine;
        QString model;
        QString reason;
    } table[] = {
        // A fresh user: English through pocketsphinx, every other language asks for the download.
        {"it-IT", {}, false, Engine::none, {}, missingIt},
        {"fr-FR", {}, false, Engine::none, {}, missingFr},
        {"en-US", {}, true, Engine::pocketsphinx, {}, {}},
        {"en-GB", {}, true, Engine::pocketsphinx, {}, {}},
        {"en-US", {}, false, Engine::none, {}, missingEn}, // the pocketsphinx model is not installed
        // A multilingual model serves every language it knows, English too.
        {"it-IT", {base}, false, Engine::whisper, base.path, {}},
        {"it_it", {base}, false, Engine::whisper, base.path, {}},
        {"de-DE", {base}, false, Engine::whisper, base.path, {}},
        {"en-GB", {base}, true, Engine::whisper, base.path, {}},
        // An English-only model serves English alone.
        {"en-US", {baseEn}, true, Engine::whisper, baseEn.path, {}},
        {"it-IT", {baseEn}, false, Engine::none, {}, missingIt},
        {"en-US", {base, baseEn}, true, Engine::whisper, baseEn.path, {}},
        // A damaged model is skipped for a usable one, for pocketsphinx, or named.
        {"it-IT", {broken, small}, false, Engine::whisper, small.path, {}},
        {"en-US", {broken}, true, Engine::pocketsphinx, {}, {}},
        {"it-IT", {broken}, false, Engine::none, {}, damaged},
        // A pocketsphinx model the user installed for Italian, when Whisper has none.
        {"it-IT", {}, true, Engine::pocketsphinx, {}, {}},
        {"it-IT", {base}, true, Engine::whisper, base.path, {}},
        // Languages no recogniser knows, and texts that are no locale.
        {"xx-XX", {base}, false, Engine::none, {}, unknown},
        {"", {base}, false, Engine::none, {}, unknown},
        {"italiano", {base}, false, Engine::none, {}, unknown},
    };
    for (const auto &row : table) {
        const EngineChoice c =
            chooseEngine(QString::fromLatin1(row.locale), row.installed, whisperKnows, row.sphinx);
        EXPECT_EQ(int(c.engine), int(row.engine)) << row.locale;
        EXPECT_EQ(c.model, row.model) << row.locale;
        EXPECT_EQ(c.reason, row.reason) << row.locale;
    }
}

} // namespace
