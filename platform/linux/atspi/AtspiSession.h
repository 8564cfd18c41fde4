#pragma once

// libatspi and GLib first: Qt's keyword macros must not reach their headers.
#include <atspi/atspi.h>

#include "platform/linux/ThreadCheck.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/atspi/AtspiMirrorSet.h"
#include "platform/linux/atspi/AtspiRoles.h"
#include "platform/linux/atspi/GlibOwned.h"
#include "platform/linux/atspi/MirrorSource.h"

#include <QString>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// What the service's parts share: the thread allowed to use them, libatspi's state for the
// literal element layer, and the mirrors. Internal to the service.
namespace tavimor::real
{

// The service's state, for the one thread allowed to use it.
struct AtspiAccessibility::Session {
    // The accessibility queue's thread: the first to call.
    ThreadAffinity thread;

    // The mirrors, over the program's own bus connection (made on first use).
    std::unique_ptr<AtspiMirrorSet> mirrors;
    AtspiMirrorSet &mirrorSet(bool verify)
    {
        if (!mirrors)
            mirrors = std::make_unique<AtspiMirrorSet>(verify);
        return *mirrors;
    }

    // libatspi, for literal reads only (comparisons, the inspector's raw tree).
    bool ready = false;
    GMainContext *context = nullptr;
    GMainContext *spare = nullptr; // only to make libatspi take `context` again
    std::atomic<quint64> calls{0};
    quint64 failures = 0;                              // calls that failed
    std::map<qint32, glib::Ref<AtspiAccessible>> apps; // by pid
    float timeoutSeconds = 2.0f;
    // A call failed after waiting most of the timeout in this pass: the application does not
    // answer, and reads through atspiread give up at once until the next pass.
    bool stalled = false;
    qint64 lastCallNs = 0;

    ~Session();

    // True on the bound thread once libatspi is connected. Binds the first calling thread.
    bool usable();
    // Handles what queued up on the connection between reads, without waiting.
    void drain();
    // Starts a pass over an application: nothing stalled yet.
    void beginPass();
    // Counts a call into libatspi that ended now; `error` is cleared and reported as false.
    bool counted(GError *&error)
    {
        const bool failed = error != nullptr;
        g_clear_error(&error);
        return ended(failed);
    }
    // Counts a call that ended now. One that ended most of the timeout after the previous one
    // marks the pass stalled (libatspi does not always report a timeout as a failure). True
    // when it did not fail.
    bool ended(bool failed);
    std::optional<qint32> pidOf(AtspiAccessible *app);
    // The application registered for a process, or null.
    glib::Ref<AtspiAccessible> findApplication(qint32 pid);
};

// One read each; none when it fails.
namespace atspiread
{
std::optional<AtspiRole> role(AtspiAccessibility::Session &s, AtspiAccessible *object);
std::optional<AtspiStates> states(AtspiAccessibility::Session &s, AtspiAccessible *object);
// The role of an element, window or node; an application's is not asked here.
std::optional<AXRoles> roles(AtspiAccessibility::Session &s, AtspiAccessible *object, AtspiKind kind,
                             AtspiRole role, const std::optional<AtspiStates> &states);
std::optional<QString> name(AtspiAccessibility::Session &s, AtspiAccessible *object);
std::optional<QString> description(AtspiAccessibility::Session &s, AtspiAccessible *object);
// The contents of an input field, through its Text interface.
std::optional<QString> text(AtspiAccessibility::Session &s, AtspiAccessible *object);
// Whether the role's value is the Text interface's contents.
bool isField(const QString &axRole);
// What an element's Text interface holds that the reading logic must see (an input field's
// contents, a Gecko container's hypertext, see TextModel); none, without a call, for others.
std::optional<QString> value(AtspiAccessibility::Session &s, AtspiAccessible *object, AtspiRole role,
                             const AXRoles &roles);
// How the element's application exposes text.
TextModel textModel(AtspiAccessibility::Session &s, AtspiAccessible *object);
} // namespace atspiread

// An element answering from live calls; `object` may be null (an application not found).
platform::AXElementRef liveElement(std::shared_ptr<AtspiAccessibility::Session> session,
                                   glib::Ref<AtspiAccessible> object, AtspiKind kind);

} // namespace tavimor::real
