// The built program: the files the build puts beside it, and the command that
// makes the administrator password hash without any window system.
#include "Fixtures.h"
#include "InstallSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QtTest/QTest>

// Looks at the finished program from outside: the file checks only read the folder that
// programDir() finds, while hashAdminPassword() starts the executable as a child process and talks
// to it over its standard streams. Qt Test runs a slot ending in _data first and then calls the
// test of the same name once per row, with QFETCH picking the columns. No test leaves anything
// behind for another, so they can run in any order.
class TestEntry : public QObject {
    Q_OBJECT
private slots:
    void filesBesideTheProgram_data();
    void filesBesideTheProgram();
    void noOtherProgramBesideIt();
    void hashAdminPassword_data();
    void hashAdminPassword();
};

// The slash at the end lets callers append a bare file name.
static QString programDir()
{
    return QFileInfo(nimbrak::test::builtProgram(NIMBRAK_EXE)).absolutePath() + QLatin1Char('/');
}

void TestEntry::filesBesideTheProgram_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("magic");
    QTest::newRow("cue") << QStringLiteral("file4.wav") << QByteArray("RIFF");
    // A text file has no magic: startsWith() with an empty array holds for any content, so this
    // row checks only that the file exists and is not empty.
    QTest::newRow("placeholder") << QStringLiteral("BRAK_PLIKU.TXT") << QByteArray();
    // The length is given because the bytes start with a zero; without it the array would end
    // there and be empty.
    QTest::newRow("icon") << QStringLiteral("nimbrak.ico") << QByteArray("\0\0\1\0", 4);
}

void TestEntry::filesBesideTheProgram()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, magic);
    QFile f(programDir() + name);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
    const QByteArray content = f.readAll();
    QVERIFY(!content.isEmpty());
    QVERIFY(content.startsWith(magic));
    // A RIFF file holds its tag in bytes 0-3, a size in 4-7 and the kind of content from byte 8.
    if (name.endsWith(QLatin1String(".wav")))
        QCOMPARE(content.mid(8, 4), QByteArray("WAVE"));
    if (name.endsWith(QLatin1String(".ico"))) {
        QImageReader reader(f.fileName());
        QVERIFY2(reader.canRead(), qPrintable(reader.errorString()));
        // canRead() may be content with the header; read() decodes the picture, and a failed
        // decode gives a null image of width 0.
        QVERIFY(reader.read().width() >= 16);
    }
}

// The program folder is where the file dialogs open: no test or benchmark
// executable is built into it.
void TestEntry::noOtherProgramBesideIt()
{
    const QFileInfoList files = QDir(programDir()).entryInfoList(QDir::Files | QDir::Executable);
    QStringList names;
    for (const QFileInfo &f : files)
        names << f.fileName();
#ifdef Q_OS_WIN
    QCOMPARE(names, QStringList{QStringLiteral("nimbrak.exe")});
#else
    QCOMPARE(names, QStringList{QStringLiteral("nimbrak")});
#endif
}

void TestEntry::hashAdminPassword_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("password");
    QTest::newRow("digits") << QByteArray("4321\n") << QStringLiteral("4321");
    // With no newline only the end of the input marks the end of the password, hence
    // closeWriteChannel() below.
    QTest::newRow("Polish letters, no newline") << QByteArray("hasło") << QStringLiteral("hasło");
}

void TestEntry::hashAdminPassword()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, password);

    QProcess p;
    // No window system at all: the command must not need one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This also drops a headless platform set for the test run, which would let a GUI start
    // without a display.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    p.setProcessEnvironment(env);
    p.start(nimbrak::test::builtProgram(NIMBRAK_EXE), {QStringLiteral("--hash-admin-password")});
    QVERIFY(p.waitForStarted());
    p.write(input);
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);

    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY(nimbrak::config::CheckAdminPasswordHash(lines.at(0).trimmed(), password));
    QVERIFY(!nimbrak::config::CheckAdminPasswordHash(lines.at(0).trimmed(), password + QLatin1Char('x')));
    // Neither output channel may echo the password.
    QVERIFY(!out.contains(password));
    QVERIFY(!QString::fromUtf8(p.readAllStandardError()).contains(password));
}

QTEST_GUILESS_MAIN(TestEntry)
#include "tst_entry.moc"
