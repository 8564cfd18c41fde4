#pragma once

#include "platform/Speech.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace tavimor::real
{

// Dominant language of a line: CLD2's summary detection, taken only when CLD2 calls it
// reliable. When it does not, exttextcat may answer instead, choosing only among the
// languages that have a voice, and only when it names a single candidate. A line without a
// letter has no language.
class Cld2LanguageRecognizer : public platform::LanguageRecognizer
{
public:
    // voicedLanguages: the language codes (primary subtags) that have an installed voice,
    // asked when the fallback is needed; none or empty disables the fallback.
    explicit Cld2LanguageRecognizer(std::function<QStringList()> voicedLanguages = {},
                                    QString textcatDataDir = QStringLiteral(TAVIMOR_TEXTCAT_DATA_DIR));
    ~Cld2LanguageRecognizer() override;
    Cld2LanguageRecognizer(const Cld2LanguageRecognizer &) = delete;
    Cld2LanguageRecognizer &operator=(const Cld2LanguageRecognizer &) = delete;

    std::optional<QString> dominantLanguage(const QString &text) override;

    // The two stages alone, for measuring them.
    static std::optional<QString> cld2Language(const QString &text);
    std::optional<QString> fallbackLanguage(const QString &text);

private:
    class Textcat;
    std::function<QStringList()> voicedLanguages_;
    QString dataDir_;
    std::unique_ptr<Textcat> textcat_;
};

} // namespace tavimor::real
