#include "WorkbookCheck.h"

#include "Crc32.h"
#include "Error.h"

#include <QDir>
#include <QFile>

#include <memory>

using nimbrak::Error;

namespace nimbrak::utilities {

void VerifyWrittenFile(const QString &path, qint64 size, quint32 crc)
{
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw Error(
            QStringLiteral("Nie można odczytać zapisanego skoroszytu %1: %2").arg(shown, file.errorString()));
    constexpr qint64 kChunk = 1 << 20;
    const auto buffer = std::make_unique_for_overwrite<char[]>(size_t(kChunk));
    quint32 read = 0;
    qint64 total = 0;
    for (;;) {
        const qint64 n = file.read(buffer.get(), kChunk);
        if (n < 0)
            throw Error(QStringLiteral("Nie można odczytać zapisanego skoroszytu %1: %2")
                            .arg(shown, file.errorString()));
        if (n == 0)
            break;
        read = Crc32(read, buffer.get(), n);
        total += n;
    }
    if (total != size)
        throw Error(QStringLiteral("Zapisany skoroszyt %1 jest niekompletny: na dysku jest %2 z %3 bajtów")
                        .arg(shown)
                        .arg(total)
                        .arg(size));
    if (read != crc)
        throw Error(
            QStringLiteral("Zapisany skoroszyt %1 jest uszkodzony: odczytana treść różni się od zapisanej")
                .arg(shown));
}

} // namespace nimbrak::utilities
