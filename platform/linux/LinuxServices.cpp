#include "platform/linux/LinuxServices.h"

#include "platform/linux/Unavailable.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/atspi/AtspiPermissions.h"
#include "platform/linux/cld2/Cld2LanguageRecognizer.h"
#include "platform/linux/desktop/PulseSounds.h"
#include "platform/linux/desktop/QtClipboard.h"
#include "platform/linux/desktop/QtKeyMonitor.h"
#include "platform/linux/libfestival/FestivalChannel.h"
#include "platform/linux/pulse/PulseAudioEngine.h"
#include "platform/linux/qt/JsonDefaultsStore.h"
#include "platform/linux/qt/LocalFiles.h"
#include "platform/linux/qt/QtMainLoop.h"
#include "platform/linux/speechd/CombinedChannel.h"
#include "platform/linux/speechd/QueuedSynthesizer.h"
#include "platform/linux/speechd/SpeechdChannel.h"
#include "platform/linux/whisper/LocalRecognition.h"
#include "platform/linux/whisper/ModelManager.h"
#include "platform/linux/x11/X11Hotkeys.h"
#include "platform/linux/x11/X11Input.h"
#include "platform/linux/x11/X11Workspace.h"

#include <QGuiApplication>

namespace tavimor::real
{

namespace
{
bool guiApplication()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

// Under Wayland an X server (XWayland) sees keys only while one of its own windows has
// focus: grabs there would work now and then, so hot keys count as unavailable.
std::unique_ptr<X11Hotkeys> openHotkeys()
{
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
        qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        return nullptr;
    return X11Hotkeys::open();
}
} // namespace

struct LinuxServices::Parts {
    QtMainLoop mainLoop;
    SystemClock clock;
    ThreadSleeper sleeper;
    JsonDefaultsStore defaults{JsonDefaultsStore::defaultPath()};
    LocalFiles files;
    AtspiPermissions permissions;
    AtspiAccessibility accessibility;
    // Festival's voices in this process where they are the better ones, speech-dispatcher
    // for the rest. Both start in the background; when neither can be reached the synthesiser
    // says so (isAvailable, the unavailable handler) and tries again on each speak.
    SpeechdChannel speechdChannel{mainLoop};
    FestivalChannel festivalChannel{mainLoop, FestivalChannel::optionsFromEnvironment()};
    CombinedChannel speechChannels{festivalChannel, speechdChannel, mainLoop};
    QueuedSynthesizer synthesizer{speechChannels, mainLoop};
    // The detector's fallback considers only languages that have a voice.
    Cld2LanguageRecognizer languages{[voices = &synthesizer] {
        QStringList out;
        for (const platform::Voice &voice : voices->speechVoices())
            out << voice.language;
        return out;
    }};
    // Whisper for every language it has a model for, pocketsphinx for English without one.
    LocalRecognition recognition;
    ModelManager models;
    PulseAudioEngine audio;
    PulseSounds sounds;
    // X11 services exist only with an X display; without one the stand-ins answer.
    std::unique_ptr<X11Connection> x11 = X11Connection::open();
    std::unique_ptr<X11Workspace> x11Workspace = x11 ? std::make_unique<X11Workspace>(*x11) : nullptr;
    NoWorkspace noWorkspace;
    std::unique_ptr<X11Hotkeys> hotkeys = openHotkeys();
    NoHotkeys noHotkeys;
    std::unique_ptr<X11Input> input = X11Input::open();
    // Focusing's clicks come from the accessibility worker: a connection of its own.
    std::unique_ptr<X11Input> accessibilityInput = X11Input::open();
    NoInput noInput;
    // Qt GUI services need a QGuiApplication.
    std::unique_ptr<QtClipboard> clipboard = guiApplication() ? std::make_unique<QtClipboard>() : nullptr;
    NoClipboard noClipboard;
    // Without X the keys are read with the system's default keyboard map.
    std::unique_ptr<XkbKeymap> defaultKeymap;
    std::unique_ptr<QtKeyMonitor> keyMonitor =
        guiApplication() ? std::make_unique<QtKeyMonitor>([this]() -> const XkbKeymap * {
            if (hotkeys)
                return &hotkeys->keymap();
            if (!defaultKeymap)
                defaultKeymap = XkbKeymap::fromNames();
            return defaultKeymap.get();
        })
                         : nullptr;
    NoKeyMonitor noKeyMonitor;
};

LinuxServices::LinuxServices() : parts_(std::make_unique<Parts>())
{
    // A model just downloaded loads ahead of the next dictation.
    parts_->models.setInstalledHandler([parts = parts_.get()] { parts->recognition.modelsChanged(); });
}

LinuxServices::~LinuxServices() = default;

void LinuxServices::prepareExit()
{
    // After a delivery the program owns the clipboard with what the user had copied.
    if (parts_->clipboard)
        parts_->clipboard->handOver(std::chrono::milliseconds(2000));
}

platform::Services LinuxServices::services()
{
    platform::Services s;
    s.mainLoop = &parts_->mainLoop;
    s.clock = &parts_->clock;
    s.permissions = &parts_->permissions;
    s.accessibility = &parts_->accessibility;
    s.defaults = &parts_->defaults;
    s.files = &parts_->files;
    s.makeSerialQueue = [](const QString &label) { return std::make_unique<ThreadQueue>(label); };
    s.workerSleeper = &parts_->sleeper;
    s.synthesizer = &parts_->synthesizer;
    s.languages = &parts_->languages;
    s.recognition = &parts_->recognition;
    s.audio = &parts_->audio;
    s.models = &parts_->models;
    s.hotkeys =
        parts_->hotkeys ? static_cast<platform::HotkeyService *>(parts_->hotkeys.get()) : &parts_->noHotkeys;
    s.sounds = &parts_->sounds;
    s.workspace = parts_->x11Workspace ? static_cast<platform::Workspace *>(parts_->x11Workspace.get())
                                       : &parts_->noWorkspace;
    s.input =
        parts_->input ? static_cast<platform::InputSynthesizer *>(parts_->input.get()) : &parts_->noInput;
    s.accessibilityInput = parts_->accessibilityInput
                               ? static_cast<platform::InputSynthesizer *>(parts_->accessibilityInput.get())
                               : &parts_->noInput;
    s.clipboard = parts_->clipboard ? static_cast<platform::Clipboard *>(parts_->clipboard.get())
                                    : &parts_->noClipboard;
    s.keyMonitor = parts_->keyMonitor ? static_cast<platform::KeyMonitor *>(parts_->keyMonitor.get())
                                      : &parts_->noKeyMonitor;
    return s;
}

} // namespace tavimor::real
