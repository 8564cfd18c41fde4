/*
 * Hot keys here are a table of registrations that press searches, calling the one installed
 * handler for each match. FakeServices owns the fakes and hands out plain pointers to them, so it
 * must outlive the bundle that services() returns.
 */
#include "platform/fake/FakeServices.h"

namespace tavimor::fake
{

std::optional<platform::HotkeyService::Handle>
FakeHotkeyService::registerHotkey(KeyCombo combo, quint32 signature, quint32 id)
{
    // Logged before the outcome is known, so refused attempts appear too.
    log_ << registered(combo, id);
    if (!handlerWorks || taken.count(combo))
        return std::nullopt;
    const Handle h = next_++;
    active[h] = {combo, signature, id};
    return h;
}

void FakeHotkeyService::unregisterHotkey(Handle h)
{
    log_ << QStringLiteral("hotkey.unregister %1").arg(h);
    active.erase(h);
}

bool FakeHotkeyService::installHandler(PressHandler h)
{
    ++handlerInstalls;
    log_ << "hotkey.handler";
    handler = std::move(h);
    return handlerWorks;
}

void FakeHotkeyService::press(KeyCombo combo)
{
    if (!handler)
        return;
    for (const auto &[h, r] : active) {
        if (r.combo == combo)
            handler(r.signature, r.id);
    }
}

FakeServices::FakeServices()
{
    // A paste reads the clipboard through this pointer, and the clipboard answers saves through
    // the loop; without a loop it would answer inside the save call itself.
    input.clipboard = &clipboard;
    clipboard.loop = &loop;
}

platform::Services FakeServices::services()
{
    platform::Services s;
    s.mainLoop = &loop;
    s.clock = &clock;
    s.permissions = &permissions;
    s.accessibility = &accessibility;
    s.defaults = &defaults;
    s.files = &files;
    s.makeSerialQueue = [this](const QString &label) {
        auto q = std::make_unique<FakeSerialQueue>(label);
        // The caller owns the queue; these raw pointers stay valid only while it keeps it. A
        // repeated label replaces the earlier entry.
        lastQueue_ = q.get();
        queues_.insert(label, q.get());
        return q;
    };
    s.workerSleeper = &sleeper;
    s.synthesizer = &synthesizer;
    s.languages = &languages;
    s.recognition = &recognition;
    s.audio = &audio;
    s.models = &models;
    s.hotkeys = &hotkeys;
    s.sounds = &sounds;
    s.workspace = &workspace;
    s.input = &input;
    s.accessibilityInput = &input;
    s.clipboard = &clipboard;
    s.keyMonitor = &keyMonitor;
    return s;
}

} // namespace tavimor::fake
