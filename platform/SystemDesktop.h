#pragma once

#include "Desktop.h"

namespace nimbrak::platform {

// xdg-open on Linux (not waited for: it waits for the opened application;
// false when it ends at once with a failure, i.e. nothing opens the file),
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
