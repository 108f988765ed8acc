// The workbook writer: layout and formats, values kept as text, widths from the
// content, and failures that leave the folder as it was.
#include "WorkbookReadBack.h"

#include "Crc32.h"
#include "Error.h"
#include "FileSizeLimit.h"
#include "PackageCheck.h"
#include "PermissionBits.h"
#include "SpreadsheetExport.h"
#include "WorkbookCheck.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <sys/stat.h>

#include <zlib.h>

using nimbrak::test::FileSizeLimit;
using nimbrak::test::WorkbookReadBack;
using nimbrak::utilities::WriteWorkbook;

namespace {

// Five fields fill columns A to E. Opis, the third, is the one whose data cells layout() expects
// in yellow.
const QStringList kFields = {QStringLiteral("id"), QStringLiteral("Temat"), QStringLiteral("Opis"),
                             QStringLiteral("SciezkaLokal"), QStringLiteral("NazwaAzure")};
// The style strings are compared whole with what WorkbookReadBack::style() returns, so wording and
// order must match its output exactly.
const QString kHeaderStyle = QStringLiteral("bold fill=FF00FF00 align=center format=General");
const QString kYellowStyle = QStringLiteral("bold fill=FFFFFF00 align=general format=General");
const QString kNumberStyle = QStringLiteral("plain fill=none align=right format=#,##0.00");

// Hidden and system entries are listed too, so that a temporary file left behind shows up. Sorting
// by name lets tests compare the result with a fixed list.
QStringList folderEntries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

// Gives the message of a nimbrak::Error, or an empty string when the call returns normally.
// Exceptions of other types pass through and fail the test.
QString errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const nimbrak::Error &e) {
        return e.message();
    }
    return QString();
}

// Rewrites the workbook as a sound zip whose sheet lost its second half ("cut")
// or 4096 bytes after its first third ("gap").
bool rewriteSheet(const QString &path, const QString &mode)
{
    // All parts are read before the same path is opened for writing, which empties it. writestr()
    // records fresh sizes and checksums, so the damaged sheet sits in a consistent zip and only
    // the tag scan of VerifyWorkbookFile() can notice the loss.
    static const QString script = QStringLiteral(R"(
import sys, zipfile
path, mode = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(path) as z:
    parts = [(i.filename, z.read(i.filename)) for i in z.infolist()]
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
    for name, data in parts:
        if name == 'xl/worksheets/sheet1.xml':
            n = len(data)
            data = data[:n // 2] if mode == 'cut' else data[:n // 3] + data[n // 3 + 4096:]
        z.writestr(name, data)
)");
    QProcess p;
    // With -c, Python puts "-c" into sys.argv[0], so the path and the mode arrive as arguments 1
    // and 2.
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path, mode});
    // False as well when Python cannot start, runs longer than 30 seconds or ends with an
    // exception.
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

// Qt Test runs the private slots one by one and calls a slot named with _data first to build the
// rows for its test. Tests that write files make their own temporary folder for each row, so no
// files are shared between rows. Expected results come from two independent sides:
// WorkbookReadBack for cell contents and VerifyWorkbookFile() for the package itself.
class TestSpreadsheetWriter : public QObject {
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void valuesKeptAsText_data();
    void valuesKeptAsText();
    void loneSurrogatesStoredAsQuestionMarks_data();
    void loneSurrogatesStoredAsQuestionMarks();
    void manyRowsReadBackWhole();
    void sheetLimits_data();
    void sheetLimits();
    void widthsFollowContent_data();
    void widthsFollowContent();
    void replacesEarlierWorkbook();
    void newWorkbookIsOwnerOnly();
    void failureLeavesFolderAsItWas_data();
    void failureLeavesFolderAsItWas();
    void damagedWorkbookRefused_data();
    void damagedWorkbookRefused();
    void writtenFileChecked_data();
    void writtenFileChecked();
    void checksumAsZlibComputes_data();
    void checksumAsZlibComputes();
    void columnNames();
};

void TestSpreadsheetWriter::layout_data()
{
    QTest::addColumn<int>("records");
    // A workbook with the header row alone: the last row is 1, and C2 must already be plain.
    QTest::newRow("no records") << 0;
    QTest::newRow("one record") << 1;
    QTest::newRow("three records") << 3;
}

void TestSpreadsheetWriter::layout()
{
    QFETCH(int, records);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DaneAzure.xlsx"));
    QList<QStringList> rows;
    // The id is padded to four digits, so record 1 has "0001", which would come back as 1 if it
    // were stored as a number.
    for (int r = 1; r <= records; ++r)
        rows << QStringList{QStringLiteral("%1").arg(r, 4, 10, QLatin1Char('0')),
                            QStringLiteral("Temat %1").arg(r), QStringLiteral("Opis %1").arg(r),
                            QStringLiteral("/dane/plik%1.pdf").arg(r), QStringLiteral("blob%1.pdf").arg(r)};
    WriteWorkbook(path, kFields, rows);

    WorkbookReadBack book(path);
    QVERIFY(book.ok());
    QCOMPARE(book.sheets().size(), 1);
    // One more than the records, for the header in row 1.
    QCOMPARE(book.maxRow(), records + 1);
    QCOMPARE(book.row(1, 5), kFields);
    for (int c = 0; c < 5; ++c) {
        const QString column(QChar(u'A' + c));
        QCOMPARE(book.style(column + QLatin1Char('1')), kHeaderStyle);
        // Data starts in row 2, so sheet row r holds record r - 2 of the list.
        for (int r = 2; r <= records + 1; ++r) {
            const QString ref = column + QString::number(r);
            QCOMPARE(book.text(ref), rows.at(r - 2).at(c));
            QCOMPARE(book.style(ref), c == 2 ? kYellowStyle : WorkbookReadBack::plainStyle());
        }
    }
    // Column C is coloured exactly over the data rows.
    QCOMPARE(book.style(QStringLiteral("C%1").arg(records + 2)), WorkbookReadBack::plainStyle());
    // No cell may follow the five fields in the header row, although columns further right carry a
    // declared format.
    QVERIFY(!book.exists(QStringLiteral("F1")));
    // Columns I, J and K have a number format declared for the column as a whole. Their neighbours
    // H and L, checked below, must have no declaration, which pins both ends of the range.
    for (int column = 9; column <= 11; ++column) {
        const QJsonObject declared = book.column(column);
        QVERIFY2(!declared.isEmpty(), qPrintable(QStringLiteral("column %1 not declared").arg(column)));
        QCOMPARE(declared.value(QStringLiteral("style")).toString(), kNumberStyle);
    }
    QCOMPARE(book.column(8), QJsonObject());
    QCOMPARE(book.column(12), QJsonObject());
}

void TestSpreadsheetWriter::valuesKeptAsText_data()
{
    QTest::addColumn<QString>("text");
    // This row and the four after it begin with characters that a spreadsheet may take for the
    // start of a formula or a number. They must come back as the typed text.
    QTest::newRow("formula") << QStringLiteral("=1+1");
    QTest::newRow("formula with function") << QStringLiteral("=SUMA(A1:A2)");
    QTest::newRow("telephone") << QStringLiteral("+48 600");
    QTest::newRow("minus") << QStringLiteral("-5");
    QTest::newRow("at sign") << QStringLiteral("@SUMA");
    // Stored as a number this would lose its zeros; the comma and date rows would likewise turn
    // into values.
    QTest::newRow("leading zeros") << QStringLiteral("0012");
    QTest::newRow("decimal comma") << QStringLiteral("1,5");
    QTest::newRow("date") << QStringLiteral("2024-03-15");
    QTest::newRow("polish") << QStringLiteral("Zażółć gęślą jaźń ŻÓŁĆ");
    QTest::newRow("three bytes in UTF-8") << QStringLiteral("cena 20 € — „cytat” ✓ ﬁ");
    // One character made of two UTF-16 units, which must reach the file as a single character.
    QTest::newRow("outside the BMP") << QStringLiteral("plik \U0001F4C4 ok");
    QTest::newRow("markup") << QStringLiteral("<b>a & b</b> \"c\" 'd'");
    // An XML parser turns a raw carriage return into a line feed, so the \r survives only if the
    // writer escapes it.
    QTest::newRow("line breaks") << QStringLiteral("pierwsza\nDruga\r\ntrzecia");
    QTest::newRow("control characters") << QStringLiteral("a\x01b\x1f\x0b\tc");
    // In a workbook _x0041_ stands for the character A. A text that really contains these seven
    // characters must be protected when written, or it would read back as "A".
    QTest::newRow("escape-like literal") << QStringLiteral("_x0041_ plik_x0041_x0042_.pdf _x005F_ _x12_");
    QTest::newRow("escape-like beside Polish letters") << QStringLiteral("ż_x00e9_ź__x0041_ó_xABCD_");
    QTest::newRow("escape-like at the end") << QStringLiteral("koniec_x0041_");
    // Near misses of the escape: no closing underscore, three digits, a capital X and a digit that
    // is not hexadecimal. These too must come back unchanged.
    QTest::newRow("escape-like cut short") << QStringLiteral("a_x0041 b_x004 _x004_ _X0041_ _x0G41_");
    QTest::newRow("blanks kept") << QStringLiteral("  dwie spacje  ");
    // kMaxCellText is 32767, as the error for one character more shows in
    // failureLeavesFolderAsItWas(). A text of exactly that length must still be accepted.
    QTest::newRow("full cell") << QString(nimbrak::utilities::kMaxCellText, QChar(u'ą'));
    // What XML cannot hold travels as the spreadsheet's escape, never cut or raw.
    QTest::newRow("NUL inside") << QStringLiteral("przed") + QChar(0) + QStringLiteral("po");
    // XML 1.0 forbids U+FFFE and U+FFFF even as character references.
    QTest::newRow("not characters") << QStringLiteral("a") + QChar(0xFFFE) + QStringLiteral("b") +
                                           QChar(0xFFFF);
    QTest::newRow("DEL and C1 controls") << QStringLiteral("a\x7f") + QChar(0x85) + QChar(0x9F);
    QTest::newRow("tab at the start") << QStringLiteral("\twcięcie");
    QTest::newRow("line feed at the end") << QStringLiteral("koniec\n");
    QTest::newRow("only blanks") << QStringLiteral("   ");
    QTest::newRow("carriage return at either end") << QStringLiteral("\rśrodek\r");
    // Cells whose markup is several times their length.
    QTest::newRow("full cell outside the BMP")
        << QStringLiteral("\U0001F4C4").repeated(nimbrak::utilities::kMaxCellText / 2) + QLatin1Char('x');
    // Each character here needs an escape several characters long, so the markup far exceeds the
    // cell limit. The limit must apply to the text and not to its written form.
    QTest::newRow("full cell of control characters") << QString(nimbrak::utilities::kMaxCellText, QChar(1));
    // 32767 / 7 is 4681 with no remainder, so this text fills the cell to the last character.
    QTest::newRow("full cell of escape-like literals")
        << QStringLiteral("_x0041_").repeated(nimbrak::utilities::kMaxCellText / 7);
    // 32767 / 3 gives 10922 repeats, or 32766 characters, one below the limit.
    QTest::newRow("full cell of markup")
        << QStringLiteral("<&>").repeated(nimbrak::utilities::kMaxCellText / 3);
}

void TestSpreadsheetWriter::valuesKeptAsText()
{
    QFETCH(QString, text);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.xlsx"));
    // In a plain column, in the yellow one and in the header.
    WriteWorkbook(path, {QStringLiteral("x"), QStringLiteral("y"), text},
                  {{text, QStringLiteral("y"), text}});

    WorkbookReadBack book(path);
    QVERIFY(book.ok());
    // A text such as =1+1 could read back equal even if it had been stored as a formula, so this
    // is checked separately.
    QVERIFY(!book.hasFormulas());
    // A2 is a plain cell, C2 a yellow one and C1 a header. Type "s" means the cell holds text.
    for (const char *ref : {"A2", "C2", "C1"}) {
        QCOMPARE(book.type(QLatin1String(ref)), QStringLiteral("s"));
        QCOMPARE(book.text(QLatin1String(ref)), text);
    }
}

void TestSpreadsheetWriter::loneSurrogatesStoredAsQuestionMarks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    // Together these two halves form U+1F4C4, the character expected in the "pair between" row.
    const QChar high(0xD83D), low(0xDCC4);
    // Only the lone half is replaced; the letter after it must not be swallowed as if it were the
    // second half.
    QTest::newRow("high alone") << QString(high) + QStringLiteral("abcd") << QStringLiteral("?abcd");
    QTest::newRow("low alone") << QStringLiteral("abcdą") + low << QStringLiteral("abcdą?");
    // Both halves are present but in the wrong order, so neither finds its partner and each
    // becomes its own question mark.
    QTest::newRow("reversed pair") << QStringLiteral("x") + low + high + QStringLiteral("y")
                                   << QStringLiteral("x??y");
    QTest::newRow("high at the end") << QStringLiteral("plik") + high << QStringLiteral("plik?");
    // The counterpart to the rows above: a proper pair inside a text must stay as it is.
    QTest::newRow("pair between") << QStringLiteral("ab") + high + low + QStringLiteral("cd")
                                  << QStringLiteral("ab\U0001F4C4cd");
}

// Half of a pair cannot be stored in UTF-8: it is written as a question mark.
void TestSpreadsheetWriter::loneSurrogatesStoredAsQuestionMarks()
{
    QFETCH(QString, text);
    QFETCH(QString, stored);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.xlsx"));
    WriteWorkbook(path, {QStringLiteral("x")}, {{text}});

    WorkbookReadBack book(path);
    QVERIFY(book.ok());
    QCOMPARE(book.text(QStringLiteral("A2")), stored);
}

// Enough rows for the sheet to cross many of the writer's chunks, with texts
// whose markup grows by different amounts: every value comes back in its cell.
void TestSpreadsheetWriter::manyRowsReadBackWhole()
{
    const QStringList pieces = {
        QStringLiteral("zażółć"),  QStringLiteral("gęślą"),      QStringLiteral("<a&b>"),
        QStringLiteral("_x0041_"), QStringLiteral("\U0001F4C4"), QStringLiteral("\r\n"),
        QString(QChar(1)),         QStringLiteral("plik.pdf"),   QStringLiteral(" ")};
    // The fixed seed makes the same rows on every run, so a failure can be repeated.
    QRandomGenerator gen(7);
    QList<QStringList> rows;
    for (int r = 0; r < 4000; ++r) {
        QStringList row;
        for (int c = 0; c < kFields.size(); ++c) {
            QString text;
            // Every 97th row gets long cells. The longest piece has 8 characters, so a cell holds
            // at most 2999 * 8 = 23992, below the cell limit. A count of 0 gives an empty cell,
            // which must read back as empty.
            const int n = gen.bounded(r % 97 == 0 ? 3000 : 12);
            for (int i = 0; i < n; ++i)
                text += pieces.at(gen.bounded(int(pieces.size())));
            row << text;
        }
        rows << row;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DaneAzure.xlsx"));
    WriteWorkbook(path, kFields, rows);
    // The package is checked first, so a damaged part is reported by name before the cells are
    // compared.
    QCOMPARE(errorOf([&] { nimbrak::test::VerifyWorkbookFile(path); }), QString());

    WorkbookReadBack book(path);
    QVERIFY(book.ok());
    // The header takes row 1, so list index 0 is sheet row 2.
    for (int r = 0; r < rows.size(); ++r)
        QCOMPARE(book.row(r + 2, int(kFields.size())), rows.at(r));
}

void TestSpreadsheetWriter::sheetLimits_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("expected"); // part of the error text; empty = written
    // A sheet has at most 16384 columns, A to XFD, and 1048576 rows. The header uses one row,
    // which leaves 1048575 for records.
    QTest::newRow("widest sheet") << 16384 << 1 << QString();
    // Index 16384 is column XFE, and the header cell in row 1 is the first that does not fit.
    QTest::newRow("a column too many") << 16385 << 1 << QStringLiteral("Nie można zapisać komórki XFE1: ");
    QTest::newRow("longest sheet") << 1 << 1048575 << QString();
    QTest::newRow("a row too many") << 1 << 1048576 << QStringLiteral("Nie można zapisać komórki A1048577: ");
}

void TestSpreadsheetWriter::sheetLimits()
{
    QFETCH(int, columns);
    QFETCH(int, records);
    QFETCH(QString, expected);
    QStringList fields;
    for (int c = 0; c < columns; ++c)
        fields << nimbrak::utilities::ColumnName(c);
    // The records are empty lists apart from the last, so the row limit is reached with very
    // little text. Records with fewer values than fields are allowed.
    QList<QStringList> rows(records);
    rows.last() = QStringList{QStringLiteral("ostatni")};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.xlsx"));
    const QString error = errorOf([&] { WriteWorkbook(path, fields, rows); });
    if (!expected.isEmpty()) {
        QVERIFY2(error.startsWith(expected), qPrintable(error));
        // A refused workbook must leave nothing behind, neither the target nor a temporary file.
        QCOMPARE(folderEntries(dir.path()), QStringList());
        return;
    }
    QCOMPARE(error, QString());
    // Both accepted sheets pass through this check, including the longest one, which is not read
    // back cell by cell.
    QCOMPARE(errorOf([&] { nimbrak::test::VerifyWorkbookFile(path); }), QString());
    if (columns > 1) { // a million rows are more than the reader takes in a test's time
        WorkbookReadBack book(path);
        QVERIFY(book.ok());
        // Each header is its own column's name, so a cell that landed in the wrong column would
        // show here.
        QCOMPARE(book.text(QStringLiteral("XFD1")), QStringLiteral("XFD"));
        QCOMPARE(book.style(QStringLiteral("XFD1")), kHeaderStyle);
        QCOMPARE(book.text(QStringLiteral("A2")), QStringLiteral("ostatni"));
    }
}

void TestSpreadsheetWriter::widthsFollowContent_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<double>("characters");
    QTest::newRow("header longest") << QStringLiteral("SciezkaLokal") << QStringList{QStringLiteral("a")}
                                    << 12.0;
    QTest::newRow("value longest") << QStringLiteral("id")
                                   << QStringList{QStringLiteral("krótki"), QStringLiteral("dłuższy tekst"),
                                                  QStringLiteral("x")}
                                   << 13.0;
    // The emoji takes two UTF-16 units, so this text is 4 units and 8 UTF-8 bytes long, yet it
    // counts as 3 characters.
    QTest::newRow("letters counted once")
        << QStringLiteral("id") << QStringList{QStringLiteral("\U0001F4C4źó")} << 3.0;
    QTest::newRow("short word of Polish letters")
        << QStringLiteral("id") << QStringList{QStringLiteral("żółw")} << 4.0;
    // Two literals of 7 characters and one letter make 15. The longer form they need in the file
    // must not widen the column.
    QTest::newRow("escape-like counted as typed")
        << QStringLiteral("id") << QStringList{QStringLiteral("_x0041_ż_x0042_")} << 15.0;
    // Each lone half is written as one question mark and so counts as one character: 1 + 2 + 1 =
    // 4.
    QTest::newRow("lone surrogates counted once")
        << QStringLiteral("id") << QStringList{QString(QChar(0xD83D)) + QStringLiteral("ab") + QChar(0xDCC4)}
        << 4.0;
    // 1000 characters count as 253. With the 2 added in the check below this gives 255, the widest
    // column a spreadsheet allows.
    QTest::newRow("capped") << QStringLiteral("Opis") << QStringList{QString(1000, QLatin1Char('w'))}
                            << 253.0;
}

void TestSpreadsheetWriter::widthsFollowContent()
{
    QFETCH(QString, header);
    QFETCH(QStringList, values);
    QFETCH(double, characters);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.xlsx"));
    QList<QStringList> rows;
    for (const QString &v : values)
        rows << QStringList{v};
    WriteWorkbook(path, {header}, rows);

    WorkbookReadBack book(path);
    QVERIFY(book.ok());
    // Stored widths carry the spreadsheet's cell padding (under one character).
    const double width = book.column(1).value(QStringLiteral("width")).toDouble();
    // The width is the character count plus 2 and the padding: for 12 characters it must be at
    // least 14 and below 15.
    QVERIFY2(width >= characters + 2 && width < characters + 3, qPrintable(QString::number(width)));
}

void TestSpreadsheetWriter::replacesEarlierWorkbook()
{
    QTemporaryDir root;
    // A program folder under a Polish user name: every path conversion must keep it.
    const QString folder = root.filePath(QStringLiteral("Użytkownik Łódź/EXCEL"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/DaneLokalna.xlsx");
    WriteWorkbook(path, kFields, {{QStringLiteral("1"), QStringLiteral("stary")}});
    // Group read access sets this file apart from a newly made workbook, which
    // newWorkbookIsOwnerOnly() expects to be private. Without it the check at the end could not
    // tell kept permissions from fresh ones.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    // The second record has one value for five fields and must still count as a row, hence 3 as
    // the last row.
    WriteWorkbook(path, kFields, {{QStringLiteral("1"), QStringLiteral("nowy")}, {QStringLiteral("2")}});

    WorkbookReadBack book(path);
    QVERIFY(book.ok());
    QCOMPARE(book.maxRow(), 3);
    QCOMPARE(book.text(QStringLiteral("B2")), QStringLiteral("nowy"));
    // The replacement must leave a single file, with no temporary or backup copy beside it.
    QCOMPARE(folderEntries(folder), QStringList{QStringLiteral("DaneLokalna.xlsx")});
    // The earlier file's permissions stay (not those of a private temporary file).
    const QFileDevice::Permissions bits =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
        QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther |
        QFileDevice::ExeOther;
    // Qt also reports what the current user may do, in separate User flags; the mask drops them
    // and leaves owner, group and others.
    QCOMPARE(QFile::permissions(path) & bits,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
}

void TestSpreadsheetWriter::newWorkbookIsOwnerOnly()
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("DaneLokalna.xlsx"));
    // Under this mask a file created in the ordinary way would be readable by everyone, so the
    // private mode can only come from the writer. The mask belongs to the whole process and is put
    // back before the check, since a failed check leaves the function at once.
    const mode_t saved = ::umask(022); // the usual one: others may read what is made
    WriteWorkbook(path, kFields, {{QStringLiteral("1"), QStringLiteral("temat")}});
    ::umask(saved);

    const QFileDevice::Permissions bits = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser
                                          | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                          | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFile::permissions(path) & bits, QFileDevice::ReadUser | QFileDevice::WriteUser);
}

void TestSpreadsheetWriter::failureLeavesFolderAsItWas_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expected"); // part of the error text
    // The long text is the third value of the second record. With the header in row 1 that is cell
    // C3, and its length is 32767 + 1.
    QTest::newRow("text longer than a cell")
        << "long" << QStringLiteral("Tekst w komórce C3 (pole Opis) ma 32768 znaków");
    QTest::newRow("folder read-only") << "readonly" << QStringLiteral("Nie można utworzyć pliku w folderze");
    QTest::newRow("folder missing") << "missing" << QStringLiteral("Nie ma folderu ");
    QTest::newRow("folder is a file") << "file" << QStringLiteral("Nie ma folderu ");
    // The small parts fit under the limit; the sheet is the part the file loses.
    QTest::newRow("disk full while writing")
        << "diskfull" << QStringLiteral("jest niekompletny (xl/worksheets/sheet1.xml)");
    QTest::newRow("target is a folder") << "targetdir" << QStringLiteral("Nie można zastąpić pliku");
}

void TestSpreadsheetWriter::failureLeavesFolderAsItWas()
{
    QFETCH(QString, setup);
    QFETCH(QString, expected);
    QTemporaryDir root;
    QString folder = root.filePath(QStringLiteral("EXCEL"));
    QVERIFY(QDir().mkpath(folder));
    QString target = folder + QStringLiteral("/DaneAzure.xlsx");
    // An earlier export that must survive untouched where there is one.
    WriteWorkbook(target, kFields, {{QStringLiteral("1"), QStringLiteral("wcześniejszy")}});
    // The bytes of the earlier export, kept to compare with the file after the failed write.
    const QByteArray earlier = [&] {
        QFile f(target);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // Were the read to fail, an empty array would stand for the earlier file and the comparison
    // below would mean nothing.
    QVERIFY(!earlier.isEmpty());

    QList<QStringList> rows{{QStringLiteral("1"), QStringLiteral("a"), QStringLiteral("b")}};
    if (setup == QLatin1String("long"))
        rows << QStringList{QStringLiteral("2"), QStringLiteral("a"),
                            QString(nimbrak::utilities::kMaxCellText + 1, QLatin1Char('x'))};
    else if (setup == QLatin1String("readonly"))
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    else if (setup == QLatin1String("missing"))
        target = root.filePath(QStringLiteral("BRAK/DaneAzure.xlsx"));
    else if (setup == QLatin1String("file"))
        target = target + QStringLiteral("/DaneAzure.xlsx");
    else if (setup == QLatin1String("diskfull")) {
        // The multiplier makes the texts differ from row to row (7919, 15838, 23757), so the sheet
        // stays large after compression and passes the 20000-byte limit.
        for (int i = 0; i < 3000; ++i)
            rows << QStringList{QString::number(i), QStringLiteral("tekst %1 zażółć").arg(i * 7919)};
    } else if (setup == QLatin1String("targetdir")) {
        target = folder + QStringLiteral("/Katalog.xlsx");
        // The folder in the target's place has content, so it can be neither renamed over nor
        // removed as an empty folder.
        QVERIFY(QDir().mkpath(target + QStringLiteral("/w_srodku")));
    }

    QString error;
    {
        nimbrak::test::PermissionBitsApply asUser;
        // The limit holds for the whole process, so it covers only this block and is lifted before
        // the checks below read or list files. For the other setups 0 leaves it unchanged.
        FileSizeLimit limit(setup == QLatin1String("diskfull") ? 20000 : 0);
        error = errorOf([&] { WriteWorkbook(target, kFields, rows); });
    }
    // Write access must return before the first check: a failed check leaves the function, and the
    // temporary folder could then not be deleted.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY2(error.contains(expected), qPrintable(error));

    QFile f(folder + QStringLiteral("/DaneAzure.xlsx"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Compared byte for byte, so even a rewrite with the same cells would be noticed if it changed
    // the file.
    QCOMPARE(f.readAll(), earlier);
    QStringList expectedEntries{QStringLiteral("DaneAzure.xlsx")};
    // This folder was made by the test itself and must still be there after the failed
    // replacement.
    if (setup == QLatin1String("targetdir"))
        expectedEntries << QStringLiteral("Katalog.xlsx");
    QCOMPARE(folderEntries(folder), expectedEntries);
    // For the missing folder this also shows that the writer did not create BRAK.
    QCOMPARE(folderEntries(root.path()), QStringList{QStringLiteral("EXCEL")});
}

void TestSpreadsheetWriter::damagedWorkbookRefused_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("expected"); // part of the error text; empty = accepted
    QTest::newRow("whole") << "none" << QString();
    // The end record is at least 22 bytes long and closes the file, so losing 30 bytes removes its
    // signature.
    QTest::newRow("cut short") << "cut" << QStringLiteral("(brak spisu części)");
    QTest::newRow("byte changed in the sheet") << "flip" << QStringLiteral("(xl/worksheets/sheet1.xml)");
    // The replacement text has 12 bytes, too few to hold an end record at all.
    QTest::newRow("not a workbook") << "text" << QStringLiteral("(brak spisu części)");
    // A sound zip around a sheet that lost its end, or a stretch in the middle.
    QTest::newRow("sheet cut short") << "sheet-cut" << QStringLiteral("(xl/worksheets/sheet1.xml)");
    QTest::newRow("sheet missing a stretch") << "sheet-gap" << QStringLiteral("(xl/worksheets/sheet1.xml)");
}

void TestSpreadsheetWriter::damagedWorkbookRefused()
{
    QFETCH(QString, damage);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.xlsx"));
    QList<QStringList> rows;
    for (int i = 0; i < 200; ++i)
        rows << QStringList{QString::number(i), QStringLiteral("opis %1").arg(i * 31)};
    WriteWorkbook(path, {QStringLiteral("id"), QStringLiteral("Opis")}, rows);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray data = file.readAll();
    if (damage == QLatin1String("cut"))
        data.chop(30);
    else if (damage == QLatin1String("text"))
        data = "id;Opis\n1;a\n";
    else if (damage == QLatin1String("flip")) {
        // Inside the sheet's compressed data, past its local header and name.
        const qsizetype at = data.indexOf("xl/worksheets/sheet1.xml") + 40;
        // indexOf() gives -1 when the name is absent, which makes 39 and fails here. The name has
        // 24 characters, so the byte chosen lies 16 past its end.
        QVERIFY(at > 40);
        // XOR with a value other than zero always changes the byte. Whether inflating fails or the
        // checksum differs, the error names the same part.
        data[at] = char(data.at(at) ^ 0x5A);
    }
    // The read left the position at the end of the file. Shrinking to 0 moves it back to the
    // start, so the write begins there.
    QVERIFY(file.resize(0));
    QVERIFY(file.write(data) == data.size());
    file.close();
    // mid(6) drops "sheet-" and leaves the script's mode, "cut" or "gap". The file must be closed
    // by now, because another process rewrites it.
    if (damage.startsWith(QLatin1String("sheet-")))
        QVERIFY(rewriteSheet(path, damage.mid(6)));

    const QString error = errorOf([&] { nimbrak::test::VerifyWorkbookFile(path); });
    if (expected.isEmpty())
        QCOMPARE(error, QString());
    else
        QVERIFY2(error.contains(QStringLiteral("jest niekompletny ") + expected), qPrintable(error));
}

void TestSpreadsheetWriter::writtenFileChecked_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("expected"); // part of the error text; empty = accepted
    QTest::newRow("as written") << "none" << QString();
    QTest::newRow("last byte lost") << "cut"
                                    << QStringLiteral("jest niekompletny: na dysku jest 2999999 z 3000000");
    QTest::newRow("byte grown") << "grow"
                                << QStringLiteral("jest niekompletny: na dysku jest 3000001 z 3000000");
    // The length stays right here, so only the checksum can reveal the change.
    QTest::newRow("byte changed") << "flip" << QStringLiteral("jest uszkodzony");
    QTest::newRow("file gone") << "remove" << QStringLiteral("Nie można odczytać zapisanego skoroszytu");
}

// The read-back compares the file with what was handed over, across its chunks.
void TestSpreadsheetWriter::writtenFileChecked()
{
    QFETCH(QString, change);
    QFETCH(QString, expected);
    QByteArray bytes(3000000, Qt::Uninitialized);
    QRandomGenerator gen(11);
    for (char &b : bytes)
        b = char(gen.bounded(256));
    // Taken before the change below, so size and checksum describe the bytes as they were meant to
    // be written.
    const quint32 crc = nimbrak::utilities::Crc32(0, bytes.constData(), bytes.size());
    if (change == QLatin1String("cut"))
        bytes.chop(1);
    else if (change == QLatin1String("grow"))
        bytes.append('x');
    else if (change == QLatin1String("flip"))
        bytes[2100000] = char(bytes.at(2100000) ^ 1);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.xlsx"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    if (change == QLatin1String("remove"))
        QVERIFY(QFile::remove(path));

    // The size is given as a number because `bytes` may have been shortened or lengthened above;
    // bytes.size() would hide that change.
    const QString error = errorOf([&] { nimbrak::utilities::VerifyWrittenFile(path, 3000000, crc); });
    if (expected.isEmpty())
        QCOMPARE(error, QString());
    else
        QVERIFY2(error.contains(expected), qPrintable(error));
}

void TestSpreadsheetWriter::checksumAsZlibComputes_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("offset"); // from an aligned start
    QTest::addColumn<uint>("start");
    // With no data the result must be the start value itself.
    QTest::newRow("empty") << 0 << 0 << 0u;
    QTest::newRow("one byte") << 1 << 0 << 0u;
    QTest::newRow("just under a block") << 63 << 0 << 0u;
    QTest::newRow("one block") << 64 << 0 << 0u;
    QTest::newRow("block and a byte") << 65 << 3 << 0u;
    // 224 bytes: three blocks of 64 and two of 16 with nothing left over. The next row has 383
    // bytes, which adds a rest of 15 and so uses all three lengths in one call.
    QTest::newRow("blocks and sixteens") << 64 * 3 + 16 * 2 << 1 << 0u;
    QTest::newRow("blocks, sixteens and bytes") << 64 * 5 + 16 * 3 + 15 << 7 << 0u;
    // A start other than 0 stands for the checksum of earlier data, as when a file is summed piece
    // by piece.
    QTest::newRow("continued") << 1000 << 0 << 0x1234ABCDu;
    QTest::newRow("continued unaligned") << 4096 + 9 << 5 << 0xFFFFFFFFu;
    QTest::newRow("a megabyte") << (1 << 20) + 3 << 0 << 0u;
}

void TestSpreadsheetWriter::checksumAsZlibComputes()
{
    QFETCH(int, size);
    QFETCH(int, offset);
    QFETCH(uint, start);
    // The extra `offset` bytes in front let the summed data begin away from the start of the
    // buffer without running past its end.
    QByteArray bytes(size + offset, Qt::Uninitialized);
    QRandomGenerator gen{quint32(size)};
    for (char &b : bytes)
        b = char(gen.bounded(256));
    const char *data = bytes.constData() + offset;
    // zlib serves as the reference. Both take the earlier result as the start value, so the same
    // number can be passed to each.
    QCOMPARE(nimbrak::utilities::Crc32(start, data, size),
             quint32(crc32(start, reinterpret_cast<const Bytef *>(data), uInt(size))));
}

// The index counts from 0. One letter covers 26 columns and two letters 26 * 26 = 676 more, so ZZ
// is index 701 and AAA is 702; the cases sit on both sides of each change in length.
void TestSpreadsheetWriter::columnNames()
{
    using nimbrak::utilities::ColumnName;
    QCOMPARE(ColumnName(0), QStringLiteral("A"));
    QCOMPARE(ColumnName(25), QStringLiteral("Z"));
    QCOMPARE(ColumnName(26), QStringLiteral("AA"));
    QCOMPARE(ColumnName(701), QStringLiteral("ZZ"));
    QCOMPARE(ColumnName(702), QStringLiteral("AAA"));
}

// Starts the tests with a QCoreApplication, so no display is needed. The .moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSpreadsheetWriter)
#include "tst_spreadsheet_writer.moc"
