#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace tavimor::platform
{

enum class ActivationPolicy { regular = 0, accessory = 1, prohibited = 2 };

// A running application as the desktop lists it.
struct RunningApp {
    std::optional<QString> bundleIdentifier;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    std::optional<QString> localizedName;
    qint32 processIdentifier = 0;
    // Opaque handle the workspace uses to bring the application to the front (a window id on X11).
    quint64 window = 0;
};

class Workspace
{
public:
    virtual ~Workspace() = default;
    // Running applications in the system's order.
    virtual std::vector<RunningApp> runningApplications() = 0;
    virtual std::optional<RunningApp> frontmostApplication() = 0;
    // Brings the application to the front, ignoring other applications.
    virtual bool activate(const RunningApp &app) = 0;
};

} // namespace tavimor::platform
