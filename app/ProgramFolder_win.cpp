#include "ProgramFolder.h"

#include "Error.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>

ProgramFolder ProgramFolder::locate(const QString &executableDir)
{
    ProgramFolder f;
    // A folder that takes no new file (under Program Files): each user's files
    // go to %LOCALAPPDATA%\Nimbrak, the installed ones are copied from beside us.
    if (QTemporaryFile probe(QDir(executableDir).filePath(QStringLiteral("probe_XXXXXX"))); probe.open()) {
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
}

void ProgramFolder::prepare(const QString &executablePath) const
{
    Q_UNUSED(executablePath);
    if (perUser())
        copyBesideFiles();
}

QString ProgramFolder::programFile(const QString &executablePath) const
{
    // No link in the per-user folder (a shell link to a shell link is no
    // program): the shortcut starts the installed exe, which goes to the
    // per-user folder itself; its working folder is the exe's.
    return QDir::fromNativeSeparators(executablePath);
}
