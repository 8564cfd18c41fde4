/*
 * Talks to the accessibility bus through libdbus with blocking calls, pipelined batches and a
 * queue of application events. connect() finds the bus address, registers on the bus and
 * subscribes to the events in kEvents; after that pump() or a running batch pops messages, and
 * takeIncoming() turns matching signals into entries for takeEvents(). AtspiCalls sends queued
 * calls over the connection that connectionTo() picks and pairs answers with handlers by serial
 * number. The functions in the wire namespace decode replies, giving nullopt for an error or an
 * unexpected first argument, and append call arguments.
 */
#include "platform/linux/atspi/AtspiWire.h"

#include "platform/Log.h"

#include <QElapsedTimer>
#include <atspi/atspi-constants.h>
#include <chrono>
#include <cstring>
#include <dbus/dbus.h>

namespace tavimor::real
{

namespace
{

constexpr const char *kRegistry = "org.a11y.atspi.Registry";
constexpr const char *kRoot = "/org/a11y/atspi/accessible/root";
constexpr const char *kAccessible = "org.a11y.atspi.Accessible";
// Events beyond this count are dropped and only the overflow flag remembers them, so memory stays
// bounded when takeEvents() is not called for a long time.
constexpr size_t kMaxQueuedEvents = 50000;

// The events that can change what the mirror holds, as the registry names them and as they
// arrive (interface, member and, for property changes, the property).
struct EventType {
    // Used only for registration; interface and member both build the match rule in subscribe()
    // and select the row in takeIncoming().
    const char *registered;
    const char *interface;
    const char *member;
    const char *detail; // the first argument, when it matters
    MirrorChange change;
};
// The first matching row wins. The three PropertyChange rows share interface and member and are
// told apart by detail, so a change of another property matches no row and is dropped. A row with
// a null detail accepts each signal of its member and must not stand before a row that has the
// same member and a detail.
constexpr EventType kEvents[] = {
    {"object:children-changed", "org.a11y.atspi.Event.Object", "ChildrenChanged", nullptr,
     MirrorChange::children},
    {"object:property-change:accessible-name", "org.a11y.atspi.Event.Object", "PropertyChange",
     "accessible-name", MirrorChange::attributes},
    {"object:property-change:accessible-description", "org.a11y.atspi.Event.Object", "PropertyChange",
     "accessible-description", MirrorChange::attributes},
    {"object:property-change:accessible-role", "org.a11y.atspi.Event.Object", "PropertyChange",
     "accessible-role", MirrorChange::attributes},
    {"object:state-changed", "org.a11y.atspi.Event.Object", "StateChanged", nullptr,
     MirrorChange::attributes},
    {"object:text-changed", "org.a11y.atspi.Event.Object", "TextChanged", nullptr, MirrorChange::attributes},
    {"object:attributes-changed", "org.a11y.atspi.Event.Object", "AttributesChanged", nullptr,
     MirrorChange::attributes},
    {"document:load-complete", "org.a11y.atspi.Event.Document", "LoadComplete", nullptr,
     MirrorChange::document},
    {"document:reload", "org.a11y.atspi.Event.Document", "Reload", nullptr, MirrorChange::document},
    {"window:create", "org.a11y.atspi.Event.Window", "Create", nullptr, MirrorChange::windows},
    {"window:destroy", "org.a11y.atspi.Event.Window", "Destroy", nullptr, MirrorChange::windows},
};

// A steady clock, so that a change of the system time cannot stretch or cut short the wait
// measured in run().
qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A blocking call; the reply (possibly an error) or null.
wire::Message callAndWait(DBusConnection *conn, wire::Message call, int timeoutMs)
{
    if (!call)
        return nullptr;
    DBusPendingCall *pending = nullptr;
    wire::Message reply;
    // libdbus can report success and still leave pending null when the connection is already
    // disconnected, so both are tested; the result is then a null reply.
    if (dbus_connection_send_with_reply(conn, call.get(), &pending, timeoutMs) && pending) {
        dbus_pending_call_block(pending);
        // Stealing moves the reply's reference to us and has to come before the pending call is
        // released. After a timeout libdbus supplies an error reply here, so a caller sees an
        // error and not null.
        reply.reset(dbus_pending_call_steal_reply(pending));
        dbus_pending_call_unref(pending);
    }
    return reply;
}

// A private connection to the session bus, or null.
wire::Connection sessionBus()
{
    DBusError error;
    dbus_error_init(&error);
    wire::Connection session(dbus_bus_get_private(DBUS_BUS_SESSION, &error));
    dbus_error_free(&error);
    // libdbus makes a connection from dbus_bus_get_private end the process when the bus
    // disconnects. Without this line, losing the session bus would take the whole program down.
    if (session)
        dbus_connection_set_exit_on_disconnect(session.get(), FALSE);
    return session;
}

// The accessibility bus's address: AT_SPI_BUS_ADDRESS, else what its launcher tells on the
// session bus (asking may start the launcher, by D-Bus activation).
QByteArray busAddress()
{
    const QByteArray fromEnvironment = qgetenv("AT_SPI_BUS_ADDRESS");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // Needed for this one question only: the connection closes when the function returns, by which
    // time the address has been copied out of the reply.
    const wire::Connection session = sessionBus();
    if (!session)
        return {};
    const wire::Message reply =
        callAndWait(session.get(),
                    wire::Message(dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                                               "org.a11y.Bus", "GetAddress")),
                    2000);
    // An error, a missing reply and an argument that is not a string look the same here: the
    // caller gets an empty address and gives up this attempt.
    if (const auto a = wire::string(reply.get()))
        return a->toUtf8();
    return {};
}

} // namespace

AtspiWire::AtspiWire()
{
    thread.bindHere();
}

AtspiWire::~AtspiWire()
{
    disconnect();
}

bool AtspiWire::connected() const
{
    return bus_ && dbus_connection_get_is_connected(bus_.get());
}

// The order of the steps matters. A dead connection is dropped first, so the same call can open a
// new one; a live one returns before the rate limit is looked at. With the last attempt at 5000, a
// call at 5400 returns false and one at 6000 tries again.
bool AtspiWire::connect(qint64 nowMs)
{
    if (!thread.check("the accessibility bus connection"))
        return false;
    if (bus_ && !dbus_connection_get_is_connected(bus_.get())) {
        qCWarning(tavimor::log::accessibility) << "the accessibility bus went away";
        disconnect();
    }
    if (bus_)
        return true;
    if (nowMs - lastAttemptMs < 1000)
        return false;
    // Recorded before open(), so a failed attempt counts towards the limit too. The initial value
    // of -1000000 lets the first call through even when nowMs is 0.
    lastAttemptMs = nowMs;
    return open(nowMs);
}

bool AtspiWire::open(qint64)
{
    const QByteArray address = busAddress();
    if (address.isEmpty())
        return false;
    DBusError error;
    dbus_error_init(&error);
    // Opening by address only sets up the transport. dbus_bus_register() then greets the daemon
    // and obtains our unique name, which has to happen before other messages are sent. If it
    // fails, conn is reset and takes the same error path as a failed open.
    wire::Connection conn(dbus_connection_open_private(address.constData(), &error));
    if (conn) {
        dbus_connection_set_exit_on_disconnect(conn.get(), FALSE);
        if (!dbus_bus_register(conn.get(), &error))
            conn.reset();
    }
    if (!conn) {
        qCDebug(tavimor::log::accessibility) << "cannot connect to the accessibility bus:" << error.message;
        dbus_error_free(&error);
        return false;
    }
    dbus_error_free(&error);
    // Only a registered connection is stored and counted, so failed attempts leave the generation
    // unchanged. subscribe() sends through bus_, so the move has to come before it.
    bus_ = std::move(conn);
    ++generation_;
    if (generation_ > 1)
        qCInfo(tavimor::log::accessibility) << "connected to the accessibility bus again";
    subscribe();
    return true;
}

// Applications send only the events someone registered for with the registry; the bus then
// delivers the signals that match our rules.
void AtspiWire::subscribe()
{
    for (const EventType &type : kEvents) {
        // The first row gives
        // type='signal',interface='org.a11y.atspi.Event.Object',member='ChildrenChanged'. The
        // detail is not part of the rule; takeIncoming() filters on it.
        const QByteArray rule = QByteArrayLiteral("type='signal',interface='") + type.interface +
                                QByteArrayLiteral("',member='") + type.member + '\'';
        dbus_bus_add_match(bus_.get(), rule.constData(), nullptr); // not waited for
    }
    // Starts with the longer argument form and flips at the first InvalidArgs answer: that event
    // is sent again in the short form, and the rows after it use the short form straight away.
    bool withProperties = true;
    for (const EventType &type : kEvents) {
        wire::Message call(dbus_message_new_method_call(kRegistry, "/org/a11y/atspi/registry",
                                                        "org.a11y.atspi.Registry", "RegisterEvent"));
        if (!call)
            continue;
        const char *name = type.registered;
        if (withProperties) {
            // (event, properties wanted with it, only from this application): none, any.
            DBusMessageIter args, list;
            // Builds the signature sass. The array has no elements but must still be opened and
            // closed, or the argument would be absent from the message.
            dbus_message_iter_init_append(call.get(), &args);
            dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &name);
            dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &list);
            dbus_message_iter_close_container(&args, &list);
            const char *anyApplication = "";
            dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &anyApplication);
        } else {
            dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
        }
        // Waits for each answer, because it decides which form the next row uses. Another kind of
        // error, or no reply, just moves on to the next row, and open() succeeds either way.
        const wire::Message reply = callAndWait(bus_.get(), std::move(call), timeoutMs);
        // Older registries take the event's name only.
        if (reply && withProperties &&
            wire::errorName(reply.get()) == "org.freedesktop.DBus.Error.InvalidArgs") {
            withProperties = false;
            wire::Message again(dbus_message_new_method_call(kRegistry, "/org/a11y/atspi/registry",
                                                             "org.a11y.atspi.Registry", "RegisterEvent"));
            if (again) {
                dbus_message_append_args(again.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
                callAndWait(bus_.get(), std::move(again), timeoutMs);
            }
        }
    }
}

void AtspiWire::disconnect()
{
    // What is cleared here belongs to one bus: direct connections and process ids are keyed by
    // unique names that its daemon handed out, and queued events carry such names. A new daemon
    // may give the same names to other applications, so none of it may outlive the connection.
    direct_.clear();
    processes_.clear();
    bus_.reset();
    events_.clear();
}

void AtspiWire::takeIncoming(wire::Message owned)
{
    // The message is released when this function returns, so a queued event holds its own copies
    // of sender and path.
    DBusMessage *message = owned.get();
    if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL) {
        const char *interface = dbus_message_get_interface(message);
        const char *member = dbus_message_get_member(message);
        const char *sender = dbus_message_get_sender(message);
        const char *path = dbus_message_get_path(message);
        if (interface && member && sender && path) {
            for (const EventType &type : kEvents) {
                if (std::strcmp(interface, type.interface) != 0 || std::strcmp(member, type.member) != 0)
                    continue;
                // Only rows with a detail look at the arguments. A mismatch goes on to the next
                // row and does not end the search, which is how accessible-role gets past the name
                // and description rows to its own.
                if (type.detail) {
                    const char *detail = nullptr;
                    DBusMessageIter args;
                    if (!dbus_message_iter_init(message, &args) ||
                        dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING)
                        continue;
                    dbus_message_iter_get_basic(&args, &detail);
                    if (!detail || std::strcmp(detail, type.detail) != 0)
                        continue;
                }
                // Counted before the queue limit applies, so eventsReceived() includes events that
                // are then dropped.
                ++received_;
                qCDebug(tavimor::log::accessibility)
                    << "event" << member << (type.detail ? type.detail : "") << "from" << sender << path;
                // A full queue keeps its older entries and loses the new one; the flag tells the
                // next caller of takeEvents() that the list has gaps.
                if (events_.size() >= kMaxQueuedEvents)
                    overflowed_ = true;
                else
                    events_.push_back({type.change, QByteArray(sender), QByteArray(path)});
                break;
            }
        }
    }
}

void AtspiWire::pump()
{
    if (!bus_ || !thread.check("the accessibility bus connection"))
        return;
    // Bounded: an application flooding the bus must not keep the reader here.
    for (int i = 0; i < 1000 && dbus_connection_read_write(bus_.get(), 0); ++i) {
        // The zero timeout above restricts each round to I/O that is ready now. A round drains
        // libdbus's queue completely, and one that popped nothing ends the loop, so the limit of
        // 1000 matters only while data keeps coming.
        bool any = false;
        while (DBusMessage *message = dbus_connection_pop_message(bus_.get())) {
            any = true;
            takeIncoming(wire::Message(message));
        }
        if (!any)
            break;
    }
}

std::vector<WireEvent> AtspiWire::takeEvents(bool &overflowed)
{
    // Reading the flag clears it, so an overflow is reported once, together with the list that
    // lacks the dropped events.
    overflowed = overflowed_;
    overflowed_ = false;
    std::vector<WireEvent> taken;
    // The swap hands over the buffer without copying the events and leaves an empty queue for the
    // next signals.
    taken.swap(events_);
    return taken;
}

std::vector<QByteArray> AtspiWire::applications()
{
    std::vector<QByteArray> names;
    if (!bus_)
        return names;
    ++calls;
    const wire::Message reply = callAndWait(
        bus_.get(), wire::Message(dbus_message_new_method_call(kRegistry, kRoot, kAccessible, "GetChildren")),
        timeoutMs);
    // An error, no reply and a registry without applications all end in an empty list, so the
    // caller cannot tell them apart.
    if (const auto refs = wire::references(reply.get())) {
        for (const auto &[name, path] : *refs)
            names.push_back(name);
    }
    return names;
}

std::optional<qint32> AtspiWire::processOf(const QByteArray &bus)
{
    if (!bus_)
        return std::nullopt;
    const std::string key = bus.toStdString();
    if (auto it = processes_.find(key); it != processes_.end())
        return it->second;
    wire::Message call(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "GetConnectionUnixProcessID"));
    if (!call)
        return std::nullopt;
    const char *name = bus.constData();
    dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    std::optional<qint32> pid;
    const wire::Message reply = callAndWait(bus_.get(), std::move(call), timeoutMs);
    // If the daemon answers with an error, for instance because the name has left the bus, pid
    // stays empty and nothing is cached; a later call asks again.
    if (const auto p = wire::uint32(reply.get()))
        pid = qint32(*p);
    // A unique name is never given to another process on the same bus.
    if (pid)
        processes_[key] = *pid;
    return pid;
}

// Asks an application for its direct address once and keeps the outcome in direct_. A null entry
// stands for using the bus, so an application that offers no address, or did not answer, is not
// asked again on each batch. The pointer returned is borrowed: the wire owns the connection, and
// dropDirect() or disconnect() closes it.
DBusConnection *AtspiWire::connectionTo(const QByteArray &bus)
{
    if (!bus_)
        return nullptr;
    const std::string key = bus.toStdString();
    auto it = direct_.find(key);
    if (it == direct_.end()) {
        wire::Connection direct;
        ++calls;
        const wire::Message reply = callAndWait(
            bus_.get(),
            wire::Message(dbus_message_new_method_call(bus.constData(), kRoot, "org.a11y.atspi.Application",
                                                       "GetApplicationBusAddress")),
            timeoutMs);
        if (const auto address = wire::string(reply.get()); address && !address->isEmpty()) {
            DBusError error;
            dbus_error_init(&error);
            // This address leads to the application itself and not to a bus daemon, so there is no
            // dbus_bus_register() as in open().
            direct.reset(dbus_connection_open_private(address->toUtf8().constData(), &error));
            dbus_error_free(&error);
            if (direct)
                dbus_connection_set_exit_on_disconnect(direct.get(), FALSE);
        }
        it = direct_.emplace(key, std::move(direct)).first;
    }
    // A direct connection found closed becomes a null entry, which sends this and later batches
    // over the bus without asking for the address again.
    if (it->second && !dbus_connection_get_is_connected(it->second.get()))
        it->second.reset();
    return it->second ? it->second.get() : bus_.get();
}

void AtspiWire::dropDirect(const QByteArray &bus)
{
    const std::string key = bus.toStdString();
    // Erasing is different from the null entry that connectionTo() leaves: the next connectionTo()
    // asks the application for its address afresh. Pointers obtained earlier for this name are
    // dangling from here on.
    direct_.erase(key);
}

AtspiCalls::AtspiCalls(AtspiWire &wire, const QByteArray &bus) : wire_(wire), bus_(bus) {}

AtspiCalls::~AtspiCalls() = default;

// The caller owns the returned message until it passes it to add(). It is null when libdbus runs
// out of memory, a case add() accepts.
DBusMessage *AtspiCalls::method(const QByteArray &path, const char *interface, const char *member) const
{
    return dbus_message_new_method_call(bus_.constData(), path.constData(), interface, member);
}

void AtspiCalls::add(DBusMessage *call, Done done)
{
    // A call that could not be created is answered with null right here, so the handler runs
    // inside add() and before run(). What it captures must be ready by then.
    if (!call) {
        done(nullptr);
        return;
    }
    queued_.emplace_back(wire::Message(call), std::move(done));
}

void AtspiCalls::failAll()
{
    // The handlers are moved out of both containers before one of them runs, because a handler may
    // call add() and change queued_ during the walk. Each gets null once. A handler must not queue
    // another call each time it gets null, or the last loop would not end.
    std::vector<Done> left;
    for (auto &[serial, done] : inFlight_)
        left.push_back(std::move(done));
    inFlight_.clear();
    while (!queued_.empty()) {
        left.push_back(std::move(queued_.front().second));
        queued_.pop_front();
    }
    for (Done &done : left)
        done(nullptr);
    // Handlers may queue more calls; they fail too.
    while (!queued_.empty()) {
        Done done = std::move(queued_.front().second);
        queued_.pop_front();
        done(nullptr);
    }
}

// Hands the answers that have arrived to their handlers. True when there was at least one.
bool AtspiCalls::takeAnswers(DBusConnection *conn)
{
    bool any = false;
    while (DBusMessage *popped = dbus_connection_pop_message(conn)) {
        // Owns the popped message for this pass, so the reply a handler sees is borrowed: it must
        // copy what it needs or take its own reference.
        wire::Message message(popped);
        const int type = dbus_message_get_type(popped);
        if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
            // Pairing by the serial that dbus_connection_send() assigned lets answers come in any
            // order. An answer with an unknown serial, such as a late one to a call given up, is
            // dropped and does not count as progress.
            auto it = inFlight_.find(dbus_message_get_reply_serial(popped));
            if (it != inFlight_.end()) {
                // The entry leaves the map before the handler runs, so the slot is free and no
                // emptied handler stays behind for failAll() to call.
                Done done = std::move(it->second);
                inFlight_.erase(it);
                any = true;
                done(popped);
            }
        } else if (conn == wire_.busConnection()) {
            // Events keep arriving on the shared bus connection during a batch. Once popped here
            // they are out of pump()'s reach, so they have to be passed on or they would be lost.
            wire_.takeIncoming(std::move(message));
        }
    }
    return any;
}

bool AtspiCalls::run()
{
    // A stall lasts for the life of this object: later runs fail their calls at once and do not
    // wait out the timeout again.
    if (stalled_ || !wire_.thread.check("the accessibility bus connection")) {
        failAll();
        return false;
    }
    DBusConnection *conn = wire_.connectionTo(bus_);
    if (!conn) {
        failAll();
        return false;
    }
    // Most of the timeout without an answer: the application does not answer (it may not
    // report a timeout as an error).
    const qint64 patienceMs = qint64(double(wire_.timeoutMs) * 0.9);
    // The patience counts from the last answer and not from the start of the batch. With the
    // default timeoutMs of 2000 it is 1800 ms, so a long batch may take much longer than that as
    // long as answers keep coming within 1800 ms of each other.
    qint64 lastAnswerMs = monotonicMs();
    QElapsedTimer took;
    took.start();
    const quint64 callsBefore = wire_.calls;
    while (!queued_.empty() || !inFlight_.empty()) {
        // Fills the window and leaves the rest queued until answers free slots. With 300 calls
        // queued, 256 go out at first and the other 44 follow as answers come in.
        while (inFlight_.size() < window && !queued_.empty()) {
            auto [message, done] = std::move(queued_.front());
            queued_.pop_front();
            dbus_uint32_t serial = 0;
            // libdbus takes its own reference, so our message can be released at the end of this
            // pass. When sending fails there is no answer to wait for, and the handler gets null
            // at once.
            const bool sent = dbus_connection_send(conn, message.get(), &serial);
            ++wire_.calls;
            if (sent)
                inFlight_.emplace(serial, std::move(done));
            else
                done(nullptr);
        }
        // The handlers may have queued follow-up calls, and slots are free again, so the loop goes
        // back to fill the window before it waits.
        if (takeAnswers(conn)) {
            lastAnswerMs = monotonicMs();
            continue;
        }
        // Reached when the sends of this round failed: there is nothing to wait for, and the loop
        // condition checks whether their handlers queued more.
        if (inFlight_.empty())
            continue;
        const qint64 waited = monotonicMs() - lastAnswerMs;
        if (waited >= patienceMs) {
            stalled_ = true;
            qCDebug(tavimor::log::accessibility) << "an application stopped answering:" << bus_;
            failAll();
            return false;
        }
        // Waits in slices of at most 200 ms and not beyond the patience left: after 1700 of 1800
        // ms the slice is 100 ms. The same call also writes out messages that are still in
        // libdbus's outgoing queue.
        if (!dbus_connection_read_write(conn, int(std::min<qint64>(patienceMs - waited, 200))) ||
            !dbus_connection_get_is_connected(conn)) {
            // A direct connection that broke: the application has gone, or closed it.
            if (conn != wire_.busConnection())
                wire_.dropDirect(bus_);
            // dropDirect() may just have closed conn, so nothing from here on may use it.
            failAll();
            return false;
        }
    }
    qCDebug(tavimor::log::accessibility)
        << "batch of" << (wire_.calls - callsBefore) << "calls in" << took.nsecsElapsed() / 1000 << "us";
    return true;
}

namespace wire
{

void MessageUnref::operator()(DBusMessage *message) const noexcept
{
    dbus_message_unref(message);
}

void ConnectionClose::operator()(DBusConnection *connection) const noexcept
{
    // libdbus wants a private connection closed before its last reference goes and forbids closing
    // a shared one, so this deleter fits only connections made by the private open calls.
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
}

bool isError(DBusMessage *reply)
{
    // Counting a missing reply as an error lets the readers below accept a null pointer without a
    // test of their own.
    return !reply || dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR;
}

QByteArray errorName(DBusMessage *reply)
{
    if (!reply || dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_ERROR)
        return {};
    const char *name = dbus_message_get_error_name(reply);
    return name ? QByteArray(name) : QByteArray();
}

bool unsupported(DBusMessage *reply)
{
    // A null reply has an empty name and gives false: silence does not show that the call is not
    // offered.
    const QByteArray name = errorName(reply);
    return name == "org.freedesktop.DBus.Error.UnknownMethod" ||
           name == "org.freedesktop.DBus.Error.UnknownInterface" ||
           name == "org.freedesktop.DBus.Error.UnknownObject" ||
           name == "org.freedesktop.DBus.Error.NotSupported";
}

namespace
{
// The first argument, when it has the given type.
bool first(DBusMessage *reply, int type, DBusMessageIter &it)
{
    // On success the iterator stands on the first argument, ready to be read or entered. Arguments
    // after it are not checked. A reply without arguments gives false.
    return !isError(reply) && dbus_message_iter_init(reply, &it) &&
           dbus_message_iter_get_arg_type(&it) == type;
}
// Inside a variant (a property's value).
bool variant(DBusMessage *reply, int type, DBusMessageIter &inner)
{
    DBusMessageIter it;
    if (!first(reply, DBUS_TYPE_VARIANT, it))
        return false;
    // From here the type is that of the wrapped value: a variant holding an int32 fails a request
    // for a string.
    dbus_message_iter_recurse(&it, &inner);
    return dbus_message_iter_get_arg_type(&inner) == type;
}
QString utf8(const char *s)
{
    return QString::fromUtf8(s ? s : "");
}
std::optional<std::pair<QByteArray, QByteArray>> referenceAt(DBusMessageIter &it)
{
    // Each type is tested before its value is read, because dbus_message_iter_get_basic() stores
    // whatever is there without checking it against our pointer. The caller's iterator is not
    // advanced, so references() steps on by itself.
    if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRUCT)
        return std::nullopt;
    DBusMessageIter fields;
    dbus_message_iter_recurse(&it, &fields);
    if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_STRING)
        return std::nullopt;
    const char *name = nullptr;
    dbus_message_iter_get_basic(&fields, &name);
    dbus_message_iter_next(&fields);
    if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_OBJECT_PATH)
        return std::nullopt;
    const char *path = nullptr;
    dbus_message_iter_get_basic(&fields, &path);
    return std::make_pair(QByteArray(name), QByteArray(path));
}
} // namespace

std::optional<quint32> uint32(DBusMessage *reply)
{
    DBusMessageIter it;
    if (!first(reply, DBUS_TYPE_UINT32, it))
        return std::nullopt;
    dbus_uint32_t v = 0;
    dbus_message_iter_get_basic(&it, &v);
    return v;
}

std::optional<qint32> int32(DBusMessage *reply)
{
    DBusMessageIter it;
    if (!first(reply, DBUS_TYPE_INT32, it))
        return std::nullopt;
    dbus_int32_t v = 0;
    dbus_message_iter_get_basic(&it, &v);
    return v;
}

std::optional<bool> boolean(DBusMessage *reply)
{
    DBusMessageIter it;
    if (!first(reply, DBUS_TYPE_BOOLEAN, it))
        return std::nullopt;
    // libdbus writes a boolean as a 32-bit dbus_bool_t; a C++ bool as the target would be too
    // small for it.
    dbus_bool_t v = FALSE;
    dbus_message_iter_get_basic(&it, &v);
    return v != FALSE;
}

std::optional<QString> string(DBusMessage *reply)
{
    DBusMessageIter it;
    if (!first(reply, DBUS_TYPE_STRING, it))
        return std::nullopt;
    // The pointer leads into the message and dies with it; utf8() makes the copy that is returned.
    const char *s = nullptr;
    dbus_message_iter_get_basic(&it, &s);
    return utf8(s);
}

std::optional<QString> stringProperty(DBusMessage *reply)
{
    DBusMessageIter inner;
    if (!variant(reply, DBUS_TYPE_STRING, inner))
        return std::nullopt;
    const char *s = nullptr;
    dbus_message_iter_get_basic(&inner, &s);
    return utf8(s);
}

std::optional<qint32> intProperty(DBusMessage *reply)
{
    DBusMessageIter inner;
    if (!variant(reply, DBUS_TYPE_INT32, inner))
        return std::nullopt;
    dbus_int32_t v = 0;
    dbus_message_iter_get_basic(&inner, &v);
    return v;
}

std::optional<std::vector<std::pair<QByteArray, QByteArray>>> references(DBusMessage *reply)
{
    DBusMessageIter it;
    if (!first(reply, DBUS_TYPE_ARRAY, it))
        return std::nullopt;
    DBusMessageIter items;
    dbus_message_iter_recurse(&it, &items);
    std::vector<std::pair<QByteArray, QByteArray>> refs;
    // An empty array gives an empty list, while an error gives nullopt. A struct that does not
    // begin with a string and an object path is left out of the list.
    while (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT) {
        if (auto ref = referenceAt(items))
            refs.push_back(std::move(*ref));
        dbus_message_iter_next(&items);
    }
    return refs;
}

std::optional<std::pair<QByteArray, QByteArray>> referenceIn(DBusMessageIter &it)
{
    return referenceAt(it);
}

std::optional<std::pair<QByteArray, QByteArray>> reference(DBusMessage *reply)
{
    DBusMessageIter it;
    if (!first(reply, DBUS_TYPE_STRUCT, it))
        return std::nullopt;
    return referenceAt(it);
}

std::optional<quint64> stateMask(DBusMessage *reply)
{
    DBusMessageIter it;
    if (!first(reply, DBUS_TYPE_ARRAY, it))
        return std::nullopt;
    DBusMessageIter items;
    dbus_message_iter_recurse(&it, &items);
    quint64 mask = 0;
    int word = 0;
    // The first word holds states 0 to 31 and the second 32 to 63: the words 0x100 and 0x2 become
    // 0x200000100, states 8 and 33. Further words are ignored, which keeps the shift below 64. An
    // empty array gives 0.
    while (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_UINT32 && word < 2) {
        dbus_uint32_t v = 0;
        dbus_message_iter_get_basic(&items, &v);
        mask |= quint64(v) << (32 * word++);
        dbus_message_iter_next(&items);
    }
    return mask;
}

std::optional<QHash<QString, QString>> attributes(DBusMessage *reply)
{
    DBusMessageIter it;
    if (!first(reply, DBUS_TYPE_ARRAY, it))
        return std::nullopt;
    DBusMessageIter items;
    dbus_message_iter_recurse(&it, &items);
    QHash<QString, QString> all;
    while (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&items, &entry);
        const char *key = nullptr, *value = nullptr;
        if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) {
            dbus_message_iter_get_basic(&entry, &key);
            dbus_message_iter_next(&entry);
            if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) {
                dbus_message_iter_get_basic(&entry, &value);
                // When a key occurs twice, insert() replaces the value and the later entry wins.
                all.insert(utf8(key), utf8(value));
            }
        }
        dbus_message_iter_next(&items);
    }
    return all;
}

std::optional<AttributeRun> attributeRun(DBusMessage *reply)
{
    auto all = attributes(reply);
    if (!all)
        return std::nullopt;
    // attributes() has already proved that the reply exists and starts with an array, so the
    // result of this call needs no test. The first step of the loop skips that array and reaches
    // the start, the second reaches the end. A reply that stops after the start gives nullopt, not
    // a run ending at 0.
    DBusMessageIter it;
    dbus_message_iter_init(reply, &it);
    qint32 bounds[2] = {0, 0};
    for (qint32 &bound : bounds) {
        if (!dbus_message_iter_next(&it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_INT32)
            return std::nullopt;
        dbus_int32_t v = 0;
        dbus_message_iter_get_basic(&it, &v);
        bound = v;
    }
    return AttributeRun{std::move(*all), bounds[0], bounds[1]};
}

std::optional<Rect> rect(DBusMessage *reply)
{
    DBusMessageIter it;
    if (!first(reply, DBUS_TYPE_STRUCT, it))
        return std::nullopt;
    DBusMessageIter fields;
    dbus_message_iter_recurse(&it, &fields);
    int values[4] = {};
    for (int &v : values) {
        // Past the last field the type is DBUS_TYPE_INVALID, so a struct with fewer than four
        // integers fails here as well.
        if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_INT32)
            return std::nullopt;
        dbus_int32_t x = 0;
        dbus_message_iter_get_basic(&fields, &x);
        v = x;
        dbus_message_iter_next(&fields);
    }
    return Rect{values[0], values[1], values[2], values[3]};
}

std::optional<AccessibleProperties> accessibleProperties(DBusMessage *reply)
{
    DBusMessageIter it;
    if (!first(reply, DBUS_TYPE_ARRAY, it))
        return std::nullopt;
    DBusMessageIter items;
    dbus_message_iter_recurse(&it, &items);
    // A property that is absent or has an unexpected type leaves its field unset, and the others
    // are still read. A result may therefore have no field set; nullopt is kept for an error or a
    // reply that is not an array.
    AccessibleProperties p;
    while (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry, value;
        dbus_message_iter_recurse(&items, &entry);
        const char *key = nullptr;
        if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) {
            dbus_message_iter_get_basic(&entry, &key);
            dbus_message_iter_next(&entry);
            if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
                dbus_message_iter_recurse(&entry, &value);
                const int type = dbus_message_iter_get_arg_type(&value);
                if (type == DBUS_TYPE_STRING &&
                    (!std::strcmp(key, "Name") || !std::strcmp(key, "Description"))) {
                    // Only the keys Name and Description get this far, so the first letter is
                    // enough to choose the field.
                    const char *s = nullptr;
                    dbus_message_iter_get_basic(&value, &s);
                    (key[0] == 'N' ? p.name : p.description) = utf8(s);
                } else if (type == DBUS_TYPE_INT32 && !std::strcmp(key, "ChildCount")) {
                    dbus_int32_t n = 0;
                    dbus_message_iter_get_basic(&value, &n);
                    p.childCount = n;
                } else if (type == DBUS_TYPE_STRUCT && !std::strcmp(key, "Parent")) {
                    p.parent = referenceAt(value);
                }
            }
        }
        dbus_message_iter_next(&items);
    }
    return p;
}

void appendStrings(DBusMessage *call, std::initializer_list<const char *> strings)
{
    // Appending starts after the arguments the message already has, so calls to these append
    // functions must follow the order of the method's signature.
    DBusMessageIter args;
    dbus_message_iter_init_append(call, &args);
    for (const char *s : strings)
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &s);
}

void appendInt32(DBusMessage *call, qint32 value)
{
    dbus_int32_t v = value;
    dbus_message_append_args(call, DBUS_TYPE_INT32, &v, DBUS_TYPE_INVALID);
}

void appendUint32(DBusMessage *call, quint32 value)
{
    dbus_uint32_t v = value;
    dbus_message_append_args(call, DBUS_TYPE_UINT32, &v, DBUS_TYPE_INVALID);
}

void appendMatchRule(DBusMessage *call, std::initializer_list<int> states, int stateMatch,
                     const std::vector<int> &anyRoles,
                     const std::vector<std::pair<const char *, const char *>> &anyAttributes)
{
    // Writes one struct of signature (aiia{ss}iaiiasib): states, attributes, roles and interfaces,
    // each followed by its match type, then the invert flag. The receiver reads the fields by
    // position, so their order is fixed, and an inner container must be closed before its parent
    // takes the next field.
    DBusMessageIter args, rule, array, dict, entry;
    dbus_message_iter_init_append(call, &args);
    dbus_message_iter_open_container(&args, DBUS_TYPE_STRUCT, nullptr, &rule);
    // A set of small numbers as the bits of 32-bit words.
    const auto bits = [&](const std::vector<int> &numbers, int words) {
        dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, DBUS_TYPE_INT32_AS_STRING, &array);
        std::vector<dbus_uint32_t> set(size_t(words), 0);
        for (int n : numbers) {
            // Number n is bit n % 32 of word n / 32, so 33 sets bit 1 of word 1. Numbers that do
            // not fit are left out: states end at 63 with two words, roles at 127 with four.
            if (n >= 0 && n < 32 * words)
                set[size_t(n / 32)] |= 1u << (n % 32);
        }
        for (dbus_uint32_t w : set) {
            // The array is declared as signed integers. The cast keeps the bit pattern, so a word
            // with bit 31 set travels as a negative number.
            dbus_int32_t v = dbus_int32_t(w);
            dbus_message_iter_append_basic(&array, DBUS_TYPE_INT32, &v);
        }
        dbus_message_iter_close_container(&rule, &array);
    };
    const auto match = [&](int type) {
        dbus_int32_t v = type;
        dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &v);
    };
    bits(std::vector<int>(states), 2);
    match(stateMatch);
    dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "{ss}", &dict);
    for (const auto &[key, value] : anyAttributes) {
        dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &value);
        dbus_message_iter_close_container(&dict, &entry);
    }
    dbus_message_iter_close_container(&rule, &dict);
    // With no attributes given the match type is ALL, which an empty set satisfies; ANY, taken
    // literally, would find nothing to match. The roles below follow the same pattern.
    match(anyAttributes.empty() ? ATSPI_Collection_MATCH_ALL : ATSPI_Collection_MATCH_ANY);
    bits(anyRoles, 4);
    // Any of the roles: ALL compares the toolkit's own role numbers in some bridges.
    match(anyRoles.empty() ? ATSPI_Collection_MATCH_ALL : ATSPI_Collection_MATCH_ANY);
    // No interface is asked for, but the empty array and its match type must still be written to
    // keep the signature.
    dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array);
    dbus_message_iter_close_container(&rule, &array);
    match(ATSPI_Collection_MATCH_ALL);
    dbus_bool_t invert = FALSE;
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_BOOLEAN, &invert);
    dbus_message_iter_close_container(&args, &rule);
}

} // namespace wire

} // namespace tavimor::real
