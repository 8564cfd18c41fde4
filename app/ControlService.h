#pragma once

#include <QDBusConnection>
#include <QString>
#include <functional>
#include <memory>

// The program on the session bus: the running instance answers the commands `tavimor --talk`,
// `--stop`, `--repeat` and `--show` (so that the desktop's own keyboard shortcuts can drive it
// where global hot keys cannot be had), and its bus name makes it the one instance of the
// session.
namespace tavimor::control
{

inline const QString serviceName = QStringLiteral("org.tavimor.Tavimor");
inline const QString objectPath = QStringLiteral("/org/tavimor/Tavimor");
inline const QString interfaceName = QStringLiteral("org.tavimor.Tavimor");

// The methods, without arguments or results: Talk (as the talk hot key), Stop (as the stop hot
// key), Repeat ("Rileggi"), ShowPanel.
struct Actions {
    std::function<void()> talk;
    std::function<void()> stop;
    std::function<void()> repeat;
    std::function<void()> showPanel;
};

class ControlObject;

// The running program's side. Main thread only.
class ControlService
{
public:
    enum class Claim {
        claimed, // this is the session's instance: the commands come here
        taken,   // another instance holds the name
        noBus,   // no session bus: no commands, and nothing keeps a second instance out
    };

    explicit ControlService(QDBusConnection bus = QDBusConnection::sessionBus());
    ~ControlService();
    ControlService(const ControlService &) = delete;
    ControlService &operator=(const ControlService &) = delete;

    // Puts the object on the bus, then asks for the name without queueing for it. Calls that
    // arrive before the event loop runs wait in the connection until it does.
    Claim claim();
    // What the methods do. Each runs on the main thread after the caller has had its answer,
    // as a hot key's action runs after the key event.
    void setActions(Actions actions);

private:
    QDBusConnection bus_;
    std::unique_ptr<ControlObject> object_;
    bool registered_ = false;
};

// The command's side: asks the running instance to run METHOD.
struct CallResult {
    enum Outcome {
        done,       // it answered: the command was taken
        notRunning, // no instance on the session bus
        noBus,      // no session bus to look on
        noAnswer,   // an instance holds the name but did not answer in time
        refused,    // it answered with an error
    } outcome = noBus;
    QString error; // the D-Bus error name, for `refused`
};
CallResult call(const QString &method, QDBusConnection bus = QDBusConnection::sessionBus(),
                int timeoutMs = 10000);
// The Italian line the command prints when it did not get through.
QString failureMessage(const CallResult &result);

} // namespace tavimor::control
