#pragma once

#include <QString>
#include <optional>

namespace tavimor::real
{

// The three files of a pocketsphinx model.
struct SphinxModel {
    QString hmm;  // acoustic model directory
    QString lm;   // n-gram language model
    QString dict; // pronunciation dictionary
    bool userInstalled = false;
    bool operator==(const SphinxModel &) const = default;
};

// "en_us", "EN-us" -> "en-US"; empty when the text is no language[-REGION] identifier.
QString canonicalLocale(const QString &locale);

// The model installed for a locale, or none. A user-installed model wins:
// <userModels>/<ll-CC>/ then <userModels>/<ll>/, each holding hmm/ (with its mdef),
// model.lm.bin or model.lm, and model.dict. English of the United States and of Britain
// fall back on the system's US English model in systemEnglish (Debian's
// /usr/share/pocketsphinx/model/en-us).
std::optional<SphinxModel> findSphinxModel(const QString &locale, const QString &userModels,
                                           const QString &systemEnglish);

// $XDG_DATA_HOME/tavimor/models (~/.local/share/tavimor/models by default).
QString defaultUserModelsDir();
QString systemEnglishModelDir();

} // namespace tavimor::real
