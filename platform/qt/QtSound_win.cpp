#include "QtSound.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <mmsystem.h>

namespace nimbrak::platform {

QtSound::QtSound() = default;

QtSound::~QtSound()
{
    PlaySoundW(nullptr, nullptr, 0);
}

void QtSound::play(const QString &wavFile)
{
    const QFileInfo info(wavFile);
    if (!info.isFile()) {
        PlaySoundW(nullptr, nullptr, 0);
        MessageBeep(MB_OK);
        return;
    }
    // Read from disk at every cue, so a replaced file is heard as it is now; a new
    // cue stops the one still playing.
    const QString native = QDir::toNativeSeparators(info.absoluteFilePath());
    PlaySoundW(reinterpret_cast<LPCWSTR>(native.utf16()), nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT);
}

} // namespace nimbrak::platform
