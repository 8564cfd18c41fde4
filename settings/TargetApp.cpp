/*
 * Gives each target application its stored text, display name and identifiers; reading stored text
 * back goes through rawValue(), so both directions agree.
 */
#include "settings/TargetApp.h"

namespace tavimor
{

QString rawValue(TargetApp app)
{
    // Whatever is not chatgpt counts as claude, here and in displayName(): a third application
    // needs both changed.
    return app == TargetApp::chatgpt ? QStringLiteral("chatgpt") : QStringLiteral("claude");
}

std::optional<TargetApp> targetAppFromRaw(const QString &raw)
{
    for (TargetApp app : kAllTargetApps) {
        if (rawValue(app) == raw)
            return app;
    }
    return std::nullopt;
}

QString displayName(TargetApp app)
{
    return app == TargetApp::chatgpt ? QStringLiteral("ChatGPT") : QStringLiteral("Claude");
}

QStringList bundleIdentifiers(TargetApp app)
{
    switch (app) {
    case TargetApp::chatgpt:
        return {QStringLiteral("com.openai.chat"), QStringLiteral("chatgpt")};
    case TargetApp::claude:
        return {QStringLiteral("com.anthropic.claudefordesktop"), QStringLiteral("claude-desktop")};
    }
    return {};
}

} // namespace tavimor
