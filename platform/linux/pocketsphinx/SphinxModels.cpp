/*
 * Turns a locale string into the paths of an installed model, probing the disk on each call and
 * caching no result. The locale is normalised first, which also keeps slashes and dots out of the
 * directory names built from it. User directories are then tried from the most specific to the
 * least, and the system model last. Only the presence of files is checked, so a model returned
 * here can still fail to load.
 */
#include "platform/linux/pocketsphinx/SphinxModels.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace tavimor::real
{

QString canonicalLocale(const QString &locale)
{
    static const QRegularExpression form(QStringLiteral("^([A-Za-z]{2,3})(?:[-_]([A-Za-z]{2}|[0-9]{3}))?$"));
    const auto m = form.match(locale.trimmed());
    if (!m.hasMatch())
        return {};
    const QString language = m.captured(1).toLower();
    const QString region = m.captured(2).toUpper();
    // A missing region captures as an empty string: "DE" gives "de", while "es_419" gives
    // "es-419".
    return region.isEmpty() ? language : language + u'-' + region;
}

namespace
{

bool isFile(const QString &path)
{
    return QFileInfo(path).isFile();
}

std::optional<SphinxModel> userModel(const QString &dir)
{
    SphinxModel m;
    m.userInstalled = true;
    m.hmm = dir + QStringLiteral("/hmm");
    m.dict = dir + QStringLiteral("/model.dict");
    // The binary model wins when both exist; with neither, m.lm stays empty and the check below
    // rejects the directory.
    for (const char *lm : {"model.lm.bin", "model.lm"}) {
        if (isFile(dir + u'/' + QLatin1String(lm))) {
            m.lm = dir + u'/' + QLatin1String(lm);
            break;
        }
    }
    if (m.lm.isEmpty() || !isFile(m.dict) || !isFile(m.hmm + QStringLiteral("/mdef")))
        return std::nullopt;
    return m;
}

} // namespace

std::optional<SphinxModel> findSphinxModel(const QString &locale, const QString &userModels,
                                           const QString &systemEnglish)
{
    const QString canonical = canonicalLocale(locale);
    if (canonical.isEmpty())
        return std::nullopt;
    const QString language = canonical.section(u'-', 0, 0);

    if (!userModels.isEmpty()) {
        if (auto m = userModel(userModels + u'/' + canonical))
            return m;
        // "it-CH" goes on to try "it"; for plain "de" that directory was already tried above.
        if (language != canonical) {
            if (auto m = userModel(userModels + u'/' + language))
                return m;
        }
    }
    if (canonical == QLatin1String("en-US") || canonical == QLatin1String("en-GB")) {
        // userInstalled stays false here, so the decoder loads this model without a trial in a
        // child process.
        SphinxModel m{systemEnglish + QStringLiteral("/en-us"),
                      systemEnglish + QStringLiteral("/en-us.lm.bin"),
                      systemEnglish + QStringLiteral("/cmudict-en-us.dict")};
        if (isFile(m.hmm + QStringLiteral("/mdef")) && isFile(m.lm) && isFile(m.dict))
            return m;
    }
    return std::nullopt;
}

QString defaultUserModelsDir()
{
    // GenericDataLocation is $XDG_DATA_HOME, or ~/.local/share when it is not set.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // An empty result makes findSphinxModel skip the user models instead of searching
    // "/tavimor/models" at the filesystem root.
    return data.isEmpty() ? QString() : data + QStringLiteral("/tavimor/models");
}

QString systemEnglishModelDir()
{
    return QStringLiteral("/usr/share/pocketsphinx/model/en-us");
}

} // namespace tavimor::real
