/*
 * Builds the report's text and its path purely as strings; writing the file is left to the caller.
 */
#include "controller/Diagnostics.h"

namespace tavimor::diagnostics
{

QString report(const QString &name, const QDateTime &when, const QStringList &lines, const QString &dump)
{
    QString out;
    out += QStringLiteral("Vesmira – diagnostica di ") + name + QLatin1Char('\n');
    // Converting to UTC first makes the fixed +0000 true: 14:30 at +02:00 is written as 12:30:00
    // +0000.
    out += QStringLiteral("Data: ") + when.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" +0000\n\n");
    out += QStringLiteral("=== TESTI CHE L'APP LEGGEREBBE (%1) ===\n").arg(lines.size());
    QStringList bullets;
    // replace() edits in place, hence the copy; a text of "a", line feed, "b" becomes "• a⏎b", one
    // row per bullet.
    for (const QString &line : lines)
        bullets << QStringLiteral("• ") + QString(line).replace(QLatin1Char('\n'), QStringLiteral("⏎"));
    out += bullets.join(QLatin1Char('\n'));
    out += QStringLiteral("\n\n=== ALBERO DI ACCESSIBILITÀ ===\n") + dump + QLatin1Char('\n');
    return out;
}

QString filePath(const QString &desktop, const QString &name)
{
    return desktop + QStringLiteral("/Vesmira-diagnostica-") + name + QStringLiteral(".txt");
}

} // namespace tavimor::diagnostics
