// Virtual key codes <-> XKB key names <-> keycodes, on keymaps compiled here without a
// server (the evdev rules every current X server and compositor use).
#include "platform/linux/x11/XkbKeymap.h"
#include "platform/linux/x11/VirtualKeys.h"

#include <QSet>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace tavimor::real;

namespace
{

struct KeyCase {
    quint16 virtualKey;
    const char *xkbName;
    xcb_keycode_t keycode; // evdev
    const char *us;        // typed without modifiers, "us" layout
    const char *ru;        // first group of "ru,us"
};

const KeyCase kKeyCases[] = {
    {0, "AC01", 38, "a", "ф"},  {1, "AC02", 39, "s", "ы"},    {2, "AC03", 40, "d", "в"},
    {9, "AB04", 55, "v", "м"},  {12, "AD01", 24, "q", "й"},   {16, "AD06", 29, "y", "н"},
    {6, "AB01", 52, "z", "я"},  {18, "AE01", 10, "1", "1"},   {29, "AE10", 19, "0", "0"},
    {50, "TLDE", 49, "`", "ё"}, {42, "BKSL", 51, "\\", "\\"}, {49, "SPCE", 65, " ", " "},
    {36, "RTRN", 36, "", ""},   {48, "TAB", 23, "", ""},      {51, "BKSP", 22, "", ""},
    {53, "ESC", 9, "", ""},     {117, "DELE", 119, "", ""},   {114, "INS", 118, "", ""},
    {123, "LEFT", 113, "", ""}, {126, "UP", 111, "", ""},     {122, "FK01", 67, "", ""},
    {96, "FK05", 71, "", ""},   {111, "FK12", 96, "", ""},    {105, "FK13", 191, "", ""},
    {55, "LWIN", 133, "", ""},  {54, "RWIN", 134, "", ""},    {58, "LALT", 64, "", ""},
    {59, "LCTL", 37, "", ""},   {56, "LFSH", 50, "", ""},     {71, "NMLK", 77, "", ""},
    {82, "KP0", 90, "", ""},    {76, "KPEN", 104, "", ""},    {75, "KPDV", 106, "/", "/"},
    {110, "COMP", 135, "", ""},
};

class KeymapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        us = XkbKeymap::fromNames("us");
        ruUs = XkbKeymap::fromNames("ru,us");
        ASSERT_TRUE(us && ruUs) << "xkb-data is needed to compile keymaps";
    }
    std::unique_ptr<XkbKeymap> us, ruUs;
};

} // namespace

TEST(VirtualKeys, OneNamePerCodeAndOneCodePerName)
{
    // A name reached from two codes would record one key and register another.
    QSet<QByteArray> names;
    for (quint32 vk = 0; vk < 256; ++vk) {
        const auto name = virtualkeys::xkbName(vk);
        if (!name)
            continue;
        EXPECT_FALSE(names.contains(*name)) << name->constData();
        names.insert(*name);
        EXPECT_EQ(virtualkeys::fromXkbName(*name), quint16(vk)) << name->constData();
    }
    EXPECT_FALSE(virtualkeys::xkbName(63)) << "the Fn key has no X key";
}

TEST_F(KeymapTest, EveryLayoutMapsTheSamePhysicalKeys)
{
    for (const KeyCase &k : kKeyCases) {
        SCOPED_TRACE(k.xkbName);
        EXPECT_EQ(virtualkeys::xkbName(k.virtualKey), QByteArray(k.xkbName));
        for (XkbKeymap *map : {us.get(), ruUs.get()}) {
            EXPECT_EQ(map->keycode(k.virtualKey), k.keycode);
            EXPECT_EQ(map->virtualKey(k.keycode), k.virtualKey);
        }
        EXPECT_EQ(us->unmodifiedText(k.keycode, 0), QString::fromUtf8(k.us));
        EXPECT_EQ(ruUs->unmodifiedText(k.keycode, 0), QString::fromUtf8(k.ru));
        // The second group of "ru,us" is the US layout.
        EXPECT_EQ(ruUs->unmodifiedText(k.keycode, 1), QString::fromUtf8(k.us));
    }
}

TEST_F(KeymapTest, KeysAreFoundByPositionNotByWhatTheyType)
{
    // On a German keyboard the key in the Y position types z; it stays code 16.
    auto de = XkbKeymap::fromNames("de");
    ASSERT_TRUE(de);
    EXPECT_EQ(de->unmodifiedText(29, 0), "z");
    EXPECT_EQ(de->keycode(16), 29);
    EXPECT_EQ(de->virtualKey(29), 16);
    EXPECT_EQ(de->keycode(6), 52); // Z position, types y
    EXPECT_EQ(de->unmodifiedText(52, 0), "y");
}

TEST_F(KeymapTest, KeysWithoutACodeGetARawOne)
{
    // Print (PRSC, keycode 107) has no virtual key code: it is kept by keycode.
    const auto code = us->virtualKey(107);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, virtualkeys::rawKeycodeBase + 107);
    EXPECT_EQ(us->keycode(*code), 107);
    EXPECT_FALSE(us->keycode(virtualkeys::rawKeycodeBase + 7)) << "keycodes below 8 do not exist";
    EXPECT_FALSE(us->keycode(63)) << "Fn";
    EXPECT_FALSE(us->keycode(200));
}

TEST_F(KeymapTest, GroupsWrapAsXkbDoes)
{
    // A key with one group answers every group with it.
    EXPECT_EQ(us->unmodifiedText(55, 1), "v");
    EXPECT_EQ(ruUs->unmodifiedText(55, 2), "м");
}

TEST(XkbKeymapTyping, TheKeyThatTypesALetterInEachLayout)
{
    // The paste shortcut is Ctrl plus the key that types "v": the V position on QWERTY,
    // elsewhere on Dvorak and Bépo; in a layout without Latin letters the key of a Latin group.
    const struct {
        const char *layout;
        const char *variant;
        quint32 group;
        std::optional<quint16> virtualKey; // where the key is, as a US keyboard names it
    } cases[] = {
        {"us", "", 0, 9},        // V
        {"de", "", 0, 9},        // QWERTZ moves Y and Z, not V
        {"fr", "", 0, 9},        // AZERTY
        {"us", "dvorak", 0, 47}, // the period key
        {"fr", "bepo", 0, 32},   // the U key
        {"us,us", ",dvorak", 1, 47},
        {"us,us", ",dvorak", 0, 9},
        {"ru,us", "", 0, 9},         // Cyrillic group: the Latin group's key
        {"us,ru", "dvorak,", 1, 47}, // the Latin group is Dvorak
        {"ru", "", 0, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.layout) + "(" + c.variant + ") group " + std::to_string(c.group));
        const auto map = XkbKeymap::fromNames(c.layout, c.variant);
        ASSERT_TRUE(map);
        const auto keycode = map->keycodeTyping(0x76 /* XKB_KEY_v */, c.group);
        ASSERT_EQ(keycode.has_value(), c.virtualKey.has_value());
        if (keycode) {
            EXPECT_EQ(map->virtualKey(*keycode), c.virtualKey);
        }
    }
}
