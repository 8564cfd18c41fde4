/*
 * Listens to key presses through a monitor until one makes an acceptable combination, then hands
 * it and its stored label to the callback given to start(). Escape ends the recording without a
 * callback; a press without Ctrl, Alt or Super only beeps, and the recorder goes on listening.
 * start() ends the previous recording first, so one recorder has at most one monitor registered.
 */
#include "hotkeys/KeyRecorder.h"

#include "hotkeys/HotkeyFormat.h"

namespace tavimor
{

KeyRecorder::KeyRecorder(platform::KeyMonitor &monitor, platform::Sounds &sounds)
    : keys_(monitor), sounds_(sounds), self_(std::make_shared<KeyRecorder *>(this))
{
}

KeyRecorder::~KeyRecorder()
{
    if (monitor_)
        keys_.remove(*monitor_);
    self_.reset();
}

void KeyRecorder::start(qint64 slot, Done done)
{
    stop();
    recording.set(slot);
    // The monitor refers to the recorder without owning it.
    std::weak_ptr<KeyRecorder *> weak = self_;
    monitor_ = keys_.add([weak, done = std::move(done)](const platform::KeyPress &event) {
        // Once the recorder is destroyed the lock fails, and the press is answered with false
        // instead of reaching a dead object.
        auto strong = weak.lock();
        if (!strong)
            return false;
        return (*strong)->onKey(event, done);
    });
}

void KeyRecorder::stop()
{
    if (monitor_)
        keys_.remove(*monitor_);
    monitor_.reset();
    recording.set(0);
}

bool KeyRecorder::onKey(const platform::KeyPress &event, const Done &done)
{
    if (event.keyCode == keycode::escape) {
        stop();
        return true;
    }
    const KeyCombo combo{event.keyCode, event.modifierFlags & kAnyKeyModifier};
    // Shift alone would turn ordinary typing into a global shortcut.
    if (!combo.modifiers.testAnyFlags(KeyModifier::control | KeyModifier::alt | KeyModifier::super)) {
        sounds_.beep();
        return true;
    }
    const QString label = HotkeyFormat::modsLabel(combo.modifiers) + HotkeyFormat::keyLabel(event);
    const Done keep = done; // stop() below releases the monitor holding `done`
    keep(combo, label);
    stop();
    return true;
}

} // namespace tavimor
