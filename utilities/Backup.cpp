#include "Backup.h"

#include "Desktop.h"
#include "Error.h"
#include "FileCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace nimbrak::utilities {

namespace {

QStringList workingFolders(const QString &programDir)
{
    return {programDir + QStringLiteral("PLIKI_IN"), programDir + QStringLiteral("PLIKI_OUT")};
}

void prune(const QString &programDir, const QString &pattern)
{
    QDir::Filters filters = QDir::Files | QDir::Hidden;
#ifndef Q_OS_WIN
    filters |= QDir::CaseSensitive; // names on this file system are
#endif
    const QDir folder(BackupFolder(programDir));
    QStringList paths;
    // A folder that does not exist lists as empty, so there is nothing to delete.
    for (const QString &name : folder.entryList({pattern}, filters, QDir::NoSort))
        paths << folder.filePath(name);
    // Ordinal: the names carry the date from the year down, so this is oldest first.
    std::sort(paths.begin(), paths.end());
    // The bound is signed: with 5 files it is -15 and nothing goes, with 23 it is 3 and the three
    // oldest go.
    for (qsizetype i = 0; i < paths.size() - kKeptBackups; ++i) {
        QFile file(paths.at(i));
        if (!file.remove())
            throw Error(QStringLiteral("Nie można usunąć pliku %1: %2")
                            .arg(QDir::toNativeSeparators(paths.at(i)), file.errorString()));
    }
}

} // namespace

QString SevenZipProgram()
{
#ifdef Q_OS_WIN
    // From PATH, else where 7-Zip's installer puts it.
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("7z.exe"));
    if (!onPath.isEmpty())
        return onPath;
    for (const char *root : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
        const QString candidate = qEnvironmentVariable(root) + QStringLiteral("\\7-Zip\\7z.exe");
        if (!qEnvironmentVariableIsEmpty(root) && QFileInfo(candidate).isFile())
            return candidate;
    }
    return QStringLiteral("7z.exe");
#else
    return QStringLiteral("7z");
#endif
}

QString BackupFolder(const QString &programDir)
{
    return programDir + QStringLiteral("KOPIA");
}

QString OnDemandBackupPath(const QString &programDir, const QDate &day)
{
    return BackupFolder(programDir) + QStringLiteral("/azurelok_backup_") +
           day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".db");
}

QString AutoBackupPath(const QString &programDir, const QDateTime &moment)
{
    return BackupFolder(programDir) + QStringLiteral("/azure_") +
           moment.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".db");
}

QString ArchiveFileName(const QString &programDir, const QDate &day)
{
    return BackupFolder(programDir) + QStringLiteral("/nimbrak_katalog_") +
           day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".7z");
}

void ArchiveFolders(nimbrak::platform::IProcessLauncher &launcher, const QString &archive,
                    const QStringList &folders)
{
    // An argument list, no shell: the paths reach 7-Zip as they are.
    QStringList arguments{QStringLiteral("a"), QDir::toNativeSeparators(archive)};
    for (const QString &folder : folders)
        arguments << QDir::toNativeSeparators(folder);
    arguments << QStringLiteral("-y");
    launcher.startDetached(SevenZipProgram(), arguments);
}

void PruneDbBackups(const QString &programDir)
{
    // The underscore right after azure keeps the on-demand azurelok_backup_ copies out of the
    // match.
    prune(programDir, QStringLiteral("azure_20*.db"));
}

void PruneArchives(const QString &programDir)
{
    // On-demand archives carry the same names, so they count and age here as well.
    prune(programDir, QStringLiteral("nimbrak_katalog_20*.7z"));
}

namespace {

std::function<QDateTime()> g_clock;

QDateTime BackupClockNow()
{
    return g_clock ? g_clock() : QDateTime::currentDateTime();
}

} // namespace

void SetBackupClock(std::function<QDateTime()> clock)
{
    g_clock = std::move(clock);
}

OnDemandBackup MakeOnDemandBackup(const QString &programDir, nimbrak::platform::IProcessLauncher &launcher)
{
    const QDate today = BackupClockNow().date();
    OnDemandBackup made{today, OnDemandBackupPath(programDir, today), ArchiveFileName(programDir, today), QString()};
    try {
        // The file the database connection opens: named without a folder.
        nimbrak::platform::CopyFileReplacing(QStringLiteral("azurelok.db"), made.databaseCopy,
                                             nimbrak::platform::CopiedTime::KeepSource);
    } catch (const Error &e) {
        made.copyError = e.message();
    }
    ArchiveFolders(launcher, made.archive, workingFolders(programDir));
    return made;
}

void MakeAutoBackup(const QString &programDir, nimbrak::platform::IProcessLauncher &launcher)
{
    // A folder that cannot be made shows in the copy, with the system's reason.
    nimbrak::platform::MakeOwnerOnlyPath(BackupFolder(programDir));
    // One moment names both files: a closing at midnight puts them on one day.
    const QDateTime now = BackupClockNow();
    nimbrak::platform::CopyFileReplacing(programDir + QStringLiteral("azurelok.db"),
                                         AutoBackupPath(programDir, now),
                                         nimbrak::platform::CopiedTime::Now);
    // Only after a successful copy: a failed one throws above and costs no older backup, and the
    // new file counts towards the limit.
    PruneDbBackups(programDir);
    ArchiveFolders(launcher, ArchiveFileName(programDir, now.date()), workingFolders(programDir));
    // 7-Zip may not have created the day's archive yet; the listing counts what the folder holds
    // at this moment.
    PruneArchives(programDir);
}

} // namespace nimbrak::utilities
