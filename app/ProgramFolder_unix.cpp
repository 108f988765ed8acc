#include "ProgramFolder.h"

#include "Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

ProgramFolder ProgramFolder::locate(const QString &executableDir)
{
    ProgramFolder f;
    const QString shared = QDir::cleanPath(executableDir + QStringLiteral("/../share/nimbrak"));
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
    copyBesideFiles();
    // The desktop shortcut starts the program file in the program folder.
    const QString link = dir + QStringLiteral("nimbrak");
    if (!QFileInfo(link).exists() && !QFileInfo(link).isSymLink() && !QFile::link(executablePath, link))
        throw nimbrak::Error(
            QStringLiteral("Nie można utworzyć w folderze programu \"%1\" odnośnika do programu \"%2\".")
                .arg(dir, executablePath));
}

QString ProgramFolder::programFile(const QString &executablePath) const
{
    Q_UNUSED(executablePath);
    // The link in the per-user folder, or the program beside its files: a
    // desktop entry's working folder is the one its program file is in.
    return dir + QStringLiteral("nimbrak");
}
