#pragma once

#include "Fixtures.h"
#include "Recorders.h"
#include "ScriptedDialogs.h"
#include "ScriptedTransferProgress.h"
#include "SecondConnection.h"

#include "IniFile.h"
#include "InstallSettings.h"
#include "Login.h"
#include "azure1.h"
#include "azure2.h"
#include "uDMToDoA.h"

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStringList>
#include <QtTest/QTest>

#include <functional>
#include <memory>

namespace nimbrak::test {

// One main window in a throwaway program folder, with scripted dialogs and a
// separate working directory (so "azurelok.db" and "file4.wav" are looked up
// where the program really looks them up).
class FormHarness {
public:
    static constexpr const char *kUserPassword = "tajne hasło";
    static constexpr const char *kAdminPassword = "4321";
    static constexpr const char *kTableNameKey = "Klucz!Tablic7";

    FormHarness()
    {
        settings.tableNameKey = QString::fromLatin1(kTableNameKey);
        settings.adminPasswordHash = adminHash();
    }
    ~FormHarness() { stop(); }

    QString configPath() const { return dir.path(QStringLiteral("config.ini")); }
    QString dbPath() const { return dir.workPath(QStringLiteral("azurelok.db")); }

    // A config.ini that lets kUserPassword in as an ordinary user.
    void writeUserConfig(const QByteArray &extraLines = QByteArray())
    {
        dir.writeFile(configPath(), "[Security]\nPassHash=" + nimbrak::config::PasswordHash(QString::fromUtf8(kUserPassword)).toLatin1()
                                        + "\n" + extraLines);
    }

    // Builds the window; the scripted answers for the login must be queued first.
    TForm2 *start()
    {
        stop();
        AppContext ctx;
        ctx.programDir = dir.programDir();
        ctx.settings = settings;
        ctx.dialogs = &dialogs;
        ctx.sound = &sound;
        ctx.fileOpener = &opener;
        ctx.processLauncher = &launcher;
        ctx.transferProgress = &transfers;
        ctx.blockUploadThreshold = blockUploadThreshold;
        ctx.account = account;
        ctx.setupTable = setupTable;
        ctx.setupRunners = setupRunners;
        // The correction dialog never waits for a person: the test's runner answers it.
        ctx.runCorrectionDialog = [this](TForm1 &dialog) {
            if (!runCorrectionDialog) {
                QTest::qFail("Unexpected correction dialog with no scripted runner", __FILE__, __LINE__);
                return int(QDialog::Rejected);
            }
            return runCorrectionDialog(dialog);
        };
        dm = std::make_unique<TDataModule1>(account);
        form = std::make_unique<TForm2>(dm.get(), ctx);
        return form.get();
    }

    // Logs in as an ordinary user on an existing config.ini.
    TForm2 *startAsUser()
    {
        if (!QFileInfo::exists(configPath()))
            writeUserConfig();
        dialogs.answerPassword(QString::fromUtf8(kUserPassword));
        return start();
    }

    void stop()
    {
        form.reset();
        dm.reset();
    }

    template <typename T = QWidget>
    T *widget(const char *name) const
    {
        T *w = form->findChild<T *>(QString::fromLatin1(name));
        if (!w)
            QTest::qFail(qPrintable(QStringLiteral("no control %1").arg(QString::fromLatin1(name))), __FILE__, __LINE__);
        return w;
    }

    QStringList logLines(const char *logName) const
    {
        return widget<QPlainTextEdit>(logName)->toPlainText().split(QLatin1Char('\n'));
    }

    static QStringList logNames()
    {
        return {QStringLiteral("MemoLog"), QStringLiteral("MemoLogBazaLok"), QStringLiteral("MemoLogAzure"),
                QStringLiteral("MemoLogTech")};
    }

    // Lines every log gained since the window was built (after its name line).
    QStringList logTail(const char *logName) const { return logLines(logName).mid(1); }

    static QString adminHash()
    {
        // PBKDF2 is slow by design: make it once per test program.
        static const QString hash = nimbrak::config::MakeAdminPasswordHash(QString::fromLatin1(kAdminPassword));
        return hash;
    }

    TempProgramDir dir;
    ScriptedDialogs dialogs;
    RecordingSound sound;
    RecordingFileOpener opener;
    RecordingProcessLauncher launcher;
    ScriptedTransferProgress transfers; // never cancels unless told to
    qint64 blockUploadThreshold = TAzureClient::kDefaultBlockUploadThreshold;
    nimbrak::config::InstallSettings settings;
    nimbrak::cloud::StorageAccount account; // none unless a test points it at Azurite
    std::function<int(TForm1 &)> runCorrectionDialog; // shows, fills and closes the dialog
    nimbrak::setup::SetupRunners setupRunners;         // fill and close the storage setup's windows
    QString setupTable;                                // the table a setup before the login made
    std::unique_ptr<TDataModule1> dm;
    std::unique_ptr<TForm2> form;
};

// Debian's Python as a second process on the database (another connection in
// our own process would fail at once in shared-cache mode instead of waiting).
inline QString python()
{
    return QStringLiteral("/usr/bin/python3");
}

// Runs a short Python script with arguments; fails the test on a non-zero exit.
inline QString runPython(const QString &script, const QStringList &args = {})
{
    QProcess p;
    p.start(python(), QStringList{QStringLiteral("-c"), script} + args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        QTest::qFail(qPrintable(QStringLiteral("python failed: %1\n%2")
                                    .arg(QString::fromUtf8(p.readAllStandardError()), script)),
                     __FILE__, __LINE__);
        return QString();
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Statements run by another connection (Windows) or Debian's Python (Linux).
inline void runSqlExternally(const QString &dbPath, const QString &sql)
{
#ifdef Q_OS_WIN
    QString error;
    if (!execSecondConnection(dbPath, sql, &error))
        QTest::qFail(qPrintable(QStringLiteral("second connection: %1\n%2").arg(error, sql)), __FILE__,
                     __LINE__);
#else
    runPython(
        QStringLiteral("import sqlite3,sys\nc=sqlite3.connect(sys.argv[1])\nc.executescript(sys.argv[2])\n"),
        {dbPath, sql});
#endif
}

// Rows of the table as "id|Temat|SciezkaLokal|NazwaAzure|Opis" (NULL as "<NULL>"),
// read by another process.
inline QStringList readRowsExternally(const QString &dbPath)
{
#ifdef Q_OS_WIN
    QString error;
    const QStringList rows = readRowsSecondConnection(
        dbPath, QStringLiteral("SELECT id,Temat,SciezkaLokal,NazwaAzure,Opis FROM azure ORDER BY id"),
        &error);
    if (!error.isEmpty())
        QTest::qFail(qPrintable(QStringLiteral("second connection: ") + error), __FILE__, __LINE__);
    return rows;
#else
    const QString out = runPython(QStringLiteral(
                                      "import sqlite3,sys,json\n"
                                      "c=sqlite3.connect(sys.argv[1])\n"
                                      "rows=c.execute('SELECT id,Temat,SciezkaLokal,NazwaAzure,Opis FROM azure ORDER BY id').fetchall()\n"
                                      "print(json.dumps(['|'.join('<NULL>' if v is None else str(v) for v in r) for r in rows]))\n"),
                                  {dbPath});
    QStringList rows;
    const QJsonArray array = QJsonDocument::fromJson(out.toUtf8()).array();
    for (const QJsonValue &v : array)
        rows << v.toString();
    return rows;
#endif
}

// Holds a write lock on the database from another process until release() or
// for holdSeconds (when > 0).
#ifdef Q_OS_WIN
class ExternalLock {
public:
    ExternalLock(const QString &dbPath, double holdSeconds = 0)
        : m_lock(dbPath, QStringLiteral("BEGIN EXCLUSIVE"), holdSeconds)
    {
    }
    bool isHeld() const { return m_lock.isHeld(); }
    void release() { m_lock.release(); }

private:
    SecondConnectionLock m_lock;
};
#else
class ExternalLock {
public:
    ExternalLock(const QString &dbPath, double holdSeconds = 0)
    {
        const QString script = QStringLiteral(
            "import sqlite3,sys,time\n"
            "c=sqlite3.connect(sys.argv[1], isolation_level=None)\n"
            "c.execute('BEGIN EXCLUSIVE')\n"
            "print('locked', flush=True)\n"
            "hold=float(sys.argv[2])\n"
            "if hold > 0:\n"
            "    time.sleep(hold)\n"
            "else:\n"
            "    sys.stdin.readline()\n"
            "c.execute('ROLLBACK')\n"
            "print('released', flush=True)\n");
        m_process.start(python(), {QStringLiteral("-c"), script, dbPath, QString::number(holdSeconds)});
        m_ok = m_process.waitForReadyRead(15000) && m_process.readLine().trimmed() == "locked";
    }
    ~ExternalLock() { release(); }
    bool isHeld() const { return m_ok; }
    void release()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("\n");
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(15000))
            m_process.kill();
    }

private:
    QProcess m_process;
    bool m_ok = false;
};
#endif

} // namespace nimbrak::test
