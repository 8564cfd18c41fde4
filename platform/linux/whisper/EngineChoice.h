#pragma once

#include "platform/linux/whisper/WhisperModels.h"

#include <QString>
#include <functional>
#include <vector>

namespace tavimor::real
{

enum class Engine { whisper, pocketsphinx, none };

// Which recogniser serves a locale, and why none does.
struct EngineChoice {
    Engine engine = Engine::none;
    QString language; // "it", from "it-IT"
    QString model;    // the Whisper model's path
    QString reason;   // Italian, what to do; set when engine is none
    bool operator==(const EngineChoice &) const = default;
};

// An installed Whisper model that knows the language serves it (the preferred of them, see
// WhisperModelFolder); else pocketsphinx when it has a model for the locale (Debian's US
// English for en-US and en-GB, or one the user installed); else none, with a reason that says
// what to do: download the model from the panel when Whisper knows the language, replace it
// when the only model that would serve it is damaged.
EngineChoice chooseEngine(const QString &locale, const std::vector<InstalledWhisperModel> &whisperModels,
                          const std::function<bool(const QString &language)> &whisperKnows,
                          bool sphinxServesLocale);

} // namespace tavimor::real
