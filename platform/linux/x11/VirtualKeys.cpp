#include "platform/linux/x11/VirtualKeys.h"

#include <array>

namespace tavimor::real::virtualkeys
{

namespace
{

struct Key {
    quint16 code;
    const char *name;
};

// Virtual key codes by position on the keyboard. Where a PC keyboard has a key the other
// lacks, the code of the key in the same place is used (Insert for Help, Num Lock for the
// keypad's Clear, Muhenkan/Henkan for Eisu/Kana). Print, Scroll Lock and Pause keep no
// code: F13-F15 already name their own keys here, and one name per code keeps a recorded
// key and a registered key the same.
constexpr std::array kKeys{
    // Letters.
    Key{0, "AC01"},
    Key{1, "AC02"},
    Key{2, "AC03"},
    Key{3, "AC04"},
    Key{4, "AC06"},
    Key{5, "AC05"},
    Key{6, "AB01"},
    Key{7, "AB02"},
    Key{8, "AB03"},
    Key{9, "AB04"},
    Key{11, "AB05"},
    Key{12, "AD01"},
    Key{13, "AD02"},
    Key{14, "AD03"},
    Key{15, "AD04"},
    Key{16, "AD06"},
    Key{17, "AD05"},
    Key{31, "AD09"},
    Key{32, "AD07"},
    Key{34, "AD08"},
    Key{35, "AD10"},
    Key{37, "AC09"},
    Key{38, "AC07"},
    Key{40, "AC08"},
    Key{45, "AB06"},
    Key{46, "AB07"},
    // Digits and punctuation.
    Key{18, "AE01"},
    Key{19, "AE02"},
    Key{20, "AE03"},
    Key{21, "AE04"},
    Key{23, "AE05"},
    Key{22, "AE06"},
    Key{26, "AE07"},
    Key{28, "AE08"},
    Key{25, "AE09"},
    Key{29, "AE10"},
    Key{27, "AE11"},
    Key{24, "AE12"},
    Key{33, "AD11"},
    Key{30, "AD12"},
    Key{41, "AC10"},
    Key{39, "AC11"},
    Key{42, "BKSL"},
    Key{43, "AB08"},
    Key{47, "AB09"},
    Key{44, "AB10"},
    Key{50, "TLDE"},
    Key{10, "LSGT"},
    // Editing and whitespace.
    Key{36, "RTRN"},
    Key{48, "TAB"},
    Key{49, "SPCE"},
    Key{51, "BKSP"},
    Key{53, "ESC"},
    Key{117, "DELE"},
    Key{114, "INS"},
    Key{115, "HOME"},
    Key{119, "END"},
    Key{116, "PGUP"},
    Key{121, "PGDN"},
    Key{123, "LEFT"},
    Key{124, "RGHT"},
    Key{125, "DOWN"},
    Key{126, "UP"},
    Key{110, "COMP"},
    // Modifiers.
    Key{55, "LWIN"},
    Key{54, "RWIN"},
    Key{56, "LFSH"},
    Key{60, "RTSH"},
    Key{57, "CAPS"},
    Key{58, "LALT"},
    Key{61, "RALT"},
    Key{59, "LCTL"},
    Key{62, "RCTL"},
    // Function keys.
    Key{122, "FK01"},
    Key{120, "FK02"},
    Key{99, "FK03"},
    Key{118, "FK04"},
    Key{96, "FK05"},
    Key{97, "FK06"},
    Key{98, "FK07"},
    Key{100, "FK08"},
    Key{101, "FK09"},
    Key{109, "FK10"},
    Key{103, "FK11"},
    Key{111, "FK12"},
    Key{105, "FK13"},
    Key{107, "FK14"},
    Key{113, "FK15"},
    Key{106, "FK16"},
    Key{64, "FK17"},
    Key{79, "FK18"},
    Key{80, "FK19"},
    Key{90, "FK20"},
    // Keypad.
    Key{82, "KP0"},
    Key{83, "KP1"},
    Key{84, "KP2"},
    Key{85, "KP3"},
    Key{86, "KP4"},
    Key{87, "KP5"},
    Key{88, "KP6"},
    Key{89, "KP7"},
    Key{91, "KP8"},
    Key{92, "KP9"},
    Key{65, "KPDL"},
    Key{67, "KPMU"},
    Key{69, "KPAD"},
    Key{71, "NMLK"},
    Key{75, "KPDV"},
    Key{76, "KPEN"},
    Key{78, "KPSU"},
    Key{81, "KPEQ"},
    // Volume.
    Key{72, "VOL+"},
    Key{73, "VOL-"},
    Key{74, "MUTE"},
    // Japanese keyboards.
    Key{93, "AE13"},
    Key{94, "AB11"},
    Key{95, "JPCM"},
    Key{102, "MUHE"},
    Key{104, "HENK"},
};

} // namespace

std::optional<QByteArray> xkbName(quint32 virtualKey)
{
    for (const Key &k : kKeys) {
        if (k.code == virtualKey)
            return QByteArray(k.name);
    }
    return std::nullopt;
}

std::optional<quint16> fromXkbName(const QByteArray &name)
{
    for (const Key &k : kKeys) {
        if (name == k.name)
            return k.code;
    }
    return std::nullopt;
}

} // namespace tavimor::real::virtualkeys
