#pragma once

#include <QString>
#include <QtGlobal>

namespace nimbrak::utilities {

// Reads a finished workbook back before it may replace anything: the file must
// hold exactly the bytes the writer handed over (their count and CRC-32). Every
// write was checked already; this catches a file system that accepted them and
// kept less, as a full network share may. Throws nimbrak::Error naming the file.
void VerifyWrittenFile(const QString &path, qint64 size, quint32 crc);

} // namespace nimbrak::utilities
