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

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace tavimor::real
