#pragma once

#include "platform/Input.h"
#include "platform/Sounds.h"
#include "settings/Observable.h"

#include <functional>
#include <memory>
#include <optional>

namespace tavimor
{

// Records one key combination from the next acceptable key press the program receives.
// Main thread only.
class KeyRecorder
{
public:
    using Done = std::function<void(KeyCombo combo, const QString &label)>;

    KeyRecorder(platform::KeyMonitor &monitor, platform::Sounds &sounds);
    ~KeyRecorder();
    KeyRecorder(const KeyRecorder &) = delete;
    KeyRecorder &operator=(const KeyRecorder &) = delete;

    // 0 when idle, otherwise the slot being recorded (1 talk, 2 stop).
    Published<qint64> recording{0};

    // Ends any recording in progress (without its callback) and waits for a key press.
    void start(qint64 slot, Done done);
    // Ends recording without calling back.
    void stop();

private:
    bool onKey(const platform::KeyPress &event, const Done &done);

    platform::KeyMonitor &keys_;
    platform::Sounds &sounds_;
    std::optional<int> monitor_;
    std::shared_ptr<KeyRecorder *> self_;
};

} // namespace tavimor
