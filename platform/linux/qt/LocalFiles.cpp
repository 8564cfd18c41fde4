#include "platform/linux/qt/LocalFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimor::real::files
{

namespace
{

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The whole file, at most maxBytes + 1 of it, from an open descriptor.
bool readAll(int fd, qint64 maxBytes, QByteArray &out)
{
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        out.append(buffer, n);
        if (out.size() > maxBytes)
            return true;
    }
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

bool sameBytes(const QString &path, const QByteArray &bytes)
{
    const Contents c = read(path, bytes.size());
    return c.state == Contents::State::regular && c.bytes == bytes;
}

} // namespace

QString reason(int error)
{
    switch (error) {
    case ENOSPC:
        return QStringLiteral("disco pieno");
    case EDQUOT:
        return QStringLiteral("quota del disco esaurita");
    case EFBIG:
        return QStringLiteral("limite di dimensione dei file superato");
    case EROFS:
        return QStringLiteral("disco in sola lettura");
    case EACCES:
    case EPERM:
        return QStringLiteral("permesso negato");
    case EIO:
        return QStringLiteral("errore di lettura o scrittura del disco");
    case ENOTDIR:
        return QStringLiteral("nel percorso c'è un file al posto di una cartella");
    case EISDIR:
        return QStringLiteral("al suo posto c'è una cartella");
    case ENOENT:
        return QStringLiteral("cartella inesistente");
    case ENAMETOOLONG:
        return QStringLiteral("percorso troppo lungo");
    case ELOOP:
        return QStringLiteral("troppi collegamenti simbolici nel percorso");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("troppi file aperti");
    case ENOMEM:
        return QStringLiteral("memoria esaurita");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("file in uso");
    default: {
        const char *name = strerrorname_np(error);
        return QStringLiteral("errore di sistema %1")
            .arg(name ? QString::fromLatin1(name) : QString::number(error));
    }
    }
}

QString makeDirs(const QString &dir, mode_t mode)
{
    const QString absolute = QFileInfo(dir).absoluteFilePath();
    // Every ancestor from the root down, so that the first missing one is created first.
    qsizetype from = 1;
    for (;;) {
        const qsizetype slash = absolute.indexOf(QLatin1Char('/'), from);
        const QString part = slash < 0 ? absolute : absolute.left(slash);
        if (!part.isEmpty()) {
            const QByteArray p = native(part);
            struct stat st {
            };
            if (::stat(p.constData(), &st) == 0) {
                if (!S_ISDIR(st.st_mode))
                    return reason(ENOTDIR);
            } else if (errno != ENOENT || (::mkdir(p.constData(), mode) != 0 && errno != EEXIST)) {
                return reason(errno);
            }
        }
        if (slash < 0)
            return {};
        from = slash + 1;
    }
}

Contents read(const QString &path, qint64 maxBytes)
{
    Contents c;
    const QByteArray p = native(path);
    struct stat st {
    };
    if (::stat(p.constData(), &st) != 0) {
        if (errno == ENOENT) {
            c.state = Contents::State::missing;
        } else {
            c.state = Contents::State::unreadable;
            c.error = reason(errno);
        }
        return c;
    }
    // Looked at before opening: opening a FIFO waits for a writer, a device may act on it.
    if (!S_ISREG(st.st_mode)) {
        c.state = Contents::State::notRegular;
        return c;
    }
    const int fd = ::open(p.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        c.state = Contents::State::unreadable;
        c.error = reason(errno);
        return c;
    }
    // It may have been swapped since the look above.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        c.state = Contents::State::notRegular;
        return c;
    }
    if (st.st_size > maxBytes) {
        ::close(fd);
        c.state = Contents::State::tooLarge;
        return c;
    }
    if (!readAll(fd, maxBytes, c.bytes)) {
        c.state = Contents::State::unreadable;
        c.error = reason(errno);
        c.bytes.clear();
        ::close(fd);
        return c;
    }
    ::close(fd);
    c.state = c.bytes.size() > maxBytes ? Contents::State::tooLarge : Contents::State::regular;
    if (c.state != Contents::State::regular)
        c.bytes.clear();
    return c;
}

bool isSymlink(const QString &path)
{
    struct stat st {
    };
    return ::lstat(native(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

QString replace(const QString &path, const QByteArray &bytes, mode_t dirMode)
{
    const QFileInfo info(path);
    if (const QString error = makeDirs(info.absolutePath(), dirMode); !error.isEmpty())
        return error;
    const QByteArray target = native(info.absoluteFilePath());
    const QByteArray dir = native(info.absolutePath());
    // A hidden name beside the target: the rename stays on one file system.
    QByteArray temporary = dir + "/." + native(info.fileName()) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return reason(errno);
    const auto fail = [&](int error) {
        ::unlink(temporary.constData());
        return reason(error);
    };
    // Every step is checked: a short write on a full disk must not become the new file.
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    if (::close(fd) != 0)
        return fail(errno);
    // rename() replaces the name itself: a symbolic link there is replaced, never followed.
    if (::rename(temporary.constData(), target.constData()) != 0)
        return fail(errno);
    // The folder is not flushed: after a crash the path may show its old content, but whole.
    return {};
}

Aside keepAside(const QString &path, const QByteArray *known)
{
    const QByteArray from = native(path);
    for (int n = 1; n <= 999; ++n) {
        const QString name = n == 1 ? path + QStringLiteral(".bad") : path + QStringLiteral(".bad.%1").arg(n);
        const QByteArray to = native(name);
        if (known && sameBytes(name, *known))
            return {name, {}};
        // A hard link keeps the path in place until the new file replaces it and never
        // replaces an existing copy; a folder cannot be linked, so it is moved without replacing.
        if (::link(from.constData(), to.constData()) == 0)
            return {name, {}};
        if (errno == EEXIST)
            continue;
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return {name, {}};
        if (errno == EEXIST)
            continue;
        return {{}, reason(errno)};
    }
    return {{}, QStringLiteral("troppe copie da parte")};
}

} // namespace tavimor::real::files

namespace tavimor::real
{

QString LocalFiles::desktopDir()
{
    // Honours the XDG user-dirs setting; falls back to ~/Desktop.
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QString LocalFiles::replace(const QString &path, const QByteArray &bytes)
{
    return files::replace(path, bytes);
}

} // namespace tavimor::real
