/*
 * Sends synthetic keys, clicks, pointer moves and window activations over one X connection, and
 * reads back the pointer, the held modifiers and the active window. The operations begin with
 * refresh(), which empties the event queue and reads the keyboard map again after a change, so
 * that the keycodes and modifier bits looked up next fit the server's. Both ways of posting a key
 * end in press(), which wraps the key in the modifiers it needs. Whatever sends something finishes
 * with sync(), so the server has handled the requests in order before the caller goes on.
 */
#include "platform/linux/x11/X11Input.h"

#include "platform/linux/x11/XcbOwned.h"
#include "platform/linux/x11/XcbXkb.h"

#include <algorithm>
#include <cmath>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon.h>

namespace tavimor::real
{

namespace
{
int16_t coordinate(double v)
{
    return int16_t(std::clamp(std::lround(v), -32768L, 32767L));
}
} // namespace

std::unique_ptr<X11Input> X11Input::open(const char *display)
{
    auto x = X11Connection::open(display);
    if (!x)
        return nullptr;
    // The connection owns this cached reply, so it is neither wrapped in xcbOwned nor freed.
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(x->connection(), &xcb_test_id);
    if (!xtest || !xtest->present)
        return nullptr;
    const auto xkbEvent = XkbKeymap::setupXkb(x->connection());
    if (!xkbEvent)
        return nullptr;
    auto input = std::unique_ptr<X11Input>(new X11Input(std::move(x), *xkbEvent));
    // The constructor cannot report a failed map read, so it is checked here. The other methods
    // dereference keymap_ without a test and rely on this.
    if (!input->keymap_)
        return nullptr;
    // Set up here; from now on the thread that sends the input owns the connection.
    input->x_->handOver();
    return input;
}

// Members are built in the order the class declares them: x_ must stay ahead of workspace_, which
// is made from the connection x_ holds.
X11Input::X11Input(std::unique_ptr<X11Connection> x, uint8_t xkbEvent)
    : x_(std::move(x)), xkbEvent_(xkbEvent), workspace_(*x_)
{
    auto *c = x_->connection();
    // Nobody waits on this connection's events: they only say when to read the map again.
    const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    const uint16_t mapParts = XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    xcb_xkb_select_events_aux(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, mapParts, mapParts, &details);
    keymap_ = XkbKeymap::fromServer(c);
    if (keymap_)
        mods_ = X11Modifiers::read(c, *keymap_);
}

X11Input::~X11Input() = default;

void X11Input::refresh()
{
    auto *c = x_->connection();
    bool changed = false;
    while (auto ev = xcbOwned(xcb_poll_for_event(c))) {
        // The top bit only marks events that a client sent, so it is masked off. Errors arrive
        // here with type 0, match neither test and are dropped.
        const uint8_t type = ev->response_type & 0x7f;
        if (type == xkbEvent_ || type == XCB_MAPPING_NOTIFY)
            changed = true;
    }
    if (!changed)
        return;
    // Many notices lead to one read. If it fails, the old map and the modifiers read with it stay
    // in force together, so keymap_ is not left null.
    if (auto fresh = XkbKeymap::fromServer(c)) {
        keymap_ = std::move(fresh);
        mods_ = X11Modifiers::read(c, *keymap_);
    }
}

void X11Input::sync()
{
    xcbRoundTrip(x_->connection());
}

void X11Input::fakeKey(uint8_t type, xcb_keycode_t keycode)
{
    // For XTEST the time is a delay, and XCB_CURRENT_TIME (0) means at once. This only queues the
    // request; the sync() in press() pushes it out.
    xcb_test_fake_input(x_->connection(), type, keycode, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
}

KeyModifiers X11Input::modifierFlags()
{
    refresh();
    auto *c = x_->connection();
    auto r = xcbOwned(xcb_query_pointer_reply(c, xcb_query_pointer(c, x_->root()), nullptr));
    return r ? mods_.fromX(r->mask) : KeyModifiers();
}

void X11Input::postKey(quint16 keyCode, KeyModifiers flags)
{
    refresh();
    // A key this keyboard does not have is skipped without sending anything.
    if (const auto keycode = keymap_->keycode(keyCode))
        press(*keycode, flags);
}

void X11Input::postCharacterKey(char32_t character, quint16 fallbackKeyCode, KeyModifiers flags)
{
    refresh();
    // Applications read a shortcut from the keysym its key gives in the group in force, so on
    // Dvorak or Bépo Ctrl+V is wherever "v" is, not on the key in the V position.
    std::optional<xcb_keycode_t> keycode;
    if (const auto group = currentGroup())
        keycode = keymap_->keycodeTyping(xkb_utf32_to_keysym(character), *group);
    // Reached both when the group could not be read and when no key types the character in that
    // group.
    if (!keycode)
        keycode = keymap_->keycode(fallbackKeyCode);
    if (keycode)
        press(*keycode, flags);
}

std::optional<quint32> X11Input::currentGroup()
{
    auto *c = x_->connection();
    auto r = xcbOwned(xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    if (!r)
        return std::nullopt;
    return quint32(r->group);
}

void X11Input::press(xcb_keycode_t keycode, KeyModifiers flags)
{
    auto *c = x_->connection();
    auto pointer = xcbOwned(xcb_query_pointer_reply(c, xcb_query_pointer(c, x_->root()), nullptr));
    // Without a reply no modifier counts as held.
    const quint32 state = pointer ? pointer->mask : 0;

    // X events carry the modifiers the server holds, so hold the missing ones for the key.
    struct Needed {
        KeyModifier modifier;
        quint16 bit;
        xcb_keycode_t key;
    };
    const Needed modifiers[] = {
        {KeyModifier::control, XCB_MOD_MASK_CONTROL, mods_.controlKey},
        {KeyModifier::alt, mods_.alt, mods_.altKey},
        {KeyModifier::shift, XCB_MOD_MASK_SHIFT, mods_.shiftKey},
        {KeyModifier::super, mods_.super, mods_.superKey},
    };
    std::vector<xcb_keycode_t> pressed;
    for (const Needed &m : modifiers) {
        // A modifier with no bit or no key on this server is passed over. One already held is left
        // alone, so that the releases below undo only presses made here: for Control+Shift with
        // Shift down, just Control goes down and up around the key.
        if (flags.testFlag(m.modifier) && m.bit && m.key && !(state & m.bit)) {
            fakeKey(XCB_KEY_PRESS, m.key);
            pressed.push_back(m.key);
        }
    }
    fakeKey(XCB_KEY_PRESS, keycode);
    fakeKey(XCB_KEY_RELEASE, keycode);
    // Released in reverse, so the presses nest: Control, Shift, key, then Shift up and Control up.
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it)
        fakeKey(XCB_KEY_RELEASE, *it);
    sync();
}

std::optional<platform::ScreenPoint> X11Input::pointerLocation()
{
    refresh();
    auto *c = x_->connection();
    auto r = xcbOwned(xcb_query_pointer_reply(c, xcb_query_pointer(c, x_->root()), nullptr));
    // The position counts from the root of the screen the pointer is on, so on another screen it
    // would not fit ours.
    if (!r || !r->same_screen)
        return std::nullopt;
    return platform::ScreenPoint{double(r->root_x), double(r->root_y)};
}

void X11Input::postLeftClick(platform::ScreenPoint at)
{
    refresh();
    auto *c = x_->connection();
    // Detail 0 makes the motion absolute on the given root. It has to come before the press, which
    // lands wherever the pointer is.
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x_->root(), coordinate(at.x),
                        coordinate(at.y), 0);
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    sync();
}

void X11Input::warpPointer(platform::ScreenPoint to)
{
    refresh();
    auto *c = x_->connection();
    // With no source window the move is unconditional, and with the root as destination the
    // coordinates are absolute.
    xcb_warp_pointer(c, XCB_WINDOW_NONE, x_->root(), 0, 0, 0, 0, coordinate(to.x), coordinate(to.y));
    sync();
}

bool X11Input::activate(const platform::RunningApp &app)
{
    refresh();
    const bool sent = workspace_.activate(app);
    sync();
    // True says that the request went out, not that the window has become active.
    return sent;
}

std::optional<quint64> X11Input::activeWindow()
{
    refresh();
    if (x_->windowManager()) {
        auto active = x_->cardinal(x_->root(), x_->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
        if (!active || *active == XCB_WINDOW_NONE)
            return std::nullopt;
        return quint64(*active);
    }
    auto *c = x_->connection();
    auto focus = xcbOwned(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == x_->root())
        return std::nullopt;
    // The focus may sit on a window deep inside the application's own. When no client window is
    // found for it, the focused window itself serves as the identity.
    const auto top = workspace_.topLevelOf(focus->focus);
    return quint64(top ? *top : focus->focus);
}

} // namespace tavimor::real
