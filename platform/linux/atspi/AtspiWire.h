#pragma once

#include "platform/linux/ThreadCheck.h"
#include "platform/linux/atspi/MirrorSource.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

struct DBusConnection;
struct DBusMessage;
struct DBusMessageIter;

namespace tavimor::real
{

namespace wire
{
// Scoped owners of libdbus handles: a message is unreferenced, a private connection closed too.
struct MessageUnref {
    void operator()(DBusMessage *message) const noexcept;
};
struct ConnectionClose {
    void operator()(DBusConnection *connection) const noexcept;
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;
using Connection = std::unique_ptr<DBusConnection, ConnectionClose>;
} // namespace wire

// An event from an application, as the mirror needs it.
struct WireEvent {
    MirrorChange change;
    QByteArray bus;  // the application's unique name
    QByteArray path; // the element's object path
};

// The program's own client of the accessibility bus, over libdbus, used from one thread (the
// accessibility queue's), which drives its connections itself: nothing runs on a main loop
// elsewhere, and no call is answered behind the caller's back.
//
// - The bus connection carries the registry's answers and every application's events; the
//   applications send only the events someone registered for, so the wire registers the ones
//   the mirror needs.
// - Calls to an application go over a direct connection to it when it offers one (AT-SPI's
//   GetApplicationBusAddress), else over the bus. Many are in flight at once (AtspiCalls).
// - When the bus goes away (its launcher died), the connection is dropped; the next connect()
//   finds the bus again once the session has restarted it. Each new connection has a new
//   generation: references read over an older one mean nothing on it.
class AtspiWire
{
public:
    AtspiWire();
    ~AtspiWire();
    AtspiWire(const AtspiWire &) = delete;
    AtspiWire &operator=(const AtspiWire &) = delete;

    // Connects to the accessibility bus unless connected. While it cannot be reached, tries at
    // most once a second (`nowMs`, monotonic). False while there is no bus.
    bool connect(qint64 nowMs);
    bool connected() const;
    // Connections made so far.
    quint64 generation() const { return generation_; }
    // Drops every connection.
    void disconnect();

    // Takes what arrived on the bus without waiting: events are queued for takeEvents.
    void pump();
    std::vector<WireEvent> takeEvents(bool &overflowed);
    // Events received so far, handled or not.
    quint64 eventsReceived() const { return received_; }

    // The applications registered on the bus, by their unique names, in the registry's order.
    std::vector<QByteArray> applications();
    // The process of an application (asked of the bus daemon once per name).
    std::optional<qint32> processOf(const QByteArray &bus);

    // The connection calls to an application go over.
    DBusConnection *connectionTo(const QByteArray &bus);
    // The direct connection to an application broke or failed: calls go over the bus again.
    void dropDirect(const QByteArray &bus);
    DBusConnection *busConnection() const { return bus_.get(); }

    // How long a call may wait for its answer.
    int timeoutMs = 2000;
    // The thread the wire is used from: the one that made it.
    ThreadAffinity thread;
    // Messages sent to applications so far, each a possible round trip.
    quint64 calls = 0;

    // Takes a message that arrived on the bus connection: an event is queued, anything else
    // (a late answer to a call given up) dropped.
    void takeIncoming(wire::Message message);

private:
    bool open(qint64 nowMs);
    void subscribe();

    wire::Connection bus_;
    quint64 generation_ = 0;
    qint64 lastAttemptMs = -1000000;
    std::unordered_map<std::string, wire::Connection> direct_; // by bus name; null: none offered
    std::unordered_map<std::string, qint32> processes_;
    std::vector<WireEvent> events_;
    bool overflowed_ = false;
    quint64 received_ = 0;
};

// A batch of calls to one application, pipelined: many in flight at once, answers taken as they
// come. An answer's handler may queue more calls (a role read, then the attributes that role
// needs).
class AtspiCalls
{
public:
    // `reply` is the answer (possibly an error), or null when none came.
    using Done = std::function<void(DBusMessage *reply)>;

    AtspiCalls(AtspiWire &wire, const QByteArray &bus);
    ~AtspiCalls();
    AtspiCalls(const AtspiCalls &) = delete;
    AtspiCalls &operator=(const AtspiCalls &) = delete;

    // A method call to an element of the application; add its arguments, then queue it.
    DBusMessage *method(const QByteArray &path, const char *interface, const char *member) const;
    // Queues a call (taking the message) for the next run(), or for this one from a handler.
    void add(DBusMessage *call, Done done);
    // Sends the calls and takes their answers. False when the application stopped answering
    // (nothing came for most of the timeout) or the connection broke: the calls left get null.
    bool run();
    bool stalled() const { return stalled_; }
    bool pending() const { return !queued_.empty(); }

    // Most calls in flight at once.
    static constexpr size_t window = 256;

private:
    bool takeAnswers(DBusConnection *conn);
    void failAll();

    AtspiWire &wire_;
    QByteArray bus_;
    std::deque<std::pair<wire::Message, Done>> queued_;
    std::unordered_map<quint32, Done> inFlight_;
    bool stalled_ = false;
};

// Reading answers.
namespace wire
{
bool isError(DBusMessage *reply);
// The error's name ("org.freedesktop.DBus.Error.UnknownMethod"), or empty.
QByteArray errorName(DBusMessage *reply);
// An error saying the element or application does not offer the call at all.
bool unsupported(DBusMessage *reply);
std::optional<quint32> uint32(DBusMessage *reply);
std::optional<qint32> int32(DBusMessage *reply);
std::optional<bool> boolean(DBusMessage *reply);
std::optional<QString> string(DBusMessage *reply);
// A property's value as given by org.freedesktop.DBus.Properties.Get.
std::optional<QString> stringProperty(DBusMessage *reply);
std::optional<qint32> intProperty(DBusMessage *reply);
// a(so), (so): references to elements.
std::optional<std::vector<std::pair<QByteArray, QByteArray>>> references(DBusMessage *reply);
std::optional<std::pair<QByteArray, QByteArray>> reference(DBusMessage *reply);
// A reference where an iterator stands (inside a variant, say).
std::optional<std::pair<QByteArray, QByteArray>> referenceIn(DBusMessageIter &it);
// au: a state set, as AT-SPI's 64-bit mask.
std::optional<quint64> stateMask(DBusMessage *reply);
// a{ss}
std::optional<QHash<QString, QString>> attributes(DBusMessage *reply);
// (a{ss}ii): the text attributes of a run of text and where it starts and ends.
struct AttributeRun {
    QHash<QString, QString> attributes;
    int start = 0, end = 0;
};
std::optional<AttributeRun> attributeRun(DBusMessage *reply);
// (iiii): a rectangle.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};
std::optional<Rect> rect(DBusMessage *reply);
// GetAll of the Accessible interface.
struct AccessibleProperties {
    std::optional<QString> name, description;
    std::optional<std::pair<QByteArray, QByteArray>> parent;
    std::optional<qint32> childCount;
};
std::optional<AccessibleProperties> accessibleProperties(DBusMessage *reply);

// Arguments.
void appendStrings(DBusMessage *call, std::initializer_list<const char *> strings);
void appendInt32(DBusMessage *call, qint32 value);
void appendUint32(DBusMessage *call, quint32 value);
// A Collection match rule: elements with the given states (AT-SPI state numbers, matched as
// `stateMatch` says: all, any or none of them), any of the given roles (none: any role), and any
// of the given object attributes (none: any).
void appendMatchRule(DBusMessage *call, std::initializer_list<int> states, int stateMatch,
                     const std::vector<int> &anyRoles = {},
                     const std::vector<std::pair<const char *, const char *>> &anyAttributes = {});
} // namespace wire

} // namespace tavimor::real
