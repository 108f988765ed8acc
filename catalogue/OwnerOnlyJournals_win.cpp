#include "OwnerOnlyJournals_win.h"

#include "OwnerOnly_win.h"

#include <QFile>
#include <QString>

#include <sqlite3.h>

#include <mutex>

namespace nimbrak::catalogue::sqlite {

namespace {

sqlite3_vfs g_vfs;
sqlite3_vfs *g_system = nullptr;

constexpr int kSideFiles = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL;

int openOwnerOnly(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    // Made empty and owner-only first; SQLite then opens the file that is there
    // (an empty journal is never taken for a hot one) and its list stays.
    if (name && (flags & kSideFiles) && (flags & SQLITE_OPEN_CREATE)) {
        QFile side(QString::fromUtf8(name));
        if (side.open(QIODevice::NewOnly)) {
            side.close();
            platform::RestrictToOwner(side.fileName());
        }
    }
    return g_system->xOpen(g_system, name, file, flags, outFlags);
}

} // namespace

void InstallOwnerOnlyJournals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_system = sqlite3_vfs_find(nullptr);
        if (!g_system)
            return;
        g_vfs = *g_system;
        g_vfs.zName = "nimbrak-owner-only";
        g_vfs.pNext = nullptr;
        g_vfs.xOpen = openOwnerOnly;
        sqlite3_vfs_register(&g_vfs, 1);
    });
}

} // namespace nimbrak::catalogue::sqlite
