#pragma once

#include <QString>

namespace nimbrak::test {

// A workbook's package as a reader unpacks it: every part must inflate whole to
// the size and CRC its directory entry records, and every XML part must close
// each element it opens. Throws nimbrak::Error naming the damaged part.
void VerifyWorkbookFile(const QString &path);

} // namespace nimbrak::test
