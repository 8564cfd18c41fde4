#pragma once

namespace tavimor::platform
{

// The permissions the program asks the system for.
class Permissions
{
public:
    virtual ~Permissions() = default;

    // Whether this process may read and drive other applications through accessibility.
    virtual bool isAccessibilityTrusted() = 0;
    // Asks the system to prompt for the accessibility permission when it is missing.
    virtual void promptForAccessibility() = 0;
    // Opens the desktop's accessibility settings; false when there are none to open.
    virtual bool openAccessibilitySettings() = 0;

    // Requests for speech recognition and the microphone; the answers are not used.
    virtual void requestSpeechRecognition() = 0;
    virtual void requestMicrophone() = 0;
};

} // namespace tavimor::platform
