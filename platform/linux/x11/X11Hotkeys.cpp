#include "platform/linux/x11/X11Hotkeys.h"

#include "platform/linux/x11/XcbOwned.h"
#include "platform/linux/x11/XcbXkb.h"
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>

namespace tavimor::real
{

std::unique_ptr<X11Hotkeys> X11Hotkeys::open(const char *display)
{
    auto x = X11Connection::open(display);
    if (!x)
        return nullptr;
    const auto xkbEvent = XkbKeymap::setupXkb(x->connection());
    if (!xkbEvent)
        return nullptr;
    auto hotkeys = std::unique_ptr<X11Hotkeys>(new X11Hotkeys(std::move(x), *xkbEvent));
    if (!hotkeys->keymap_)
        return nullptr;
    return hotkeys;
}

X11Hotkeys::X11Hotkeys(std::unique_ptr<X11Connection> x, uint8_t xkbEvent)
    : x_(std::move(x)), xkbEvent_(xkbEvent)
{
    auto *c = x_->connection();
    // Told when the keyboard map or the keyboard itself changes (a new layout, xmodmap,
    // a keyboard plugged in), to grab the same keys again under their new keycodes.
    const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    const uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                              XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                              XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                              XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    xcb_xkb_select_events_aux(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, mapParts, mapParts, &details);
    // Holding a combination repeats its press; ask for repeats without the releases in
    // between, so that a repeat can be told from a new press.
    const uint32_t detectable = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    xcbOwned(xcb_xkb_per_client_flags_reply(
        c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, detectable, detectable, 0, 0, 0), nullptr));

    keymap_ = XkbKeymap::fromServer(c);
    if (keymap_)
        mods_ = X11Modifiers::read(c, *keymap_);
    readRepeatDelay();

    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readEvents(); });
}

X11Hotkeys::~X11Hotkeys()
{
    for (auto &[h, r] : regs_)
        ungrab(r);
    xcb_flush(x_->connection());
}

void X11Hotkeys::readRepeatDelay()
{
    auto *c = x_->connection();
    auto controls =
        xcbOwned(xcb_xkb_get_controls_reply(c, xcb_xkb_get_controls(c, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    // A repeat follows the press after the delay and the previous repeat after the
    // interval; allow for a busy server.
    const quint32 delay = controls ? std::max(controls->repeatDelay, controls->repeatInterval) : 660;
    repeatWindowMs_ = delay + 250;
}

std::vector<quint16> X11Hotkeys::lockVariants() const
{
    std::vector<quint16> v{0, XCB_MOD_MASK_LOCK};
    if (mods_.numLock && mods_.numLock != XCB_MOD_MASK_LOCK) {
        v.push_back(mods_.numLock);
        v.push_back(quint16(XCB_MOD_MASK_LOCK | mods_.numLock));
    }
    return v;
}

bool X11Hotkeys::grab(Registration &r)
{
    r.grabbed = false;
    // A lost connection answers every check with "no error".
    if (xcb_connection_has_error(x_->connection()))
        return false;
    const auto keycode = keymap_->keycode(r.combo.keyCode);
    const auto mods = mods_.toX(r.combo.modifiers);
    if (!keycode || !mods)
        return false;
    auto *c = x_->connection();
    // The grab must hold with Caps Lock and Num Lock on or off, each a grab of its own.
    const auto variants = lockVariants();
    std::vector<xcb_void_cookie_t> cookies;
    for (quint16 v : variants)
        cookies.push_back(xcb_grab_key_checked(c, 0, x_->root(), uint16_t(*mods | v), *keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::vector<quint16> taken;
    bool ok = true;
    for (size_t i = 0; i < cookies.size(); ++i) {
        auto error = xcbOwned(xcb_request_check(c, cookies[i]));
        if (error) {
            // BadAccess: another client holds this variant (any other error fails too).
            ok = false;
        } else {
            taken.push_back(variants[i]);
        }
    }
    if (!ok) {
        for (quint16 v : taken)
            xcb_ungrab_key(c, *keycode, x_->root(), uint16_t(*mods | v));
        // Synchronously, so that the combination is free for other clients when we return.
        xcbRoundTrip(c);
        return false;
    }
    r.grabbed = true;
    r.keycode = *keycode;
    r.mods = *mods;
    return true;
}

void X11Hotkeys::ungrab(Registration &r)
{
    if (!r.grabbed)
        return;
    for (quint16 v : lockVariants())
        xcb_ungrab_key(x_->connection(), r.keycode, x_->root(), uint16_t(r.mods | v));
    r.grabbed = false;
}

std::optional<platform::HotkeyService::Handle> X11Hotkeys::registerHotkey(KeyCombo combo, quint32 signature,
                                                                          quint32 id)
{
    // One combination, one action: a second registration of the same keys is refused
    // like a combination another program holds.
    const bool mine = std::any_of(regs_.begin(), regs_.end(),
                                  [&](const auto &entry) { return entry.second.combo == combo; });
    if (mine)
        return std::nullopt;
    Registration r{combo, signature, id};
    const bool ok = grab(r);
    scheduleRead();
    if (!ok)
        return std::nullopt;
    const Handle h = next_++;
    regs_.emplace(h, r);
    return h;
}

void X11Hotkeys::unregisterHotkey(Handle handle)
{
    auto it = regs_.find(handle);
    if (it == regs_.end())
        return;
    ungrab(it->second);
    regs_.erase(it);
    xcbRoundTrip(x_->connection());
    scheduleRead();
}

bool X11Hotkeys::installHandler(PressHandler handler)
{
    handler_ = std::move(handler);
    return true;
}

void X11Hotkeys::reloadKeyboard()
{
    // The new map is read while the old grabs still hold. Most notices change nothing for our
    // keys (the server reports a switch to another keyboard device, such as a second keyboard
    // or XTest, as a new keyboard): those grabs stay. Releasing them and grabbing again would
    // let the combination's own key, pressed meanwhile, go to the focused window.
    const std::vector<quint16> oldVariants = lockVariants();
    if (auto fresh = XkbKeymap::fromServer(x_->connection())) {
        keymap_ = std::move(fresh);
        mods_ = X11Modifiers::read(x_->connection(), *keymap_);
    }
    const bool sameVariants = lockVariants() == oldVariants;
    ++reloads_;
    readRepeatDelay();
    pressedAt_.clear();
    // A combination that cannot be taken under the new map stays registered, inactive,
    // and is tried again at the next change.
    for (auto &[h, r] : regs_) {
        if (r.grabbed && sameVariants) {
            const auto keycode = keymap_->keycode(r.combo.keyCode);
            const auto mods = mods_.toX(r.combo.modifiers);
            if (keycode && mods && *keycode == r.keycode && *mods == r.mods)
                continue;
        }
        if (r.grabbed) {
            for (quint16 v : oldVariants)
                xcb_ungrab_key(x_->connection(), r.keycode, x_->root(), uint16_t(r.mods | v));
            r.grabbed = false;
        }
        grab(r);
    }
    xcb_flush(x_->connection());
}

void X11Hotkeys::scheduleRead()
{
    // Requests that waited for a reply may have queued events without waking the notifier.
    QTimer::singleShot(0, notifier_.get(), [this] { readEvents(); });
}

void X11Hotkeys::readEvents()
{
    auto *c = x_->connection();
    for (;;) {
        while (auto ev = xcbOwned(xcb_poll_for_event(c)))
            handle(ev.get());
        if (!keyboardChanged_)
            break;
        keyboardChanged_ = false;
        reloadKeyboard();
    }
    if (xcb_connection_has_error(c))
        notifier_->setEnabled(false);
}

void X11Hotkeys::handle(const xcb_generic_event_t *ev)
{
    const uint8_t type = ev->response_type & 0x7f;
    if (type == xkbEvent_) {
        const uint8_t xkbType = reinterpret_cast<const xcb_xkb_map_notify_event_t *>(ev)->xkbType;
        if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY)
            keyboardChanged_ = true;
        return;
    }
    if (type == XCB_MAPPING_NOTIFY) {
        keyboardChanged_ = true;
        return;
    }
    if (type == XCB_KEY_RELEASE) {
        const auto *key = reinterpret_cast<const xcb_key_release_event_t *>(ev);
        pressedAt_.remove(key->detail);
        releasedAt_[key->detail] = key->time;
        return;
    }
    if (type != XCB_KEY_PRESS)
        return;
    const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(ev);
    // A repeat: pressed again without a release in between (detectable auto-repeat), soon
    // enough to be the server's repeat rather than a press after a release we never saw
    // (the release goes elsewhere once the grab has ended); or released at this very
    // instant (servers that repeat with release/press pairs).
    const auto pressedBefore = pressedAt_.constFind(key->detail);
    const auto released = releasedAt_.constFind(key->detail);
    const bool repeat =
        (pressedBefore != pressedAt_.cend() && quint32(key->time - *pressedBefore) <= repeatWindowMs_) ||
        (released != releasedAt_.cend() && *released == key->time);
    pressedAt_[key->detail] = key->time;
    if (repeat || !handler_)
        return;
    const quint16 state = quint16(key->state & mods_.combinationMasks());
    std::vector<std::pair<quint32, quint32>> pressed;
    for (const auto &[h, r] : regs_) {
        if (r.grabbed && r.keycode == key->detail && r.mods == state)
            pressed.emplace_back(r.signature, r.id);
    }
    for (const auto &[signature, id] : pressed)
        handler_(signature, id);
}

} // namespace tavimor::real
