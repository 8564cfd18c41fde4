#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace tavimor
{

// The chat applications the program can serve.
enum class TargetApp { chatgpt, claude };

inline constexpr std::array<TargetApp, 2> kAllTargetApps{TargetApp::chatgpt, TargetApp::claude};

QString rawValue(TargetApp app);
// Exact, case-sensitive match of the raw value.
std::optional<TargetApp> targetAppFromRaw(const QString &raw);
QString displayName(TargetApp app);
// Identifiers a running instance may carry: the macOS bundle identifier and the Linux
// desktop-entry ids and window classes under which the application is known.
QStringList bundleIdentifiers(TargetApp app);

} // namespace tavimor
