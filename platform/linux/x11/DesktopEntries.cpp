/*
 * Looks up installed applications in two in-memory tables, one keyed by window class and one by
 * desktop-file id. Both lookups first call refreshIfStale(), which compares the folders'
 * modification times with those of the last scan and rebuilds both tables when one differs. The
 * scan walks the folders in priority order and hands each new id's file to parse(), so the first
 * entry found for a key stays.
 */
#include "platform/linux/x11/DesktopEntries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTextStream>

namespace tavimor::real
{

QStringList DesktopEntries::dirs() const
{
    // Highest priority first: the user's own entries hide the system's.
    return QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

namespace
{

struct Parsed {
    QString name, localizedName, wmClass;
    bool hidden = false;
};

Parsed parse(const QString &path, const QString &lang, const QString &langShort)
{
    Parsed p;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return p;
    QTextStream in(&f);
    bool inMain = false;
    QString bestLocal;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith('[')) {
            // Other groups, such as "[Desktop Action ...]", have Name keys of their own that would
            // overwrite the application's name.
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain || line.startsWith('#'))
            continue;
        const int eq = int(line.indexOf('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Name"))
            p.name = value;
        else if (key == QStringLiteral("Name[%1]").arg(lang))
            p.localizedName = value;
        else if (key == QStringLiteral("Name[%1]").arg(langShort) && bestLocal.isEmpty())
            bestLocal = value;
        else if (key == QLatin1String("StartupWMClass"))
            p.wmClass = value;
        else if ((key == QLatin1String("Hidden") || key == QLatin1String("NoDisplay")) && value == "true")
            p.hidden = key == QLatin1String("Hidden");
    }
    // The full locale wins over the bare language: with it_IT, Name[it_IT] is taken before
    // Name[it] whichever comes first in the file. With neither, this stays empty and the caller
    // falls back to Name.
    if (p.localizedName.isEmpty())
        p.localizedName = bestLocal;
    return p;
}

} // namespace

void DesktopEntries::refreshIfStale()
{
    const QStringList all = dirs();
    bool stale = !loaded_;
    for (const QString &d : all) {
        const QDateTime stamp = QFileInfo(d).lastModified();
        if (dirStamps_.value(d) != stamp)
            stale = true;
    }
    if (!stale)
        return;
    loaded_ = true;
    byClass_.clear();
    byId_.clear();
    dirStamps_.clear();
    const QString lang = QLocale().name();             // it_IT
    const QString langShort = lang.section('_', 0, 0); // it
    for (const QString &d : all) {
        // Stamped before the listing, so that a file added during the scan can still make the next
        // lookup scan again.
        dirStamps_.insert(d, QFileInfo(d).lastModified());
        const QFileInfoList files = QDir(d).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files);
        for (const QFileInfo &fi : files) {
            const QString id = fi.completeBaseName();
            if (byId_.contains(id))
                continue; // hidden by a higher-priority folder
            const Parsed p = parse(fi.filePath(), lang, langShort);
            Entry e{id, p.localizedName.isEmpty() ? p.name : p.localizedName};
            // Hidden entries are stored by id as well, so that they still mask the same id in
            // lower-priority folders; only the window class table leaves them out.
            byId_.insert(id, e);
            if (!p.hidden && !p.wmClass.isEmpty() && !byClass_.contains(p.wmClass))
                byClass_.insert(p.wmClass, e);
        }
    }
}

std::optional<DesktopEntries::Entry> DesktopEntries::forWindowClass(const QString &wmClass)
{
    refreshIfStale();
    auto it = byClass_.constFind(wmClass);
    if (it == byClass_.cend())
        return std::nullopt;
    return *it;
}

std::optional<DesktopEntries::Entry> DesktopEntries::forId(const QString &id)
{
    refreshIfStale();
    auto it = byId_.constFind(id);
    if (it == byId_.cend())
        return std::nullopt;
    return *it;
}

} // namespace tavimor::real
