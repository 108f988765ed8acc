// The real program, started and closed again and again: closing its main window
// ends the process. A generic plugin loaded into it answers the login, adds an
// entry (the cue plays) and closes the window. The program runs under umask 022
// in a fresh program folder, and what it leaves there is the owner's alone.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <sys/stat.h>

namespace {

// Long enough for a backup and 7-Zip on a busy machine and for the program's own
// limit on its teardown: only a process that does not end goes past it.
constexpr int kEndBoundMs = 20000;

// The installed layout: the program and its files under share/nimbrak, each run
// with a program folder of its own under a fresh XDG_DATA_HOME.
void install(const QString &prefix)
{
    QVERIFY(QDir().mkpath(prefix + QStringLiteral("/bin")));
    QVERIFY(QDir().mkpath(prefix + QStringLiteral("/share/nimbrak")));
    QVERIFY(QFile::copy(QStringLiteral(NIMBRAK_EXE), prefix + QStringLiteral("/bin/nimbrak")));
    const QString built = QFileInfo(QStringLiteral(NIMBRAK_EXE)).absolutePath();
    for (const char *name : {"file4.wav", "BRAK_PLIKU.TXT", "nimbrak.ico"})
        QVERIFY2(QFile::copy(built + QLatin1Char('/') + QLatin1String(name),
                             prefix + QStringLiteral("/share/nimbrak/") + QLatin1String(name)),
                 name);
}

QProcessEnvironment environment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : env.keys()) {
        if (name.startsWith(QLatin1String("NIMBRAK_")) || name.startsWith(QLatin1String("AZURE_")))
            env.remove(name);
    }
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(DRIVER_PLUGIN_DIR));
    env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("nimbrakdriver"));
    return env;
}

QString modeText(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("?");
    return QString::number(st.st_mode & 07777, 8);
}

} // namespace

class TestClosing : public QObject {
    Q_OBJECT
private slots:
    void closingEndsTheProcess_data();
    void closingEndsTheProcess();
};

void TestClosing::closingEndsTheProcess_data()
{
    QTest::addColumn<QString>("hold");
    QTest::addColumn<int>("runs");
    QTest::newRow("nothing else about") << QString() << 10;
    QTest::newRow("another top-level window still shown") << QStringLiteral("window") << 2;
    QTest::newRow("an exit handler that never returns") << QStringLiteral("teardown") << 2;
}

void TestClosing::closingEndsTheProcess()
{
    QFETCH(QString, hold);
    QFETCH(int, runs);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString prefix = root.filePath(QStringLiteral("prefix"));
    install(prefix);
    if (QTest::currentTestFailed())
        return;

    const mode_t savedUmask = ::umask(022); // as a desktop session starts programs
    const auto restoreUmask = qScopeGuard([savedUmask] { ::umask(savedUmask); });

    for (int run = 1; run <= runs; ++run) {
        const QString home = root.filePath(QStringLiteral("home%1").arg(run));
        QVERIFY(QDir().mkpath(home));
        QProcess program;
        QProcessEnvironment env = environment(home);
        env.insert(QStringLiteral("NIMBRAK_DRIVER_HOLD"), hold);
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(home);
        program.setProcessChannelMode(QProcess::SeparateChannels);
        program.setStandardOutputFile(QProcess::nullDevice());
        program.start(prefix + QStringLiteral("/bin/nimbrak"), {});
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));

        QByteArray said;
        const auto closed = [&said] { return said.contains("driver: closing"); };
        QElapsedTimer waited;
        waited.start();
        while (!closed() && program.state() == QProcess::Running && waited.elapsed() < 120000) {
            program.waitForReadyRead(200);
            said += program.readAllStandardError();
        }
        said += program.readAllStandardError();
        QVERIFY2(closed(), qPrintable(QStringLiteral("run %1: the window was never closed:\n%2")
                                          .arg(run)
                                          .arg(QString::fromLocal8Bit(said))));

        const bool ended = program.state() == QProcess::NotRunning || program.waitForFinished(kEndBoundMs);
        said += program.readAllStandardError();
        if (!ended) {
            program.kill();
            program.waitForFinished();
        }
        QVERIFY2(ended, qPrintable(QStringLiteral("run %1: the program still ran %2 s after its main window "
                                                  "closed:\n%3")
                                       .arg(run)
                                       .arg(kEndBoundMs / 1000)
                                       .arg(QString::fromLocal8Bit(said))));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);

        // What the program made in its folder: files 0600, folders 0700. The files
        // it copies from the installation and the link to itself are not private.
        const QString folder = home + QStringLiteral("/data/nimbrak");
        QCOMPARE(modeText(folder), QStringLiteral("700"));
        QStringList made;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo f(it.next());
            const QString name = QDir(folder).relativeFilePath(f.filePath());
            if (f.isSymLink() || name == QLatin1String("file4.wav") || name == QLatin1String("BRAK_PLIKU.TXT")
                || name == QLatin1String("nimbrak.ico"))
                continue;
            made << name + QLatin1Char(' ') + modeText(f.filePath());
            const QString expected = f.isDir() ? QStringLiteral("700") : QStringLiteral("600");
            QVERIFY2(modeText(f.filePath()) == expected,
                     qPrintable(QStringLiteral("run %1: %2 has mode %3").arg(run).arg(name, modeText(f.filePath()))));
        }
        // The login's settings, the catalogue, its copy of the entry and the backup are among them.
        for (const QString &name : {QStringLiteral("config.ini"), QStringLiteral("azurelok.db"),
                                    QStringLiteral("PLIKI_OUT/BRAK_PLIKU.TXT"), QStringLiteral("KOPIA")})
            QVERIFY2(QFileInfo::exists(folder + QLatin1Char('/') + name), qPrintable(made.join(QLatin1Char('\n'))));
    }
}

QTEST_APPLESS_MAIN(TestClosing)
#include "tst_closing.moc"
