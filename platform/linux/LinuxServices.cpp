#include "platform/linux/LinuxServices.h"

#include "platform/linux/Unavailable.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/atspi/AtspiPermissions.h"
#include "platform/linux/cld2/Cld2LanguageRecognizer.h"
#include "platform/linux/pocketsphinx/PocketsphinxRecognition.h"
#include "platform/linux/pulse/PulseAudioEngine.h"
#include "platform/linux/qt/JsonDefaultsStore.h"
#include "platform/linux/qt/QtMainLoop.h"
#include "platform/linux/speechd/QueuedSynthesizer.h"
#include "platform/linux/speechd/SpeechdChannel.h"
#include "platform/linux/x11/X11Workspace.h"

namespace tavimor::real
{

struct LinuxServices::Parts {
    QtMainLoop mainLoop;
    SystemClock clock;
    ThreadSleeper sleeper;
    JsonDefaultsStore defaults{JsonDefaultsStore::defaultPath()};
    AtspiPermissions permissions;
    AtspiAccessibility accessibility;
    // Starts connecting to speech-dispatcher in the background; when it cannot be reached the
    // synthesiser says so (isAvailable, the unavailable handler) and tries again on each speak.
    SpeechdChannel speechChannel{mainLoop};
    QueuedSynthesizer synthesizer{speechChannel, mainLoop};
    // The detector's fallback considers only languages that have a voice.
    Cld2LanguageRecognizer languages{[voices = &synthesizer] {
        QStringList out;
        for (const platform::Voice &voice : voices->speechVoices())
            out << voice.language;
        return out;
    }};
    PocketsphinxRecognition recognition;
    PulseAudioEngine audio;
    NoHotkeys hotkeys;
    NoSounds sounds;
    // X11 services exist only with an X display; without one the stand-ins answer.
    std::unique_ptr<X11Connection> x11 = X11Connection::open();
    std::unique_ptr<X11Workspace> x11Workspace = x11 ? std::make_unique<X11Workspace>(*x11) : nullptr;
    NoWorkspace noWorkspace;
};

LinuxServices::LinuxServices() : parts_(std::make_unique<Parts>()) {}

LinuxServices::~LinuxServices() = default;

platform::Services LinuxServices::services()
{
    platform::Services s;
    s.mainLoop = &parts_->mainLoop;
    s.clock = &parts_->clock;
    s.permissions = &parts_->permissions;
    s.accessibility = &parts_->accessibility;
    s.defaults = &parts_->defaults;
    s.makeSerialQueue = [](const QString &label) { return std::make_unique<ThreadQueue>(label); };
    s.workerSleeper = &parts_->sleeper;
    s.synthesizer = &parts_->synthesizer;
    s.languages = &parts_->languages;
    s.recognition = &parts_->recognition;
    s.audio = &parts_->audio;
    s.hotkeys = &parts_->hotkeys;
    s.sounds = &parts_->sounds;
    s.workspace = parts_->x11Workspace ? static_cast<platform::Workspace *>(parts_->x11Workspace.get())
                                       : &parts_->noWorkspace;
    return s;
}

} // namespace tavimor::real
