#include "SpreadsheetExport.h"

#include "Error.h"
#include "WorkbookCheck.h"
#include "ZipWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryFile>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

using nimbrak::Error;

namespace nimbrak::utilities {

namespace {

using namespace std::string_view_literals;

constexpr int kFirstNumberColumn = 8; // I
constexpr int kLastNumberColumn = 10; // K
constexpr int kYellowColumn = 2;      // C
constexpr qsizetype kMaxWidth = 255;
constexpr qsizetype kMaxRows = 1048576;
constexpr qsizetype kMaxColumns = 16384;

// Indexes into cellXfs of the styles part below.
enum Style { Plain = 0, Header = 1, Yellow = 2, Number = 3, HeaderNumber = 4 };

constexpr std::string_view kXmlDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"sv;

constexpr std::string_view kContentTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "<Override PartName=\"/xl/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
    "</Types>"sv;

constexpr std::string_view kPackageRelations =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/>"
    "</Relationships>"sv;

constexpr std::string_view kWorkbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<bookViews><workbookView xWindow=\"240\" yWindow=\"15\" windowWidth=\"16095\" windowHeight=\"9660\"/>"
    "</bookViews>"
    "<sheets><sheet name=\"Arkusz1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
    "</workbook>"sv;

constexpr std::string_view kWorkbookRelations =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/>"
    "</Relationships>"sv;

// Header: bold, pure green, centred; column C of the data rows: bold on yellow;
// columns I:K: the stored code "#,##0.00" behind the local-language format
// "# ##0,00", right-aligned. A header cell in I:K keeps the column's number
// format and its own alignment.
constexpr std::string_view kStyles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"#,##0.00\"/></numFmts>"
    "<fonts count=\"2\">"
    "<font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
    "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
    "</fonts>"
    "<fills count=\"4\">"
    "<fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill>"
    "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF00FF00\"/>"
    "<bgColor indexed=\"64\"/></patternFill></fill>"
    "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFFF00\"/>"
    "<bgColor indexed=\"64\"/></patternFill></fill>"
    "</fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"5\">"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\" "
    "applyAlignment=\"1\"><alignment horizontal=\"center\"/></xf>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"3\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\"/>"
    "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\" "
    "applyAlignment=\"1\"><alignment horizontal=\"right\"/></xf>"
    "<xf numFmtId=\"164\" fontId=\"1\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\" "
    "applyFont=\"1\" applyFill=\"1\" applyAlignment=\"1\"><alignment horizontal=\"center\"/></xf>"
    "</cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "<dxfs count=\"0\"/><tableStyles count=\"0\"/>"
    "</styleSheet>"sv;

constexpr std::string_view kSheetStart =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"sv;
constexpr std::string_view kSheetEnd =
    "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
    "footer=\"0.3\"/></worksheet>"sv;

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// "_xHHHH_" at s: spreadsheets read it in a stored text as the character HHHH.
bool escapeLike(const char16_t *s, const char16_t *end)
{
    return end - s >= 7 && s[1] == u'x' && isHexDigit(s[2]) && isHexDigit(s[3]) && isHexDigit(s[4]) &&
           isHexDigit(s[5]) && s[6] == u'_';
}

// ASCII characters a text carries into the markup as they are: all but the
// markup's own, the underscore (see escapeLike) and the control characters
// other than tab and line feed, which XML cannot hold or does not keep (CR).
struct PlainTable {
    bool plain[128] = {};
    constexpr PlainTable()
    {
        for (int c = 0x20; c < 0x80; ++c)
            plain[c] = true;
        plain[int('\t')] = plain[int('\n')] = true;
        plain[int('<')] = plain[int('>')] = plain[int('&')] = plain[int('_')] = false;
    }
};
constexpr PlainTable kPlain;

char *putEscape(char *out, char32_t c)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::memcpy(out, "_x", 2);
    out[2] = hex[(c >> 12) & 0xF];
    out[3] = hex[(c >> 8) & 0xF];
    out[4] = hex[(c >> 4) & 0xF];
    out[5] = hex[c & 0xF];
    out[6] = '_';
    return out + 7;
}

// The most bytes encode() makes of one UTF-16 unit ("_x0001_").
constexpr qsizetype kMaxBytesPerUnit = 7;

// A cell's text as markup in UTF-8. A lone surrogate becomes '?' (as
// QString::toUtf8() has it); what XML cannot hold, and a literal "_xHHHH_",
// goes as the spreadsheet's own escape, so every reader gets the text back.
char *encode(char *out, QStringView text)
{
    const char16_t *s = text.utf16();
    const char16_t *const end = s + text.size();
    while (s < end) {
        const char16_t c = *s;
        if (c < 0x80) {
            if (kPlain.plain[c]) {
                *out++ = char(c);
            } else if (c == u'&') {
                out = std::copy_n("&amp;", 5, out);
            } else if (c == u'<') {
                out = std::copy_n("&lt;", 4, out);
            } else if (c == u'>') {
                out = std::copy_n("&gt;", 4, out);
            } else if (c == u'_') {
                out = escapeLike(s, end) ? putEscape(out, u'_') : (*out = '_', out + 1);
            } else {
                out = putEscape(out, c);
            }
            ++s;
            continue;
        }
        ++s;
        if (c < 0x800) {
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
        } else if (c >= 0xFFFE) {
            out = putEscape(out, c); // not a character XML allows
        } else {
            *out++ = char(0xE0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Characters as the spreadsheet counts them for a width: a surrogate pair once.
qsizetype codePoints(QStringView text)
{
    const char16_t *s = text.utf16();
    const qsizetype n = text.size();
    // Most texts hold no surrogate at all: four units a step until one shows.
    constexpr quint64 kLanes = 0x0001000100010001ULL;
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        quint64 four;
        std::memcpy(&four, s + i, sizeof four);
        const quint64 zeroIfSurrogate = (four & (0xF800 * kLanes)) ^ (0xD800 * kLanes);
        if (((zeroIfSurrogate - kLanes) & ~zeroIfSurrogate & (0x8000 * kLanes)) != 0)
            break;
    }
    if (i + 4 > n) {
        for (; i < n && (s[i] & 0xF800) != 0xD800; ++i) {
        }
        if (i == n)
            return n;
    }
    qsizetype pairs = 0;
    for (i = std::max<qsizetype>(i, 1); i < n; ++i)
        pairs += ((s[i] & 0xFC00) == 0xDC00) & ((s[i - 1] & 0xFC00) == 0xD800);
    return n - pairs;
}

// Markup on its way into the zip, handed over in chunks of about kChunk.
class PartOut {
public:
    explicit PartOut(ZipWriter &zip) : m_zip(zip) {}
    ~PartOut() = default;
    PartOut(const PartOut &) = delete;
    PartOut &operator=(const PartOut &) = delete;

    // Room for `bytes` more at the returned pointer; commit() what was used.
    char *room(qsizetype bytes)
    {
        if (m_size + bytes > m_capacity) {
            flush();
            if (bytes > m_capacity) {
                m_capacity = std::max(bytes, kChunk * 2);
                m_data = std::make_unique_for_overwrite<char[]>(size_t(m_capacity));
            }
        }
        return m_data.get() + m_size;
    }
    void commit(char *end)
    {
        m_size = end - m_data.get();
        if (m_size >= kChunk)
            flush();
    }
    void put(std::string_view s) { commit(std::copy_n(s.data(), s.size(), room(qsizetype(s.size())))); }
    void flush()
    {
        if (m_size > 0)
            m_zip.add(m_data.get(), m_size);
        m_size = 0;
    }

private:
    static constexpr qsizetype kChunk = 128 * 1024;
    ZipWriter &m_zip;
    std::unique_ptr<char[]> m_data;
    qsizetype m_capacity = 0;
    qsizetype m_size = 0;
};

void writePart(ZipWriter &zip, const char *name, std::string_view content)
{
    zip.beginPart(name);
    zip.add(kXmlDeclaration.data(), qsizetype(kXmlDeclaration.size()));
    zip.add(content.data(), qsizetype(content.size()));
    zip.endPart();
}

QString cellName(int row, int column)
{
    return ColumnName(column) + QString::number(row + 1);
}

// Checks what the sheet can hold and returns each column's widest text in characters.
QList<qsizetype> measure(const QStringList &fieldNames, const QList<QStringList> &rows)
{
    if (fieldNames.size() > kMaxColumns || rows.size() + 1 > kMaxRows)
        throw Error(
            QStringLiteral("Nie można zapisać komórki %1: arkusz mieści najwyżej %2 wierszy i %3 kolumn")
                .arg(fieldNames.size() > kMaxColumns ? cellName(0, kMaxColumns) : cellName(kMaxRows, 0))
                .arg(kMaxRows)
                .arg(kMaxColumns));
    QList<qsizetype> longest(fieldNames.size(), 0);
    const auto check = [&](const QString &text, int row, int column) {
        if (text.size() > kMaxCellText)
            throw Error(
                QStringLiteral("Tekst w komórce %1%2 (pole %3) ma %4 znaków, a komórka arkusza mieści "
                               "najwyżej %5 znaków")
                    .arg(ColumnName(column))
                    .arg(row + 1)
                    .arg(fieldNames.value(column))
                    .arg(text.size())
                    .arg(kMaxCellText));
        longest[column] = std::max(longest[column], codePoints(text));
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
    return longest;
}

bool inNumberColumns(int column)
{
    return column >= kFirstNumberColumn && column <= kLastNumberColumn;
}

Style cellStyle(int row, int column)
{
    if (row == 0)
        return inNumberColumns(column) ? HeaderNumber : Header;
    if (column == kYellowColumn)
        return Yellow;
    return inNumberColumns(column) ? Number : Plain;
}

char *putNumber(char *out, qint64 n)
{
    return std::to_chars(out, out + 24, n).ptr;
}

void writeSheet(ZipWriter &zip, const QStringList &fieldNames, const QList<QStringList> &rows,
                const QList<qsizetype> &longest)
{
    const int columns = int(fieldNames.size());
    QList<QByteArray> columnNames;
    for (int c = 0; c < columns; ++c)
        columnNames << ColumnName(c).toLatin1();

    zip.beginPart("xl/worksheets/sheet1.xml");
    PartOut out(zip);
    out.put(kXmlDeclaration);
    out.put(kSheetStart);
    // The number columns carry their format whether or not anything is written there.
    const int lastColumn = std::max(columns - 1, kLastNumberColumn);
    out.put("<dimension ref=\"A1:"sv);
    out.put(ColumnName(lastColumn).toStdString());
    char *p = putNumber(out.room(24), rows.size() + 1);
    out.commit(p);
    out.put("\"/><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
            "<sheetFormatPr defaultRowHeight=\"15\"/><cols>"sv);
    // No fitting in the file format: a column is as wide as its longest text plus
    // a margin, stored with the padding spreadsheets add for a width typed in
    // characters (5 pixels of a 7-pixel digit, in 256ths).
    for (int c = 0; c < columns; ++c) {
        p = out.room(128);
        p = std::copy_n("<col min=\"", 10, p);
        p = putNumber(p, c + 1);
        p = std::copy_n("\" max=\"", 7, p);
        p = putNumber(p, c + 1);
        p = std::copy_n("\" width=\"", 9, p);
        p = putNumber(p, std::min(longest.at(c) + 2, kMaxWidth));
        p = std::copy_n(".7109375\"", 9, p);
        if (inNumberColumns(c))
            p = std::copy_n(" style=\"3\"", 10, p);
        p = std::copy_n(" customWidth=\"1\"/>", 18, p);
        out.commit(p);
    }
    if (columns <= kLastNumberColumn) {
        p = std::copy_n("<col min=\"", 10, out.room(128));
        p = putNumber(p, std::max(columns, kFirstNumberColumn) + 1);
        // The default width of 8.43 characters, padded as above.
        p = std::copy_n("\" max=\"11\" width=\"9.140625\" style=\"3\"/>", 39, p);
        out.commit(p);
    }
    out.put("</cols><sheetData>"sv);

    char rowNumber[24];
    const auto writeRow = [&](int r, const QStringList &values) {
        const qsizetype rowLength = putNumber(rowNumber, r + 1) - rowNumber;
        p = std::copy_n("<row r=\"", 8, out.room(32));
        p = std::copy_n(rowNumber, rowLength, p);
        out.commit(std::copy_n("\">", 2, p));
        for (int c = 0; c < values.size(); ++c) {
            const QString &text = values.at(c);
            const Style style = cellStyle(r, c);
            if (text.isEmpty() && style == Plain)
                continue;
            const QByteArray &column = columnNames.at(c);
            p = out.room(text.size() * kMaxBytesPerUnit + 128);
            p = std::copy_n("<c r=\"", 6, p);
            p = std::copy_n(column.constData(), column.size(), p);
            p = std::copy_n(rowNumber, rowLength, p);
            *p++ = '"';
            if (style != Plain) {
                p = std::copy_n(" s=\"", 4, p);
                *p++ = char('0' + style);
                *p++ = '"';
            }
            if (text.isEmpty()) {
                out.commit(std::copy_n("/>", 2, p)); // a blank cell that keeps its format
                continue;
            }
            p = std::copy_n(" t=\"inlineStr\"><is><t", 21, p);
            // Blanks at either end are kept only when asked for.
            const auto blank = [](QChar ch) { return ch == u' ' || ch == u'\t' || ch == u'\n'; };
            if (blank(text.front()) || blank(text.back()))
                p = std::copy_n(" xml:space=\"preserve\"", 21, p);
            *p++ = '>';
            p = encode(p, text);
            out.commit(std::copy_n("</t></is></c>", 13, p));
        }
        out.put("</row>"sv);
    };
    writeRow(0, fieldNames);
    for (int r = 0; r < rows.size(); ++r)
        writeRow(r + 1, rows.at(r));
    out.put(kSheetEnd);
    out.flush();
    zip.endPart();
}

bool syncToDisk(QFileDevice &file)
{
    // The rename must not overtake the data: a crash would leave an empty workbook.
#ifdef Q_OS_WIN
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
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
    // Nothing is created for what the sheet cannot hold.
    const QList<qsizetype> longest = measure(fieldNames, rows);

    const QFileInfo target(fileName);
    if (!QFileInfo(target.absolutePath()).isDir())
        throw Error(QStringLiteral("Nie ma folderu %1").arg(nativePath(target.absolutePath())));
    QString tempName;
    auto removeTemp = qScopeGuard([&tempName] {
        if (!tempName.isEmpty())
            QFile::remove(tempName);
    });
    qint64 written = 0;
    quint32 crc = 0;
    {
        // Let go of before the rename: QTemporaryFile keeps its handle open until
        // it is destroyed (close() only rewinds), and Windows renames no open file.
        QTemporaryFile temp(target.absoluteFilePath() + QStringLiteral(".XXXXXX"));
        if (!temp.open())
            throw Error(QStringLiteral("Nie można utworzyć pliku w folderze %1: %2")
                            .arg(nativePath(target.absolutePath()), temp.errorString()));
        temp.setAutoRemove(false);
        tempName = temp.fileName();

        ZipWriter zip(temp, nativePath(fileName));
        writePart(zip, "[Content_Types].xml", kContentTypes);
        writePart(zip, "_rels/.rels", kPackageRelations);
        writePart(zip, "xl/workbook.xml", kWorkbook);
        writePart(zip, "xl/_rels/workbook.xml.rels", kWorkbookRelations);
        writePart(zip, "xl/styles.xml", kStyles);
        writeSheet(zip, fieldNames, rows, longest);
        zip.finish();
        if (!syncToDisk(temp))
            throw Error(QStringLiteral("Nie można zapisać pliku %1 na dysku").arg(nativePath(tempName)));
        written = zip.size();
        crc = zip.crc();
    }

    VerifyWrittenFile(tempName, written, crc);

    // A new workbook holds the catalogue and lives in the program folder: the
    // owner's alone. One that is replaced keeps the mode its owner gave it.
    const QFileDevice::Permissions permissions = target.exists()
                                                     ? QFile::permissions(fileName)
                                                     : QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile::setPermissions(tempName, permissions);
    replaceFile(tempName, fileName);
    removeTemp.dismiss();
}

} // namespace nimbrak::utilities
