#pragma once

#include "platform/Services.h"

#include <memory>

namespace tavimor::real
{

// The real platform services of a Linux desktop, created once at start-up on the main
// thread, after the QApplication. Services missing on this machine fall back to
// stand-ins that report their absence.
class LinuxServices
{
public:
    LinuxServices();
    ~LinuxServices();
    LinuxServices(const LinuxServices &) = delete;
    LinuxServices &operator=(const LinuxServices &) = delete;

    platform::Services services();

    // Right before the process ends (it ends without tearing anything down): hands what the
    // program holds on the clipboard to the desktop's clipboard manager. Main thread.
    void prepareExit();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace tavimor::real
