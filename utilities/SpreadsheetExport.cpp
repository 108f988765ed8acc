#include "SpreadsheetExport.h"

#include "Error.h"
#include "WorkbookCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using nimbrak::Error;

namespace nimbrak::utilities {

namespace {

// Excel's colour values for the header (pure green) and column C (yellow), as RGB.
constexpr lxw_color_t kHeaderFill = 0x00FF00;
constexpr lxw_color_t kColumnCFill = 0xFFFF00;
// The stored code behind the local-language format "# ##0,00".
constexpr char kNumberFormat[] = "#,##0.00";
constexpr int kFirstNumberColumn = 8; // I
constexpr int kLastNumberColumn = 10; // K
constexpr int kYellowColumn = 2;      // C
constexpr double kMaxWidth = 255;

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A cell's text as the library takes it: UTF-8 as QString::toUtf8() gives it (a
// lone surrogate becomes '?'), NUL-terminated, in one buffer kept from cell to
// cell: this runs over every exported character.
class CellText {
public:
    // Encodes the text and returns its code points.
    qsizetype assign(QStringView text)
    {
        reserve(text.size() * 3 + 1);
        const char16_t *s = text.utf16();
        const char16_t *const end = s + text.size();
        char *out = m_data.get();
        qsizetype points = 0;
        while (s < end) {
            if (end - s >= 4) {
                quint64 four;
                std::memcpy(&four, s, sizeof four);
                if ((four & 0xFF80FF80FF80FF80ULL) == 0) { // four ASCII characters
                    for (int i = 0; i < 4; ++i)
                        out[i] = char(s[i]);
                    out += 4;
                    s += 4;
                    points += 4;
                    continue;
                }
            }
            const char16_t c = *s++;
            ++points;
            if (c < 0x80) {
                *out++ = char(c);
            } else if (c < 0x800) {
                *out++ = char(0xC0 | (c >> 6));
                *out++ = char(0x80 | (c & 0x3F));
            } else if (QChar::isHighSurrogate(c) && s < end && QChar::isLowSurrogate(*s)) {
                const char32_t u = QChar::surrogateToUcs4(c, *s++);
                *out++ = char(0xF0 | (u >> 18));
                *out++ = char(0x80 | ((u >> 12) & 0x3F));
                *out++ = char(0x80 | ((u >> 6) & 0x3F));
                *out++ = char(0x80 | (u & 0x3F));
            } else if (QChar::isSurrogate(c)) {
                *out++ = '?';
            } else {
                *out++ = char(0xE0 | (c >> 12));
                *out++ = char(0x80 | ((c >> 6) & 0x3F));
                *out++ = char(0x80 | (c & 0x3F));
            }
        }
        m_size = out - m_data.get();
        *out = '\0';
        protectEscapes();
        return points;
    }
    const char *data() const { return m_data.get(); }

private:
    void reserve(qsizetype bytes)
    {
        if (bytes <= m_capacity)
            return;
        m_capacity = std::max(bytes, 2 * m_capacity);
        m_data = std::make_unique_for_overwrite<char[]>(size_t(m_capacity));
    }

    // Spreadsheets read "_xHHHH_" in a stored text as the character HHHH (the
    // library writes control characters that way). A literal one is kept by
    // escaping its underscore as "_x005F_". The pattern is ASCII, and most texts
    // hold no underscore at all.
    void protectEscapes()
    {
        const char *const begin = m_data.get();
        const char *const end = begin + m_size;
        const char *p = static_cast<const char *>(std::memchr(begin, '_', size_t(end - begin)));
        if (!p)
            return;
        QByteArray out;
        const char *copied = begin;
        for (; p; p = static_cast<const char *>(std::memchr(p + 1, '_', size_t(end - p - 1)))) {
            if (end - p < 7 || p[1] != 'x' || !isHexDigit(p[2]) || !isHexDigit(p[3]) || !isHexDigit(p[4]) ||
                !isHexDigit(p[5]) || p[6] != '_')
                continue;
            if (out.isNull())
                out.reserve(m_size + 6);
            out.append(copied, p + 1 - copied);
            out.append("x005F_");
            copied = p + 1;
        }
        if (out.isNull())
            return;
        out.append(copied, end - copied);
        reserve(out.size() + 1);
        std::memcpy(m_data.get(), out.constData(), size_t(out.size()) + 1);
        m_size = out.size();
    }

    std::unique_ptr<char[]> m_data;
    qsizetype m_capacity = 0;
    qsizetype m_size = 0;
};

void checkTexts(const QStringList &fieldNames, const QList<QStringList> &rows)
{
    const auto check = [&](const QString &text, int row, int column) {
        if (text.size() <= kMaxCellText)
            return;
        throw Error(QStringLiteral("Tekst w komórce %1%2 (pole %3) ma %4 znaków, a komórka arkusza mieści "
                                   "najwyżej %5 znaków")
                        .arg(ColumnName(column))
                        .arg(row + 1)
                        .arg(fieldNames.value(column))
                        .arg(text.size())
                        .arg(kMaxCellText));
    };
    for (int c = 0; c < fieldNames.size(); ++c)
        check(fieldNames.at(c), 0, c);
    for (int r = 0; r < rows.size(); ++r) {
        const QStringList &row = rows.at(r);
        if (row.size() > fieldNames.size())
            throw Error(QStringLiteral("Rekord %1 ma więcej wartości (%2) niż pól (%3)")
                            .arg(r + 1)
                            .arg(row.size())
                            .arg(fieldNames.size()));
        for (int c = 0; c < row.size(); ++c)
            check(row.at(c), r + 1, c);
    }
}

// Frees a workbook that was not closed (nothing is written then).
struct WorkbookHolder {
    lxw_workbook *workbook = nullptr;
    ~WorkbookHolder()
    {
        if (workbook)
            lxw_workbook_free(workbook);
    }
    lxw_error close()
    {
        lxw_workbook *w = workbook;
        workbook = nullptr;
        return workbook_close(w);
    }
};

void writeSheet(lxw_workbook *workbook, const QStringList &fieldNames, const QList<QStringList> &rows)
{
    lxw_worksheet *sheet = workbook_add_worksheet(workbook, "Arkusz1");
    if (!sheet)
        throw Error(QStringLiteral("Nie można utworzyć arkusza"));

    lxw_format *header = workbook_add_format(workbook);
    format_set_bold(header);
    format_set_pattern(header, LXW_PATTERN_SOLID);
    format_set_bg_color(header, kHeaderFill);
    format_set_align(header, LXW_ALIGN_CENTER);
    // A header cell in I:K keeps the column's number format; its own alignment wins.
    lxw_format *headerNumber = workbook_add_format(workbook);
    format_set_bold(headerNumber);
    format_set_pattern(headerNumber, LXW_PATTERN_SOLID);
    format_set_bg_color(headerNumber, kHeaderFill);
    format_set_align(headerNumber, LXW_ALIGN_CENTER);
    format_set_num_format(headerNumber, kNumberFormat);
    lxw_format *number = workbook_add_format(workbook);
    format_set_num_format(number, kNumberFormat);
    format_set_align(number, LXW_ALIGN_RIGHT);
    lxw_format *yellow = workbook_add_format(workbook);
    format_set_pattern(yellow, LXW_PATTERN_SOLID);
    format_set_bg_color(yellow, kColumnCFill);
    format_set_bold(yellow);

    const auto cellFormat = [&](int row, int column) -> lxw_format * {
        const bool inNumberColumns = column >= kFirstNumberColumn && column <= kLastNumberColumn;
        if (row == 0)
            return inNumberColumns ? headerNumber : header;
        if (column == kYellowColumn)
            return yellow;
        return inNumberColumns ? number : nullptr;
    };
    // Writes the cell and returns the code points of its text.
    CellText utf8;
    const auto write = [&](int row, int column, const QString &text) -> qsizetype {
        const qsizetype length = utf8.assign(text);
        const lxw_error rc = worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(column), utf8.data(),
                                                    cellFormat(row, column));
        if (rc != LXW_NO_ERROR)
            throw Error(QStringLiteral("Nie można zapisać komórki %1%2: %3")
                            .arg(ColumnName(column))
                            .arg(row + 1)
                            .arg(QString::fromUtf8(lxw_strerror(rc))));
        return length;
    };

    // No autofit in the library: a column is as wide as its longest text plus a margin.
    QList<qsizetype> longest(fieldNames.size(), 0);
    for (int c = 0; c < fieldNames.size(); ++c)
        longest[c] = write(0, c, fieldNames.at(c));
    for (int r = 0; r < rows.size(); ++r) {
        const QStringList &row = rows.at(r);
        for (int c = 0; c < row.size(); ++c)
            longest[c] = std::max(longest[c], write(r + 1, c, row.at(c)));
    }

    for (int c = 0; c < fieldNames.size(); ++c) {
        const double width = std::min(double(longest.at(c)) + 2, kMaxWidth);
        lxw_format *format = c >= kFirstNumberColumn && c <= kLastNumberColumn ? number : nullptr;
        worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), width, format);
    }
    // The number columns carry their format whether or not anything is written there.
    const int firstEmpty = std::max<int>(kFirstNumberColumn, int(fieldNames.size()));
    if (firstEmpty <= kLastNumberColumn)
        worksheet_set_column(sheet, lxw_col_t(firstEmpty), kLastNumberColumn, LXW_DEF_COL_WIDTH, number);
}

void flushToDisk(const QString &path)
{
#ifdef Q_OS_UNIX
    // The rename must not overtake the data: a crash would leave an empty workbook.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || ::fsync(file.handle()) != 0)
        throw Error(QStringLiteral("Nie można zapisać pliku %1 na dysku").arg(nativePath(path)));
#else
    Q_UNUSED(path);
#endif
}

void replaceFile(const QString &from, const QString &to)
{
    std::error_code ec;
    // Replaces an existing target in one step (QFile::rename refuses an existing target).
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()),
                            std::filesystem::path(to.toStdU16String()), ec);
    if (ec)
        throw Error(QStringLiteral("Nie można zastąpić pliku %1: %2")
                        .arg(nativePath(to), QString::fromLocal8Bit(ec.message())));
}

} // namespace

QString ColumnName(int column)
{
    QString name;
    for (int n = column + 1; n > 0; n = (n - 1) / 26)
        name.prepend(QChar(u'A' + (n - 1) % 26));
    return name;
}

void WriteWorkbook(const QString &fileName, const QStringList &fieldNames, const QList<QStringList> &rows)
{
    checkTexts(fieldNames, rows);

    const QFileInfo target(fileName);
    if (!QFileInfo(target.absolutePath()).isDir())
        throw Error(QStringLiteral("Nie ma folderu %1").arg(nativePath(target.absolutePath())));
    QString tempName;
    {
        // Closed before the library writes it: QTemporaryFile keeps its handle
        // open until it is destroyed, and Windows renames no file that is open.
        QTemporaryFile temp(target.absoluteFilePath() + QStringLiteral(".XXXXXX"));
        if (!temp.open())
            throw Error(QStringLiteral("Nie można utworzyć pliku w folderze %1: %2")
                            .arg(nativePath(target.absolutePath()), temp.errorString()));
        temp.setAutoRemove(false);
        tempName = temp.fileName();
    }
    auto removeTemp = qScopeGuard([&tempName] { QFile::remove(tempName); });

    WorkbookHolder holder;
    // Rows go out in order, so each is written as it is finished (texts inline,
    // no shared table to build): about half the time of the default mode.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
#ifdef Q_OS_WIN
    const QByteArray libraryName = tempName.toUtf8(); // the library widens UTF-8 names itself
#else
    const QByteArray libraryName = QFile::encodeName(tempName);
#endif
    holder.workbook = workbook_new_opt(libraryName.constData(), &options);
    if (!holder.workbook)
        throw Error(QStringLiteral("Nie można utworzyć skoroszytu %1").arg(nativePath(fileName)));
    writeSheet(holder.workbook, fieldNames, rows);
    const lxw_error rc = holder.close();
    if (rc != LXW_NO_ERROR)
        throw Error(QStringLiteral("Nie można zapisać skoroszytu %1: %2")
                        .arg(nativePath(fileName), QString::fromUtf8(lxw_strerror(rc))));

    VerifyWorkbookFile(tempName);

    // A new workbook holds the catalogue and lives in the program folder: the
    // owner's alone. One that is replaced keeps the mode its owner gave it.
    const QFileDevice::Permissions permissions = target.exists()
                                                     ? QFile::permissions(fileName)
                                                     : QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile::setPermissions(tempName, permissions);
    flushToDisk(tempName);
    replaceFile(tempName, fileName);
    removeTemp.dismiss();
}

} // namespace nimbrak::utilities
