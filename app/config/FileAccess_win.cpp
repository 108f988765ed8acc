#include "FileAccess_win.h"

#include "OwnerOnly_win.h"

namespace nimbrak::config {

bool ReadableByOthersAcl(const QString &path)
{
    return platform::ReadableByOthers(path);
}

} // namespace nimbrak::config
