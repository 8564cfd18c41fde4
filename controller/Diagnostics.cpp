#include "controller/Diagnostics.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace tavimor::diagnostics
{

QString report(const QString &name, const QDateTime &when, const QStringList &lines, const QString &dump)
{
    QString out;
    out += QStringLiteral("Vesmira – diagnostica di ") + name + QLatin1Char('\n');
    out += QStringLiteral("Data: ") + when.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" +0000\n\n");
    out += QStringLiteral("=== TESTI CHE L'APP LEGGEREBBE (%1) ===\n").arg(lines.size());
    QStringList bullets;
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

QString desktopDir()
{
    // Honours the XDG user-dirs setting; falls back to ~/Desktop.
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QString write(const QString &path, const QString &text)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        return QStringLiteral("impossibile creare la cartella %1").arg(dir);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(text.toUtf8());
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace tavimor::diagnostics
