#pragma once

#include "Desktop.h"
#include "Sound.h"

#include <QList>
#include <QStringList>

namespace nimbrak::test {

// Stand-ins for what a person hears or sees outside the program. Pointed at one
// shared list, the sound and the opener also write there, so their order shows.
class RecordingSound : public nimbrak::platform::ISound {
public:
    void play(const QString &wavFile) override
    {
        played.append(wavFile);
        if (events)
            events->append(QStringLiteral("sound ") + wavFile);
    }
    QStringList played;
    QStringList *events = nullptr;
};

class RecordingFileOpener : public nimbrak::platform::IFileOpener {
public:
    bool open(const QString &path) override
    {
        opened.append(path);
        if (events)
            events->append(QStringLiteral("open ") + path);
        return result;
    }
    QStringList opened;
    bool result = true;
    QStringList *events = nullptr;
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
