/*
 * Plays one cue at a time; outside Windows m_effect holds the current one, so the next can stop
 * it.
 */
#pragma once

#include "Sound.h"

#include <memory>

class QSoundEffect;

namespace nimbrak::platform {

class QtSound : public ISound {
public:
    QtSound();
    // Defined in the source files because unique_ptr needs the complete QSoundEffect to delete it.
    ~QtSound() override;
    void play(const QString &wavFile) override;

private:
#ifndef Q_OS_WIN // PlaySound there
    std::unique_ptr<QSoundEffect> m_effect;
#endif
};

} // namespace nimbrak::platform
