// Adding entries with their file copy, deleting the last row and the id
// counter, on the real database file and real files.
#include "FormHarness.h"

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using nimbrak::test::ExternalLock;
using nimbrak::test::FormHarness;
using nimbrak::test::ScriptedDialogs;
using nimbrak::test::TempProgramDir;

namespace {

const QString kRule(83, QLatin1Char('-'));
// The blank at the end belongs to the expected text: the log lines are compared exactly.
const QString kAdded = QStringLiteral("Dodano rekord do lokalnej tablicy [azure] ");
const QString kCounter = QStringLiteral("Licznik SQLite ID zaktualizowany.");

// One logged-in window over a throwaway program folder of its own, with the steps the tests share.
// Each test makes a new one, so its table starts empty, the first id is 1 and the recorded dialogs
// and sounds are its own.
class Catalogue {
public:
    Catalogue() { form = h.startAsUser(); }

    // Writes below src/, apart from the program's PLIKI_OUT. The relative path may name folders,
    // so "one/a.pdf" and "two/a.pdf" are two sources with one file name.
    QString sourceFile(const QString &relative, const QByteArray &content)
    {
        const QString path = h.dir.root() + QStringLiteral("/src/") + relative;
        h.dir.writeFile(path, content);
        return path;
    }

    // Fills the fields and clicks "Dodaj do Bazy Lokalnej", answering Yes.
    void add(const QString &temat, const QString &path, const QString &opis = QStringLiteral("opis"))
    {
        h.widget<QLineEdit>("EdtTemat")->setText(temat);
        h.widget<QLineEdit>("EdtOpis")->setText(opis);
        h.widget<QLineEdit>("EdtSciezkaDoNazwaPliku")->setText(path);
        // Queued before the click, because click() runs the whole handler before it returns and
        // the question is asked inside it.
        h.dialogs.answerConfirm(true);
        h.widget<QPushButton>("Button1")->click();
    }

    // Triggers the menu's action directly. The answer to its question is left to the caller, since
    // a refused delete asks nothing and a test may want to answer No.
    void deleteHighlighted()
    {
        form->findChild<QAction *>(QStringLiteral("Kasowaniepodwietlonegowiersza1"))->trigger();
    }

    // The ids as another connection sees them, in ascending order, so a row the form shows but
    // never committed is missing here. Only the text before the first "|" is read; a "|" in a
    // later column does no harm.
    QList<qint64> ids() const
    {
        QList<qint64> result;
        for (const QString &row : nimbrak::test::readRowsExternally(h.dbPath()))
            result << row.section(QLatin1Char('|'), 0, 0).toLongLong();
        return result;
    }

    // Hidden and system entries are listed too, so a temporary file left by a broken copy would
    // show up. A folder that does not exist gives an empty list, the same as an empty one.
    QStringList plikiOut() const
    {
        return QDir(h.dir.path(QStringLiteral("PLIKI_OUT")))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QWidget *currentTab() const { return h.widget<QTabWidget>("PageControl1")->currentWidget(); }

    FormHarness h;
    // Owned by h: the pointer is good until h.stop() or another start.
    TForm2 *form = nullptr;
};

} // namespace

// The tests work the form's own controls and then look for the result where it should have landed:
// in the window and its logs, in the files of PLIKI_OUT, and in the database as read by another
// connection. Agreement between these is the point, as the form's view alone would not show a row
// that was never stored.
class TestLocalCatalogue : public QObject {
    Q_OBJECT
private slots:
    void addCopiesFileAndInserts();
    void addTwoFilesOfTheSameName();
    void addFileAlreadyInPlikiOut();
    void emptyPathUsesPlaceholder();
    void addAnsweredNo();
    void emptySubject();
    void badSource_data();
    void badSource();
    void lockedDatabaseOnInsert();
    void textsStoredExactly_data();
    void textsStoredExactly();
    void deleteLastRowReusesId();
    void deleteOnlyRowRestartsAtOne();
    void deleteNotLastRow();
    void deleteOnEmptyGrid();
    void deleteAnsweredNo();
    void fileDialog();
    void helpBox();
};

void TestLocalCatalogue::addCopiesFileAndInserts()
{
    Catalogue c;
    QByteArray content("%PDF-1.4\n");
    // Content that a text-mode or string-based copy would spoil: a zero byte after the first 9
    // bytes and two bytes that are not valid UTF-8 at the end, 9 + 1 + 100000 + 2 = 100012 bytes
    // in all.
    content.append('\0').append(QByteArray(100000, 'x')).append("\xff\xfe");
    const QString source = c.sourceFile(QStringLiteral("dane/a.pdf"), content);
    c.add(QStringLiteral("Umowa"), source, QStringLiteral("Opis umowy"));

    QVERIFY2(c.h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(c.h.dialogs.dump()));
    QCOMPARE(c.h.dialogs.texts(ScriptedDialogs::Confirm),
             QStringList({QStringLiteral("Czy napewno chcesz dodać dane do Bazy Lokalnej ?")}));
    // The path is stored with the platform's separators, so the expected text needs them as well.
    const QString copy = QDir::toNativeSeparators(c.h.dir.path(QStringLiteral("PLIKI_OUT/a.pdf")));
    QCOMPARE(TempProgramDir::readFile(copy), content);
    // The copy carries the source's modification time, not the moment of copying.
    QCOMPARE(QFileInfo(copy).lastModified(), QFileInfo(source).lastModified());
    // NazwaAzure stays NULL after a local add; an empty string there would fail this comparison.
    QCOMPARE(nimbrak::test::readRowsExternally(c.h.dbPath()),
             QStringList({QStringLiteral("1|Umowa|%1|<NULL>|Opis umowy").arg(copy)}));

    auto *ds = c.form->ClientDataSet1;
    QCOMPARE(ds->RecordCount(), 1);
    // RecNo() counts from 0, so the only row is number 0 while RecordCount() is 1.
    QCOMPARE(ds->RecNo(), 0);
    // The data set calls this field SciezkaLok, while the table's column is SciezkaLokal.
    QCOMPARE(ds->FieldByName(QStringLiteral("SciezkaLok")).toString(), copy);
    QCOMPARE(c.currentTab(), c.h.widget("TabSheetBazaLokalna"));
    QCOMPARE(c.h.widget<QTableView>("DBGrid1")->currentIndex().row(), 0);
    // logTail() has already dropped the name line; mid(1) drops one more, the line each log holds
    // before the add.
    for (const QString &log : FormHarness::logNames())
        QCOMPARE(c.h.logTail(qPrintable(log)).mid(1), QStringList({kRule, kAdded}));
    QCOMPARE(c.h.sound.played, QStringList{QStringLiteral("file4.wav")});
    // The fields keep what was typed.
    QCOMPARE(c.h.widget<QLineEdit>("EdtTemat")->text(), QStringLiteral("Umowa"));
    QCOMPARE(c.h.widget<QLineEdit>("EdtSciezkaDoNazwaPliku")->text(), source);
}

// PLIKI_OUT is flat, so the second a.pdf replaces the first. Both rows stay and name the same
// path, which means that row 1 now leads to the content of the second file.
void TestLocalCatalogue::addTwoFilesOfTheSameName()
{
    Catalogue c;
    c.add(QStringLiteral("pierwszy"), c.sourceFile(QStringLiteral("one/a.pdf"), "first version"));
    c.add(QStringLiteral("drugi"), c.sourceFile(QStringLiteral("two/a.pdf"), "second, longer version"));

    const QString copy = QDir::toNativeSeparators(c.h.dir.path(QStringLiteral("PLIKI_OUT/a.pdf")));
    QCOMPARE(c.plikiOut(), QStringList{QStringLiteral("a.pdf")});
    QCOMPARE(TempProgramDir::readFile(copy), QByteArray("second, longer version"));
    QCOMPARE(nimbrak::test::readRowsExternally(c.h.dbPath()),
             QStringList({QStringLiteral("1|pierwszy|%1|<NULL>|opis").arg(copy),
                          QStringLiteral("2|drugi|%1|<NULL>|opis").arg(copy)}));
    // After a load the grid stands on the last row.
    QCOMPARE(c.form->ClientDataSet1->RecNo(), 1);
    QCOMPARE(c.h.widget<QTableView>("DBGrid1")->currentIndex().row(), 1);
    QCOMPARE(c.h.sound.played.size(), 2);
}

void TestLocalCatalogue::addFileAlreadyInPlikiOut()
{
    Catalogue c;
    // Choosing the program's own copy must not destroy it.
    const QString copy = c.h.dir.path(QStringLiteral("PLIKI_OUT/b.txt"));
    c.h.dir.writeFile(copy, "own copy");
    // Source and target are one file here; a copy that emptied its target before reading would
    // leave nothing of it.
    c.add(QStringLiteral("ponownie"), copy);
    QVERIFY2(c.h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(c.h.dialogs.dump()));
    QCOMPARE(TempProgramDir::readFile(copy), QByteArray("own copy"));
    QCOMPARE(c.plikiOut(), QStringList{QStringLiteral("b.txt")});
    QCOMPARE(c.ids(), QList<qint64>{1});
}

void TestLocalCatalogue::emptyPathUsesPlaceholder()
{
    Catalogue c;
    // The test run must set NIMBRAK_SOURCE_DIR. Without it the path is wrong, and the check below
    // stops the test and prints the path it tried.
    const QString placeholderSource = QString::fromLocal8Bit(qgetenv("NIMBRAK_SOURCE_DIR"))
                                      + QStringLiteral("/app/resources/BRAK_PLIKU.TXT");
    const QByteArray placeholder = TempProgramDir::readFile(placeholderSource);
    QVERIFY2(!placeholder.isEmpty(), qPrintable(placeholderSource));
    // The throwaway folder does not get this file by itself; the "placeholder absent" row of
    // badSource() relies on that.
    c.h.dir.writeFile(c.h.dir.path(QStringLiteral("BRAK_PLIKU.TXT")), placeholder);

    c.add(QStringLiteral("bez pliku"), QString());
    // An empty path is the case where the form changes the field itself: it fills in the
    // placeholder's full path and then copies that file like any other.
    QCOMPARE(c.h.widget<QLineEdit>("EdtSciezkaDoNazwaPliku")->text(),
             QDir::toNativeSeparators(c.h.dir.path(QStringLiteral("BRAK_PLIKU.TXT"))));
    const QString copy = QDir::toNativeSeparators(c.h.dir.path(QStringLiteral("PLIKI_OUT/BRAK_PLIKU.TXT")));
    QCOMPARE(TempProgramDir::readFile(copy), placeholder);
    QCOMPARE(c.form->ClientDataSet1->FieldByName(QStringLiteral("SciezkaLok")).toString(), copy);
}

// Sets the fields by hand, since add() would queue a Yes. After No there must be no copy, no row,
// no sound and no new log line.
void TestLocalCatalogue::addAnsweredNo()
{
    Catalogue c;
    c.h.widget<QLineEdit>("EdtTemat")->setText(QStringLiteral("temat"));
    c.h.widget<QLineEdit>("EdtSciezkaDoNazwaPliku")->setText(c.sourceFile(QStringLiteral("x.txt"), "x"));
    c.h.dialogs.answerConfirm(false);
    c.h.widget<QPushButton>("Button1")->click();
    QVERIFY(c.plikiOut().isEmpty());
    QVERIFY(c.ids().isEmpty());
    // The one line left was there before the click.
    QCOMPARE(c.h.logTail("MemoLog").size(), 1);
    QVERIFY(c.h.sound.played.isEmpty());
}

void TestLocalCatalogue::emptySubject()
{
    Catalogue c;
    // A blank counts as content; only the truly empty subject is refused.
    c.add(QString(), c.sourceFile(QStringLiteral("x.txt"), "x"));
    for (const QString &log : FormHarness::logNames())
        QCOMPARE(c.h.logTail(qPrintable(log)).mid(1),
                 QStringList{QStringLiteral("Pole [Temat wpisu do Azure] musi być wypełnione ...")});
    // The window stays on the entry tab; a completed add would have switched to
    // TabSheetBazaLokalna.
    QCOMPARE(c.currentTab(), c.h.widget("TabSheetDaneDoWysylki"));
    QVERIFY(c.plikiOut().isEmpty());
    QVERIFY(c.ids().isEmpty());
    QVERIFY(c.h.sound.played.isEmpty());
    // An empty subject is reported in the logs alone, with no error box, unlike the bad sources
    // below.
    QVERIFY(c.h.dialogs.texts(ScriptedDialogs::Error).isEmpty());

    c.add(QStringLiteral(" "), c.sourceFile(QStringLiteral("x.txt"), "x"));
    // The refused attempt used up no id: the first stored row still gets 1.
    QCOMPARE(c.ids(), QList<qint64>{1});
}

// The rows carry a kind instead of a path, because the paths lie in a folder that exists only once
// badSource() has built its Catalogue. The expected text is a fragment that the error has to
// contain.
void TestLocalCatalogue::badSource_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expectedText");
    QTest::newRow("missing file") << QStringLiteral("missing") << QStringLiteral("Nie znaleziono pliku: ");
    QTest::newRow("path is a folder") << QStringLiteral("folder") << QStringLiteral("jest folderem");
    // No branch in badSource() handles this kind, so the path stays empty; the form turns to its
    // placeholder file, and that one is missing.
    QTest::newRow("placeholder absent") << QStringLiteral("placeholder")
                                        << QStringLiteral("Nie znaleziono pliku: ");
    // Blanks are not the same as an empty path: they do not bring in the placeholder but are
    // refused.
    QTest::newRow("blank path") << QStringLiteral("blank") << QStringLiteral("Nie podano ścieżki pliku");
#ifndef Q_OS_WIN // Linux's special files: Windows' file system has none of them
    QTest::newRow("unreadable file") << QStringLiteral("unreadable")
                                     << QStringLiteral("Błąd odczytu pliku /proc/self/mem");
    QTest::newRow("FIFO") << QStringLiteral("fifo") << QStringLiteral("nie jest zwykłym plikiem");
    QTest::newRow("endless device") << QStringLiteral("device") << QStringLiteral("nie jest zwykłym plikiem");
#endif
}

void TestLocalCatalogue::badSource()
{
    QFETCH(QString, kind);
    QFETCH(QString, expectedText);

    Catalogue c;
    // An earlier copy of the same name must survive a failed copy whole.
    c.h.dir.writeFile(c.h.dir.path(QStringLiteral("PLIKI_OUT/mem")), "earlier copy");
    // The earlier copy is called "mem" because the copy of /proc/self/mem would get that name and
    // land on it. For the other kinds it is a bystander that must stay as it was.
    const QStringList before = c.plikiOut();

    QString path;
    // One chain of branches runs through the #ifndef, so a new kind has to keep the else-if links
    // whole on both platforms. For the folder kind a file is written first to create its parent,
    // then section(0, -2) cuts off the last part: ".../folder/inside.txt" becomes ".../folder".
    if (kind == QLatin1String("missing"))
        path = c.h.dir.root() + QStringLiteral("/src/nie-ma-mnie.pdf");
    else if (kind == QLatin1String("folder"))
        path = c.sourceFile(QStringLiteral("folder/inside.txt"), "x").section(QLatin1Char('/'), 0, -2);
    else if (kind == QLatin1String("unreadable"))
        path = QStringLiteral("/proc/self/mem"); // opens, but reading its start fails
    else if (kind == QLatin1String("blank"))
        path = QStringLiteral("   ");
#ifndef Q_OS_WIN
    else if (kind == QLatin1String("fifo")) {
        // Nobody writes to it: opening it for reading would wait for ever.
        path = c.h.dir.root() + QStringLiteral("/potok");
        QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    }
#endif
    else if (kind == QLatin1String("device"))
        path = QStringLiteral("/dev/zero"); // a copy of it would fill the disk
    c.add(QStringLiteral("temat"), path);

    const QStringList errors = c.h.dialogs.texts(ScriptedDialogs::Error);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.at(0).contains(expectedText), qPrintable(errors.at(0)));
    QVERIFY2(errors.at(0).endsWith(QLatin1Char('.')), qPrintable(errors.at(0)));
    // The user typed no path in this case, so the message has to name the file that was looked
    // for.
    if (kind == QLatin1String("placeholder"))
        QVERIFY(
            errors.at(0).contains(QDir::toNativeSeparators(c.h.dir.path(QStringLiteral("BRAK_PLIKU.TXT")))));
    QVERIFY(c.ids().isEmpty());
    QVERIFY(c.h.sound.played.isEmpty());
    QCOMPARE(c.currentTab(), c.h.widget("TabSheetDaneDoWysylki"));
    // The listing has to match the one taken before the click, so a half-made or temporary copy
    // would fail here.
    QCOMPARE(c.plikiOut(), before);
    QCOMPARE(TempProgramDir::readFile(c.h.dir.path(QStringLiteral("PLIKI_OUT/mem"))), QByteArray("earlier copy"));
    // A bad source is reported in the error box only; the log gains nothing.
    QCOMPARE(c.h.logTail("MemoLog").size(), 1);
}

// The file is copied before the row is inserted, so a locked database leaves a copy without a row.
// The form reports this in its logs and carries on, and the next add has to work without a
// restart.
void TestLocalCatalogue::lockedDatabaseOnInsert()
{
    Catalogue c;
    c.add(QStringLiteral("zapisany"), c.sourceFile(QStringLiteral("a.txt"), "a"));
    const QStringList stored = nimbrak::test::readRowsExternally(c.h.dbPath());
    QCOMPARE(stored.size(), 1);
    // Cleared so that the count below covers the locked add alone.
    c.h.sound.played.clear();
    // The first add left the window on the local database tab; moving away lets the later check
    // see the second add switch to it.
    c.h.widget<QTabWidget>("PageControl1")->setCurrentIndex(0);

    {
        // Held until the closing brace, where the destructor releases it. The block must end
        // before the rows are read again, as an exclusive lock would keep that other connection
        // out too.
        ExternalLock lock(c.h.dbPath());
        // Without the lock the add would simply succeed and the test would prove nothing.
        QVERIFY(lock.isHeld());
        c.add(QStringLiteral("drugi"), c.sourceFile(QStringLiteral("b.txt"), "b"));
    }
    for (const QString &log : FormHarness::logNames())
        QCOMPARE(c.h.logLines(qPrintable(log)).last(),
                 QStringLiteral("Błąd dodania rekordu do lokalnej tablicy [azure] database is locked"));
    QVERIFY(c.h.dialogs.texts(ScriptedDialogs::Error).isEmpty());
    // The tab still switches, the cue still plays, the copy stays, nothing is lost.
    QCOMPARE(c.currentTab(), c.h.widget("TabSheetBazaLokalna"));
    QCOMPARE(c.h.sound.played.size(), 1);
    QVERIFY(c.plikiOut().contains(QStringLiteral("b.txt")));
    QCOMPARE(nimbrak::test::readRowsExternally(c.h.dbPath()), stored);

    // Once the lock is gone the next add works.
    c.add(QStringLiteral("trzeci"), c.sourceFile(QStringLiteral("c.txt"), "c"));
    // The failed insert took no id: "trzeci" becomes 2, not 3.
    QCOMPARE(c.ids(), QList<qint64>({1, 2}));
}

// Texts that would come back changed, or break the statement, if they were pasted into SQL, read
// as parameters or format strings, passed through a narrow character set or cut to a length.
void TestLocalCatalogue::textsStoredExactly_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("Polish letters") << QStringLiteral("Zażółć gęślą jaźń ĄĘŁŃÓŚŹŻ");
    QTest::newRow("quotes") << QStringLiteral("it's \"quoted\" and 'single'");
    QTest::newRow("semicolons") << QStringLiteral("a; b; c;");
    QTest::newRow("SQL-like") << QStringLiteral("'; DROP TABLE azure; --");
    QTest::newRow("parameter-like") << QStringLiteral(":Temat :Opis ? %s");
    QTest::newRow("longer than the field") << QString(400, QChar(0x0105));
}

void TestLocalCatalogue::textsStoredExactly()
{
    QFETCH(QString, text);
    Catalogue c;
    // Keeps the file's name within what file systems accept: 40 letters of two UTF-8 bytes each
    // make 80 bytes, 84 with ".txt", where all 400 would make over 800. A slash would be taken for
    // a folder.
    QString name = text.left(40).replace(QLatin1Char('/'), QLatin1Char('_'));
#ifdef Q_OS_WIN
    // The text stays as it is; only the file's name leaves out what Windows' names cannot hold.
    for (const QChar ch : QStringLiteral("\\:*?\"<>|"))
        name.replace(ch, QLatin1Char('_'));
#endif
    const QString source = c.sourceFile(name + QStringLiteral(".txt"), "x");
    c.add(text, source, text + QStringLiteral(" opis"));

    QVERIFY2(c.h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(c.h.dialogs.dump()));
    const QString copy =
        QDir::toNativeSeparators(c.h.dir.path(QStringLiteral("PLIKI_OUT/")) + QFileInfo(source).fileName());
    // The arg() call with several strings replaces all markers in one pass, so a percent sign
    // inside the text is not taken for another marker.
    QCOMPARE(nimbrak::test::readRowsExternally(c.h.dbPath()),
             QStringList{QStringLiteral("1|%1|%2|<NULL>|%3").arg(text, copy, text + QStringLiteral(" opis"))});
    QCOMPARE(c.form->ClientDataSet1->FieldByName(QStringLiteral("Temat")).toString(), text);
    QCOMPARE(c.form->ClientDataSet1->FieldByName(QStringLiteral("Opis")).toString(), text + QStringLiteral(" opis"));
}

// SQLite remembers the highest id an AUTOINCREMENT table has used in sqlite_sequence, so deleting
// row 5 alone would make the next row 6. The form sets the counter back after the delete, and the
// new row gets 5 again.
void TestLocalCatalogue::deleteLastRowReusesId()
{
    Catalogue c;
    for (int i = 1; i <= 5; ++i)
        c.add(QStringLiteral("wpis %1").arg(i), c.sourceFile(QStringLiteral("f%1.txt").arg(i), "x"));
    QCOMPARE(c.ids(), QList<qint64>({1, 2, 3, 4, 5}));
    // The grid stands on the last row after the adds, so the delete needs no selection first.
    QCOMPARE(c.form->ClientDataSet1->FieldByName(QStringLiteral("id")).toInt(), 5);

    c.h.dialogs.answerConfirm(true);
    c.deleteHighlighted();
    QCOMPARE(c.h.dialogs.texts(ScriptedDialogs::Confirm).last(),
             QStringLiteral("Czy napewno chcesz wykasować podświetlony wiersz ?"));
    // The last two lines only, as the five adds have already written to this log.
    QCOMPARE(c.h.logTail("MemoLogBazaLok").mid(c.h.logTail("MemoLogBazaLok").size() - 2),
             QStringList({QStringLiteral("Usunięto rekord o ID=5."), kCounter}));
    QCOMPARE(c.ids(), QList<qint64>({1, 2, 3, 4}));
    QCOMPARE(c.form->ClientDataSet1->RecordCount(), 4);
    QCOMPARE(c.form->ClientDataSet1->FieldByName(QStringLiteral("id")).toInt(), 4);
    // The copies stay.
    QCOMPARE(c.plikiOut().size(), 5);
    const int cues = c.h.sound.played.size();

    c.add(QStringLiteral("nowy"), c.sourceFile(QStringLiteral("g.txt"), "x"));
    QCOMPARE(c.ids(), QList<qint64>({1, 2, 3, 4, 5}));
    QCOMPARE(c.h.sound.played.size(), cues + 1); // the delete played none
}

// With no row left the counter's entry for the table must be gone from sqlite_sequence, not merely
// lowered; numbering then starts at 1 again.
void TestLocalCatalogue::deleteOnlyRowRestartsAtOne()
{
    Catalogue c;
    c.add(QStringLiteral("jedyny"), c.sourceFile(QStringLiteral("a.txt"), "a"));
    c.h.dialogs.answerConfirm(true);
    c.deleteHighlighted();
    QVERIFY(c.ids().isEmpty());
    QCOMPARE(c.form->ClientDataSet1->RecordCount(), 0);
#ifdef Q_OS_WIN
    QString error;
    QCOMPARE(
        nimbrak::test::readRowsSecondConnection(
            c.h.dbPath(), QStringLiteral("SELECT count(*) FROM sqlite_sequence WHERE name='azure'"), &error),
        QStringList{QStringLiteral("0")});
    QVERIFY2(error.isEmpty(), qPrintable(error));
#else
    QCOMPARE(nimbrak::test::runPython(QStringLiteral("import sqlite3,sys\n"
                                                     "c=sqlite3.connect(sys.argv[1])\n"
                                                     "print(c.execute(\"SELECT count(*) FROM sqlite_sequence WHERE name='azure'\").fetchone()[0])\n"),
                                      {c.h.dbPath()})
                 .trimmed(),
             QStringLiteral("0"));
#endif
    c.add(QStringLiteral("nowy"), c.sourceFile(QStringLiteral("b.txt"), "b"));
    QCOMPARE(c.ids(), QList<qint64>{1});
}

void TestLocalCatalogue::deleteNotLastRow()
{
    Catalogue c;
    for (int i = 1; i <= 5; ++i)
        c.add(QStringLiteral("wpis %1").arg(i), c.sourceFile(QStringLiteral("f%1.txt").arg(i), "x"));
    // Counted from 0: number 2 is the third row, which has id 3.
    c.form->ClientDataSet1->setRecNo(2);
    QCOMPARE(c.form->ClientDataSet1->FieldByName(QStringLiteral("id")).toInt(), 3);
    // The five adds have each asked a question already, so the count is compared before and after.
    // The refusal must come without asking, and no answer is queued for it.
    const int confirms = c.h.dialogs.texts(ScriptedDialogs::Confirm).size();
    c.deleteHighlighted();
    QCOMPARE(c.h.dialogs.texts(ScriptedDialogs::Message),
             QStringList{QStringLiteral("Można wykasować tylko ostatni wiersz w tabeli ... sorry ...")});
    QCOMPARE(c.h.dialogs.texts(ScriptedDialogs::Confirm).size(), confirms);
    QCOMPARE(c.ids(), QList<qint64>({1, 2, 3, 4, 5}));
}

// With no row to stand on, the id is read as 0. The question is still asked, the delete finds
// nothing, and the counter is updated all the same, with no error box.
void TestLocalCatalogue::deleteOnEmptyGrid()
{
    Catalogue c;
    c.h.dialogs.answerConfirm(true);
    c.deleteHighlighted();
    QCOMPARE(c.h.dialogs.texts(ScriptedDialogs::Confirm),
             QStringList{QStringLiteral("Czy napewno chcesz wykasować podświetlony wiersz ?")});
    QCOMPARE(c.h.logTail("MemoLogAzure").mid(1),
             QStringList({QStringLiteral("Brak rekordu o ID=0 do usunięcia."), kCounter}));
    QVERIFY(c.h.dialogs.texts(ScriptedDialogs::Error).isEmpty());
}

void TestLocalCatalogue::deleteAnsweredNo()
{
    Catalogue c;
    c.add(QStringLiteral("zostaje"), c.sourceFile(QStringLiteral("a.txt"), "a"));
    // Taken after the add, so that any line written by the declined delete would show.
    const int lines = c.h.logLines("MemoLog").size();
    c.h.dialogs.answerConfirm(false);
    c.deleteHighlighted();
    QCOMPARE(c.ids(), QList<qint64>{1});
    QCOMPARE(c.h.logLines("MemoLog").size(), lines);
}

// First cancels the dialog, which must leave the typed path alone, then chooses a file, which must
// replace it. In between it checks what the form asked for: title, filter, starting folder and the
// path already in the field.
void TestLocalCatalogue::fileDialog()
{
    Catalogue c;
    auto *path = c.h.widget<QLineEdit>("EdtSciezkaDoNazwaPliku");
    path->setText(QStringLiteral("/poprzednia/ścieżka.txt"));
    c.h.dialogs.answerOpenFile(QString()); // Cancel
    c.h.widget<QPushButton>("BtnSciezkaPlik")->click();
    QCOMPARE(path->text(), QStringLiteral("/poprzednia/ścieżka.txt"));
    const QStringList request = c.h.dialogs.lastOpenFileRequest();
    // value() gives an empty string for an entry that is not there, so a short request fails the
    // comparison instead of stopping the program.
    QCOMPARE(request.value(0), QStringLiteral("Wybierz plik"));
    QVERIFY2(request.value(1).startsWith(QStringLiteral("Wszystkie pliki (")), qPrintable(request.value(1)));
    QCOMPARE(request.value(2), c.h.dir.programDir());
    QCOMPARE(request.value(3), QStringLiteral("/poprzednia/ścieżka.txt"));

    const QString chosen = c.sourceFile(QStringLiteral("wybrany plik.odt"), "x");
    c.h.dialogs.answerOpenFile(chosen);
    c.h.widget<QPushButton>("BtnSciezkaPlik")->click();
    QCOMPARE(path->text(), chosen);
    // Both queued answers were used, so each click really opened the dialog.
    QCOMPARE(c.h.dialogs.unusedAnswers(), 0);
}

void TestLocalCatalogue::helpBox()
{
    Catalogue c;
    c.h.widget<QPushButton>("BitBtn4")->click();
    const QList<ScriptedDialogs::Shown> help = c.h.dialogs.shown(ScriptedDialogs::Help);
    QCOMPARE(help.size(), 1);
    QCOMPARE(help.at(0).caption, QStringLiteral("Ekran pomocy"));
    // Compared exactly, including the empty lines and the blank at the very end.
    QCOMPARE(help.at(0).text, QStringLiteral("Wybierz plik, który chcesz wysłać do chmury Azure.\n\n"
                                             "W pierwszej kolejności zostanie on dodany do bazy lokalnej.\n\n"
                                             "Potem z bazy lokalnej będzesz go mógł wysłać do chmury Azure "));
}

QTEST_MAIN(TestLocalCatalogue)
#include "tst_local_catalogue.moc"
