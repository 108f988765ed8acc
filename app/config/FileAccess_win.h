#pragma once

#include <QString>

namespace nimbrak::config {

// True when the file's access list lets Everyone, Users or Authenticated Users
// read it (or cannot be read itself, or is missing: then anyone may).
bool ReadableByOthersAcl(const QString &path);

} // namespace nimbrak::config
