#pragma once

#include <QString>
#include <QStringList>

namespace nimbrak::platform {

// Opens a file with the desktop's default application without waiting for it.
// False when no application takes the file.
class IFileOpener {
public:
    virtual ~IFileOpener() = default;
    virtual bool open(const QString &path) = 0;
};

// Starts a program detached, arguments passed as they are (no shell), output
// not tied to ours.
class IProcessLauncher {
public:
    virtual ~IProcessLauncher() = default;
    virtual bool startDetached(const QString &program, const QStringList &arguments,
                               const QString &workingDir = QString()) = 0;
};

// The user's desktop folder (follows the XDG user dirs on Linux).
QString desktopFolder();

} // namespace nimbrak::platform
