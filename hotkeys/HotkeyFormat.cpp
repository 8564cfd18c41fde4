#include "hotkeys/HotkeyFormat.h"

#include "settings/HotkeyPreset.h"

#include <QHash>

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

} // namespace

quint32 carbonMods(quint64 flags)
{
    quint32 mask = 0;
    if (flags & platform::eventflag::control)
        mask |= carbon::controlKey;
    if (flags & platform::eventflag::option)
        mask |= carbon::optionKey;
    if (flags & platform::eventflag::shift)
        mask |= carbon::shiftKey;
    if (flags & platform::eventflag::command)
        mask |= carbon::cmdKey;
    return mask;
}

QString modsLabel(quint32 mask)
{
    QString label;
    if (mask & carbon::controlKey)
        label += QStringLiteral("⌃");
    if (mask & carbon::optionKey)
        label += QStringLiteral("⌥");
    if (mask & carbon::shiftKey)
        label += QStringLiteral("⇧");
    if (mask & carbon::cmdKey)
        label += QStringLiteral("⌘");
    return label;
}

QString keyLabel(const platform::KeyPress &event)
{
    auto it = special().constFind(event.keyCode);
    if (it != special().cend())
        return *it;
    const QString chars = event.charactersIgnoringModifiers.toUpper();
    if (!chars.isEmpty())
        return chars;
    return QStringLiteral("tasto %1").arg(event.keyCode);
}

} // namespace tavimor::HotkeyFormat
