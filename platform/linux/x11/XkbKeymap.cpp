/*
 * Wraps an xkbcommon keymap, loaded from the X server or compiled from rule names, and answers two
 * kinds of question about it. Between virtual key codes and keycodes the link is the XKB key name,
 * so switching the layout does not move a key. What a key types is read from its keysyms, and the
 * search and text methods go through keysyms() for that. For a server map, setupXkb() comes first,
 * then fromServer(); both factories return null on failure.
 */
#include "platform/linux/x11/XkbKeymap.h"

#include "platform/linux/x11/VirtualKeys.h"

#include <algorithm>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace tavimor::real
{

std::optional<uint8_t> XkbKeymap::setupXkb(xcb_connection_t *c)
{
    uint16_t major = 0, minor = 0;
    uint8_t firstEvent = 0, firstError = 0;
    if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &firstEvent,
                                     &firstError))
        return std::nullopt;
    // The server assigns extension event codes at run time, so the caller needs this base to
    // recognise XKB events.
    return firstEvent;
}

std::unique_ptr<XkbKeymap> XkbKeymap::fromServer(xcb_connection_t *c)
{
    const int32_t device = xkb_x11_get_core_keyboard_device_id(c);
    if (device < 0)
        return nullptr;
    xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return nullptr;
    xkb_keymap *keymap = xkb_x11_keymap_new_from_device(context, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        // No object exists yet to own the context, so it is released by hand here.
        xkb_context_unref(context);
        return nullptr;
    }
    // The object takes over both references; its destructor drops them.
    return std::unique_ptr<XkbKeymap>(new XkbKeymap(context, keymap));
}

std::unique_ptr<XkbKeymap> XkbKeymap::fromNames(const char *layout, const char *variant)
{
    xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return nullptr;
    // Value-initialised, so rules, model and options stay null and xkbcommon fills in its
    // defaults.
    xkb_rule_names names{};
    names.layout = layout;
    names.variant = variant;
    xkb_keymap *keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        return nullptr;
    }
    return std::unique_ptr<XkbKeymap>(new XkbKeymap(context, keymap));
}

XkbKeymap::~XkbKeymap()
{
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

std::optional<xcb_keycode_t> XkbKeymap::keycode(quint32 virtualKey) const
{
    if (virtualKey >= virtualkeys::rawKeycodeBase && virtualKey < virtualkeys::rawKeycodeLimit) {
        // Undoes the addition in virtualKey(): base + 200 gives raw keycode 200, accepted if it is
        // in the map's range and has a name.
        const xkb_keycode_t raw = virtualKey - virtualkeys::rawKeycodeBase;
        if (raw >= xkb_keymap_min_keycode(keymap_) && raw <= xkb_keymap_max_keycode(keymap_) &&
            xkb_keymap_key_get_name(keymap_, raw))
            return xcb_keycode_t(raw);
        return std::nullopt;
    }
    const auto name = virtualkeys::xkbName(virtualKey);
    if (!name)
        return std::nullopt;
    // Resolves aliases too (<LMTA> and <LWIN> are one key).
    const xkb_keycode_t kc = xkb_keymap_key_by_name(keymap_, name->constData());
    // An X11 keycode has 8 bits while xkbcommon's are wider, so a larger one is refused rather
    // than cut short.
    if (kc == XKB_KEYCODE_INVALID || kc > 255)
        return std::nullopt;
    return xcb_keycode_t(kc);
}

std::optional<quint16> XkbKeymap::virtualKey(xcb_keycode_t keycode) const
{
    const char *name = xkb_keymap_key_get_name(keymap_, keycode);
    if (!name)
        return std::nullopt;
    if (auto vk = virtualkeys::fromXkbName(QByteArray(name)))
        return vk;
    return quint16(virtualkeys::rawKeycodeBase + keycode);
}

std::vector<quint32> XkbKeymap::keysyms(xcb_keycode_t keycode, quint32 group, quint32 level) const
{
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_, keycode);
    if (layouts == 0)
        return {};
    const xkb_keysym_t *syms = nullptr;
    // With one layout, group 1 becomes 1 % 1 = 0; the early return above keeps the divisor from
    // being zero. The array belongs to the keymap, so it is copied out.
    const int n = xkb_keymap_key_get_syms_by_level(keymap_, keycode, group % layouts, level, &syms);
    return n > 0 ? std::vector<quint32>(syms, syms + n) : std::vector<quint32>{};
}

std::optional<xcb_keycode_t> XkbKeymap::keycodeTyping(quint32 keysym, quint32 group) const
{
    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap_);
    // Capped so that the narrowing to 8 bits in the loops loses nothing.
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_), 255);
    const auto types = [&](xkb_keycode_t kc, quint32 g) {
        const std::vector<quint32> syms = keysyms(xcb_keycode_t(kc), g, 0);
        return std::find(syms.begin(), syms.end(), keysym) != syms.end();
    };
    for (xkb_keycode_t kc = first; kc <= last; ++kc) {
        if (types(kc, group))
            return xcb_keycode_t(kc);
    }
    // For "ru,us" in group 0, the Latin v is missing from the first pass and turns up here at g =
    // 1. Lower groups win, then lower keycodes.
    const xkb_layout_index_t groups = xkb_keymap_num_layouts(keymap_);
    for (xkb_layout_index_t g = 0; g < groups; ++g) {
        for (xkb_keycode_t kc = first; kc <= last; ++kc) {
            // Only keys that have the group themselves: wrapping would find the first group again.
            if (g < xkb_keymap_num_layouts_for_key(keymap_, kc) && types(kc, g))
                return xcb_keycode_t(kc);
        }
    }
    return std::nullopt;
}

bool XkbKeymap::producesAny(xcb_keycode_t keycode, std::initializer_list<quint32> wanted) const
{
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_, keycode);
    for (xkb_layout_index_t g = 0; g < layouts; ++g) {
        for (quint32 sym : keysyms(keycode, g, 0)) {
            if (std::find(wanted.begin(), wanted.end(), sym) != wanted.end())
                return true;
        }
    }
    return false;
}

QString XkbKeymap::unmodifiedText(xcb_keycode_t keycode, quint32 group) const
{
    QString text;
    for (quint32 sym : keysyms(keycode, group, 0)) {
        // Zero means the keysym has no character, as with Shift or the arrows.
        const char32_t ch = xkb_keysym_to_utf32(sym);
        // Control characters (Return, Tab, Backspace, Escape, Delete) are not text to show.
        if (ch == 0 || ch < 0x20 || (ch >= 0x7f && ch < 0xa0))
            continue;
        text += QString::fromUcs4(&ch, 1);
    }
    return text;
}

} // namespace tavimor::real
