#pragma once

#include <QString>

namespace nimbrak::platform {

class ISound {
public:
    virtual ~ISound() = default;
    // Returns at once. A relative name is taken from the working directory; a
    // missing file gives the system's default beep. A new cue stops the previous one.
    virtual void play(const QString &wavFile) = 0;
};

} // namespace nimbrak::platform
