#pragma once

#include <QString>

namespace nimbrak::platform {

// Windows has no umask: a new file takes its folder's access list, which often
// lets every user read it. This gives the file (or folder) a list of its own,
// nothing inherited: full access for the current user alone; a folder passes it
// on to what is made in it later. False when the list cannot be set.
bool RestrictToOwner(const QString &path, bool folder = false);

// True when the file's access list lets Everyone, Users or Authenticated Users
// read it (or cannot be read itself, or is missing: then anyone may).
bool ReadableByOthers(const QString &path);

// The access list of a file that a temporary file and a rename are about to
// replace (QSaveFile): the new file would carry the list the folder hands on,
// so a settings file its owner had kept to himself would become readable by
// every user. Read before the write, put back on the file after the rename.
class KeptAccessList {
public:
    explicit KeptAccessList(const QString &path);
    ~KeptAccessList();
    KeptAccessList(const KeptAccessList &) = delete;
    KeptAccessList &operator=(const KeptAccessList &) = delete;
    // True when there was none to keep (no such file) or it was put back.
    bool restoreOn(const QString &path) const;

private:
    void *m_descriptor = nullptr; // PSECURITY_DESCRIPTOR, LocalFree'd
    void *m_dacl = nullptr;       // inside m_descriptor
    bool m_protected = false;
};

} // namespace nimbrak::platform
