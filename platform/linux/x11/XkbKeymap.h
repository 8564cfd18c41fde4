#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>
#include <vector>
#include <xcb/xcb.h>

struct xkb_context;
struct xkb_keymap;

namespace tavimor::real
{

// A keyboard map: which X keycode each physical key has and what each key types.
// Translates the program's virtual key codes to keycodes through the XKB key names.
class XkbKeymap
{
public:
    // Turns on the XKB extension for this connection; the first XKB event code, or none
    // when the server has no usable XKB.
    static std::optional<uint8_t> setupXkb(xcb_connection_t *c);
    // The map of the server's core keyboard (setupXkb must have succeeded on c).
    static std::unique_ptr<XkbKeymap> fromServer(xcb_connection_t *c);
    // A map compiled from rule names without any server; empty names take the system's
    // defaults. The layout may list several groups ("ru,us").
    static std::unique_ptr<XkbKeymap> fromNames(const char *layout = nullptr, const char *variant = nullptr);

    ~XkbKeymap();
    XkbKeymap(const XkbKeymap &) = delete;
    XkbKeymap &operator=(const XkbKeymap &) = delete;

    // The keycode of the key a virtual key code names, if this keyboard has that key.
    std::optional<xcb_keycode_t> keycode(quint32 virtualKey) const;
    // The virtual key code of a keycode; keys missing from the table get a raw code.
    std::optional<quint16> virtualKey(xcb_keycode_t keycode) const;
    // The keysyms a key gives at a shift level of a group (the group wraps as XKB does).
    std::vector<quint32> keysyms(xcb_keycode_t keycode, quint32 group = 0, quint32 level = 0) const;
    // A key that types the keysym with no modifier held in the group (wrapped as XKB does);
    // failing that, one that types it in another group, the one a shortcut falls back to in
    // a layout without it ("ru,us"). None when no group has it.
    std::optional<xcb_keycode_t> keycodeTyping(quint32 keysym, quint32 group) const;
    // Whether any group of the key gives one of the keysyms at its first level.
    bool producesAny(xcb_keycode_t keycode, std::initializer_list<quint32> syms) const;
    // The printable text a key types in a group with no modifier held (empty for keys
    // that type nothing or only control characters).
    QString unmodifiedText(xcb_keycode_t keycode, quint32 group) const;

private:
    XkbKeymap(xkb_context *context, xkb_keymap *keymap) : context_(context), keymap_(keymap) {}
    xkb_context *context_;
    xkb_keymap *keymap_;
};

} // namespace tavimor::real
