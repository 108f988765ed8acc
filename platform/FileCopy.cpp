#include "FileCopy.h"

#include "Error.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace nimbrak::platform {

void CopyFileReplacing(const QString &source, const QString &target, CopiedTime time)
{
    const QFileInfo sourceInfo(source);
    if (sourceInfo.isDir())
        throw Error(QStringLiteral("Wskazana ścieżka jest folderem, a nie plikiem: %1").arg(source));

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Nie można otworzyć pliku %1: %2").arg(source, in.errorString()));
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("Nie można zapisać kopii pliku %1: %2").arg(target, out.errorString()));
    const auto writeFailed = [&out, &target] {
        const QString reason = out.errorString();
        out.cancelWriting();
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
        if (out.write(buffer.constData(), n) != n)
            throw writeFailed();
    }
    // commit() renames even when its own flush failed: flush and check first.
    if (!out.flush())
        throw writeFailed();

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
}

} // namespace nimbrak::platform
