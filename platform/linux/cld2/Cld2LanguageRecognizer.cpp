#include "platform/linux/cld2/Cld2LanguageRecognizer.h"

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>
#include <cstdio> // compact_lang_det.h uses FILE without including it
#include <textcat.h>

#include <QDir>
#include <QSet>
#include <QTemporaryFile>
#include <algorithm>

namespace tavimor::real
{

namespace
{

bool hasLetter(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
}

// CLD2 still answers with a few retired codes.
QString modernCode(const QString &code)
{
    if (code == QLatin1String("iw"))
        return QStringLiteral("he");
    if (code == QLatin1String("jw"))
        return QStringLiteral("jv");
    if (code == QLatin1String("no")) // written Norwegian is Bokmål, as voices name it
        return QStringLiteral("nb");
    return code;
}

QString primarySubtag(const QString &tag)
{
    return tag.section(QLatin1Char('-'), 0, 0).toLower();
}

} // namespace

// An exttextcat classifier restricted to a set of languages, rebuilt when the set changes.
class Cld2LanguageRecognizer::Textcat
{
public:
    ~Textcat() { reset(); }

    std::optional<QString> classify(const QString &dataDir, const QStringList &languages, const QString &text)
    {
        if (!ensure(dataDir, languages))
            return std::nullopt;
        const QByteArray utf8 = text.toUtf8();
        candidate_t *out = textcat_GetClassifyFullOutput(handle_);
        const int count = textcat_ClassifyFull(handle_, utf8.constData(), size_t(utf8.size()), out);
        std::optional<QString> result;
        // Several candidates mean exttextcat could not tell them apart: better no language
        // (the default voice) than a wrong one.
        if (count == 1)
            result = QString::fromUtf8(out[0].name);
        textcat_ReleaseClassifyFullOutput(handle_, out);
        return result;
    }

private:
    bool ensure(const QString &dataDir, QStringList languages)
    {
        languages.sort();
        if (handle_ && languages == languages_)
            return true;
        reset();
        languages_ = languages;
        const QSet<QString> wanted(languages.begin(), languages.end());
        // One fingerprint file per language variety ("it.lm", "zh-Hans.lm", "sr-Latn.lm"),
        // named by its language tag, which is also what we answer.
        QByteArray config;
        const QStringList files = QDir(dataDir).entryList({QStringLiteral("*.lm")}, QDir::Files, QDir::Name);
        for (const QString &file : files) {
            const QString tag = file.chopped(3);
            if (wanted.contains(primarySubtag(tag)))
                config += (file + QLatin1Char(' ') + tag + QLatin1Char('\n')).toUtf8();
        }
        if (config.isEmpty())
            return false;
        QTemporaryFile conf;
        if (!conf.open() || conf.write(config) != config.size() || !conf.flush())
            return false;
        const QByteArray prefix = QDir(dataDir).absolutePath().toUtf8() + '/';
        handle_ = special_textcat_Init(conf.fileName().toLocal8Bit().constData(), prefix.constData());
        if (!handle_)
            return false;
        textcat_SetProperty(handle_, TCPROP_UTF8AWARE, TC_TRUE);
        // Chat lines are short; the default minimum would answer "too short" to most.
        textcat_SetProperty(handle_, TCPROP_MINIMUM_DOCUMENT_SIZE, 1);
        return true;
    }

    void reset()
    {
        if (handle_)
            textcat_Done(handle_);
        handle_ = nullptr;
    }

    void *handle_ = nullptr;
    QStringList languages_;
};

Cld2LanguageRecognizer::Cld2LanguageRecognizer(std::function<QStringList()> voicedLanguages,
                                               QString textcatDataDir)
    : voicedLanguages_(std::move(voicedLanguages)), dataDir_(std::move(textcatDataDir)),
      textcat_(std::make_unique<Textcat>())
{
}

Cld2LanguageRecognizer::~Cld2LanguageRecognizer() = default;

std::optional<QString> Cld2LanguageRecognizer::dominantLanguage(const QString &text)
{
    if (!hasLetter(text))
        return std::nullopt;
    if (auto language = cld2Language(text))
        return language;
    return fallbackLanguage(text);
}

std::optional<QString> Cld2LanguageRecognizer::cld2Language(const QString &text)
{
    if (!hasLetter(text))
        return std::nullopt;
    const QByteArray utf8 = text.toUtf8();
    CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language language3[3];
    int percent3[3];
    double scores3[3];
    int textBytes = 0;
    bool reliable = false;
    int validPrefix = 0;
    // Plain text: a "<" in a chat reply is not the start of an HTML tag.
    const CLD2::Language language = CLD2::ExtDetectLanguageSummaryCheckUTF8(
        utf8.constData(), int(utf8.size()), true, &hints, 0, language3, percent3, scores3, nullptr,
        &textBytes, &reliable, &validPrefix);
    if (!reliable || language == CLD2::UNKNOWN_LANGUAGE)
        return std::nullopt;
    const QString code = QString::fromLatin1(CLD2::LanguageCode(language));
    // Pseudo-languages of the extended detection ("xx-Qaai", "x-klingon") are not languages.
    if (code.isEmpty() || code.startsWith(QLatin1String("xx")) || code.startsWith(QLatin1String("x-")) ||
        code == QLatin1String("un"))
        return std::nullopt;
    return modernCode(code);
}

std::optional<QString> Cld2LanguageRecognizer::fallbackLanguage(const QString &text)
{
    if (!voicedLanguages_ || !hasLetter(text))
        return std::nullopt;
    QStringList languages;
    for (const QString &code : voicedLanguages_()) {
        const QString primary = primarySubtag(code);
        if (!primary.isEmpty() && !languages.contains(primary))
            languages << primary;
    }
    if (languages.isEmpty())
        return std::nullopt;
    return textcat_->classify(dataDir_, languages, text);
}

} // namespace tavimor::real
