#pragma once

#include "Desktop.h"

namespace nimbrak::platform {

// xdg-open on Linux (started detached: it waits for the opened application),
// the desktop services elsewhere.
class SystemFileOpener : public IFileOpener {
public:
    bool open(const QString &path) override;
};

class DetachedProcessLauncher : public IProcessLauncher {
public:
    bool startDetached(const QString &program, const QStringList &arguments,
                       const QString &workingDir = QString()) override;
};

} // namespace nimbrak::platform
