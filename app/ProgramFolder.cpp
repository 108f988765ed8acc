/*
 * Picks the folder that holds the program's writable files and fills it when it belongs to the
 * user. locate() decides between the executable's own folder and a per-user one, and marks the
 * second case by setting resourceDir. prepare() acts on that mark: it creates dir, copies in the
 * missing files and, outside Windows, links the executable. Both paths end in a slash, so file
 * names are appended to them directly.
 */
#include "ProgramFolder.h"

#include "Error.h"
#include "FileCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

// The files the program reads beside itself.
const char *const kBesideFiles[] = {"file4.wav", "BRAK_PLIKU.TXT", "nimbrak.ico"};

QString withSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

} // namespace

ProgramFolder ProgramFolder::locate(const QString &executableDir)
{
    ProgramFolder f;
#ifdef Q_OS_WIN
    // A folder that takes no new file (under Program Files): each user's files
    // go to %LOCALAPPDATA%\Nimbrak, the installed ones are copied from beside us.
    if (QTemporaryFile probe(QDir(executableDir).filePath(QStringLiteral("probe_XXXXXX"))); probe.open()) {
        // The probe opened, so the folder takes new files; QTemporaryFile removes it when the if
        // statement ends. resourceDir stays empty, which makes perUser() false.
        f.dir = withSlash(executableDir);
        return f;
    }
    QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (local.isEmpty())
        local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (local.isEmpty())
        throw nimbrak::Error(QStringLiteral("Nie można ustalić folderu danych użytkownika (LOCALAPPDATA)."));
    f.resourceDir = withSlash(executableDir);
    f.dir = withSlash(QDir::fromNativeSeparators(local) + QStringLiteral("/Nimbrak"));
    return f;
#endif
    const QString shared = QDir::cleanPath(executableDir + QStringLiteral("/../share/nimbrak"));
    // file4.wav marks where the resources are. With /usr/bin as executableDir, shared is
    // /usr/share/nimbrak, used when the file is there and not beside the executable. If neither
    // place has it, the executable's folder is taken.
    if (QFileInfo(QDir(executableDir).filePath(QStringLiteral("file4.wav"))).isFile() ||
        !QFileInfo(shared + QStringLiteral("/file4.wav")).isFile()) {
        f.dir = withSlash(executableDir);
        return f;
    }
    f.resourceDir = withSlash(shared);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        throw nimbrak::Error(
            QStringLiteral("Nie można ustalić folderu danych użytkownika (XDG_DATA_HOME, HOME): "
                           "program zainstalowany w systemie trzyma tam swoje pliki."));
    f.dir = withSlash(data + QStringLiteral("/nimbrak"));
    return f;
}

void ProgramFolder::prepare(const QString &executablePath) const
{
    if (!perUser())
        return;
    if (!nimbrak::platform::MakeOwnerOnlyPath(dir))
        throw nimbrak::Error(QStringLiteral("Nie można utworzyć folderu programu \"%1\".").arg(dir));
    for (const char *name : kBesideFiles) {
        const QString target = dir + QLatin1String(name);
        // A file already there is kept, so a copy the user changed survives the next start.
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
#ifdef Q_OS_WIN
    Q_UNUSED(executablePath);
#else
    // The desktop shortcut starts the program file in the program folder.
    const QString link = dir + QStringLiteral("nimbrak");
    // exists() follows the link and is false for a dangling one; isSymLink() catches that case,
    // where QFile::link would fail because the name is taken.
    if (!QFileInfo(link).exists() && !QFileInfo(link).isSymLink() && !QFile::link(executablePath, link))
        throw nimbrak::Error(
            QStringLiteral("Nie można utworzyć w folderze programu \"%1\" odnośnika do programu \"%2\".")
                .arg(dir, executablePath));
#endif
}
