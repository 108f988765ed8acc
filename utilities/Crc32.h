#pragma once

#include <QtGlobal>

namespace nimbrak::utilities {

// CRC-32 of the zip format, continuing `crc` (0 to start) as zlib's crc32() does.
// Folds sixteen bytes at a time with carry-less multiplication where the
// processor has it: the read-back check runs it over every byte of a workbook.
quint32 Crc32(quint32 crc, const char *data, qsizetype size);

} // namespace nimbrak::utilities
