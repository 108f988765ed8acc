// Exporting the cloud grid and the local grid to their workbooks in "EXCEL":
// the questions and log lines, the saved sheet read back by a second reader,
// the grid's position afterwards, and every way the export can fail.
#include "FileSizeLimit.h"
#include "FormHarness.h"
#include "LinuxTools.h"
#include "WorkbookReadBack.h"

#include "PermissionBits.h"
#include "SpreadsheetExport.h"

#include <QDir>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTableView>

using nimbrak::catalogue::TClientDataSet;
using nimbrak::test::FormHarness;
using nimbrak::test::ScriptedDialogs;
using nimbrak::test::WorkbookReadBack;

namespace {

// Both the success and the empty-grid message are preceded by this rule of 83 dashes in the log.
// Error lines come without it, so a failed export adds one line where a finished one adds two.
const QString kRule(83, QLatin1Char('-'));
// Only the start of an error line is compared: this prefix plus the expected fragment of the test
// row. The rest of the line may vary.
const QString kErrorPrefix = QStringLiteral("Błąd eksportu: ");

// What differs between the two exports.
struct Kind {
    // Object name by which click() looks the button up in the form.
    const char *button;
    QString question;
    QString file;
    QString success;
    QString empty;
    // Column order differs between the kinds: Opis is third in the cloud sheet and last in the
    // local one. The rows built by fill() must follow the same order.
    QStringList header;
};

// Every value other than "azure" yields the local kind, so a misspelt name is not reported.
Kind kind(const QString &which)
{
    if (which == QLatin1String("azure"))
        return {"Button4",
                QStringLiteral(
                    "Czy napewno chcesz wyeksportować bazę [Azure Table Storage] do do programu Excel ?"),
                QStringLiteral("EXCEL/DaneAzure.xlsx"),
                QStringLiteral("Eksport do Excel-a bazy [Azure Table Storage] zakończony sukcesem."),
                QStringLiteral(
                    "Baza Azure Table Storage jest pusta ... brak exportu do Excel-a ... być może bazę "
                    "należy odświeżyć ..."),
                {QStringLiteral("id"), QStringLiteral("Temat"), QStringLiteral("Opis"),
                 QStringLiteral("SciezkaLokal"), QStringLiteral("NazwaAzure")}};
    return {"Button6",
            QStringLiteral("Czy napewno chcesz wyeksportować bazę lokalną do programu Excel ?"),
            QStringLiteral("EXCEL/DaneLokalna.xlsx"),
            QStringLiteral("Eksport do Excel-a bazy lokalnej zakończony sukcesem."),
            QStringLiteral("Baza lokalna jest pusta ... brak exportu do Excel-a ... "),
            {QStringLiteral("id"), QStringLiteral("Temat"), QStringLiteral("SciezkaLok"),
             QStringLiteral("NazwaAzure"), QStringLiteral("Opis")}};
}

// One running form plus the expectations for the chosen kind. A test fills the dataset, clicks,
// then reads logs, dialogs and the EXCEL folder.
class SpreadsheetForm {
public:
    explicit SpreadsheetForm(const QString &which) : k(kind(which)), azure(which == QLatin1String("azure"))
    {
        form = h.startAsUser();
        // Taken after the start, so lines logged while the form came up are not counted as new.
        before = h.logLines("MemoLogTech").size();
    }

    TClientDataSet *dataSet() const { return azure ? form->ClientDataSet2 : form->ClientDataSet1; }
    QTableView *grid() const { return h.widget<QTableView>(azure ? "DBGrid2" : "DBGrid1"); }

    // Fills the dataset as a refresh or a load would: the cloud one with texts,
    // the local one with an integer id. `opis` goes into the record's Opis.
    QList<QStringList> fill(int records, const QString &opis = QString())
    {
        // Two parallel tables are built: the values handed to the dataset and the texts expected
        // back from the sheet. They differ only for local records, where the id is an integer and
        // a name may be null.
        QVector<QVector<QVariant>> values;
        QList<QStringList> texts;
        for (int r = 1; r <= records; ++r) {
            // The first record holds a text that looks like a formula, to prove that it is not
            // stored as one. Later records carry Polish letters.
            const QString temat =
                r == 1 ? QStringLiteral("=1+1") : QStringLiteral("Zażółć gęślą jaźń %1").arg(r);
            // A given opis goes to the last record only. With three records that is sheet row 4,
            // because the header takes row 1.
            const QString description =
                opis.isEmpty() || r != records ? QStringLiteral("+48 600 opis %1").arg(r) : opis;
            const QString path = QStringLiteral("/home/użytkownik/PLIKI_OUT/łódź%1.pdf").arg(r);
            const QString blob = QStringLiteral("20240315-%1.pdf").arg(r);
            if (azure) {
                // Padded to four digits, so record 1 becomes "0001". The zeros survive in the
                // sheet only if the id is written as text.
                const QString id = QStringLiteral("%1").arg(r, 4, 10, QLatin1Char('0'));
                values.append({id, temat, description, path, blob});
                texts << QStringList{id, temat, description, path, blob};
            } else {
                // A local entry not sent yet has no blob name.
                const QVariant name = r == 1 ? QVariant() : QVariant(blob);
                values.append({qint64(r), temat, path, name, description});
                // The null name turns into an empty string here, which is what the reader is
                // expected to return for that cell.
                texts << QStringList{QString::number(r), temat, path, name.toString(), description};
            }
        }
        dataSet()->setRecords(std::move(values));
        // Starts from position 0, so that a later position on the last record can only come from
        // the export, and an unchanged 0 shows that nothing moved.
        dataSet()->First();
        return texts;
    }

    void click(bool yes = true)
    {
        // The answer has to be set before the click, because the question is asked while click()
        // is still running.
        h.dialogs.answerConfirm(yes);
        h.widget<QPushButton>(k.button)->click();
    }

    // Lines each log gained since the start; the four logs must agree.
    QStringList newLogLines() const
    {
        const QStringList tech = h.logLines("MemoLogTech").mid(before);
        for (const QString &log : FormHarness::logNames()) {
            const QStringList lines = h.logLines(qPrintable(log));
            // The logs are compared by their tails, as their earlier contents need not have the
            // same length. qFail records the failure without leaving the loop, so each differing
            // log is named.
            if (lines.mid(lines.size() - tech.size()) != tech)
                QTest::qFail(qPrintable(log + QStringLiteral(" differs from MemoLogTech")), __FILE__,
                             __LINE__);
        }
        return tech;
    }

    QString target() const { return h.dir.path(k.file); }
    QStringList excelFolder() const
    {
        // Hidden and system entries are listed too, so a leftover temporary file would show up. A
        // folder that does not exist gives an empty list.
        return QDir(h.dir.path(QStringLiteral("EXCEL")))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    FormHarness h;
    Kind k;
    bool azure;
    TForm2 *form = nullptr;
    qsizetype before = 0;
};

void addKinds()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("azure") << QStringLiteral("azure");
    QTest::newRow("local") << QStringLiteral("local");
}

} // namespace

// Each slot builds its own SpreadsheetForm, so no records, logs or faults carry over from one data
// row to the next.
class TestSpreadsheetExport : public QObject {
    Q_OBJECT
private slots:
    void exportsGrid_data();
    void exportsGrid();
    void answeredNo_data() { addKinds(); }
    void answeredNo();
    void emptyGrid_data() { addKinds(); }
    void emptyGrid();
    void exportFails_data();
    void exportFails();
    void openingFails();
};

void TestSpreadsheetExport::exportsGrid_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<int>("records");
    QTest::newRow("azure, one record") << QStringLiteral("azure") << 1;
    QTest::newRow("azure, three records") << QStringLiteral("azure") << 3;
    QTest::newRow("local, one record") << QStringLiteral("local") << 1;
    QTest::newRow("local, three records") << QStringLiteral("local") << 3;
}

void TestSpreadsheetExport::exportsGrid()
{
    QFETCH(QString, which);
    QFETCH(int, records);
    SpreadsheetForm f(which);
    const QList<QStringList> rows = f.fill(records);
    f.click();

    QVERIFY2(f.h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(f.h.dialogs.dump()));
    QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Confirm), QStringList{f.k.question});
    QCOMPARE(f.newLogLines(), QStringList({kRule, f.k.success}));
    QCOMPARE(f.h.opener.opened, QStringList{f.target()});
    QCOMPARE(f.h.sound.played, QStringList{QStringLiteral("file4.wav")});
    // The workbook must be the only entry, with no working file left beside it.
    QCOMPARE(f.excelFolder(), QStringList{QFileInfo(f.target()).fileName()});

    // The checks above need no outside tool, so they run before the point where the test may be
    // skipped.
    NIMBRAK_SKIP_LINUX_TOOL("python3 with openpyxl (the workbook read back)");
    WorkbookReadBack book(f.target());
    QVERIFY(book.ok());
    QVERIFY(!book.hasFormulas());
    QCOMPARE(book.maxRow(), records + 1);
    QCOMPARE(book.row(1, 5), f.k.header);
    // Record index 0 is sheet row 2, below the header.
    for (int r = 0; r < records; ++r)
        QCOMPARE(book.row(r + 2, 5), rows.at(r));
    // Type "s" is a string cell. It is expected for the local grid as well, although its id is an
    // integer in the dataset.
    QCOMPARE(book.type(QStringLiteral("A2")), QStringLiteral("s"));
    QCOMPARE(book.type(QStringLiteral("B2")), QStringLiteral("s")); // "=1+1" stays a text
    QCOMPARE(book.style(QStringLiteral("E1")),
             QStringLiteral("bold fill=FF00FF00 align=center format=General"));
    // The yellow fill belongs to column C whatever field it holds: Opis for the cloud, SciezkaLok
    // for the local grid. With three records it covers C2 to C4, and C5 must be plain again.
    for (int r = 2; r <= records + 1; ++r)
        QCOMPARE(book.style(QStringLiteral("C%1").arg(r)),
                 QStringLiteral("bold fill=FFFFFF00 align=general format=General"));
    QCOMPARE(book.style(QStringLiteral("C%1").arg(records + 2)), WorkbookReadBack::plainStyle());
    QCOMPARE(book.style(QStringLiteral("D2")), WorkbookReadBack::plainStyle());
    // Column 10 lies beyond the five data columns, so its format is read from the column and not
    // from a cell.
    QCOMPARE(book.column(10).value(QStringLiteral("style")).toString(),
             QStringLiteral("plain fill=none align=right format=#,##0.00"));

    // The grid stands on the last record.
    QCOMPARE(f.dataSet()->RecNo(), records - 1);
    QCOMPARE(f.grid()->currentIndex().row(), records - 1);
}

void TestSpreadsheetExport::answeredNo()
{
    QFETCH(QString, which);
    SpreadsheetForm f(which);
    f.fill(2);
    f.click(false);

    QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Confirm), QStringList{f.k.question});
    QCOMPARE(f.newLogLines(), QStringList());
    QCOMPARE(f.excelFolder(), QStringList());
    QCOMPARE(f.h.opener.opened, QStringList());
    QCOMPARE(f.h.sound.played, QStringList());
    QCOMPARE(f.dataSet()->RecNo(), 0);
}

void TestSpreadsheetExport::emptyGrid()
{
    QFETCH(QString, which);
    SpreadsheetForm f(which);
    // Closed without a fill, so the export finds no records. The sound is still expected, but no
    // file and no opening.
    f.dataSet()->Close();
    f.click();

    QCOMPARE(f.newLogLines(), QStringList({kRule, f.k.empty}));
    QCOMPARE(f.h.sound.played, QStringList{QStringLiteral("file4.wav")});
    QCOMPARE(f.excelFolder(), QStringList());
    QCOMPARE(f.h.opener.opened, QStringList());
    QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Error), QStringList());
}

void TestSpreadsheetExport::exportFails_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected"); // the error line starts with the prefix and this
    QTest::newRow("EXCEL read-only") << QStringLiteral("azure") << QStringLiteral("readonly")
                                     << QStringLiteral("Nie można utworzyć pliku w folderze ");
    QTest::newRow("EXCEL missing") << QStringLiteral("local") << QStringLiteral("missing")
                                   << QStringLiteral("Nie ma folderu ");
    // Opis is the third cloud column and the long text sits in the third record, hence C4. The
    // local row below expects E4, since Opis is fifth there.
    QTest::newRow("text too long, azure") << QStringLiteral("azure") << QStringLiteral("long")
                                          << QStringLiteral("Tekst w komórce C4 (pole Opis) ma 32768 znaków");
    QTest::newRow("text too long, local") << QStringLiteral("local") << QStringLiteral("long")
                                          << QStringLiteral("Tekst w komórce E4 (pole Opis) ma 32768 znaków");
    // The small parts fit; the sheet, with a long description, does not.
    QTest::newRow("disk full") << QStringLiteral("local") << QStringLiteral("diskfull")
                               << QStringLiteral("Skoroszyt ");
}

void TestSpreadsheetExport::exportFails()
{
    QFETCH(QString, which);
    QFETCH(QString, fault);
    QFETCH(QString, expected);
    SpreadsheetForm f(which);
    const QString excel = f.h.dir.path(QStringLiteral("EXCEL"));
    QString opis;
    // One character over the limit. The letter takes two bytes in UTF-8, so the expected count of
    // 32768 also shows that characters are counted, not bytes.
    if (fault == QLatin1String("long"))
        opis = QString(nimbrak::utilities::kMaxCellText + 1, QChar(u'ż'));
    if (fault == QLatin1String("diskfull")) {
        NIMBRAK_SKIP_WITHOUT_FILE_SIZE_LIMIT();
        // Random letters compress badly: 30000 of them carry about 4.7 bits each, some 17 KB,
        // which stays well above the 8192 bytes set below. The length is still under the cell
        // limit, so that check does not fire first. The fixed seed repeats the same text in each
        // run.
        QRandomGenerator gen(3);
        for (int i = 0; i < 30000; ++i)
            opis += QChar(u'a' + gen.bounded(26));
    }
    f.fill(3, opis);
    if (fault == QLatin1String("readonly")) {
        // The folder can still be listed and entered, but takes no new files.
        QVERIFY(QFile::setPermissions(excel, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
#ifdef Q_OS_WIN
        // Tries a real file to learn whether the permissions took hold, and removes it in case
        // they did not.
        QFile probe(excel + QStringLiteral("/probe"));
        const bool held = !probe.open(QIODevice::WriteOnly);
        probe.remove();
        NIMBRAK_REQUIRE_REFUSED_FOLDER(held, "the read-only EXCEL folder still takes new files");
#endif
    }
    if (fault == QLatin1String("missing"))
        QVERIFY(QDir(excel).removeRecursively());
    {
        // Both guards live only for this block, so they cover the click and are gone before the
        // folder is restored and the results are read.
        nimbrak::test::PermissionBitsApply asUser;
#ifndef Q_OS_WIN
        nimbrak::test::FileSizeLimit limit(fault == QLatin1String("diskfull") ? 8192 : 0);
#endif
        f.click();
    }
    // Restored ahead of the checks, because a failing QCOMPARE returns at once and would leave the
    // folder read-only. The result is ignored, as the folder is gone in the "missing" case.
    QFile::setPermissions(excel, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QStringList lines = f.newLogLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(kErrorPrefix + expected), qPrintable(lines.first()));
    // The named part shows that the export broke off at the sheet itself and not at one of the
    // small parts.
    if (fault == QLatin1String("diskfull"))
        QVERIFY2(lines.first().contains(QStringLiteral("jest niekompletny (xl/worksheets/sheet1.xml): ")),
                 qPrintable(lines.first()));
    QCOMPARE(f.excelFolder(), QStringList());
    QCOMPARE(f.h.opener.opened, QStringList());
    QCOMPARE(f.h.sound.played, QStringList());
    // A failed export is reported in the log alone, without an error box.
    QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Error), QStringList());
}

void TestSpreadsheetExport::openingFails()
{
    SpreadsheetForm f(QStringLiteral("local"));
    f.fill(2);
    // Must be set before the click, as the export opens the workbook within it.
    f.h.opener.result = false;
    f.click();

    // The workbook was written: the log says so, and a box says no program shows it, with its path.
    QCOMPARE(f.newLogLines(), QStringList({kRule, f.k.success}));
    QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Message),
             QStringList{QStringLiteral("Nie znaleziono programu, który otworzy plik:\r") +
                         QDir::toNativeSeparators(f.target())});
    QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Error), QStringList());
    QCOMPARE(f.h.opener.opened, QStringList{f.target()});
    QCOMPARE(f.h.sound.played, QStringList());
    // A failed opening must not remove the finished workbook.
    QVERIFY(QFileInfo::exists(f.target()));
}

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it.
QTEST_MAIN(TestSpreadsheetExport)
#include "tst_spreadsheet_export.moc"
