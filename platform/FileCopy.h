#pragma once

#include <QString>

namespace nimbrak::platform {

// What the copy's modification time becomes.
enum class CopiedTime {
    KeepSource, // as the system's file copy does
    Now,        // the moment of the copy (backups)
};

// Copies source over target: written beside the target and renamed into place
// only when complete, so a failed copy leaves neither a half-written file nor
// a damaged earlier target, and copying a file onto itself keeps it. The
// target's folder must exist. Throws nimbrak::Error with the system's text.
void CopyFileReplacing(const QString &source, const QString &target, CopiedTime time);

// mkpath, with every folder it makes the owner's alone (0700) whatever the
// umask; folders that were there keep their mode.
bool MakeOwnerOnlyPath(const QString &path);

} // namespace nimbrak::platform
