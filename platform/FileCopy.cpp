#include "FileCopy.h"

#include "Error.h"

#include <QDateTime>
#include <QDir>
#include <QStringList>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

#ifdef Q_OS_WIN
#include "OwnerOnly_win.h"
#endif
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nimbrak::platform {

namespace {

Error notRegular(const QString &source)
{
    return Error(QStringLiteral("Wskazana ścieżka nie jest zwykłym plikiem (to np. potok, urządzenie albo "
                                "gniazdo), więc nie można go skopiować: %1")
                     .arg(source));
}

// Opens the source for reading. A FIFO or a device must never be opened for a
// copy: a FIFO would wait for a writer, a device would never end. On Unix the
// open does not wait and the opened file is checked again, so a path swapped
// after the first look is refused too.
void openSource(QFile &in, const QString &source)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const QString reason = qt_error_string(errno);
        throw Error(QStringLiteral("Nie można otworzyć pliku %1: %2").arg(source, reason));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw notRegular(source);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw Error(QStringLiteral("Nie można otworzyć pliku %1: %2").arg(source, in.errorString()));
    }
#else
    in.setFileName(source);
    if (!in.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Nie można otworzyć pliku %1: %2").arg(source, in.errorString()));
#endif
}

} // namespace

void CopyFileReplacing(const QString &source, const QString &target, CopiedTime time)
{
    const QFileInfo sourceInfo(source);
    if (sourceInfo.isDir())
        throw Error(QStringLiteral("Wskazana ścieżka jest folderem, a nie plikiem: %1").arg(source));
    if (sourceInfo.exists() && !sourceInfo.isFile())
        throw notRegular(source); // looked at without opening it

    QFile in;
    openSource(in, source);
    const bool newTarget = !QFileInfo::exists(target);
#ifdef Q_OS_WIN
    const KeptAccessList kept(target);
#endif
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("Nie można zapisać kopii pliku %1: %2").arg(target, out.errorString()));
    // Copies hold the catalogue's files: a new one is the owner's alone whatever the
    // umask; one that is replaced keeps the mode it had.
    if (newTarget && !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString reason = out.errorString();
        out.cancelWriting();
        throw Error(QStringLiteral("Nie można zapisać kopii pliku %1: %2").arg(target, reason));
    }
    const auto writeFailed = [&out, &target] {
        const int code = errno;
        const QString reason = out.errorString();
        out.cancelWriting();
        if (code == ENOSPC)
            return Error(QStringLiteral("Brak wolnego miejsca na dysku: nie można zapisać kopii pliku %1. "
                                        "Zwolnij miejsce i spróbuj ponownie.")
                             .arg(target));
        return Error(QStringLiteral("Błąd zapisu kopii pliku %1: %2").arg(target, reason));
    };
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            out.cancelWriting();
            throw Error(QStringLiteral("Błąd odczytu pliku %1: %2").arg(source, in.errorString()));
        }
        if (n == 0)
            break;
        errno = 0;
        if (out.write(buffer.constData(), n) != n)
            throw writeFailed();
    }
    // commit() renames even when its own flush failed: flush and check first.
    errno = 0;
    if (!out.flush())
        throw writeFailed();
    // Windows renames nothing over a file that is open: the source may be the target.
    in.close();

    // The time is set on the finished temporary file, which the rename keeps.
    const QDateTime stamp =
        time == CopiedTime::Now ? QDateTime::currentDateTime() : sourceInfo.lastModified();
#ifdef Q_OS_WIN
    // A backup carries the moment it was made also as its creation time. Elsewhere
    // the birth time cannot be set, but the copy is a new file born at this moment.
    if (time == CopiedTime::Now && !out.setFileTime(stamp, QFileDevice::FileBirthTime))
        throw Error(QStringLiteral("Nie można ustawić czasu pliku %1: %2").arg(target, out.errorString()));
#endif
    if (!out.setFileTime(stamp, QFileDevice::FileModificationTime)) {
        const QString reason = out.errorString();
        out.cancelWriting();
        throw Error(QStringLiteral("Nie można ustawić czasu pliku %1: %2").arg(target, reason));
    }
    if (!out.commit())
        throw Error(QStringLiteral("Błąd zapisu kopii pliku %1: %2").arg(target, out.errorString()));
#ifdef Q_OS_WIN
    if (newTarget && !RestrictToOwner(target))
        throw Error(
            QStringLiteral("Nie można ograniczyć dostępu do kopii pliku %1 do właściciela").arg(target));
    if (!newTarget && !kept.restoreOn(target))
        throw Error(QStringLiteral("Nie można przywrócić listy dostępu kopii pliku %1").arg(target));
#endif
}

bool MakeOwnerOnlyPath(const QString &path)
{
    QStringList made;
    for (QFileInfo f(QDir::cleanPath(QDir().absoluteFilePath(path))); !f.exists() && !f.isSymLink();
         f = QFileInfo(f.absolutePath())) {
        made.prepend(f.absoluteFilePath());
        if (f.isRoot())
            break;
    }
    if (!QDir().mkpath(path))
        return false;
    bool ok = true;
    for (const QString &folder : std::as_const(made)) {
#ifdef Q_OS_WIN
        ok = RestrictToOwner(folder, true) && ok;
#else
        ok = QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                               | QFileDevice::ExeOwner) && ok;
#endif
    }
    return ok;
}

} // namespace nimbrak::platform
