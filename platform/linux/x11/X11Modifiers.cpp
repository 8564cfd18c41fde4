/*
 * Works out which X modifier bits carry Alt, Super and Num Lock, and translates between X masks
 * and KeyModifiers. read() combines the server's modifier map with the symbols of the given
 * keymap, so its result belongs to that keymap and has to be read again when the keymap is
 * replaced. A field left at zero means that nothing was found for it, which the conversions take
 * into account.
 */
#include "platform/linux/x11/X11Modifiers.h"

#include "platform/linux/x11/XcbOwned.h"

#include <xkbcommon/xkbcommon-keysyms.h>

namespace tavimor::real
{

X11Modifiers X11Modifiers::read(xcb_connection_t *c, const XkbKeymap &keymap)
{
    X11Modifiers m;
    const auto map = xcbOwned(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!map)
        return m;
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(map.get());
    const int perModifier = map->keycodes_per_modifier;
    // Rows: Shift, Lock, Control, Mod1 ... Mod5.
    for (int row = 0; row < 8; ++row) {
        // The row number is the bit number: row 3 (Mod1) gives 1 << 3 = 8, which is
        // XCB_MOD_MASK_1.
        const quint16 bit = quint16(1u << row);
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t kc = codes[row * perModifier + i];
            // Rows all have the same width; zeros fill the unused places.
            if (kc == 0)
                continue;
            if (row == 0 && !m.shiftKey)
                m.shiftKey = kc;
            else if (row == 2 && !m.controlKey)
                m.controlKey = kc;
            else if (row >= 3) {
                // The first match wins, and bit and key are set together so that pressing altKey
                // sets exactly the bit in alt.
                if (!m.alt && keymap.producesAny(kc, {XKB_KEY_Alt_L, XKB_KEY_Alt_R})) {
                    m.alt = bit;
                    m.altKey = kc;
                }
                if (!m.super && keymap.producesAny(kc, {XKB_KEY_Super_L, XKB_KEY_Super_R})) {
                    m.super = bit;
                    m.superKey = kc;
                }
                if (!m.numLock && keymap.producesAny(kc, {XKB_KEY_Num_Lock}))
                    m.numLock = bit;
            }
        }
    }
    // Some maps put Meta, not Alt, on the Alt keys.
    if (!m.alt) {
        for (int row = 3; row < 8 && !m.alt; ++row) {
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t kc = codes[row * perModifier + i];
                if (kc && keymap.producesAny(kc, {XKB_KEY_Meta_L, XKB_KEY_Meta_R})) {
                    m.alt = quint16(1u << row);
                    m.altKey = kc;
                    break;
                }
            }
        }
    }
    return m;
}

// Refuses instead of leaving a modifier out: Super+V without a Super bit would otherwise turn into
// plain V.
std::optional<quint16> X11Modifiers::toX(KeyModifiers mods) const
{
    quint16 mask = 0;
    if (mods.testFlag(KeyModifier::shift))
        mask |= XCB_MOD_MASK_SHIFT;
    if (mods.testFlag(KeyModifier::control))
        mask |= XCB_MOD_MASK_CONTROL;
    if (mods.testFlag(KeyModifier::alt)) {
        if (!alt)
            return std::nullopt;
        mask |= alt;
    }
    if (mods.testFlag(KeyModifier::super)) {
        if (!super)
            return std::nullopt;
        mask |= super;
    }
    return mask;
}

KeyModifiers X11Modifiers::fromX(quint32 state) const
{
    KeyModifiers mods;
    if (state & XCB_MOD_MASK_SHIFT)
        mods |= KeyModifier::shift;
    if (state & XCB_MOD_MASK_CONTROL)
        mods |= KeyModifier::control;
    if (alt && (state & alt))
        mods |= KeyModifier::alt;
    if (super && (state & super))
        mods |= KeyModifier::super;
    return mods;
}

quint16 X11Modifiers::combinationMasks() const
{
    const quint16 all = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2 |
                        XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;
    // With Num Lock on Mod2 this is 0xFD & ~0x12 = 0xED, so a press with Control and Num Lock
    // (0x14) is compared as Control alone (0x04).
    return quint16(all & ~lockMasks());
}

} // namespace tavimor::real
