#pragma once

#include "platform/Input.h"
#include "platform/linux/x11/XkbKeymap.h"

#include <QObject>
#include <functional>
#include <map>

class QKeyEvent;

namespace tavimor::real
{

// Key-downs addressed to the program's own windows, seen by an event filter on the
// application while at least one handler is added. Keys are reported by physical key
// (the native scan code is the XKB keycode under X11 and Wayland alike), with the
// text the key types without modifiers in the group in force. While a handler listens,
// the program's own shortcuts yield to it. Main thread only; needs a QGuiApplication.
class QtKeyMonitor : public QObject, public platform::KeyMonitor
{
public:
    // The keyboard map to read keys with, asked at each key (it may change meanwhile).
    using KeymapSource = std::function<const XkbKeymap *()>;
    explicit QtKeyMonitor(KeymapSource keymap);
    ~QtKeyMonitor() override;

    std::optional<int> add(Handler handler) override;
    void remove(int token) override;

    // The key press a Qt key event stands for; none for events without a scan code.
    std::optional<platform::KeyPress> translate(const QKeyEvent &event) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    KeymapSource keymap_;
    std::map<int, Handler> handlers_;
    int next_ = 1;
    bool installed_ = false;
};

} // namespace tavimor::real
