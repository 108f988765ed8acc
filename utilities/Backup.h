#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace nimbrak::platform {
class IProcessLauncher;
}

// Backups in ProgramDir + "KOPIA": a dated copy of the database on demand, a
// copy to the second at every closing (the 20 newest kept), and the working
// folders packed by 7-Zip into one archive a day. programDir ends in "/".
namespace nimbrak::utilities {

inline constexpr int kKeptBackups = 20;

QString BackupFolder(const QString &programDir);
// "azurelok_backup_yyyyMMdd.db": one a day, never pruned.
QString OnDemandBackupPath(const QString &programDir, const QDate &day);
// "azure_yyyyMMdd_HHmmss.db": pruned to the newest kKeptBackups.
QString AutoBackupPath(const QString &programDir, const QDateTime &moment);
// "nimbrak_katalog_yyyyMMdd.7z" of the given day.
QString ArchiveFileName(const QString &programDir, const QDate &day = QDate::currentDate());

// The 7-Zip program the backups start: "7z" on Unix; on Windows 7z.exe from
// PATH, else where 7-Zip's installer puts it.
QString SevenZipProgram();

// Starts 7-Zip to add the folders, in order, to the archive; neither waits for
// it nor looks at the outcome.
void ArchiveFolders(nimbrak::platform::IProcessLauncher &launcher, const QString &archive,
                    const QStringList &folders);

// Delete the oldest (by ordinal order of the names) files of "KOPIA" matching
// "azure_20*.db" / "nimbrak_katalog_20*.7z" until kKeptBackups remain. Throw
// nimbrak::Error with the system's text when a file cannot be deleted.
void PruneDbBackups(const QString &programDir);
void PruneArchives(const QString &programDir);

// The clock backups are named by; an empty function restores the system's.
// Tests set their own, to name a day without racing midnight.
void SetBackupClock(std::function<QDateTime()> clock);

struct OnDemandBackup {
    QDate day; // the day both files are named by
    QString databaseCopy;
    QString archive;
    QString copyError; // the system's reason when the database copy failed; empty on success
};

// Copies "azurelok.db" of the working directory and starts the archive, also
// when the copy failed; both named by one reading of the clock (the folders are worth keeping either way).
OnDemandBackup MakeOnDemandBackup(const QString &programDir, nimbrak::platform::IProcessLauncher &launcher);

// Copies ProgramDir's "azurelok.db" stamped with this moment, prunes, starts the
// archive of the same day and prunes the archives. The first failure throws nimbrak::Error and
// ends the backup there.
void MakeAutoBackup(const QString &programDir, nimbrak::platform::IProcessLauncher &launcher);

} // namespace nimbrak::utilities
