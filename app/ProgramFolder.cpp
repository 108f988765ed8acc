/*
 * Supplies the path and copying helpers shared by the platform-specific locate() and prepare():
 * withSlash() shapes both folder paths, and copyBesideFiles() then joins bare file names onto them
 * to fill a per-user folder.
 */
#include "ProgramFolder.h"

#include "Error.h"
#include "FileCopy.h"

#include <QFile>
#include <QFileInfo>

namespace {

// The files the program reads beside itself.
const char *const kBesideFiles[] = {"file4.wav", "BRAK_PLIKU.TXT", "nimbrak.ico"};

} // namespace

QString ProgramFolder::withSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

void ProgramFolder::copyBesideFiles() const
{
    if (!nimbrak::platform::MakeOwnerOnlyPath(dir))
        throw nimbrak::Error(QStringLiteral("Nie można utworzyć folderu programu \"%1\".").arg(dir));
    for (const char *name : kBesideFiles) {
        const QString target = dir + QLatin1String(name);
        // A file already in place is kept as it is, so a second start copies just what is missing
        // and overwrites none of the user's changes.
        if (QFileInfo::exists(target))
            continue;
        QFile source(resourceDir + QLatin1String(name));
        if (!source.copy(target))
            throw nimbrak::Error(
                QStringLiteral("Nie można skopiować pliku \"%1\" do folderu programu \"%2\": %3.")
                    .arg(source.fileName(), dir, source.errorString()));
        // The copy keeps the installed file's read-only mode; the user owns this one.
        QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
    }
}
