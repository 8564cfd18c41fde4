#include "platform/linux/desktop/QtKeyMonitor.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <vector>

namespace tavimor::real
{

namespace
{
// Pressing a modifier or lock key alone changes the modifiers; it is no key press.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}
} // namespace

QtKeyMonitor::QtKeyMonitor(KeymapSource keymap) : keymap_(std::move(keymap)) {}

QtKeyMonitor::~QtKeyMonitor()
{
    if (installed_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

std::optional<int> QtKeyMonitor::add(Handler handler)
{
    auto *app = QCoreApplication::instance();
    if (!handler || !app)
        return std::nullopt;
    if (!installed_) {
        app->installEventFilter(this);
        installed_ = true;
    }
    const int token = next_++;
    handlers_.emplace(token, std::move(handler));
    return token;
}

void QtKeyMonitor::remove(int token)
{
    handlers_.erase(token);
    if (handlers_.empty() && installed_) {
        QCoreApplication::instance()->removeEventFilter(this);
        installed_ = false;
    }
}

std::optional<platform::KeyPress> QtKeyMonitor::translate(const QKeyEvent &event) const
{
    const XkbKeymap *keymap = keymap_ ? keymap_() : nullptr;
    const quint32 scanCode = event.nativeScanCode();
    if (!keymap || scanCode == 0 || scanCode > 255)
        return std::nullopt;
    const auto keycode = xcb_keycode_t(scanCode);
    const auto virtualKey = keymap->virtualKey(keycode);
    if (!virtualKey)
        return std::nullopt;

    platform::KeyPress press;
    press.keyCode = *virtualKey;
    const Qt::KeyboardModifiers mods = event.modifiers();
    if (mods & Qt::ShiftModifier)
        press.modifierFlags |= KeyModifier::shift;
    if (mods & Qt::ControlModifier)
        press.modifierFlags |= KeyModifier::control;
    if (mods & Qt::AltModifier)
        press.modifierFlags |= KeyModifier::alt;
    if (mods & Qt::MetaModifier) // Super on X11
        press.modifierFlags |= KeyModifier::super;
    // Under X11 the event state carries the layout group in bits 13-14.
    const quint32 group =
        QGuiApplication::platformName() == QLatin1String("xcb") ? (event.nativeModifiers() >> 13) & 3 : 0;
    press.charactersIgnoringModifiers = keymap->unmodifiedText(keycode, group);
    return press;
}

bool QtKeyMonitor::eventFilter(QObject *watched, QEvent *event)
{
    // A key reaches the application filter once for its window and again for each
    // widget it is passed to: look at it once, at the window.
    if (handlers_.empty() || !watched->isWindowType())
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Claimed for delivery as a key press, so no shortcut of ours takes it first.
        event->accept();
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (isModifierKey(key->key()))
        return false;
    const auto press = translate(*key);
    if (!press)
        return false;
    // Each handler sees the key unless an earlier one swallowed it; a handler may remove
    // itself or others meanwhile.
    std::vector<int> tokens;
    for (const auto &entry : handlers_)
        tokens.push_back(entry.first);
    for (int token : tokens) {
        auto it = handlers_.find(token);
        if (it == handlers_.end())
            continue;
        Handler handler = it->second; // the handler may remove itself while it runs
        if (handler(*press))
            return true;
    }
    return false;
}

} // namespace tavimor::real
