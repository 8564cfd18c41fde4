/*
 * Lets a running program take four commands without arguments over the D-Bus session bus, and lets
 * another process send them. On the receiving side, ControlService puts a ControlObject on the bus
 * and then asks for the service name, which one instance at a time can hold; the object checks
 * each message and runs the matching action. On the sending side, call makes one blocking call and
 * sorts the reply into a CallResult, which failureMessage turns into text for the user. The reply
 * leaves before the action runs, so `done` means accepted, not finished.
 */
#include "app/ControlService.h"

#include "platform/Log.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QMetaObject>
#include <unistd.h>

namespace tavimor::control
{

namespace
{

// handleMessage picks the action by index, so the order here must match its branches. introspect
// lists whatever is in the array, but a new name also needs a branch of its own.
const QString kMethods[] = {QStringLiteral("Talk"), QStringLiteral("Stop"), QStringLiteral("Repeat"),
                            QStringLiteral("ShowPanel")};

} // namespace

// The object at objectPath. Virtual, so that no meta-object compiler is needed.
class ControlObject : public QDBusVirtualObject
{
public:
    // Empty until setActions is called. A command that arrives before then is still answered, but
    // runs nothing.
    Actions actions;

    QString introspect(const QString &) const override
    {
        QString xml = QStringLiteral("<interface name=\"%1\">").arg(interfaceName);
        for (const QString &method : kMethods)
            xml += QStringLiteral("<method name=\"%1\"/>").arg(method);
        return xml + QStringLiteral("</interface>");
    }

    // Returning true means the message has been answered here, and false leaves the answer to Qt.
    // A call may leave out its interface, so an empty one is accepted.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        // Introspection and the bus's own interfaces are Qt's to answer.
        if (!message.interface().isEmpty() && message.interface() != interfaceName)
            return false;
        // The session bus lets only its user in; the check keeps it so on a bus set up otherwise.
        const QDBusReply<uint> uid = connection.interface()->serviceUid(message.service());
        // A failed lookup is refused just like a foreign user id, so a sender whose user cannot be
        // learned runs nothing.
        if (!uid.isValid() || uid.value() != uint(::getuid())) {
            qCWarning(log::app).noquote()
                << "command" << message.member() << "refused: it comes from another user";
            connection.send(
                message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("another user")));
            return true;
        }
        std::function<void()> action;
        const QString &member = message.member();
        if (member == kMethods[0])
            action = actions.talk;
        else if (member == kMethods[1])
            action = actions.stop;
        else if (member == kMethods[2])
            action = actions.repeat;
        else if (member == kMethods[3])
            action = actions.showPanel;
        else
            return false;
        // An empty signature means no arguments; Talk sent with a string has the signature "s" and
        // gets InvalidArgs. An unknown method has already returned false above, whatever its
        // arguments.
        if (!message.signature().isEmpty()) {
            connection.send(
                message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("no arguments")));
            return true;
        }
        qCInfo(log::app).noquote() << "command" << member << "received on the session bus";
        // The reply goes out first and the action is queued for the event loop, so the caller's
        // timeout is not spent on the action. The queued call holds its own copy of the action, so
        // a later setActions does not change it.
        connection.send(message.createReply());
        if (action)
            QMetaObject::invokeMethod(this, action, Qt::QueuedConnection);
        return true;
    }
};

ControlService::ControlService(QDBusConnection bus)
    : bus_(std::move(bus)), object_(std::make_unique<ControlObject>())
{
}

// Runs before the members are destroyed, so the bus lets go of the object while it still exists.
ControlService::~ControlService()
{
    if (registered_)
        bus_.unregisterObject(objectPath);
}

ControlService::Claim ControlService::claim()
{
    if (!bus_.isConnected()) {
        qCWarning(log::app).noquote().nospace() << "no session bus (" << bus_.lastError().message()
                                                << "): no commands, and a second start is not kept out";
        return Claim::noBus;
    }
    // The object goes up before the name is asked for, so a caller that finds the name can already
    // reach the object.
    registered_ = bus_.registerVirtualObject(objectPath, object_.get(), QDBusConnection::SingleNode);
    // Without queueing, a second instance learns at once that the name is held, and without
    // replacement the holder keeps it.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus_.interface()->registerService(serviceName, QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        qCWarning(log::app).noquote()
            << "cannot ask for the name" << serviceName << "on the session bus:" << reply.error().message();
        return Claim::noBus;
    }
    // Another instance has the name, so the object is withdrawn. Clearing registered_ keeps the
    // destructor from doing it again.
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        if (registered_)
            bus_.unregisterObject(objectPath);
        registered_ = false;
        return Claim::taken;
    }
    // The name alone still keeps out a second start, so this is logged and the claim stands.
    if (!registered_)
        qCWarning(log::app).noquote()
            << "the object" << objectPath << "could not be put on the session bus: no commands";
    qCInfo(log::app).noquote() << "on the session bus as" << serviceName;
    return Claim::claimed;
}

void ControlService::setActions(Actions actions)
{
    object_->actions = std::move(actions);
}

CallResult call(const QString &method, QDBusConnection bus, int timeoutMs)
{
    if (!bus.isConnected())
        return {CallResult::noBus, {}};
    QDBusMessage message = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, method);
    // Nothing is started to answer: the command is for a program already running.
    message.setAutoStartService(false);
    // Blocks the calling thread until the reply comes or timeoutMs runs out.
    const QDBusMessage reply = bus.call(message, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {CallResult::done, {}};
    const QString error = reply.errorName();
    // With autostart off, a name that nobody holds comes back as one of these errors.
    if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return {CallResult::notRunning, error};
    if (error == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        error == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
        error == QLatin1String("org.freedesktop.DBus.Error.TimedOut"))
        return {CallResult::noAnswer, error};
    // The connection went away under the call (the bus itself, or the instance as it quit).
    if (error == QLatin1String("org.freedesktop.DBus.Error.Disconnected") && !bus.isConnected())
        return {CallResult::noBus, error};
    // What remains is an error from a call that was answered, such as AccessDenied or InvalidArgs
    // from handleMessage, or a disconnection reported while the bus still counts as connected.
    return {CallResult::refused, error};
}

// Gives an empty string for `done`. Only `refused` shows the D-Bus error name, since the other
// outcomes explain themselves.
QString failureMessage(const CallResult &result)
{
    switch (result.outcome) {
    case CallResult::done:
        return {};
    case CallResult::notRunning:
        return QStringLiteral("tavimor non è in esecuzione: avvialo, poi ripeti il comando");
    case CallResult::noBus:
        return QStringLiteral("nessun bus D-Bus di sessione: non posso raggiungere tavimor");
    case CallResult::noAnswer:
        return QStringLiteral("tavimor è in esecuzione ma non risponde");
    case CallResult::refused:
        return QStringLiteral("tavimor non ha eseguito il comando (%1)").arg(result.error);
    }
    return {};
}

} // namespace tavimor::control
