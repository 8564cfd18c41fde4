#pragma once

#include "platform/KeyCombo.h"
#include "platform/linux/x11/XkbKeymap.h"

#include <QtGlobal>
#include <optional>
#include <xcb/xcb.h>

namespace tavimor::real
{

// Which X modifier bits Alt, Super and Num Lock are on this server, and a key that sets
// each modifier. Shift, Lock and Control are fixed by the protocol; the others are
// wherever the server's modifier map puts their keys (usually Mod1, Mod4 and Mod2).
struct X11Modifiers {
    quint16 alt = 0;
    quint16 super = 0;
    quint16 numLock = 0;
    xcb_keycode_t shiftKey = 0;
    xcb_keycode_t controlKey = 0;
    xcb_keycode_t altKey = 0;
    xcb_keycode_t superKey = 0;

    static X11Modifiers read(xcb_connection_t *c, const XkbKeymap &keymap);

    // The X modifier mask of the modifiers; none when one of them has no bit here.
    std::optional<quint16> toX(KeyModifiers mods) const;
    // The modifiers of an X state (Caps Lock, Num Lock, buttons and group left out).
    KeyModifiers fromX(quint32 state) const;
    // The bits a press may carry without changing which combination it is.
    quint16 lockMasks() const { return quint16(XCB_MOD_MASK_LOCK | numLock); }
    // The bits that make up a combination.
    quint16 combinationMasks() const;
};

} // namespace tavimor::real
