#pragma once

#include "platform/Files.h"

#include <QByteArray>
#include <QString>
#include <sys/types.h>

// Files on the local disk, written so that a failure never costs what was there: the new
// content goes to a file beside the target, is flushed to the disk, and only then takes the
// target's name. POSIX calls rather than QSaveFile, so that a failure can be told by its cause
// (errno) and a symbolic link is never followed when writing.
namespace tavimor::real::files
{

// The cause of a failed call, as an Italian phrase ("disco pieno", "permesso negato").
QString reason(int error);

// Creates the folder and its missing parents with the given mode. Empty on success, else why not.
QString makeDirs(const QString &dir, mode_t mode);

// What a path holds, read without ever blocking: a FIFO, a device or a folder is not opened.
struct Contents {
    enum class State {
        missing,    // nothing there (a dangling symbolic link included)
        regular,    // a regular file (through a symbolic link or not) of at most the limit: `bytes`
        tooLarge,   // a regular file over the limit
        notRegular, // a FIFO, device, socket or folder
        unreadable, // it exists but cannot be read: `error` says why
    };
    State state = State::missing;
    QByteArray bytes;
    QString error;
};
Contents read(const QString &path, qint64 maxBytes);

// Whether the path itself is a symbolic link.
bool isSymlink(const QString &path);

// Replaces the file at the path with the bytes (mode 0600), creating the folder with dirMode.
// The old content stays whole when anything fails; a symbolic link at the path is replaced by
// the file, its target is left untouched. Empty on success, else why not.
QString replace(const QString &path, const QByteArray &bytes, mode_t dirMode = 0755);

// Keeps whatever is at the path under the first free name of "<path>.bad", "<path>.bad.2",
// "<path>.bad.3", ...: an earlier copy is never replaced. When `known` holds the content and an
// earlier copy has the same bytes, no new copy is made. The path itself may stay (a hard link)
// or go (a folder or FIFO is moved). `kept` names the copy; `error` says why none could be made.
struct Aside {
    QString kept;
    QString error;
};
Aside keepAside(const QString &path, const QByteArray *known = nullptr);

} // namespace tavimor::real::files

namespace tavimor::real
{

// The diagnostics report's files.
class LocalFiles : public platform::Files
{
public:
    QString desktopDir() override;
    QString replace(const QString &path, const QByteArray &bytes) override;
};

} // namespace tavimor::real
