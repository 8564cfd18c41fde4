#pragma once

#include "platform/Permissions.h"

#include <memory>

namespace tavimor::real
{

// The accessibility permission of a Linux desktop: other applications expose their trees
// when accessibility is enabled on the AT-SPI bus (org.a11y.Status.IsEnabled on the session
// bus), so "trusted" means that the bus answers and says it is enabled. Prompting enables
// it; ScreenReaderEnabled is never touched, as some desktops start a screen reader for it.
//
// Main thread, with a Qt event loop: the first answer is read at construction (waiting at
// most half a second); after that each check returns the latest answer and asks the bus
// again in the background, so the main thread never waits on the bus.
class AtspiPermissions : public platform::Permissions
{
public:
    AtspiPermissions();
    ~AtspiPermissions() override;

    bool isAccessibilityTrusted() override;
    void promptForAccessibility() override;
    // Opens the desktop's accessibility settings when a known settings program is installed.
    bool openAccessibilitySettings() override;
    void requestSpeechRecognition() override {}
    void requestMicrophone() override {}

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tavimor::real
