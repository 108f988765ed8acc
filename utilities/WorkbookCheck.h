#pragma once

#include <QString>

namespace nimbrak::utilities {

// Reads a finished workbook back before it may replace anything: every part
// must inflate whole to its recorded size and CRC, and every XML part must close
// each element it opens. The library writes its parts through temporary files without
// checking those writes, so a full disk would otherwise pass as a saved,
// truncated workbook. Throws nimbrak::Error naming the damaged part.
void VerifyWorkbookFile(const QString &path);

} // namespace nimbrak::utilities
