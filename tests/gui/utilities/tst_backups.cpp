// Backups on demand and at closing: the copies in KOPIA, their sources and
// times, the pruning to the newest 20, and the archive made by the real 7z.
#include "UtilitiesHarness.h"

#include "AttachedProcessLauncher.h"
#include "Backup.h"
#include "PermissionBits.h"
#include "SystemDesktop.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <optional>

using nimbrak::test::AttachedProcessLauncher;
using nimbrak::test::entriesOf;
using nimbrak::test::FormHarness;
using nimbrak::test::ScriptedDialogs;
using nimbrak::test::TempProgramDir;

namespace {

const QString kQuestion =
    QStringLiteral("Czy napewno chcesz stworzyć kopię bezpieczeństwa dla swoich danych ?");
// Not a real database, just bytes that differ from the working directory's file, so a copy shows
// which of the two it was taken from.
const QByteArray kProgramDirDatabase("the database file in the program folder");

// The reason expected in an error box for an errno value. On Windows the code is first translated,
// for example ENOTDIR to 3, because the program reports the system's own code there; values
// without a translation pass unchanged.
QString systemText(int error)
{
#ifdef Q_OS_WIN
    // There the reason is the system's text of its own error code.
    const int code = error == ENOENT    ? 2 // ERROR_FILE_NOT_FOUND
                     : error == ENOTDIR ? 3 // ERROR_PATH_NOT_FOUND
                     : error == EACCES  ? 5 // ERROR_ACCESS_DENIED
                                        : error;
    return qt_error_string(code);
#else
    return QString::fromLocal8Bit(std::strerror(error));
#endif
}

// The moment the backups read from their clock: a day of its own, so no test
// races midnight between its own reading of the date and the program's.
const QDateTime kNow(QDate(2031, 5, 6), QTime(14, 15, 16, 789));

QString today()
{
    // Gives 20310506 for the fixed clock.
    return kNow.date().toString(QStringLiteral("yyyyMMdd"));
}

// Automatic copies and archives of the year 2000, "first" to "last" seconds / days.
QStringList autoCopies(int first, int last)
{
    // Numbers are padded to two digits, so autoCopies(1, 3) ends in 000001, 000002 and 000003.
    // With the padding the order by name is the order by age, which both the pruning and the
    // sorted folder listing go by.
    QStringList names;
    for (int i = first; i <= last; ++i)
        names << QStringLiteral("azure_20000101_0000%1.db").arg(i, 2, 10, QLatin1Char('0'));
    return names;
}

// One archive for each day of January 2000: archives(1, 5) runs from 20000101 to 20000105, so the
// lowest numbers are the oldest and the first to be pruned.
QStringList archives(int first, int last)
{
    QStringList names;
    for (int i = first; i <= last; ++i)
        names << QStringLiteral("nimbrak_katalog_200001%1.7z").arg(i, 2, 10, QLatin1Char('0'));
    return names;
}

// Names of the copies made by the button. They carry a day but no time, and their different prefix
// keeps them out of the pruning.
QStringList onDemandCopies(int count)
{
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names << QStringLiteral("azurelok_backup_200001%1.db").arg(i, 2, 10, QLatin1Char('0'));
    return names;
}

// A started and shown window together with its harness, and helpers to fill KOPIA, press the
// backup button and check the 7-Zip launch. The helpers use QVERIFY and QCOMPARE, which leave only
// the helper on failure; the test itself goes on.
class Backups {
public:
    // Without a launcher the harness's own one only records the launches, so no archive appears on
    // disk. A launcher passed in is kept as a pointer and must be declared before this object to
    // outlive it.
    explicit Backups(nimbrak::platform::IProcessLauncher *launcher = nullptr)
    {
        form = nimbrak::test::startUtilities(h, launcher);
        // The closing tests check that the window is no longer visible, which means something only
        // if it was shown first.
        form->show();
    }

    // Without a name this is the folder itself with its trailing slash; where the bare folder name
    // is needed the callers cut the slash off with chopped(1).
    QString kopia(const QString &name = QString()) const
    {
        return h.dir.path(QStringLiteral("KOPIA/")) + name;
    }

    void putInKopia(const QStringList &files, const QStringList &folders = {})
    {
        // The content of each file is its own name, enough to make it a non-empty file.
        for (const QString &name : files)
            h.dir.writeFile(kopia(name), name.toUtf8());
        for (const QString &name : folders)
            QDir().mkpath(kopia(name));
    }

    // The file the automatic copy reads, different from the working directory's database.
    void putProgramDirDatabase()
    {
        const QString path = h.dir.path(QStringLiteral("azurelok.db"));
        h.dir.writeFile(path, kProgramDirDatabase);
        QFile file(path);
        // setFileTime() needs an open file, and Append opens it for writing without emptying it.
        QVERIFY(file.open(QIODevice::Append));
        // A time far in the past, so a copy that took over its source's time would fall outside
        // the window measured in closingCopiesAndPrunes().
        QVERIFY(file.setFileTime(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)),
                                 QFileDevice::FileModificationTime));
    }

    void clickBackup(bool yes)
    {
        // The question comes up during the click, so its answer has to be waiting beforehand.
        h.dialogs.answerConfirm(yes);
        h.widget<QPushButton>("Button3")->click();
    }

    // The one launch of 7-Zip a backup makes, in full.
    void verifyArchiveLaunch(int index) const
    {
        // Stops here when the launch is missing; at() below must not be given an index past the
        // end.
        QVERIFY(h.launcher.launches.size() > index);
        const auto &launch = h.launcher.launches.at(index);
#ifdef Q_OS_WIN
        // 7-Zip's own name there (found on PATH or in its installer's folder) and Windows paths.
        QVERIFY2(launch.program.endsWith(QLatin1String("7z.exe")), qPrintable(launch.program));
#else
        QCOMPARE(launch.program, QStringLiteral("7z"));
#endif
        // The "a" adds to an archive, creating it when needed, and -y answers 7-Zip's questions
        // with yes, as nobody is there to do it.
        QCOMPARE(
            launch.arguments,
            QStringList(
                {QStringLiteral("a"),
                 QDir::toNativeSeparators(kopia(QStringLiteral("nimbrak_katalog_%1.7z").arg(today()))),
                 QDir::toNativeSeparators(h.dir.path(QStringLiteral("PLIKI_IN"))),
                 QDir::toNativeSeparators(h.dir.path(QStringLiteral("PLIKI_OUT"))), QStringLiteral("-y")}));
        QCOMPARE(launch.workingDir, QString()); // 7-Zip inherits ours
    }

    FormHarness h;
    // Owned by the harness, which deletes the window; this is only a shortcut to it.
    TForm2 *form = nullptr;
};

#ifdef Q_OS_WIN
// Whether a folder refuses a new file (a read-only mark does not on Windows).
bool refusesNewFiles(const QString &folder)
{
    // Tries to create a file and removes it again, so the folder is left as it was when the
    // attempt succeeds.
    QFile probe(folder + QStringLiteral("/probe"));
    const bool refused = !probe.open(QIODevice::WriteOnly);
    probe.remove();
    return refused;
}
#endif

// Paths stored in an archive, as 7z lists them.
QString outputText(const QByteArray &bytes)
{
#ifdef Q_OS_WIN
    // Matches the -sccUTF-8 switch that archivePaths() passes on Windows; the carriage returns go
    // so that splitting at line feeds gives clean lines.
    return QString::fromUtf8(bytes).remove(QLatin1Char('\r'));
#else
    return QString::fromLocal8Bit(bytes);
#endif
}

// Lists the archive with -slt, where each entry has a line "Path = name". The result uses forward
// slashes and is sorted, so it can be compared with a fixed list on both platforms.
QStringList archivePaths(const QString &archive)
{
    QProcess list;
    // The 7-Zip the program starts (7z.exe on Windows): the one that made the archive.
    QStringList arguments{QStringLiteral("l"), QStringLiteral("-slt"), archive};
#ifdef Q_OS_WIN
    arguments << QStringLiteral("-sccUTF-8"); // else the console's OEM code page
#endif
    list.start(nimbrak::utilities::SevenZipProgram(), arguments);
    // Not finished within 60 s, or ended with an error code. qFail() only records the failure, so
    // the function returns an empty list itself.
    if (!list.waitForFinished(60000) || list.exitCode() != 0) {
        QTest::qFail(
            qPrintable(QStringLiteral("7z l failed: %1").arg(QString::fromLocal8Bit(list.readAll()))),
            __FILE__, __LINE__);
        return {};
    }
    QStringList paths;
    for (const QString &line : outputText(list.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // "Path = " is 7 characters long, so mid(7) leaves the name. The listing also gives the
        // archive's own path in this form, and the condition below drops it.
        const QString path = QDir::fromNativeSeparators(line.mid(7).trimmed());
        if (line.startsWith(QStringLiteral("Path = ")) && path != QDir::fromNativeSeparators(archive))
            paths << path;
    }
    paths.sort();
    return paths;
}

// With -so the file goes to standard output instead of the disk. The exit code is not looked at;
// the caller's comparison with the original bytes decides.
QByteArray extracted(const QString &archive, const QString &path)
{
    QProcess extract;
    extract.start(nimbrak::utilities::SevenZipProgram(),
                  {QStringLiteral("x"), QStringLiteral("-so"), archive, QDir::toNativeSeparators(path)});
    extract.waitForFinished(60000);
    return extract.readAllStandardOutput();
}

} // namespace

class TestBackups : public QObject {
    Q_OBJECT
private slots:
    // Fixes the date before each test, so that names like azure_20310506_141516.db can be written
    // down in advance.
    void init() { nimbrak::utilities::SetBackupClock([] { return kNow; }); }
    // Takes the test's clock away again. The one in midnightDuringBackup() refers to local
    // variables and must not be called once that test has returned.
    void cleanup() { nimbrak::utilities::SetBackupClock({}); }
    void midnightDuringBackup_data();
    void midnightDuringBackup();
    void onDemandTwiceOnOneDay();
    void onDemandAnsweredNo();
    void onDemandFailures_data();
    void onDemandFailures();
    void closingCopiesAndPrunes_data();
    void closingCopiesAndPrunes();
    void closingFailures_data();
    void closingFailures();
    void archiveMadeByRealSevenZip();
};

// The same midnight for both ways of starting a backup, since they name their copies differently.
void TestBackups::midnightDuringBackup_data()
{
    QTest::addColumn<bool>("closing");
    QTest::newRow("on demand") << false;
    QTest::newRow("at closing") << true;
}

// The clock passes midnight while a backup runs: the copy, the archive and the
// report all carry the day of the one moment the backup took.
void TestBackups::midnightDuringBackup()
{
    QFETCH(bool, closing);
    const QDateTime first(QDate(2031, 12, 31), QTime(23, 59, 59, 999));
    int reads = 0;
    // The first reading gives 23:59:59.999 on 31 December 2031, any later one 00:00 on 1 January
    // 2032. A backup that asked the clock twice would mix 20311231 with 20320101. Both captured
    // variables are declared before the window, so they outlive it.
    nimbrak::utilities::SetBackupClock([&] { return reads++ == 0 ? first : first.addMSecs(1); });

    Backups b;
    b.putProgramDirDatabase();
    // Starting the window may already have read the clock; from here the next reading counts as
    // the first again.
    reads = 0;
    if (closing)
        QVERIFY(b.form->close());
    else
        b.clickBackup(true);

    // The closing puts day and time into the name, the button only the day.
    const QString copy = closing ? QStringLiteral("azure_20311231_235959.db") : QStringLiteral("azurelok_backup_20311231.db");
    // Just the copy: the recording launcher makes no archive.
    QCOMPARE(entriesOf(b.kopia()), QStringList{copy});
    QCOMPARE(b.h.launcher.launches.size(), 1);
    QCOMPARE(b.h.launcher.launches.at(0).arguments.value(1),
             QDir::toNativeSeparators(b.kopia(QStringLiteral("nimbrak_katalog_20311231.7z"))));
    // A closing shows no report, so only the button has a date to check here.
    if (!closing) {
        const auto reports = b.h.dialogs.shown(ScriptedDialogs::Help);
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.at(0).caption, QStringLiteral("Stworzono kopię bezpieczeństwa bazy danych na dzień: ") +
                                            QLocale::system().toString(first.date(), QLocale::ShortFormat));
    }
}

void TestBackups::onDemandTwiceOnOneDay()
{
    Backups b;
    b.putProgramDirDatabase();
    // More than the 20 that a closing would keep, so pruning by the button would show up as
    // missing names.
    b.putInKopia(autoCopies(1, 25));
    const QString copy = b.kopia(QStringLiteral("azurelok_backup_%1.db").arg(today()));
    const QString archive = b.kopia(QStringLiteral("nimbrak_katalog_%1.7z").arg(today()));
    const int logLines = b.h.logLines("MemoLogTech").size();

    b.clickBackup(true);
    // The copy comes from the working directory's database, not from the file put into the program
    // folder above.
    QCOMPARE(TempProgramDir::readFile(copy), TempProgramDir::readFile(b.h.dbPath()));
    // Another process changes the database in between: the second copy replaces the first.
    nimbrak::test::runSqlExternally(b.h.dbPath(),
                                    QStringLiteral("INSERT INTO azure (Temat) VALUES ('drugi')"));
    // Read before the second click, so the copy is compared with the state the backup found.
    const QByteArray changed = TempProgramDir::readFile(b.h.dbPath());
    b.clickBackup(true);

    QCOMPARE(TempProgramDir::readFile(copy), changed);
    // Makes sure the comparison above could not have been met by the program folder's file.
    QVERIFY(changed != kProgramDirDatabase);
    // The day's name is added once although two backups ran: 25 old copies and one new file make
    // 26.
    QStringList expected = autoCopies(1, 25) << QFileInfo(copy).fileName(); // nothing pruned
    expected.sort();
    QCOMPARE(entriesOf(b.kopia()), expected);

    QCOMPARE(b.h.dialogs.texts(ScriptedDialogs::Confirm), QStringList({kQuestion, kQuestion}));
    const auto reports = b.h.dialogs.shown(ScriptedDialogs::Help);
    QCOMPARE(reports.size(), 2);
    QCOMPARE(b.h.dialogs.shown().size(), 4); // two questions, two reports
    for (const auto &report : reports) {
        QCOMPARE(report.caption, QStringLiteral("Stworzono kopię bezpieczeństwa bazy danych na dzień: ") +
                                     QLocale::system().toString(kNow.date(), QLocale::ShortFormat));
        QCOMPARE(report.text,
                 QStringLiteral("Uwaga, powstały 2 pliki kopii bezpieczeństwa:\r\r") +
                     QDir::toNativeSeparators(copy) + QStringLiteral(" - zawiera kopię bazy lokalnej\r\r") +
                     QDir::toNativeSeparators(archive) +
                     QStringLiteral(" - zawiera spakowane 7-ZIP-em najważniejsze podkatalogi programu"));
    }
    // Both backups start 7-Zip, with the same archive name because the day is the same.
    QCOMPARE(b.h.launcher.launches.size(), 2);
    b.verifyArchiveLaunch(0);
    b.verifyArchiveLaunch(1);
    // The backups must leave no line in this log.
    QCOMPARE(b.h.logLines("MemoLogTech").size(), logLines);
}

void TestBackups::onDemandAnsweredNo()
{
    Backups b;
    b.clickBackup(false);
    // The answer comes before any work: no copy, no launch and no dialog besides the question.
    QVERIFY(entriesOf(b.kopia()).isEmpty());
    QVERIFY(b.h.launcher.launches.isEmpty());
    QCOMPARE(b.h.dialogs.shown().size(), 1);
    QCOMPARE(b.h.dialogs.texts(ScriptedDialogs::Confirm), QStringList{kQuestion});
}

void TestBackups::onDemandFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("7z not found") << QStringLiteral("no 7z");
    QTest::newRow("KOPIA cannot be written") << QStringLiteral("read-only KOPIA");
    QTest::newRow("no database in the working directory") << QStringLiteral("no database");
}

void TestBackups::onDemandFailures()
{
    QFETCH(QString, failure);
    // Really starts processes, needed to see a 7z that cannot be found; the other rows keep the
    // recording launcher.
    nimbrak::platform::DetachedProcessLauncher realLauncher;
    QTemporaryDir emptyPath;
    const QByteArray savedPath = qgetenv("PATH");
    // PATH belongs to the whole process, and the test with the real 7-Zip needs it later. The
    // guard restores it also when a failed check leaves the test early.
    const auto restorePath = qScopeGuard([&savedPath] { qputenv("PATH", savedPath); });

    Backups b(failure == QLatin1String("no 7z") ? &realLauncher : nullptr);
    std::optional<nimbrak::test::PermissionBitsApply> permissions;
    if (failure == QLatin1String("no 7z")) {
        qputenv("PATH", emptyPath.path().toLocal8Bit());
    } else if (failure == QLatin1String("read-only KOPIA")) {
        // Read and search without write: the folder can still be listed, but no file can be
        // created in it.
        QVERIFY(QFile::setPermissions(b.kopia(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        permissions.emplace();
#ifdef Q_OS_WIN
        NIMBRAK_REQUIRE_REFUSED_FOLDER(refusesNewFiles(b.kopia()),
                                       "the read-only KOPIA still takes new files");
#endif
    } else {
#ifdef Q_OS_WIN
        QSKIP("Windows removes no file that is open: the catalogue stays open while the window runs");
#endif
        QVERIFY(QFile::remove(b.h.dbPath()));
    }
    b.clickBackup(true);
    // Released before the rights are given back, and both before the checks, so that KOPIA can be
    // listed now and the temporary folder removed later. In the other rows this changes nothing
    // that matters.
    permissions.reset();
    QFile::setPermissions(b.kopia(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The question and one more box, the report or the error.
    QCOMPARE(b.h.dialogs.shown().size(), 2);
    if (failure == QLatin1String("no 7z")) {
        // 7-Zip runs on its own and is never waited for: the report appears as always.
        QCOMPARE(b.h.dialogs.shown(ScriptedDialogs::Help).size(), 1);
        QVERIFY(b.h.dialogs.shown(ScriptedDialogs::Help).at(0).text.contains(QStringLiteral("azurelok_backup_")));
    } else {
        // A failed database copy is said as such, never reported as made; the archive still starts.
        QCOMPARE(b.h.dialogs.shown(ScriptedDialogs::Help).size(), 0);
        const QStringList errors = b.h.dialogs.texts(ScriptedDialogs::Error);
        QCOMPARE(errors.size(), 1);
        // The fixed beginning has 49 characters, so a length above 60 means that at least 12
        // characters of reason follow it.
        QVERIFY2(errors.at(0).startsWith(QStringLiteral("Kopia bezpieczeństwa bazy lokalnej nie powstała: ")) &&
                     errors.at(0).size() > 60,
                 qPrintable(errors.at(0)));
        // No partly written copy may stay behind.
        QVERIFY(entriesOf(b.kopia()).isEmpty());
        b.verifyArchiveLaunch(0);
    }
}

// The columns hold what lies in KOPIA before the closing and which of these names must be gone
// after it. The closing adds a copy of its own before the newest 20 are kept, so that copy counts
// as well.
void TestBackups::closingCopiesAndPrunes_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("deleted");

    QTest::newRow("empty KOPIA") << QStringList() << QStringList() << QStringList();
    // 20 old copies and the new one make 21, so one goes.
    QTest::newRow("20 copies: the 21st pushes out the oldest")
        << autoCopies(1, 20) << QStringList() << autoCopies(1, 1);
    // 25 and the new one make 26, so six go.
    QTest::newRow("25 made elsewhere leave 20") << autoCopies(1, 25) << QStringList() << autoCopies(1, 6);
    // 20 old copies, the one from 2099 and the new one make 22, so two go. The age is taken from
    // the name, which puts 2099 after the closing's own copy of 2031.
    QTest::newRow("a far-future copy counts as the newest")
        << (autoCopies(1, 20) << QStringLiteral("azure_20991231_235959.db")) << QStringList()
        << autoCopies(1, 2);
    // Only the 20 real copies and the new one count, so exactly one goes. Were the 1999 file
    // counted it would be the oldest and go first; folders stay even when their names fit.
    QTest::newRow("look-alikes are not counted")
        << (autoCopies(1, 20) << QStringLiteral("azure_19991231_235959.db")
                              << QStringLiteral("azure_20x.db.bak")
                              << QStringLiteral("azure_20000101_000000.db.7z")
                              << QStringLiteral("xazure_2000.db"))
        << QStringList({QStringLiteral("azure_2099.db"), QStringLiteral("nimbrak_katalog_2099.7z")})
        << autoCopies(1, 1);
    QTest::newRow("on-demand copies are never pruned")
        << onDemandCopies(30) << QStringList() << QStringList();
    // Five go and not six: the recording launcher makes no archive, so nothing is added to the 25.
    // The one from 1999 is not counted and stays.
    QTest::newRow("archives: 25 leave 20")
        << (archives(1, 25) << QStringLiteral("nimbrak_katalog_19991231.7z")) << QStringList()
        << archives(1, 5);
}

void TestBackups::closingCopiesAndPrunes()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, deleted);

    Backups b;
    b.putProgramDirDatabase();
    b.putInKopia(files, folders);

    // The real clock, because the file system stamps the copy with real time while the fixed clock
    // only shapes the names.
    const QDateTime before = QDateTime::currentDateTime();
    QVERIFY(b.form->close());
    const QDateTime after = QDateTime::currentDateTime();

    QVERIFY2(b.h.dialogs.shown().isEmpty(), qPrintable(b.h.dialogs.dump()));
    QVERIFY(!b.form->isVisible());

    // Finds the closing's copy by its day alone, so a second copy with another time would be seen
    // too.
    const QStringList made =
        QDir(b.kopia()).entryList({QStringLiteral("azure_%1_*.db").arg(today())}, QDir::Files);
    // The name is azure_20310506_141516.db; the 789 ms of the fixed clock are dropped.
    QCOMPARE(made, QStringList{QStringLiteral("azure_%1.db").arg(kNow.toString(QStringLiteral("yyyyMMdd_HHmmss")))});
    // Taken from the program folder, carrying the moment of the closing.
    const QFileInfo copy(b.kopia(made.at(0)));
    QCOMPARE(TempProgramDir::readFile(copy.filePath()), kProgramDirDatabase);
    QVERIFY2(copy.lastModified() >= before && copy.lastModified() <= after,
             qPrintable(copy.lastModified().toString(Qt::ISODateWithMs)));

    // Old files, folders and the new copy, less the names to be pruned. Sorted like the listing,
    // so both extra and missing entries make the comparison fail.
    QStringList expected = files + folders + made;
    for (const QString &name : deleted)
        expected.removeOne(name);
    expected.sort();
    QCOMPARE(entriesOf(b.kopia()), expected);

    QCOMPARE(b.h.launcher.launches.size(), 1);
    b.verifyArchiveLaunch(0);
}

// Each failure comes with the errno whose text must appear in the error box; systemText() turns it
// into the platform's wording.
void TestBackups::closingFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("error");
    QTest::newRow("no database in the program folder") << QStringLiteral("no database") << ENOENT;
    QTest::newRow("KOPIA is a file") << QStringLiteral("KOPIA is a file") << ENOTDIR;
    QTest::newRow("KOPIA cannot be written") << QStringLiteral("read-only KOPIA") << EACCES;
}

void TestBackups::closingFailures()
{
    QFETCH(QString, failure);
    QFETCH(int, error);

    Backups b;
    // The row without a database simply never gets the file that the closing copies.
    if (failure != QLatin1String("no database"))
        b.putProgramDirDatabase();
    std::optional<nimbrak::test::PermissionBitsApply> permissions;
    if (failure == QLatin1String("KOPIA is a file")) {
        QVERIFY(QDir(b.kopia()).removeRecursively());
        // Puts a file where the folder was. A path below it then fails with ENOTDIR, not ENOENT.
        b.h.dir.writeFile(b.kopia().chopped(1), "not a folder");
    } else {
        // 25 copies are above the limit, so pruning after the failed copy would be noticed in the
        // last check.
        b.putInKopia(autoCopies(1, 25));
        if (failure == QLatin1String("read-only KOPIA")) {
            QVERIFY(QFile::setPermissions(b.kopia(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            permissions.emplace();
#ifdef Q_OS_WIN
            NIMBRAK_REQUIRE_REFUSED_FOLDER(refusesNewFiles(b.kopia()),
                                           "the read-only KOPIA still takes new files");
#endif
        }
    }

    // close() must return true: a failed backup does not keep the user from leaving the program.
    QVERIFY(b.form->close());
    permissions.reset();
    QFile::setPermissions(b.kopia(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The error box with the system's reason, and the window closes all the same.
    QVERIFY(!b.form->isVisible());
    const QStringList errors = b.h.dialogs.texts(ScriptedDialogs::Error);
    QCOMPARE(b.h.dialogs.shown().size(), 1);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.at(0).contains(systemText(error)), qPrintable(errors.at(0)));
    // The message names the missing source in one row and the folder KOPIA, without its slash, in
    // the other two.
    QVERIFY2(errors.at(0).contains(failure == QLatin1String("no database")
                                       ? b.h.dir.path(QStringLiteral("azurelok.db"))
                                       : b.kopia().chopped(1)),
             qPrintable(errors.at(0)));
    // The backup ended there: no pruning, no archive.
    QVERIFY(b.h.launcher.launches.isEmpty());
    // In that row there is no folder to list.
    if (failure != QLatin1String("KOPIA is a file"))
        QCOMPARE(entriesOf(b.kopia()), autoCopies(1, 25));
}

void TestBackups::archiveMadeByRealSevenZip()
{
    // Starts the real 7-Zip and keeps hold of the processes so the test can wait for them.
    // Declared before the window, which uses it until it is destroyed.
    AttachedProcessLauncher sevenZip;
    Backups b(&sevenZip);
    b.putProgramDirDatabase();
    const QByteArray pdf = nimbrak::test::randomBytes(300000, 7);
    // A name with a blank and a Polish letter, and below it a file in a subfolder, check that
    // names and structure survive the packing.
    b.h.dir.writeFile(b.h.dir.path(QStringLiteral("PLIKI_OUT/umowa ą.pdf")), pdf);
    b.h.dir.writeFile(b.h.dir.path(QStringLiteral("PLIKI_IN/pobrane/x.txt")), "pobrany");
    const QString archive = b.kopia(QStringLiteral("nimbrak_katalog_%1.7z").arg(today()));

    b.clickBackup(true);
    // The backup does not wait for 7-Zip, so the archive may be read only after this.
    QString problems = sevenZip.waitAll();
    QVERIFY2(problems.isEmpty(), qPrintable(problems + QStringLiteral("(7z comes with p7zip-full)")));
    // Folders are entries of their own, and the paths start at PLIKI_IN and PLIKI_OUT, not at the
    // root of the disk.
    QCOMPARE(archivePaths(archive),
             QStringList({QStringLiteral("PLIKI_IN"), QStringLiteral("PLIKI_IN/pobrane"),
                          QStringLiteral("PLIKI_IN/pobrane/x.txt"), QStringLiteral("PLIKI_OUT"),
                          QStringLiteral("PLIKI_OUT/umowa ą.pdf")}));
    QCOMPARE(extracted(archive, QStringLiteral("PLIKI_OUT/umowa ą.pdf")), pdf);

    // The closing adds to the day's archive.
    b.h.dir.writeFile(b.h.dir.path(QStringLiteral("PLIKI_OUT/nowy.txt")), "nowy");
    // The fixed clock gives the same archive name again, so 7-Zip updates the existing file.
    QVERIFY(b.form->close());
    problems = sevenZip.waitAll();
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    QCOMPARE(sevenZip.started(), 2);
    QVERIFY2(b.h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(b.h.dialogs.dump()));
    QVERIFY(archivePaths(archive).contains(QStringLiteral("PLIKI_OUT/nowy.txt")));
    // The earlier file must still be there, so the second run added to the archive instead of
    // starting it anew.
    QVERIFY(archivePaths(archive).contains(QStringLiteral("PLIKI_OUT/umowa ą.pdf")));
}

QTEST_MAIN(TestBackups)
#include "tst_backups.moc"
