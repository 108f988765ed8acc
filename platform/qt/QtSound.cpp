#include "QtSound.h"

#include <QApplication>
#include <QAudioDevice>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

namespace nimbrak::platform {

QtSound::QtSound() = default;
QtSound::~QtSound() = default;

void QtSound::play(const QString &wavFile)
{
    if (m_effect)
        m_effect->stop();
    const QFileInfo info(wavFile);
    if (!info.isFile()) {
        QApplication::beep();
        return;
    }
    // Without an audio output the effect would only complain on the terminal at
    // every cue.
    if (QMediaDevices::audioOutputs().isEmpty())
        return;
    // A fresh effect per cue: QSoundEffect keeps its source loaded, and a cue
    // file replaced on disk must be heard as it is now.
    m_effect = std::make_unique<QSoundEffect>();
    m_effect->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    m_effect->play();
}

} // namespace nimbrak::platform
