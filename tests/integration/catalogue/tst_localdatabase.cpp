// The local catalogue on real SQLite files: connection settings, schema, the
// statements, the id counter, files that cannot be used, and a file locked by
// another process.
#include "ClientDataSet.h"
#include "Error.h"
#include "LinuxTools.h"
#include "LocalDatabase.h"
#include "LocalTable.h"
#include "PermissionBits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <QScopeGuard>

#include <sys/stat.h>

#ifdef Q_OS_WIN
#include "FileAccess_win.h"
#include "FileAcl_win.h"
#endif

using nimbrak::catalogue::LocalDatabase;
using nimbrak::catalogue::TClientDataSet;
using nimbrak::catalogue::sqlite::Transaction;
using nimbrak::test::PermissionBitsApply;
namespace cat = nimbrak::catalogue;

namespace {

// SQLite keeps the statement as given, less its "IF NOT EXISTS".
const QString kSchema = QStringLiteral(
    "CREATE TABLE azure (id INTEGER PRIMARY KEY AUTOINCREMENT, Temat CHAR[50], "
    "SciezkaLokal CHAR[150],   NazwaAzure CHAR[50],   Opis CHAR[300])");
// An absolute path, so PATH plays no part. The tests that need it check it first and fail with the
// package name when it is absent.
const QString kPython = QStringLiteral("/usr/bin/python3");

// Works in a directory for the life of the object.
class InDirectory {
public:
    // The constructor cannot report a failure, so entered() tells whether the change worked.
    // Declare the object after the QTemporaryDir it enters: locals are destroyed in reverse order,
    // so the process leaves the directory before it is deleted.
    explicit InDirectory(const QString &dir)
        : m_previous(QDir::currentPath())
    {
        m_entered = QDir::setCurrent(dir);
    }
    ~InDirectory() { QDir::setCurrent(m_previous); }
    bool entered() const { return m_entered; }

private:
    QString m_previous;
    bool m_entered = false;
};

// First value of a statement run on the catalogue's own connection (the
// connection's settings are not in the file); invalid when there is no row.
QVariant single(LocalDatabase &db, const QString &sql)
{
    // The value is read while the statement still stands on its row. It comes back as text, so
    // callers convert it: "3000" becomes 3000 through toInt().
    nimbrak::catalogue::sqlite::Statement q(db.connection(), sql);
    if (!q.step())
        return QVariant();
    return q.text(0);
}

// An empty result means that nothing was thrown, which is how tests check for success. Only
// nimbrak::Error is caught; another exception type passes through and ends the test.
QString messageOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const nimbrak::Error &e) {
        return e.message();
    }
    return QString();
}

// WriteOnly empties an existing file first. As the checks return only from this helper, a caller
// goes on after a failed write.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(f.write(content), content.size());
}

// A file that cannot be opened reads as empty, so comparing it with content that is not empty
// fails as it should.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Another process holding a lock on the file until it has slept its time; the
// statements that take it are separated by ";".
class LockHolder {
public:
    // Holds the lock for holdMs after it is taken, or, with holdMs 0, until
    // release() (at most a minute, so a failed test leaves no process behind).
    bool start(const QString &file, const QString &begin, int holdMs)
    {
        // isolation_level=None stops Python's module from opening transactions by itself, so the
        // lock comes only from the statements passed in. They are split because execute() takes
        // one at a time. "locked" is printed after the last one has succeeded, and ROLLBACK gives
        // the lock up without changing the file.
        static const char *script =
            "import select, sqlite3, sys, time\n"
            "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
            "for statement in sys.argv[2].split(';'):\n"
            "    c.execute(statement)\n"
            "print('locked', flush=True)\n"
            "hold = float(sys.argv[3]) / 1000\n"
            "if hold > 0:\n"
            "    time.sleep(hold)\n"
            "else:\n"
            "    select.select([sys.stdin], [], [], 60)\n"
            "c.execute('ROLLBACK')\n";
        m_process.start(kPython, {"-c", QString::fromLatin1(script), file, begin, QString::number(holdMs)});
        if (!m_process.waitForStarted(10000))
            return false;
        // Output may arrive in pieces, so the loop waits for a whole line. If the script dies
        // first, waitForReadyRead() returns false, start() fails and errors() holds the Python
        // traceback.
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000))
                return false;
        }
        return m_process.readLine().trimmed() == "locked";
    }
    // Either the line or the closed channel wakes the select() in the script. With a holdMs above
    // 0 the script does not read its input, so the call leaves its timing alone.
    void release()
    {
        m_process.write("release\n");
        m_process.closeWriteChannel();
    }
    // Exit code 0 also means that the final ROLLBACK went through. Callers use this to be sure the
    // lock is gone before they go on.
    bool finish() { return m_process.waitForFinished(20000) && m_process.exitCode() == 0; }
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }
    // Reached with a running process when a check has returned early. Waiting after the kill makes
    // sure that the lock is released before the test's earlier locals, the database and its
    // directory, are destroyed.
    ~LockHolder()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
};

} // namespace

// The class holds no state: each test makes its own directory and database, so tests can run alone
// or in another order. Failures are collected with messageOf() and compared with SQLite's own
// error texts, and the file is then checked for what was kept.
class TestLocalDatabase : public QObject {
    Q_OBJECT
private slots:
    void openedInWorkingDirectoryWithItsSettings();
    void schemaIsTheExactStatement();
    void newFilesAreOwnerOnly();
    void insertLoadAndUpdate();
    void columnsReadByName();
    void textsRoundTrip_data();
    void textsRoundTrip();
    void idCounter_data();
    void idCounter();
    void notADatabase_data();
    void notADatabase();
    void cannotOpen_data();
    void cannotOpen();
    void readOnlyFile_data();
    void readOnlyFile();
    void transactionEndsWithoutThrowing();
    void lockedByAnotherProcess_data();
    void lockedByAnotherProcess();
};

void TestLocalDatabase::openedInWorkingDirectoryWithItsSettings()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // From here until the end of the test a relative file name means one in the temporary
    // directory.
    InDirectory in(dir.path());
    QVERIFY(in.entered());

    LocalDatabase db;
    QVERIFY(!db.isOpen());
    db.configure();
    QVERIFY(db.isOpen());
    QVERIFY2(QFileInfo::exists(dir.filePath("azurelok.db")), "the file is made in the working directory");

    // These settings belong to the connection, so they are read through db itself. The lock tests
    // further down depend on the 3000 ms.
    QCOMPARE(single(db, "PRAGMA busy_timeout").toInt(), 3000);
    // SQLite reports the level as a number; 1 is NORMAL.
    QCOMPARE(single(db, "PRAGMA synchronous").toInt(), 1);
    QCOMPARE(single(db, "PRAGMA locking_mode").toString(), QStringLiteral("normal"));
    // In this mode the journal is a separate file that is deleted when a transaction ends, which
    // newFilesAreOwnerOnly() relies on.
    QCOMPARE(single(db, "PRAGMA journal_mode").toString(), QStringLiteral("delete"));

    // Shared cache: a second connection of this process meets the first one's
    // open write at once, where a private cache would read the old state.
    db.createTable();
    LocalDatabase second;
    // The full path here and the bare name above lead to the same file, and the two connections
    // have to meet in one cache all the same.
    second.configure(dir.filePath("azurelok.db"));
    QString locked;
    {
        // Keeps the insert uncommitted while the second connection tries to read.
        Transaction open(db.connection());
        db.insertEntry("w toku", "p", "o");
        locked = messageOf([&] { second.loadPacked(); });
        open.commit();
    }
    // Only the word is looked for, because SQLite words a conflict inside a shared cache
    // differently from the "database is locked" of a file held by another process.
    QVERIFY2(locked.contains("locked"), qPrintable("second connection read: '" + locked + "'"));
    // The same read succeeds once the transaction is committed, so the refusal did no lasting harm
    // to the second connection.
    QCOMPARE(second.loadPacked().rowCount(), 1);
}

void TestLocalDatabase::schemaIsTheExactStatement()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    InDirectory in(dir.path());

    LocalDatabase db;
    db.createTable(); // opens "azurelok.db" itself when not yet open
    QVERIFY(db.isOpen());
    QVERIFY(QFileInfo::exists(dir.filePath("azurelok.db")));
    // The comparison is exact, down to the runs of blanks and the CHAR[50] brackets.
    QCOMPARE(single(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'azure'")
                 .toString(),
             kSchema);

    // An existing table and its rows are left as they are.
    db.insertEntry("a", "b", "c");
    // A second call must neither fail on the existing table nor empty it: one row before, one row
    // after.
    db.createTable();
    QCOMPARE(db.loadPacked().rowCount(), 1);
    QCOMPARE(single(db, "SELECT count(*) FROM sqlite_master WHERE name = 'azure'").toInt(), 1);
}

void TestLocalDatabase::newFilesAreOwnerOnly()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("azurelok.db");
    const mode_t saved = ::umask(022); // the usual one: others may read what is made
    const auto restore = qScopeGuard([saved] { ::umask(saved); });
#ifdef Q_OS_WIN
    // There the rights are the access list: 0600 when no one else may read the file.
    const auto mode = [](const QString &file) {
        return nimbrak::config::ReadableByOthersAcl(file) ? 0644 : 0600;
    };
#else
    const auto mode = [](const QString &file) {
        struct stat st {};
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
#endif

    LocalDatabase db;
    db.configure(path);
    db.createTable();
    QCOMPARE(mode(path), 0600);
    {
        // The journal of an open write holds the catalogue too.
        Transaction open(db.connection());
        db.insertEntry("temat", "p", QString(200000, QLatin1Char('x')));
        db.insertEntry("temat", "p", "o");
        QVERIFY(QFileInfo::exists(path + "-journal"));
        QCOMPARE(mode(path + "-journal"), 0600);
        open.commit();
    }

    // A file its owner made readable is left as it is.
    const QString own = dir.filePath("own.db");
    writeFile(own, QByteArray());
#ifdef Q_OS_WIN
    QVERIFY(nimbrak::test::SetReadAcl(own, false, true));
#else
    QVERIFY(::chmod(QFile::encodeName(own).constData(), 0644) == 0);
#endif
    LocalDatabase other;
    other.configure(own);
    other.createTable();
    QCOMPARE(mode(own), 0644);
}

void TestLocalDatabase::insertLoadAndUpdate()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LocalDatabase db;
    db.configure(dir.filePath("azurelok.db"));
    db.createTable();

    TClientDataSet ds;
    // An empty table must still give the data set its five columns, with no current record, hence
    // the -1.
    cat::LoadLocalTable(db, ds);
    QVERIFY(ds.IsEmpty());
    QCOMPARE(ds.RecNo(), -1);
    QCOMPARE(ds.columnCount(), 5);

    db.insertEntry("Pierwszy", "/k/PLIKI_OUT/a.pdf", "opis a");
    db.insertEntry("Drugi", "/k/PLIKI_OUT/b.pdf", QString()); // an empty field stays text, not NULL
    db.insertEntry("Trzeci", "/k/PLIKI_OUT/c.pdf", "opis c");
    // Ids are given out from 1 in order of insertion, so this is the entry "Drugi", at row index
    // 1.
    db.setNazwaAzure(2, "20240101-120000-1234.pdf");

    const TClientDataSet::PackedRecords rows = db.loadPacked();
    QCOMPARE(rows.rowCount(), 3);
    // PackedRecords are addressed by row and column, both from 0. The columns are id, Temat,
    // SciezkaLokal, NazwaAzure and Opis, so (1, 3) is the blob name of the second entry.
    QCOMPARE(rows.value(0, 0), QVariant(qint64(1)));
    QCOMPARE(rows.value(1, 0), QVariant(qint64(2)));
    QCOMPARE(rows.value(2, 0), QVariant(qint64(3)));
    QCOMPARE(rows.value(0, 1).toString(), QStringLiteral("Pierwszy"));
    // A NULL reads back as empty text, so the loaded rows cannot tell the two apart. The SQL
    // checks below ask the file itself.
    QCOMPARE(rows.value(0, 3).toString(), QString(""));
    QCOMPARE(rows.value(1, 3).toString(), QStringLiteral("20240101-120000-1234.pdf"));
    // A new entry has no blob name: NULL in the file, not empty text.
    QCOMPARE(single(db, "SELECT group_concat(NazwaAzure IS NULL, ',') FROM azure").toString(),
             QStringLiteral("1,0,1"));
    QCOMPARE(single(db, "SELECT typeof(Opis) FROM azure WHERE id = 2").toString(),
             QStringLiteral("text"));

    cat::LoadLocalTable(db, ds);
    QCOMPARE(ds.RecordCount(), 3);
    // Loading leaves the last record current. Three rows give RecNo 2, counted from 0, and
    // FieldByName() then reads the entry with id 3.
    QCOMPARE(ds.RecNo(), 2);
    QCOMPARE(ds.FieldByName("id").toLongLong(), 3);
    // The data set calls this field SciezkaLok, while the table's column is SciezkaLokal.
    QCOMPARE(ds.FieldByName("SciezkaLok").toString(), QStringLiteral("/k/PLIKI_OUT/c.pdf"));
    QCOMPARE(ds.value(0, "Temat").toString(), QStringLiteral("Pierwszy"));
    QCOMPARE(ds.value(1, "NazwaAzure").toString(), QStringLiteral("20240101-120000-1234.pdf"));
    // The same NULL has to come out as empty text through the item model interface too.
    QCOMPARE(ds.data(ds.index(0, ds.fieldIndex("NazwaAzure"))).toString(), QString(""));
    QCOMPARE(ds.value(1, "Opis").toString(), QString(""));
}

void TestLocalDatabase::columnsReadByName()
{
    // A table made by another tool, its columns in another order.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LocalDatabase db;
    db.configure(dir.filePath("azurelok.db"));
    // Made directly on the connection, since createTable() would produce the usual column order.
    db.connection().exec("CREATE TABLE azure (Opis TEXT, NazwaAzure TEXT, SciezkaLokal TEXT, Temat TEXT, "
                         "id INTEGER PRIMARY KEY AUTOINCREMENT)");
    db.insertEntry("temat", "sciezka", "opis");
    db.setNazwaAzure(1, "blob");

    TClientDataSet ds;
    cat::LoadLocalTable(db, ds);
    // The record comes out in the fixed order id, Temat, SciezkaLokal, NazwaAzure, Opis, although
    // the table starts with Opis and ends with id. Reading by position would put "opis" where the
    // id belongs.
    QCOMPARE(ds.records().value(0), (QVector<QVariant>{qint64(1), "temat", "sciezka", "blob", "opis"}));

    // A column missing altogether is named in the error.
    db.connection().exec("ALTER TABLE azure DROP COLUMN Opis");
    QCOMPARE(messageOf([&] { db.loadPacked(); }), QStringLiteral("no such column: Opis"));
}

void TestLocalDatabase::textsRoundTrip_data()
{
    QTest::addColumn<QString>("temat");
    QTest::addColumn<QString>("sciezka");
    QTest::addColumn<QString>("opis");

    QTest::newRow("Polish letters") << QStringLiteral("Zażółć gęślą jaźń")
                                    << QStringLiteral("/dom/użytkownik/PLIKI_OUT/Łódź ŚĆŹŻ.pdf")
                                    << QStringLiteral("ĄĘÓŁŃŚĆŹŻ ąęółńśćźż");
    QTest::newRow("quotes") << QStringLiteral("O'Brien \"cytat\" `x`") << QStringLiteral("/p/it's.txt")
                            << QStringLiteral("'' \"\" '");
    QTest::newRow("semicolons") << QStringLiteral("a; b; c;") << QStringLiteral("/p/;.txt")
                                << QStringLiteral("SELECT 1; SELECT 2;");
    // Each value would change the statement if it were pasted into the SQL. The third consists of
    // placeholder names, which must stay plain text after binding.
    QTest::newRow("statement injection") << QStringLiteral("'; DROP TABLE azure; --")
                                         << QStringLiteral("x'); DELETE FROM azure; --")
                                         << QStringLiteral(":Opis :id ?1 @a $b");
    // Longer than the 50 in the declaration of Temat. SQLite does not enforce declared sizes, so
    // nothing may be cut.
    QTest::newRow("60-character subject") << QString(60, QChar(u'T')) << QStringLiteral("/p/a")
                                          << QStringLiteral("o");
    // 400, 1000 and 5000 characters against declared sizes of 50, 150 and 300. The Polish letters
    // take two bytes each in UTF-8, so bytes and characters differ as well.
    QTest::newRow("longer than every declared size")
        << QString(400, QChar(u'ś')) << QString(1000, QChar(u'p')) << QString(5000, QChar(u'ó'));
    QTest::newRow("line breaks and tabs") << QStringLiteral("a\nb") << QStringLiteral("/p/a\tb")
                                          << QStringLiteral("w1\r\nw2\n");
    // The emoji takes two UTF-16 units. The NUL inside the third text would end it early wherever
    // a length is taken from a terminator instead of being passed along.
    QTest::newRow("outside the 8-bit code page") << QStringLiteral("Ψ € 漢字 😀") << QStringLiteral("/p/😀.txt")
                                                 << QStringLiteral("NUL\u0000w środku \u2028");
    QTest::newRow("empty") << QString("") << QString("") << QString("");
}

void TestLocalDatabase::textsRoundTrip()
{
    QFETCH(QString, temat);
    QFETCH(QString, sciezka);
    QFETCH(QString, opis);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LocalDatabase db;
    db.configure(dir.filePath("azurelok.db"));
    db.createTable();
    // A neighbour with id 1 comes first, so the tested entry is id 2 at row index 1. The neighbour
    // is checked later to show that the update did not touch it.
    db.insertEntry("przed", "p", "o");
    db.insertEntry(temat, sciezka, opis);
    // Sends the same text through the UPDATE statement too, not only through the INSERT.
    db.setNazwaAzure(2, temat);

    const TClientDataSet::PackedRecords rows = db.loadPacked();
    QCOMPARE(rows.rowCount(), 2);
    QCOMPARE(rows.value(1, 1).toString(), temat);
    QCOMPARE(rows.value(1, 2).toString(), sciezka);
    QCOMPARE(rows.value(1, 3).toString(), temat);
    QCOMPARE(rows.value(1, 4).toString(), opis);
    QCOMPARE(rows.value(0, 1).toString(), QStringLiteral("przed"));

    // Stored whole as text in the file, not only handed back whole.
    QCOMPARE(single(db, "SELECT typeof(Temat) || typeof(SciezkaLokal) || typeof(Opis) "
                                         "FROM azure WHERE id = 2")
                 .toString(),
             QStringLiteral("texttexttext"));
    // SQLite's length() of a text stops at the first NUL, so the value is cast to a blob to count
    // all its bytes. For the row of 5000 "ó" that is 10000.
    QCOMPARE(single(db, "SELECT length(CAST(Opis AS BLOB)) FROM azure WHERE id = 2").toInt(),
             opis.toUtf8().size());

    TClientDataSet ds;
    cat::LoadLocalTable(db, ds);
    // No record is selected here: loading made the last one current, and that is the entry under
    // test.
    QCOMPARE(ds.FieldByName("Temat").toString(), temat);
    QCOMPARE(ds.FieldByName("SciezkaLok").toString(), sciezka);
    QCOMPARE(ds.FieldByName("Opis").toString(), opis);
    QCOMPARE(ds.data(ds.index(1, ds.fieldIndex("Temat"))).toString(), temat);
}

// AUTOINCREMENT keeps the highest id it has used in sqlite_sequence and continues from there even
// after that row is deleted. The rows describe how resetIdCounter() brings the counter back to the
// ids that are left.
void TestLocalDatabase::idCounter_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<qint64>("deleteId");
    QTest::addColumn<int>("expectedDeleted");
    QTest::addColumn<int>("expectedSequence"); // -1: no counter row for the table
    QTest::addColumn<qint64>("expectedNextId");

    // Ids 1 to 5, with 5 deleted: the counter goes from 5 to 4 and the next entry gets 5 again.
    // Without the reset it would get 6.
    QTest::newRow("last of five") << 5 << qint64(5) << 1 << 4 << qint64(5);
    // Nothing is left in the table, so the counter row has to go too, and numbering starts from 1.
    QTest::newRow("the only row") << 1 << qint64(1) << 1 << -1 << qint64(1);
    // Nothing is deleted, so the reset must leave the counter at 3 and the next id is 4.
    QTest::newRow("absent id") << 3 << qint64(7) << 0 << 3 << qint64(4);
    // SQLite adds the counter row with the first insert, so here there is none to begin with, and
    // the reset must accept that.
    QTest::newRow("empty table, id 0") << 0 << qint64(0) << 0 << -1 << qint64(1);
}

void TestLocalDatabase::idCounter()
{
    QFETCH(int, rows);
    QFETCH(qint64, deleteId);
    QFETCH(int, expectedDeleted);
    QFETCH(int, expectedSequence);
    QFETCH(qint64, expectedNextId);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LocalDatabase db;
    db.configure(dir.filePath("azurelok.db"));
    db.createTable();
    for (int i = 1; i <= rows; ++i)
        db.insertEntry(QStringLiteral("T%1").arg(i), "p", "o");
    // For the row without entries this expects 0 from an empty table.
    QCOMPARE(db.maxId(), qint64(rows));

    QCOMPARE(db.deleteEntry(deleteId), expectedDeleted);
    db.resetIdCounter();

    // single() returns an invalid value when there is no such row, which is how a missing counter
    // is told from a counter of 0.
    const QVariant seq = single(db, "SELECT seq FROM sqlite_sequence WHERE name = 'azure'");
    if (expectedSequence < 0)
        QVERIFY2(!seq.isValid(), qPrintable("counter row left: " + seq.toString()));
    else
        QCOMPARE(seq.toInt(), expectedSequence);

    db.insertEntry("nowy", "p", "o");
    QCOMPARE(db.maxId(), expectedNextId);
    // The new entry has the highest id and is expected as the last loaded row.
    const TClientDataSet::PackedRecords loaded = db.loadPacked();
    QCOMPARE(loaded.value(loaded.rowCount() - 1, 1).toString(), QStringLiteral("nowy"));
}

void TestLocalDatabase::notADatabase_data()
{
    QTest::addColumn<QByteArray>("content");

    // Only 24 bytes, less than the 100-byte header of an SQLite file. The long text below is 16 ×
    // 300 = 4800 bytes, so a complete header can be read and must be rejected for its content.
    QTest::newRow("short text") << QByteArray("to nie jest baza danych\n");
    QByteArray random(4096, '\0');
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    QRandomGenerator gen(20240101);
    for (char &b : random)
        b = char(gen.bounded(256));
    QTest::newRow("4 KiB of noise") << random;
    QTest::newRow("a long text") << QByteArray("Temat;Opis;Plik\n").repeated(300);
}

void TestLocalDatabase::notADatabase()
{
    QFETCH(QByteArray, content);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    InDirectory in(dir.path());
    writeFile(dir.filePath("azurelok.db"), content);

    // Opening does not read the file; creating the table is the first step
    // that does, and every later one says the same.
    LocalDatabase db;
    // The empty text means that configure() threw nothing.
    QCOMPARE(messageOf([&] { db.configure(); }), QString());
    QCOMPARE(messageOf([&] { db.createTable(); }), QStringLiteral("file is not a database"));
    // The earlier failure must not leave the object in a state that changes the message of a later
    // call.
    QCOMPARE(messageOf([&] { db.loadPacked(); }), QStringLiteral("file is not a database"));
    QCOMPARE(messageOf([&] { db.insertEntry("t", "p", "o"); }), QStringLiteral("file is not a database"));
    QCOMPARE(readFile(dir.filePath("azurelok.db")), content); // left untouched
}

void TestLocalDatabase::cannotOpen_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expected");

    // The second column names a branch in cannotOpen(), which prepares that situation before the
    // database is opened.
    QTest::newRow("folder part is a regular file") << "file-as-folder" << "unable to open database file";
    QTest::newRow("name is a folder") << "folder-as-file" << "unable to open database file";
    QTest::newRow("working directory removed") << "cwd-removed" << "unable to open database file";
    QTest::newRow("read-only working directory") << "cwd-read-only" << "unable to open database file";
}

void TestLocalDatabase::cannotOpen()
{
    QFETCH(QString, setup);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString work = dir.filePath("praca");
    QVERIFY(QDir().mkdir(work));
    InDirectory in(work);
    QVERIFY(in.entered());

    QString name = QStringLiteral("azurelok.db");
    std::unique_ptr<PermissionBitsApply> bits;
    const auto readOnlyDir = QFileDevice::ReadOwner | QFileDevice::ExeOwner;

    if (setup == "file-as-folder") {
        writeFile(work + "/plik", "x");
        name = QStringLiteral("plik/azurelok.db");
    } else if (setup == "folder-as-file") {
        QVERIFY(QDir(work).mkdir("azurelok.db"));
    } else if (setup == "cwd-removed") {
#ifdef Q_OS_WIN
        QSKIP("Windows removes no folder that is a process's working directory");
#endif
        QVERIFY(QDir(dir.path()).rmdir("praca"));
    } else if (setup == "cwd-read-only") {
        QVERIFY(QFile::setPermissions(work, readOnlyDir));
        bits = std::make_unique<PermissionBitsApply>();
        QFile probe(work + "/probe");
        NIMBRAK_REQUIRE_REFUSED_FOLDER(!probe.open(QIODevice::WriteOnly),
                                       "the directory still takes new files");
    } else {
        QFAIL(qPrintable("unknown setup " + setup));
    }

    LocalDatabase db;
    const QString message = messageOf([&] { db.configure(name); });
    bits.reset();
    QFile::setPermissions(work, readOnlyDir | QFileDevice::WriteOwner);

    QCOMPARE(message, expected);
    QVERIFY(!db.isOpen());
    if (setup == "cwd-read-only")
        QVERIFY(!QFileInfo::exists(work + "/azurelok.db"));
}

void TestLocalDatabase::readOnlyFile_data()
{
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::addColumn<QString>("operation");

    // Two folder states times four operations give eight rows, named for example "insert,
    // read-only folder too".
    for (const bool folder : {false, true}) {
        for (const char *operation : {"insert", "delete", "counter", "blob name"})
            QTest::addRow("%s%s", operation, folder ? ", read-only folder too" : "") << folder << operation;
    }
}

void TestLocalDatabase::readOnlyFile()
{
    QFETCH(bool, readOnlyFolder);
    QFETCH(QString, operation);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("azurelok.db");
    {
        LocalDatabase maker;
        maker.configure(file);
        maker.createTable();
        maker.insertEntry("pierwszy", "p1", "o1");
        maker.insertEntry("drugi", "p2", "o2");
    }
    const QByteArray kept = readFile(file);
    QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const auto folderPermissions = QFile::permissions(dir.path());
    if (readOnlyFolder)
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    QString configured, created, written;
    TClientDataSet::PackedRecords rows;
    qint64 last = -1;
    {
        // A user who may read the file but not write it (tests run as root).
        PermissionBitsApply bits;
        QFile probe(file);
        NIMBRAK_REQUIRE_REFUSED(!probe.open(QIODevice::WriteOnly | QIODevice::Append),
                                "the file can still be written");

        LocalDatabase db;
        configured = messageOf([&] { db.configure(file); });
        created = messageOf([&] { db.createTable(); }); // the table exists: nothing to do
        rows = db.loadPacked();
        last = db.maxId();
        written = messageOf([&] {
            if (operation == "insert")
                db.insertEntry("trzeci", "p3", "o3");
            else if (operation == "delete")
                db.deleteEntry(2);
            else if (operation == "counter")
                db.resetIdCounter();
            else
                db.setNazwaAzure(1, "blob.txt");
        });
    }
    QFile::setPermissions(dir.path(), folderPermissions);

    QCOMPARE(configured, QString());
    QCOMPARE(created, QString());
    QCOMPARE(rows.rowCount(), 2);
    QCOMPARE(rows.value(1, 1).toString(), QStringLiteral("drugi"));
    QCOMPARE(last, qint64(2));
    QCOMPARE(written, QStringLiteral("attempt to write a readonly database"));
    QCOMPARE(readFile(file), kept);
}

void TestLocalDatabase::transactionEndsWithoutThrowing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("azurelok.db");
    LocalDatabase db;
    db.configure(file);
    db.createTable();

    {
        Transaction kept(db.connection());
        db.insertEntry("zatwierdzony", "p", "o");
        kept.commit();
        QVERIFY(!kept.isActive());
    }
    {
        Transaction dropped(db.connection());
        db.insertEntry("wycofany", "p", "o");
    }
    QCOMPARE(db.loadPacked().rowCount(), 1);

    // A commit refused by a reader in another process: the error reaches the
    // caller, the destructor rolls back quietly, and the connection goes on.
    NIMBRAK_SKIP_LINUX_TOOL("python3 (a lock held by another process)");
    if (!QFileInfo(kPython).isExecutable())
        QFAIL("/usr/bin/python3 is needed to hold a lock from another process (Debian package python3)");
    QString refused;
    {
        Transaction t(db.connection());
        db.insertEntry("zablokowany", "p", "o");
        LockHolder reader;
        QVERIFY2(reader.start(file, "BEGIN;SELECT count(*) FROM azure", 6000), qPrintable(reader.errors()));
        refused = messageOf([&] { t.commit(); });
        QVERIFY(t.isActive());
        QVERIFY2(reader.finish(), qPrintable(reader.errors()));
    }
    QCOMPARE(refused, QStringLiteral("database is locked"));
    const TClientDataSet::PackedRecords rows = db.loadPacked();
    QCOMPARE(rows.rowCount(), 1);
    QCOMPARE(rows.value(0, 1).toString(), QStringLiteral("zatwierdzony"));
    db.insertEntry("po blokadzie", "p", "o");
    QCOMPARE(db.loadPacked().rowCount(), 2);
}

void TestLocalDatabase::lockedByAnotherProcess_data()
{
    QTest::addColumn<QString>("begin");
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("expectLocked");

    // A lock that outlasts the timeout is held until the refusal came; one that
    // goes in time is held a third of the 3 s busy timeout, leaving two seconds
    // for a busy machine to start the waiting call.
    QTest::newRow("insert, write lock outlasts the timeout") << "BEGIN IMMEDIATE" << 0 << "insert" << true;
    // The insert waits about a second inside SQLite's busy handling and then succeeds, so no error
    // is expected.
    QTest::newRow("insert, write lock released in time") << "BEGIN IMMEDIATE" << 1000 << "insert" << false;
    // A load needs the stronger lock: with a rollback journal, BEGIN IMMEDIATE still lets others
    // read, while BEGIN EXCLUSIVE shuts them out.
    QTest::newRow("load, exclusive lock outlasts the timeout") << "BEGIN EXCLUSIVE" << 0 << "load" << true;
}

void TestLocalDatabase::lockedByAnotherProcess()
{
    QFETCH(QString, begin);
    QFETCH(int, holdMs);
    QFETCH(QString, operation);
    QFETCH(bool, expectLocked);

    NIMBRAK_SKIP_LINUX_TOOL("python3 (a lock held by another process)");
    if (!QFileInfo(kPython).isExecutable())
        QFAIL("/usr/bin/python3 is needed to hold a lock from another process (Debian package python3)");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("azurelok.db");
    LocalDatabase db;
    db.configure(file);
    db.createTable();
    db.insertEntry("pierwszy", "p1", "o1");
    db.insertEntry("drugi", "p2", "o2");
    TClientDataSet ds;
    cat::LoadLocalTable(db, ds);

    LockHolder holder;
    QVERIFY2(holder.start(file, begin, holdMs), qPrintable("lock holder: " + holder.errors()));

    const QString message = messageOf([&] {
        if (operation == "insert")
            db.insertEntry("trzeci", "p3", "o3");
        else
            cat::LoadLocalTable(db, ds);
    });
    holder.release();

    if (expectLocked) {
        QCOMPARE(message, QStringLiteral("database is locked"));
        // A failed load leaves the grid as it was.
        QCOMPARE(ds.RecordCount(), 2);
        QCOMPARE(ds.RecNo(), 1);
    } else {
        QVERIFY2(message.isEmpty(), qPrintable(message));
    }

    QVERIFY2(holder.finish(), qPrintable("lock holder: " + holder.errors()));

    // Nothing already stored is lost and the connection goes on working.
    const bool inserted = operation == "insert" && !expectLocked;
    TClientDataSet::PackedRecords rows = db.loadPacked();
    QCOMPARE(rows.rowCount(), inserted ? 3 : 2);
    QCOMPARE(rows.value(0, 1).toString(), QStringLiteral("pierwszy"));
    QCOMPARE(rows.value(1, 1).toString(), QStringLiteral("drugi"));
    db.insertEntry("po blokadzie", "p", "o");
    rows = db.loadPacked();
    const qsizetype last = rows.rowCount() - 1;
    QCOMPARE(rows.value(last, 1).toString(), QStringLiteral("po blokadzie"));
    QCOMPARE(rows.value(last, 0).toLongLong(), inserted ? 4 : 3);
}

// The class is declared in a .cpp file, so the meta-object code generated for it has to be
// included after the declaration.
QTEST_MAIN(TestLocalDatabase)
#include "tst_localdatabase.moc"
