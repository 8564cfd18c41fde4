#pragma once

#include "platform/Accessibility.h"
#include "platform/Clock.h"
#include "platform/DefaultsStore.h"
#include "platform/Files.h"
#include "platform/Hotkeys.h"
#include "platform/Input.h"
#include "platform/MainLoop.h"
#include "platform/Permissions.h"
#include "platform/Recognition.h"
#include "platform/SerialQueue.h"
#include "platform/Sounds.h"
#include "platform/Speech.h"
#include "platform/Workspace.h"

#include <functional>
#include <memory>

namespace tavimor::platform
{

// Every platform service the program uses, handed to the Controller at construction.
// The real bundle lives in platform/linux, the test bundle in platform/fake.
// All pointers are non-null and outlive the Controller.
struct Services {
    MainLoop *mainLoop = nullptr;
    Clock *clock = nullptr;
    Permissions *permissions = nullptr;
    Accessibility *accessibility = nullptr; // used on the accessibility queue only
    DefaultsStore *defaults = nullptr;
    Files *files = nullptr; // the diagnostics report, written on the accessibility queue
    std::function<std::unique_ptr<SerialQueue>(const QString &label)> makeSerialQueue;
    Sleeper *workerSleeper = nullptr; // blocking sleeps on the accessibility queue
    SpeechSynthesizer *synthesizer = nullptr;
    LanguageRecognizer *languages = nullptr;
    SpeechRecognition *recognition = nullptr;
    AudioEngine *audio = nullptr;
    RecognitionModels *models = nullptr; // used by the panel only
    HotkeyService *hotkeys = nullptr;
    Sounds *sounds = nullptr;
    Workspace *workspace = nullptr;
    InputSynthesizer *input = nullptr; // used on the delivery worker only
    // The pointer moves and clicks of focusing the chat's message field, on the accessibility
    // queue only (an implementation may keep a connection per thread).
    InputSynthesizer *accessibilityInput = nullptr;
    Clipboard *clipboard = nullptr;
    KeyMonitor *keyMonitor = nullptr;
};

} // namespace tavimor::platform
