#include "platform/linux/LinuxServices.h"

#include "platform/linux/Unavailable.h"
#include "platform/linux/pocketsphinx/PocketsphinxRecognition.h"
#include "platform/linux/pulse/PulseAudioEngine.h"
#include "platform/linux/qt/JsonDefaultsStore.h"
#include "platform/linux/qt/QtMainLoop.h"

namespace tavimor::real
{

struct LinuxServices::Parts {
    QtMainLoop mainLoop;
    SystemClock clock;
    ThreadSleeper sleeper;
    JsonDefaultsStore defaults{JsonDefaultsStore::defaultPath()};
    NoAccessibility permissions;
    NoSpeech synthesizer;
    NoLanguageDetection languages;
    PocketsphinxRecognition recognition;
    PulseAudioEngine audio;
    NoHotkeys hotkeys;
    NoSounds sounds;
    NoWorkspace workspace;
};

LinuxServices::LinuxServices() : parts_(std::make_unique<Parts>()) {}

LinuxServices::~LinuxServices() = default;

platform::Services LinuxServices::services()
{
    platform::Services s;
    s.mainLoop = &parts_->mainLoop;
    s.clock = &parts_->clock;
    s.permissions = &parts_->permissions;
    s.defaults = &parts_->defaults;
    s.makeSerialQueue = [](const QString &label) { return std::make_unique<ThreadQueue>(label); };
    s.workerSleeper = &parts_->sleeper;
    s.synthesizer = &parts_->synthesizer;
    s.languages = &parts_->languages;
    s.recognition = &parts_->recognition;
    s.audio = &parts_->audio;
    s.hotkeys = &parts_->hotkeys;
    s.sounds = &parts_->sounds;
    s.workspace = &parts_->workspace;
    return s;
}

} // namespace tavimor::real
