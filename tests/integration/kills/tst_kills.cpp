// The program killed (SIGKILL) in the middle of its writes: config.ini, a row
// of the local catalogue, a backup copy of the database and a fetched file.
// kill_writer does the real write; the test kills it once a chosen number of
// bytes has been written (its own I/O counter in /proc) and then looks at what
// stands on the disk: the old or the new file whole, never a part of one
// under its final name, and a database that passes its integrity check.
#include "AzuriteTables.h"
#include "Backup.h"
#include "Fixtures.h"
#include "IniFile.h"
#include "LocalDatabase.h"
#include "Login.h"
#include "blob_test_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest/QTest>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

using nimbrak::test::TempProgramDir;

namespace {

const QString kKey = QStringLiteral("Klucz!Tablic7");

// Every entry of a folder, hidden ones included, sorted.
QStringList entriesOf(const QString &folder)
{
    QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    return names;
}

QString python()
{
    return QStringLiteral("/usr/bin/python3");
}

QByteArray runPython(const QString &script, const QStringList &args = {})
{
    QProcess p;
    p.start(python(), QStringList{QStringLiteral("-c"), script} + args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        QTest::qFail(
            qPrintable(QStringLiteral("python failed: %1").arg(QString::fromUtf8(p.readAllStandardError()))),
            __FILE__, __LINE__);
        return {};
    }
    return p.readAllStandardOutput();
}

// kill_writer in a process group of its own (so that a 7-Zip it started goes
// with it), killed once its counter has moved `bytes` past the value it
// reported when the write began.
class KilledWriter {
public:
    bool start(const QStringList &args, const QString &workDir)
    {
        m_process.setProgram(QStringLiteral(KILL_WRITER));
        m_process.setArguments(args);
        m_process.setWorkingDirectory(workDir);
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_process.start();
        if (!m_process.waitForStarted(30000)) {
            QTest::qFail(qPrintable(m_process.errorString()), __FILE__, __LINE__);
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine() && clock.elapsed() < 60000)
            if (!m_process.waitForReadyRead(1000) && m_process.state() == QProcess::NotRunning)
                break;
        const QList<QByteArray> ready = m_process.readLine().trimmed().split(' ');
        if (ready.size() != 2 || ready[0] != "ready") {
            QTest::qFail(qPrintable(QStringLiteral("kill_writer did not start its write:\n%1")
                                        .arg(QString::fromLocal8Bit(m_process.readAllStandardError()))),
                         __FILE__, __LINE__);
            return false;
        }
        m_base = ready[1].toLongLong();
        return true;
    }

    // True when it was killed; false when it ended first (then `finishedWell` says how).
    bool killAfter(qint64 bytes)
    {
        const QString io = QStringLiteral("/proc/%1/io").arg(m_process.processId());
        const QByteArray name = "wchar:";
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 120000) {
            QFile f(io);
            if (!f.open(QIODevice::ReadOnly))
                break; // gone
            const QByteArray all = f.readAll();
            const qsizetype at = all.indexOf(name);
            if (at < 0)
                break;
            const qint64 value =
                all.mid(at + name.size(), all.indexOf('\n', at) - at - name.size()).trimmed().toLongLong();
            if (value - m_base >= bytes) {
                ::kill(-pid_t(m_process.processId()), SIGKILL);
                m_process.waitForFinished(30000);
                return m_process.exitStatus() == QProcess::CrashExit;
            }
            ::usleep(100);
        }
        m_process.waitForFinished(60000);
        return false;
    }

    // Lets it run to its end; true when it said "done" and exited with 0.
    bool finishedWell()
    {
        m_process.waitForFinished(120000);
        const bool ok = m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0 &&
                        m_process.readAllStandardOutput().contains("done");
        if (!ok)
            qWarning("kill_writer: %s", m_process.readAllStandardError().constData());
        return ok;
    }

    ~KilledWriter()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(-pid_t(m_process.processId()), SIGKILL);
            m_process.waitForFinished(30000);
        }
    }

private:
    QProcess m_process;
    qint64 m_base = 0;
};

// config.ini as the program leaves it, with the current table "tabela<n>" and a
// long section of someone else's, so that one rewrite takes many writes.
QByteArray configText(int n)
{
    return "[Security]\nPassHash=" + nimbrak::config::PasswordHash(QStringLiteral("haslo")).toLatin1() +
           "\nNazTab=" +
           nimbrak::config::ScrambleTableName(QStringLiteral("tabela%1").arg(n), kKey).toLatin1() +
           "\nmail=T\n[Notatki]\nTekst=" + QByteArray(1 << 20, 'x') + "\n";
}

// A real catalogue of about `megabytes` MB made by another process.
void makeDatabase(const QString &path, int megabytes, int seed)
{
    runPython(
        QStringLiteral("import sqlite3,sys,random\n"
                       "random.seed(int(sys.argv[3]))\n"
                       "c=sqlite3.connect(sys.argv[1])\n"
                       "c.execute('CREATE TABLE IF NOT EXISTS azure (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "Temat CHAR[50], SciezkaLokal CHAR[150],   NazwaAzure CHAR[50],   Opis CHAR[300])')\n"
                       "for i in range(int(sys.argv[2])*4):\n"
                       "    c.execute('INSERT INTO azure (Temat, SciezkaLokal, Opis) VALUES (?,?,?)', "
                       "('t%d'%i, 'p%d'%i, random.randbytes(250000).hex()[:250000]))\n"
                       "c.commit()\n"),
        {path, QString::number(megabytes), QString::number(seed)});
}

} // namespace

class TestKills : public QObject {
    Q_OBJECT
private slots:
    void configRewrite_data();
    void configRewrite();
    void localInsert_data();
    void localInsert();
    void backupCopy_data();
    void backupCopy();
    void fetch_data();
    void fetch();
};

void TestKills::configRewrite_data()
{
    QTest::addColumn<int>("writesBefore"); // whole rewrites before the moment
    QTest::addColumn<double>("into");      // how far into the next rewrite, of its size
    QTest::newRow("first rewrite, at its start") << 0 << 0.0;
    QTest::newRow("first rewrite, a third in") << 0 << 0.3;
    QTest::newRow("first rewrite, nearly done") << 0 << 0.98;
    QTest::newRow("fourth rewrite, half") << 3 << 0.5;
    QTest::newRow("between the 10th and 11th") << 10 << 0.0;
    QTest::newRow("eleventh rewrite, a tenth in") << 10 << 0.1;
}

void TestKills::configRewrite()
{
    QFETCH(int, writesBefore);
    QFETCH(double, into);
    TempProgramDir dir;
    const QString path = dir.path(QStringLiteral("config.ini"));
    dir.writeFile(path, configText(0));
    const qint64 size = configText(0).size();
    const int count = 1000000; // it runs until it is killed

    KilledWriter writer;
    QVERIFY(writer.start({QStringLiteral("config"), path, QString::number(count), kKey}, dir.programDir()));
    QVERIFY2(writer.killAfter(qint64((writesBefore + into) * double(size))),
             "kill_writer ended before the moment");

    // The old or a new file, whole: the name read back and the whole text as written.
    QCOMPARE(entriesOf(dir.programDir()), QStringList{QStringLiteral("config.ini")});
    const QByteArray stored = TempProgramDir::readFile(path);
    const QString name = nimbrak::config::UnscrambleTableName(
        nimbrak::config::IniFile(path).readString(QStringLiteral("Security"), QStringLiteral("NazTab")),
        kKey);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^tabela(\\d+)$")).match(name);
    QVERIFY2(m.hasMatch(), qPrintable(name));
    const int n = m.captured(1).toInt();
    QCOMPARE(stored, configText(n));
    QVERIFY2(n >= writesBefore - 1, qPrintable(QString::number(n)));
}

void TestKills::localInsert_data()
{
    QTest::addColumn<double>("rowsIn"); // the moment, in bytes of one row's text
    QTest::newRow("first insert, at its start") << 0.0;
    QTest::newRow("first insert, half") << 0.5;
    QTest::newRow("second insert, a fifth in") << 1.2;
    QTest::newRow("fifth insert, most of it") << 4.8;
    QTest::newRow("ninth insert, just begun") << 8.05;
}

void TestKills::localInsert()
{
    QFETCH(double, rowsIn);
    TempProgramDir dir;
    const QString db = dir.path(QStringLiteral("azurelok.db"));
    const int size = 1 << 19; // one letter each: its UTF-8 is as long
    const int count = 40;

    KilledWriter writer;
    QVERIFY(writer.start({QStringLiteral("insert"), db, QString::number(count), QString::number(size)},
                         dir.programDir()));
    QVERIFY2(writer.killAfter(qint64(rowsIn * size)), "kill_writer ended before the moment");

    // Another process opens it first, as the next start of the program would.
    QCOMPARE(runPython(
                 QStringLiteral(
                     "import sqlite3,sys\n"
                     "print(sqlite3.connect(sys.argv[1]).execute('PRAGMA integrity_check').fetchone()[0])\n"),
                 {db})
                 .trimmed(),
             QByteArray("ok"));
    const QJsonArray rows =
        QJsonDocument::fromJson(
            runPython(
                QStringLiteral(
                    "import sqlite3,sys,json\n"
                    "c=sqlite3.connect(sys.argv[1])\n"
                    "print(json.dumps([[i,t,p,len(o),''.join(sorted(set(o))),n] for i,t,p,o,n in "
                    "c.execute('SELECT id,Temat,SciezkaLokal,Opis,NazwaAzure FROM azure ORDER BY id')]))\n"),
                {db}))
            .array();
    for (int i = 0; i < rows.size(); ++i) {
        const int id = i + 1;
        const QJsonArray r = rows.at(i).toArray();
        QCOMPARE(r.at(0).toInt(), id);
        QCOMPARE(r.at(1).toString(), QStringLiteral("temat %1").arg(id));
        QCOMPARE(r.at(2).toString(), QStringLiteral("PLIKI_OUT/plik%1.bin").arg(id));
        QCOMPARE(r.at(3).toInt(), size);
        QCOMPARE(r.at(4).toString(), QString(QChar(u'a' + id % 26)));
        QVERIFY(r.at(5).isNull());
    }
    QVERIFY(rows.size() < count);

    // The program goes on with it: the next insert takes the next id.
    nimbrak::catalogue::LocalDatabase local;
    local.configure(db);
    local.createTable();
    local.insertEntry(QStringLiteral("po awarii"), QStringLiteral("x"), QStringLiteral("y"));
    const auto entries = local.loadPacked();
    QCOMPARE(entries.rowCount(), rows.size() + 1);
    QCOMPARE(entries.value(rows.size(), 0).toLongLong(), qint64(rows.size() + 1));
    QCOMPARE(entries.value(rows.size(), 1).toString(), QStringLiteral("po awarii"));
}

void TestKills::backupCopy_data()
{
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<double>("into"); // of the database's size; negative: not killed
    for (bool automatic : {true, false}) {
        const char *kind = automatic ? "at closing" : "on demand";
        QTest::addRow("%s, at the start", kind) << automatic << 0.0;
        QTest::addRow("%s, a tenth in", kind) << automatic << 0.1;
        QTest::addRow("%s, half", kind) << automatic << 0.5;
        QTest::addRow("%s, nearly done", kind) << automatic << 0.97;
        QTest::addRow("%s, not killed", kind) << automatic << -1.0;
    }
}

void TestKills::backupCopy()
{
    QFETCH(bool, automatic);
    QFETCH(double, into);
    TempProgramDir dir;
    const QString db = dir.path(QStringLiteral("azurelok.db"));
    const QString kopia = dir.path(QStringLiteral("KOPIA"));
    QVERIFY(QDir().mkpath(kopia));
    dir.writeFile(dir.path(QStringLiteral("PLIKI_IN/a.txt")), "a");
    dir.writeFile(dir.path(QStringLiteral("PLIKI_OUT/b.txt")), "b");

    // An earlier backup of a smaller catalogue stands there already, under the
    // name this backup writes (on demand) or beside it (at closing).
    makeDatabase(db, 2, 1);
    const QByteArray older = TempProgramDir::readFile(db);
    const QString earlier =
        automatic ? kopia + QStringLiteral("/azure_20200101_000000.db")
                  : nimbrak::utilities::OnDemandBackupPath(dir.programDir(), QDate::currentDate());
    QVERIFY(QFile::copy(db, earlier));
    makeDatabase(db, 24, 2);
    const QByteArray source = TempProgramDir::readFile(db);

    KilledWriter writer;
    QVERIFY(writer.start(
        {automatic ? QStringLiteral("autobackup") : QStringLiteral("ondemand"), dir.programDir()},
        dir.programDir()));
    const bool killed = into >= 0 ? writer.killAfter(qint64(into * double(source.size()))) : false;
    if (into < 0)
        QVERIFY(writer.finishedWell());
    else
        QVERIFY2(killed, "kill_writer ended before the moment");

    QCOMPARE(TempProgramDir::readFile(db), source);
    QStringList copies;
    QString archive;
    for (const QString &name : entriesOf(kopia)) {
        if (name.startsWith(QLatin1String("nimbrak_katalog_")) && name.endsWith(QLatin1String(".7z")))
            archive = name; // 7-Zip's own file, started only after the copy
        else
            copies << name;
    }
    const QString earlierName = QFileInfo(earlier).fileName();
    QVERIFY2(copies.contains(earlierName), qPrintable(copies.join(QLatin1Char(' '))));
    if (automatic) {
        QCOMPARE(TempProgramDir::readFile(earlier), older);
        copies.removeOne(earlierName);
        // Nothing, or the new copy whole under its stamped name.
        QVERIFY2(copies.size() <= 1, qPrintable(copies.join(QLatin1Char(' '))));
        if (!killed)
            QCOMPARE(copies.size(), 1);
        for (const QString &name : copies) {
            QVERIFY2(QRegularExpression(QStringLiteral("^azure_\\d{8}_\\d{6}\\.db$")).match(name).hasMatch(),
                     qPrintable(name));
            QVERIFY2(TempProgramDir::readFile(kopia + QLatin1Char('/') + name) == source, qPrintable(name));
        }
    } else {
        QCOMPARE(copies, QStringList{earlierName});
        const QByteArray now = TempProgramDir::readFile(earlier);
        QVERIFY2(now == older || now == source, "the on-demand copy is neither the old nor the new file");
        if (!killed)
            QVERIFY(now == source);
    }
    if (!killed)
        QVERIFY2(!archive.isEmpty(), "no archive after a whole backup");
}

void TestKills::fetch_data()
{
    QTest::addColumn<qint64>("bytes"); // of the file, written before the kill; negative: not killed
    QTest::newRow("request sent, nothing arrived") << qint64(0);
    QTest::newRow("first chunk") << qint64(64 * 1024);
    QTest::newRow("a third") << qint64(1400 * 1024);
    QTest::newRow("all but the last chunk") << qint64(63 * 64 * 1024);
    QTest::newRow("not killed") << qint64(-1);
}

void TestKills::fetch()
{
    QFETCH(qint64, bytes);
    REQUIRE_AZURITE(account);
    tabletest::TableService service(account);
    tabletest::ScratchTable table(service, "kill");
    QVERIFY(table.ok());
    const QString shownBefore = QStringLiteral("C:\\Dane\\PLIKI_OUT\\raport.bin");
    QCOMPARE(service
                 .insertEntity(table.name(),
                               tabletest::row(QStringLiteral("0001"),
                                              {{QStringLiteral("Temat"), QStringLiteral("raport")},
                                               {QStringLiteral("Opis"), QStringLiteral("opis")},
                                               {QStringLiteral("NazwaAzure"), QStringLiteral("AZURE_1.bin")},
                                               {QStringLiteral("SciezkaLokal"), shownBefore}}))
                 .status,
             201);

    // The blob arrives slowly: 64 chunks of 64 KiB, 25 ms apart.
    const QByteArray chunk = nimbrak::test::randomBytes(64 * 1024, 7);
    const int chunks = 64;
    blobtest::ScriptedHttpServer blobs([&](const blobtest::ReceivedRequest &r) {
        if (r.method == "GET" && r.target.endsWith("/pliki/AZURE_1.bin"))
            return blobtest::Reply::slow(200, "OK", chunk, chunks, 25);
        return blobtest::Reply::answer(404, "The specified blob does not exist.");
    });

    TempProgramDir dir;
    dir.writeFile(dir.path(QStringLiteral("config.ini")),
                  "[Security]\nPassHash=" +
                      nimbrak::config::PasswordHash(QStringLiteral("haslo")).toLatin1() + "\nmail=N\n");
    KilledWriter writer;
    QVERIFY(writer.start({QStringLiteral("fetch"), dir.programDir(), table.name(),
                          blobs.endpoint(QStringLiteral("devstoreaccount1"))},
                         dir.programDir()));
    const bool killed = bytes >= 0 && writer.killAfter(bytes);
    if (bytes < 0)
        QVERIFY(writer.finishedWell());
    else
        QVERIFY2(killed, "kill_writer ended before the moment");

    const QString folder = dir.path(QStringLiteral("PLIKI_IN"));
    const QString saved = folder + QStringLiteral("/raport.bin");
    const auto entity = service.queryEntity(table.name(), QStringLiteral("0001"), QStringLiteral("0001"));
    QCOMPARE(entity.status, 200);
    if (killed) {
        // No file under the row's name, nothing half beside it, the row as it was.
        QCOMPARE(entriesOf(folder), QStringList());
        QCOMPARE(entity.entity.value(QStringLiteral("SciezkaLokal")), shownBefore);
    } else {
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("raport.bin")});
        QCOMPARE(TempProgramDir::readFile(saved), chunk.repeated(chunks));
        QCOMPARE(entity.entity.value(QStringLiteral("SciezkaLokal")), QDir::toNativeSeparators(saved));
    }
}

QTEST_GUILESS_MAIN(TestKills)
#include "tst_kills.moc"
