#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace tavimor::platform
{

// An installed synthesis voice.
struct Voice {
    QString identifier; // what the synthesiser needs to select it
    QString name;       // human-readable
    QString language;   // identifier such as "it-IT" or "en"
    int quality = 0;    // higher is better; see the synthesiser for its ranking
};

struct Utterance {
    QString text;
    float rate = 0.5f; // 0..1, 0.5 is the normal speed
    std::optional<Voice> voice;
    double postUtteranceDelay = 0.0; // seconds of silence after it
};

// The system speech synthesiser: speaks queued utterances in order, in the background.
class SpeechSynthesizer
{
public:
    virtual ~SpeechSynthesizer() = default;
    // Queues and returns at once.
    virtual void speak(const Utterance &utterance) = 0;
    // Drops the utterance being spoken and everything queued.
    virtual void stopSpeakingImmediately() = 0;
    // Whether anything is being spoken, queued or in the pause after an utterance. False once
    // speech has ended, was stopped, or was dropped because the service went away.
    virtual bool isSpeaking() = 0;
    // Installed voices in the synthesiser's order.
    virtual std::vector<Voice> speechVoices() = 0;

    // False while the speech service is known to be unreachable (none installed, it cannot
    // start, it died and could not be restarted); true otherwise, including before the first
    // attempt. What is queued while it is unreachable is dropped, never spoken later.
    virtual bool isAvailable() = 0;
    // Runs on the main thread, after the speak that queued them has returned, whenever queued
    // utterances are dropped unheard because the service cannot be reached. One handler;
    // setting another replaces it.
    virtual void setUnavailableHandler(std::function<void()> handler) = 0;
};

constexpr float kDefaultSpeechRate = 0.5f;

// Detects the dominant language of a text: an identifier such as "it" or "zh-Hant", or none.
class LanguageRecognizer
{
public:
    virtual ~LanguageRecognizer() = default;
    virtual std::optional<QString> dominantLanguage(const QString &text) = 0;
};

} // namespace tavimor::platform
