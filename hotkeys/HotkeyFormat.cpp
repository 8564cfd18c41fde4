/*
 * Turns key combinations into text in two notations: a compact one with modifier symbols, which is
 * stored, and one with spelled-out names, which is shown. Both read kModifiers, so their modifiers
 * come in the same order, and displayLabel() turns the first into the second. A key's name is
 * looked up in a fixed table first, then taken from the characters of the press or, when only a
 * code is known, from the US layout table, and failing that made from the bare code.
 */
#include "hotkeys/HotkeyFormat.h"

#include "settings/HotkeyPreset.h"

#include <QHash>
#include <algorithm>
#include <iterator>

namespace tavimor::HotkeyFormat
{

namespace
{

const QHash<quint16, QString> &special()
{
    static const QHash<quint16, QString> table{
        {49, QStringLiteral("Spazio")}, {36, QStringLiteral("Invio")}, {48, QStringLiteral("Tab")},
        {122, QStringLiteral("F1")},    {120, QStringLiteral("F2")},   {99, QStringLiteral("F3")},
        {118, QStringLiteral("F4")},    {96, QStringLiteral("F5")},    {97, QStringLiteral("F6")},
        {98, QStringLiteral("F7")},     {100, QStringLiteral("F8")},   {101, QStringLiteral("F9")},
        {109, QStringLiteral("F10")},   {103, QStringLiteral("F11")},  {111, QStringLiteral("F12")},
        {123, QStringLiteral("←")},     {124, QStringLiteral("→")},    {126, QStringLiteral("↑")},
        {125, QStringLiteral("↓")},
    };
    return table;
}

// The printing keys of a US keyboard by virtual key code: what a preset's keys are called.
const QHash<quint32, QString> &usPositions()
{
    static const QHash<quint32, QString> table = [] {
        QHash<quint32, QString> t;
        const std::pair<quint32, const char *> keys[] = {
            {0, "A"},   {1, "S"},  {2, "D"},  {3, "F"},  {4, "H"},  {5, "G"},  {6, "Z"},  {7, "X"},
            {8, "C"},   {9, "V"},  {11, "B"}, {12, "Q"}, {13, "W"}, {14, "E"}, {15, "R"}, {16, "Y"},
            {17, "T"},  {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {22, "6"}, {23, "5"}, {24, "="},
            {25, "9"},  {26, "7"}, {27, "-"}, {28, "8"}, {29, "0"}, {30, "]"}, {31, "O"}, {32, "U"},
            {33, "["},  {34, "I"}, {35, "P"}, {37, "L"}, {38, "J"}, {39, "'"}, {40, "K"}, {41, ";"},
            {42, "\\"}, {43, ","}, {44, "/"}, {45, "N"}, {46, "M"}, {47, "."}, {50, "`"},
        };
        for (const auto &[code, name] : keys)
            t.insert(code, QString::fromLatin1(name));
        return t;
    }();
    return table;
}

// The symbol is a single QChar, which lets displayLabel() compare a stored label one position at a
// time.
struct ModifierName {
    KeyModifier modifier;
    QChar symbol;
    const char *name;
};
// In the order both labels list them.
constexpr ModifierName kModifiers[] = {
    {KeyModifier::control, QChar(0x2303), "Ctrl+"},
    {KeyModifier::alt, QChar(0x2325), "Alt+"},
    {KeyModifier::shift, QChar(0x21E7), "Shift+"},
    {KeyModifier::super, QChar(0x2318), "Super+"},
};

} // namespace

QString modsLabel(KeyModifiers mods)
{
    QString label;
    for (const ModifierName &m : kModifiers) {
        if (mods.testFlag(m.modifier))
            label += m.symbol;
    }
    return label;
}

QString keyLabel(const platform::KeyPress &event)
{
    // The fixed names go first: Space would otherwise be labelled with a blank.
    auto it = special().constFind(event.keyCode);
    if (it != special().cend())
        return *it;
    const QString chars = event.charactersIgnoringModifiers.toUpper();
    if (!chars.isEmpty())
        return chars;
    return QStringLiteral("tasto %1").arg(event.keyCode);
}

QString modsDisplay(KeyModifiers mods)
{
    QString label;
    for (const ModifierName &m : kModifiers) {
        if (mods.testFlag(m.modifier))
            label += QLatin1String(m.name);
    }
    return label;
}

QString displayLabel(const QString &stored)
{
    KeyModifiers mods;
    qsizetype i = 0;
    // Stops at the first character that is no modifier symbol; the rest is the key and is copied
    // as it is. For "⌃⌥V" `i` ends at 2, which gives "Ctrl+Alt+" and "V". A label without symbols
    // comes back unchanged, an empty one stays empty.
    for (; i < stored.size(); ++i) {
        const auto m = std::find_if(std::begin(kModifiers), std::end(kModifiers),
                                    [&](const ModifierName &n) { return n.symbol == stored[i]; });
        if (m == std::end(kModifiers))
            break;
        mods |= m->modifier;
    }
    return modsDisplay(mods) + stored.mid(i);
}

QString keyName(quint32 keyCode)
{
    // The fixed table has 16-bit keys. Without this check the cast would cut 65585 (65536 + 49)
    // down to 49 and call it "Spazio".
    if (keyCode <= 0xFFFF) {
        if (auto it = special().constFind(quint16(keyCode)); it != special().cend())
            return *it;
    }
    if (auto it = usPositions().constFind(keyCode); it != usPositions().cend())
        return *it;
    return QStringLiteral("tasto %1").arg(keyCode);
}

QString comboLabel(KeyCombo combo)
{
    return modsDisplay(combo.modifiers) + keyName(combo.keyCode);
}

} // namespace tavimor::HotkeyFormat
