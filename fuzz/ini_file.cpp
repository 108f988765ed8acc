// The INI reader and writer on any file content: a value written reads back,
// and a write leaves other sections' values as they were.
#include "FuzzSupport.h"
#include "IniFile.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = nimbrak::fuzz::workDir().filePath(QStringLiteral("config.ini"));
    {
        // The path is the same for every input, so Truncate drops the last run's content; the
        // scope closes the file, flushing it before the reader opens it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            nimbrak::fuzz::fail("cannot write the input file");
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    nimbrak::config::IniFile ini(path);
    const QString before = ini.readString(QStringLiteral("Storage"), QStringLiteral("Container"), QStringLiteral("-"));
    // The result is ignored: this read only exercises the lookup on arbitrary content.
    ini.readString(QStringLiteral("Pliki"), QStringLiteral("Katalog"));
    ini.writeString(QStringLiteral("Zażółć"), QStringLiteral("Klucz"), QStringLiteral("wartość = 1"));
    // Looked up in another letter case than written, so names must match case-insensitively beyond
    // ASCII too; the value's own equals sign must also survive.
    const QString written = ini.readString(QStringLiteral("ZAŻÓŁĆ"), QStringLiteral("klucz"));
    if (written != QStringLiteral("wartość = 1"))
        nimbrak::fuzz::fail("written value does not read back", written);
    const QString after = ini.readString(QStringLiteral("Storage"), QStringLiteral("Container"), QStringLiteral("-"));
    if (after != before)
        nimbrak::fuzz::fail("a write changed another section", before + QStringLiteral(" -> ") + after);
    return 0;
}
