#pragma once

#include <QByteArray>
#include <QString>

namespace tavimor::platform
{

// Files the program writes for the user: the diagnostics report.
class Files
{
public:
    virtual ~Files() = default;

    // The user's Desktop folder ($XDG_DESKTOP_DIR, else ~/Desktop).
    virtual QString desktopDir() = 0;

    // Replaces the file at the path with the bytes, creating its folder if needed. Afterwards the
    // path holds either its old content or all of the new one, never a part; a symbolic link
    // there is replaced, never written through. Empty on success, otherwise why not: an Italian
    // phrase naming the cause ("disco pieno"). May be called from any thread.
    virtual QString replace(const QString &path, const QByteArray &bytes) = 0;
};

} // namespace tavimor::platform
