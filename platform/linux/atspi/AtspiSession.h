#pragma once

// libatspi and GLib first: Qt's keyword macros must not reach their headers.
#include <atspi/atspi.h>

#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/atspi/AtspiRoles.h"

#include <QString>
#include <atomic>
#include <map>
#include <optional>
#include <thread>
#include <vector>

// What the element layer and the mirror share: libatspi's state for the one thread allowed to
// use it, and the reads that turn AT-SPI answers into the AX vocabulary. Internal to the service.
namespace tavimor::real
{

class AtspiMirror;

enum class AtspiKind { application, window, node };

// The states the service needs.
struct AtspiStates {
    bool visible = false;
    bool editable = false;
    bool multiLine = false;
    bool focused = false;
    bool focusable = false;
    bool operator==(const AtspiStates &) const = default;
};

// An AT-SPI event as the mirror needs it, queued by the listener and handled between reads:
// listeners can run inside any libatspi call (it iterates the context while it waits for a
// reply), where the mirror must not change under the code walking it.
struct AtspiChange {
    enum Kind { children, attributes, document, windows } kind;
    AtspiAccessible *source; // a reference held by the queue
};

// libatspi's state for the one thread allowed to use it.
struct AtspiAccessibility::Session {
    std::atomic<bool> bound{false};
    std::thread::id owner;
    bool ready = false;
    GMainContext *context = nullptr;
    GMainContext *spare = nullptr; // only to make libatspi take `context` again
    std::atomic<quint64> calls{0};
    quint64 failures = 0;                     // calls that failed
    std::map<qint32, AtspiAccessible *> apps; // by pid, each holding a reference
    AtspiEventListener *listener = nullptr;
    std::vector<AtspiChange> changes; // not handled yet, oldest first
    bool changesOverflowed = false;   // some were dropped: nothing after them can be trusted
    quint64 received = 0;             // events received so far
    std::map<qint32, std::shared_ptr<AtspiMirror>> mirrors; // by pid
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
    // The application registered for a process (a new reference), or null.
    AtspiAccessible *findApplication(qint32 pid);
    // Takes the queued changes.
    std::vector<AtspiChange> takeChanges(bool &overflowed);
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

// An element answering from live calls; takes over the reference to `object` (may be null).
platform::AXElementRef liveElement(std::shared_ptr<AtspiAccessibility::Session> session,
                                   AtspiAccessible *object, AtspiKind kind);

} // namespace tavimor::real
