#include "controller/tests/ControllerProbe.h"
#include "platform/fake/FakeServices.h"

#include <gtest/gtest.h>

using namespace tavimor;
using platform::ActivationPolicy;
using platform::RunningApp;

namespace
{
RunningApp app(qint32 pid, std::optional<QString> id, std::optional<QString> name,
               ActivationPolicy policy = ActivationPolicy::regular)
{
    RunningApp a;
    a.processIdentifier = pid;
    a.bundleIdentifier = std::move(id);
    a.localizedName = std::move(name);
    a.activationPolicy = policy;
    return a;
}
} // namespace

TEST(TargetLookup, FindsTheSelectedApplication)
{
    const struct {
        const char *what;
        TargetApp target;
        std::vector<RunningApp> running;
        qint32 expected; // 0: none
    } table[] = {
        {"nothing running", TargetApp::chatgpt, {}, 0},
        {"both chat apps: only the selected one",
         TargetApp::claude,
         {app(1, "com.openai.chat", "ChatGPT"), app(2, "com.anthropic.claudefordesktop", "Claude")},
         2},
        {"two instances: the first listed",
         TargetApp::chatgpt,
         {app(3, "org.other", "Other"), app(4, "com.openai.chat", "ChatGPT"),
          app(5, "com.openai.chat", "ChatGPT")},
         4},
        {"identifier wins over an earlier name match",
         TargetApp::chatgpt,
         {app(6, "org.web", "ChatGPT"), app(7, "com.openai.chat", "Something")},
         7},
        {"accessory with a matching identifier is found",
         TargetApp::chatgpt,
         {app(8, "com.openai.chat", std::nullopt, ActivationPolicy::accessory)},
         8},
        {"accessory with only the name is not",
         TargetApp::chatgpt,
         {app(9, "org.helper", "ChatGPT", ActivationPolicy::accessory)},
         0},
        {"names are case-sensitive", TargetApp::chatgpt, {app(10, std::nullopt, "chatgpt")}, 0},
        {"name match without identifier", TargetApp::claude, {app(11, std::nullopt, "Claude")}, 11},
        {"Linux desktop-entry id", TargetApp::claude, {app(12, "claude-desktop", "Claude AI")}, 12},
        {"identifiers are case-sensitive", TargetApp::chatgpt, {app(13, "COM.OPENAI.CHAT", "Chat")}, 0},
    };
    for (const auto &row : table) {
        fake::FakeServices fakes;
        fakes.defaults.values.insert("target", rawValue(row.target));
        Controller c(fakes.services());
        fakes.workspace.apps = row.running;
        const auto found = c.findTarget();
        EXPECT_EQ(found ? found->processIdentifier : 0, row.expected) << row.what;
    }
}

TEST(TargetLookup, RequestAccessibilityPromptsThenOpensTheSettingsWithoutTouchingState)
{
    fake::FakeServices fakes;
    fakes.permissions.trusted = false;
    Controller c(fakes.services());
    fakes.loop.runPending();
    fakes.log.clear();
    int changes = 0;
    auto sub = c.changed.subscribe([&] { ++changes; });
    c.requestAccessibility();
    EXPECT_EQ(fakes.log, (QStringList{"permission.prompt", "permission.openSettings"}));
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(c.axTrusted());
}
