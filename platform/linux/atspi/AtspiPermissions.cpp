/*
 * Caches whether desktop accessibility is enabled, as reported over the session bus. The
 * constructor fills the cache with one blocking call; each later check returns the cached answer
 * and requests a newer one in the background. A prompt sends the enable request and queries again
 * once that call finishes. Replies need the Qt event loop to arrive.
 */
#include "platform/linux/atspi/AtspiPermissions.h"
#include "platform/linux/atspi/AtspiStatus.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QStandardPaths>

namespace tavimor::real
{

struct AtspiPermissions::State {
    bool trusted = false;
    bool asking = false;

    // Asks the bus again; the answer replaces `trusted` when it arrives on the main thread.
    static void refresh(const std::shared_ptr<State> &state)
    {
        // One query at a time: checks made meanwhile share it. A timeout also finishes the call
        // and clears the flag, so a silent bus holds up new queries for about 2 seconds at most.
        if (state->asking)
            return;
        state->asking = true;
        auto *watcher =
            new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(a11ystatus::query(), 2000));
        // The call may outlast the permissions object; a late reply then finds no state and only
        // deletes its watcher.
        std::weak_ptr<State> weak = state;
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [weak](QDBusPendingCallWatcher *w) {
                             if (auto s = weak.lock()) {
                                 s->trusted = a11ystatus::enabledFrom(w->reply());
                                 s->asking = false;
                             }
                             w->deleteLater();
                         });
    }
};

AtspiPermissions::AtspiPermissions() : state_(std::make_shared<State>())
{
    const QDBusMessage reply = QDBusConnection::sessionBus().call(a11ystatus::query(), QDBus::Block, 500);
    state_->trusted = a11ystatus::enabledFrom(reply);
}

AtspiPermissions::~AtspiPermissions() = default;

bool AtspiPermissions::isAccessibilityTrusted()
{
    // The reply arrives after this returns, so a change just made shows at a later check.
    State::refresh(state_);
    return state_->trusted;
}

void AtspiPermissions::promptForAccessibility()
{
    auto *watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(a11ystatus::enableRequest(), 2000));
    std::weak_ptr<State> weak = state_;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [weak](QDBusPendingCallWatcher *w) {
                         // Runs even when the request failed: the cache takes what the bus
                         // reports, not what was asked for.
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
        // A program that is installed but fails to start doesn't end the search; the next one is
        // tried.
        if (QProcess::startDetached(path, args))
            return true;
    }
    return false;
}

} // namespace tavimor::real
