#pragma once

#include <QString>

namespace nimbrak::platform {

// Windows has no umask: a new file takes its folder's access list, which often
// lets every user read it. This gives the file (or folder) a list of its own,
// nothing inherited: full access for the current user alone; a folder passes it
// on to what is made in it later. False when the list cannot be set.
bool RestrictToOwner(const QString &path, bool folder = false);

} // namespace nimbrak::platform
