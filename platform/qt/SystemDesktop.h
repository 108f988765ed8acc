#pragma once

#include "Desktop.h"

#include <QProcessEnvironment>

namespace nimbrak::platform {

// The environment every program we start gets: ours without the variables that
// carry our secrets (account keys, connection strings, passwords, their hashes),
// which the started program and whatever it starts in turn have no use for.
QProcessEnvironment
ChildEnvironment(const QProcessEnvironment &from = QProcessEnvironment::systemEnvironment());

// From here on everything the program creates (and the programs it starts,
// such as 7-Zip) is the owner's alone: the umask becomes 077. The opener starts
// the user's applications with the umask the program was given.
void KeepNewFilesPrivate();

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
