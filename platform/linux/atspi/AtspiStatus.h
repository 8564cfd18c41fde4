#pragma once

#include <QDBusMessage>

// The desktop's accessibility switch, org.a11y.Status.IsEnabled on the session bus: applications
// expose their trees while it is on. The only place the program reads or sets it. Never
// ScreenReaderEnabled, which starts a screen reader on some desktops.
namespace tavimor::real::a11ystatus
{

// The query of the switch and the request turning it on, for sending asynchronously.
QDBusMessage query();
QDBusMessage enableRequest();
// Whether an answer to query() says the switch is on (false for an error or no answer).
bool enabledFrom(const QDBusMessage &reply);
// Turns the switch on and waits for the answer; from any thread. True when the bus took it.
bool enable(int timeoutMs = 2000);

} // namespace tavimor::real::a11ystatus
