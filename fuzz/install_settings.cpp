// The installation settings file as a whole: every value checked, secrets in a
// file only its owner may read.
#include "Error.h"
#include "FuzzSupport.h"
#include "InstallSettings.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString dir = nimbrak::fuzz::workDir().path();
    const QString path = dir + QLatin1Char('/') + nimbrak::config::InstallSettings::fileName();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            nimbrak::fuzz::fail("cannot write the input file");
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    try {
        nimbrak::config::InstallSettings::load(dir, QProcessEnvironment());
    } catch (const nimbrak::Error &) {
    }
    return 0;
}
