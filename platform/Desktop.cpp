/*
 * Asks Qt for the desktop folder; empty when it cannot be determined.
 */
#include "Desktop.h"

#include <QStandardPaths>

namespace nimbrak::platform {

QString desktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

} // namespace nimbrak::platform
