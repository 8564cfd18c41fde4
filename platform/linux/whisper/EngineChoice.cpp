/*
 * Picks the recogniser for a locale from the installed Whisper models and from whether
 * pocketsphinx can serve it. The locale is reduced to its language, the Whisper models for that
 * language are tried in order, then pocketsphinx, and if both fail a reason for the user is
 * chosen. Nothing is loaded or kept between calls.
 */
#include "platform/linux/whisper/EngineChoice.h"

#include "platform/linux/pocketsphinx/SphinxModels.h"
#include "platform/linux/whisper/RecognitionTexts.h"

#include <QHash>

namespace tavimor::real
{

// Names carry their Italian article so they fit into a sentence as they are; a language not in the
// table becomes "questa lingua".
QString recognition_text::languageName(const QString &language)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("it"), QStringLiteral("l'italiano")},
        {QStringLiteral("en"), QStringLiteral("l'inglese")},
        {QStringLiteral("fr"), QStringLiteral("il francese")},
        {QStringLiteral("de"), QStringLiteral("il tedesco")},
        {QStringLiteral("es"), QStringLiteral("lo spagnolo")},
        {QStringLiteral("pt"), QStringLiteral("il portoghese")},
        {QStringLiteral("nl"), QStringLiteral("l'olandese")},
        {QStringLiteral("pl"), QStringLiteral("il polacco")},
        {QStringLiteral("ru"), QStringLiteral("il russo")},
        {QStringLiteral("ca"), QStringLiteral("il catalano")},
        {QStringLiteral("ro"), QStringLiteral("il rumeno")},
        {QStringLiteral("el"), QStringLiteral("il greco")},
        {QStringLiteral("sv"), QStringLiteral("lo svedese")},
        {QStringLiteral("uk"), QStringLiteral("l'ucraino")},
        {QStringLiteral("ja"), QStringLiteral("il giapponese")},
        {QStringLiteral("zh"), QStringLiteral("il cinese")},
    };
    return names.value(language, QStringLiteral("questa lingua"));
}

EngineChoice chooseEngine(const QString &locale, const std::vector<InstalledWhisperModel> &whisperModels,
                          const std::function<bool(const QString &language)> &whisperKnows,
                          bool sphinxServesLocale)
{
    EngineChoice choice;
    const QString canonical = canonicalLocale(locale);
    // "it-IT" gives "it", and a locale without a hyphen is taken whole. An empty language counts
    // as unknown without asking whisperKnows.
    choice.language = canonical.section(u'-', 0, 0);
    const bool known = !choice.language.isEmpty() && whisperKnows(choice.language);

    QString damaged; // the preferred model for the language, when it cannot be used
    if (known) {
        // The first usable model wins. With a damaged model followed by a good one, the good one
        // is returned and the damage goes unmentioned.
        for (const InstalledWhisperModel &m : modelsFor(choice.language, whisperModels)) {
            if (m.usable()) {
                choice.engine = Engine::whisper;
                choice.model = m.path;
                return choice;
            }
            // Keeps the first damaged name, which is that of the most preferred model.
            if (damaged.isEmpty())
                damaged = m.fileName();
        }
    }
    if (sphinxServesLocale) {
        choice.engine = Engine::pocketsphinx;
        return choice;
    }
    // A damaged model is checked before the missing one, because its language is known as well and
    // would otherwise be reported as having no model.
    if (!damaged.isEmpty())
        choice.reason = recognition_text::modelBroken(damaged);
    else if (known)
        choice.reason = recognition_text::modelMissing(choice.language);
    else
        choice.reason = recognition_text::languageUnknown;
    return choice;
}

} // namespace tavimor::real
