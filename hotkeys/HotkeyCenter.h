#pragma once

#include "platform/Hotkeys.h"
#include "platform/MainLoop.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tavimor
{

struct HotkeyEntry {
    quint32 id = 0;
    KeyCombo combo;
    std::function<void()> action;
};

// Makes key combinations work system-wide and runs their actions on the main thread.
class HotkeyCenter
{
public:
    // "ZRHK", first character in the most significant byte.
    static constexpr quint32 kSignature =
        (quint32('Z') << 24) | (quint32('R') << 16) | (quint32('H') << 8) | quint32('K');

    HotkeyCenter(platform::HotkeyService &service, platform::MainLoop &mainLoop);
    HotkeyCenter(const HotkeyCenter &) = delete;
    HotkeyCenter &operator=(const HotkeyCenter &) = delete;

    // Replaces every earlier registration; returns how many entries are now registered.
    // A combination that cannot be taken is left out; there is no roll-back.
    int install(const std::vector<HotkeyEntry> &entries);

    // Whether the latest install registered the entry with this id.
    bool isRegistered(quint32 id) const { return actions_->count(id) != 0; }
    // False when the platform offers no global hot keys at all (a Wayland session, no X
    // server): then nothing can ever be registered, whatever the combination.
    bool available() const { return handlerWorks_; }

private:
    void installHandlerIfNeeded();

    platform::HotkeyService &service_;
    platform::MainLoop &mainLoop_;
    std::vector<platform::HotkeyService::Handle> refs_;
    bool handlerInstalled_ = false;
    bool handlerWorks_ = true;
    // Shared with work already scheduled by the press handler, which looks actions up
    // when it runs, not when the key was pressed.
    std::shared_ptr<std::map<quint32, std::function<void()>>> actions_;
};

} // namespace tavimor
