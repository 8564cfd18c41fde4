/*
 * Builds the D-Bus messages that read and set the desktop's accessibility switch and interprets
 * the answers; query() and enableRequest() leave sending to the caller, while enable() sends its
 * request and waits.
 */
#include "platform/linux/atspi/AtspiStatus.h"

#include <QDBusConnection>
#include <QDBusVariant>

namespace tavimor::real::a11ystatus
{

namespace
{
QDBusMessage properties(const char *member)
{
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QLatin1String(member));
    m << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    return m;
}
} // namespace

QDBusMessage query()
{
    return properties("Get");
}

QDBusMessage enableRequest()
{
    QDBusMessage set = properties("Set");
    // Set takes its value as a variant, so the bool is wrapped in QDBusVariant; a bare bool would
    // give the message another signature.
    set << QVariant::fromValue(QDBusVariant(true));
    return set;
}

bool enabledFrom(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QVariant v = reply.arguments().constFirst().value<QDBusVariant>().variant();
    // A value of another type counts as off: toBool() alone would turn the integer 1 into true.
    return v.typeId() == QMetaType::Bool && v.toBool();
}

bool enable(int timeoutMs)
{
    // QtDBus runs the connection on its own thread, so a blocking call works from any thread.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(enableRequest(), QDBus::Block, timeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace tavimor::real::a11ystatus
