#pragma once

#include "Desktop.h"
#include "Sound.h"

#include <QList>
#include <QStringList>

namespace nimbrak::test {

// Stand-ins for what a person hears or sees outside the program.
class RecordingSound : public nimbrak::platform::ISound {
public:
    void play(const QString &wavFile) override { played.append(wavFile); }
    QStringList played;
};

class RecordingFileOpener : public nimbrak::platform::IFileOpener {
public:
    bool open(const QString &path) override
    {
        opened.append(path);
        return result;
    }
    QStringList opened;
    bool result = true;
};

// Records the launch and does not start anything; tests that need the real
// program (7z) use DetachedProcessLauncher instead.
class RecordingProcessLauncher : public nimbrak::platform::IProcessLauncher {
public:
    struct Launch {
        QString program;
        QStringList arguments;
        QString workingDir;
    };
    bool startDetached(const QString &program, const QStringList &arguments,
                       const QString &workingDir = QString()) override
    {
        launches.append({program, arguments, workingDir});
        return result;
    }
    QList<Launch> launches;
    bool result = true;
};

} // namespace nimbrak::test
