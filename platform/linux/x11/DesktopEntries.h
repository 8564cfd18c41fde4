#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace tavimor::real
{

// The installed .desktop entries, to name a window's application the way the desktop does.
class DesktopEntries
{
public:
    struct Entry {
        QString id;   // file name without ".desktop"
        QString name; // Name, localized for the user's language when the entry offers it
    };

    // The entry whose StartupWMClass equals the window class (exact), if any.
    std::optional<Entry> forWindowClass(const QString &wmClass);
    // The entry with this desktop-file id, if any.
    std::optional<Entry> forId(const QString &id);

private:
    void refreshIfStale();
    QStringList dirs() const;

    QHash<QString, Entry> byClass_;
    QHash<QString, Entry> byId_;
    QHash<QString, QDateTime> dirStamps_;
    bool loaded_ = false;
};

} // namespace tavimor::real
