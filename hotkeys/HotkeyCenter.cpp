/*
 * Registers key combinations with the platform and passes their presses to the main loop, where
 * the action stored under the id runs. install() drops the earlier set and builds a new one,
 * keeping actions only for combinations that were taken. The press handler is installed once and
 * shares the action map, so a later install changes what a press does without touching the
 * handler.
 */
#include "hotkeys/HotkeyCenter.h"

#include "platform/Log.h"

namespace tavimor
{

HotkeyCenter::HotkeyCenter(platform::HotkeyService &service, platform::MainLoop &mainLoop)
    : service_(service), mainLoop_(mainLoop),
      actions_(std::make_shared<std::map<quint32, std::function<void()>>>())
{
}

int HotkeyCenter::install(const std::vector<HotkeyEntry> &entries)
{
    for (auto ref : refs_)
        service_.unregisterHotkey(ref);
    refs_.clear();
    actions_->clear();

    installHandlerIfNeeded();

    for (const auto &entry : entries) {
        if (auto ref = service_.registerHotkey(entry.combo, kSignature, entry.id)) {
            refs_.push_back(*ref);
            (*actions_)[entry.id] = entry.action;
            qCInfo(log::hotkeys, "combination %u (key %u, modifiers 0x%x) registered", entry.id,
                   entry.combo.keyCode, entry.combo.modifiers.toInt());
        } else if (handlerWorks_) {
            qCWarning(log::hotkeys,
                      "combination %u (key %u, modifiers 0x%x) cannot be registered: another "
                      "program holds it",
                      entry.id, entry.combo.keyCode, entry.combo.modifiers.toInt());
        }
    }
    // Counts registrations, not ids: two entries with the same id give 2 but share one action, the
    // later one.
    return int(refs_.size());
}

void HotkeyCenter::installHandlerIfNeeded()
{
    if (handlerInstalled_)
        return;
    // Set first: whatever happens, there is never a second attempt.
    handlerInstalled_ = true;
    // Weak, so the handler held by the service does not keep the map alive; once the center is
    // gone, a press ends at the failed lock.
    std::weak_ptr<std::map<quint32, std::function<void()>>> weakActions = actions_;
    platform::MainLoop *loop = &mainLoop_;
    handlerWorks_ = service_.installHandler([weakActions, loop](quint32 /*signature*/, quint32 id) {
        auto actions = weakActions.lock();
        if (!actions)
            return;
        qCDebug(log::hotkeys, "combination %u pressed", id);
        loop->post([actions, id] {
            auto it = actions->find(id);
            if (it != actions->end() && it->second)
                it->second();
        });
    });
    if (!handlerWorks_)
        qCWarning(log::hotkeys, "no global hot keys in this session (Wayland or no X server)");
}

} // namespace tavimor
