#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace nimbrak::utilities {

// The most a worksheet cell holds, in UTF-16 units as the spreadsheet counts them.
inline constexpr qsizetype kMaxCellText = 32767;

// Writes a new workbook with one worksheet: the field names as a bold, green,
// centred header in row 1, one row per record below it (every value a string,
// never a formula), column C of the data rows yellow and bold, columns I:K
// right-aligned with the number format "#,##0.00", widths fitted to the texts.
//
// The workbook is written beside the target under a temporary name and renamed
// over it only when complete, so a failure leaves neither a partial workbook nor
// a damaged earlier one. Every failure throws nimbrak::Error with a Polish text.
void WriteWorkbook(const QString &fileName, const QStringList &fieldNames, const QList<QStringList> &rows);

// "A", "B", ..., "Z", "AA", ... for a column counted from 0.
QString ColumnName(int column);

} // namespace nimbrak::utilities
