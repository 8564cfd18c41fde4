#include "platform/linux/atspi/AtspiPermissions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>

namespace tavimor::real
{

namespace
{
const QString kService = QStringLiteral("org.a11y.Bus");
const QString kPath = QStringLiteral("/org/a11y/bus");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kStatus = QStringLiteral("org.a11y.Status");
const QString kIsEnabled = QStringLiteral("IsEnabled");

QDBusMessage getIsEnabled()
{
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Get"));
    m << kStatus << kIsEnabled;
    return m;
}

bool enabledFrom(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QVariant v = reply.arguments().constFirst().value<QDBusVariant>().variant();
    return v.typeId() == QMetaType::Bool && v.toBool();
}
} // namespace

struct AtspiPermissions::State {
    bool trusted = false;
    bool asking = false;

    // Asks the bus again; the answer replaces `trusted` when it arrives on the main thread.
    static void refresh(const std::shared_ptr<State> &state)
    {
        if (state->asking)
            return;
        state->asking = true;
        auto *watcher =
            new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(getIsEnabled(), 2000));
        std::weak_ptr<State> weak = state;
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [weak](QDBusPendingCallWatcher *w) {
                             if (auto s = weak.lock()) {
                                 s->trusted = enabledFrom(w->reply());
                                 s->asking = false;
                             }
                             w->deleteLater();
                         });
    }
};

AtspiPermissions::AtspiPermissions() : state_(std::make_shared<State>())
{
    const QDBusMessage reply = QDBusConnection::sessionBus().call(getIsEnabled(), QDBus::Block, 500);
    state_->trusted = enabledFrom(reply);
}

AtspiPermissions::~AtspiPermissions() = default;

bool AtspiPermissions::isAccessibilityTrusted()
{
    State::refresh(state_);
    return state_->trusted;
}

void AtspiPermissions::promptForAccessibility()
{
    QDBusMessage set = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Set"));
    set << kStatus << kIsEnabled << QVariant::fromValue(QDBusVariant(true));
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(set, 2000));
    std::weak_ptr<State> weak = state_;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [weak](QDBusPendingCallWatcher *w) {
                         if (auto s = weak.lock())
                             State::refresh(s);
                         w->deleteLater();
                     });
}

bool AtspiPermissions::openAccessibilitySettings()
{
    // The accessibility panels of the desktops that have one; elsewhere there is nothing to open.
    const struct {
        const char *program;
        const char *argument;
    } panels[] = {
        {"gnome-control-center", "universal-access"},
        {"systemsettings", "kcm_access"},
        {"mate-at-properties", nullptr},
        {"xfce4-accessibility-settings", nullptr},
    };
    for (const auto &p : panels) {
        const QString path = QStandardPaths::findExecutable(QLatin1String(p.program));
        if (path.isEmpty())
            continue;
        QStringList args;
        if (p.argument)
            args << QLatin1String(p.argument);
        if (QProcess::startDetached(path, args))
            return true;
    }
    return false;
}

} // namespace tavimor::real
