// A program that does one of the real writes and is killed in the middle of it
// by tst_kills. It prints "ready <wchar>" (the bytes it has written so far, from
// /proc/self/io) right before the write begins, so that the test can kill it
// after a chosen number of bytes, and "done" when the write has ended.
//
//   kill_writer config <config.ini> <count> <key>   rewrite the current table name count times (20 s at most)
//   kill_writer insert <azurelok.db> <count> <size> insert count rows with size-character texts
//   kill_writer autobackup <programDir>             the backup made when the window closes
//   kill_writer ondemand <programDir>               the backup made on demand (run in programDir)
//   kill_writer fetch <programDir> <table> <blobEndpoint>
//                                                   fetch the first cloud row's file through the
//                                                   main window (account from the test services)
#include "AttachedProcessLauncher.h"
#include "Backup.h"
#include "Fixtures.h"
#include "IniFile.h"
#include "LocalDatabase.h"
#include "Login.h"
#include "Recorders.h"
#include "ScriptedDialogs.h"
#include "StorageAccount.h"
#include "azure1.h"
#include "azure2.h"
#include "uDMToDoA.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray ioCounter(const QByteArray &name)
{
    QFile f(QStringLiteral("/proc/self/io"));
    if (!f.open(QIODevice::ReadOnly))
        return "0";
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed();
    return "0";
}

void ready()
{
    say("ready " + ioCounter("wchar"));
}

int usage()
{
    std::fputs("usage: kill_writer config|insert|autobackup|ondemand|fetch ...\n", stderr);
    return 2;
}

// Stores "tabela<i>" as the current table name, as the table choice does.
int rewriteConfig(const QString &path, int count, const QString &key)
{
    nimbrak::config::IniFile ini(path);
    // Bounded in time as well: the test kills it long before, and nothing outlives a lost test.
    QElapsedTimer clock;
    clock.start();
    ready();
    for (int i = 1; i <= count && clock.elapsed() < 20000; ++i)
        ini.writeString(QStringLiteral("Security"), QStringLiteral("NazTab"),
                        nimbrak::config::ScrambleTableName(QStringLiteral("tabela%1").arg(i), key));
    say("done");
    return 0;
}

// Row i holds "temat <i>", the path "PLIKI_OUT/plik<i>.bin" and a description of
// `size` copies of one letter chosen by i, so a half row shows.
int insertRows(const QString &path, int count, int size)
{
    nimbrak::catalogue::LocalDatabase db;
    db.configure(path);
    db.createTable();
    ready();
    for (int i = 1; i <= count; ++i)
        db.insertEntry(QStringLiteral("temat %1").arg(i), QStringLiteral("PLIKI_OUT/plik%1.bin").arg(i),
                       QString(size, QChar(u'a' + i % 26)));
    say("done");
    return 0;
}

// 7-Zip is started for real; waiting for it keeps it a child of this program.
int backup(const QString &programDir, bool automatic)
{
    nimbrak::test::AttachedProcessLauncher launcher;
    ready();
    if (automatic) {
        nimbrak::utilities::MakeAutoBackup(programDir, launcher);
    } else {
        const auto made = nimbrak::utilities::MakeOnDemandBackup(programDir, launcher);
        if (!made.copyError.isEmpty()) {
            std::fprintf(stderr, "%s\n", made.copyError.toLocal8Bit().constData());
            return 1;
        }
    }
    const QString problems = launcher.waitAll();
    if (!problems.isEmpty()) {
        std::fprintf(stderr, "%s", problems.toLocal8Bit().constData());
        return 1;
    }
    say("done");
    return 0;
}

// The main window of an ordinary user fetches the file of the first row of
// `table`; the blobs are read from blobEndpoint, the table from the test
// services' storage account.
int fetch(const QString &programDir, const QString &table, const QString &blobEndpoint)
{
    const QString cs = nimbrak::test::envValue(nimbrak::test::kStorageConnectionStringVar);
    if (cs.isEmpty()) {
        std::fputs("no storage account: start scripts/test-services.sh\n", stderr);
        return 2;
    }
    nimbrak::cloud::StorageAccount account = nimbrak::cloud::StorageAccount::fromConnectionString(cs);
    account.blobEndpoint = blobEndpoint;
    account.timeoutSeconds = 5;

    nimbrak::test::ScriptedDialogs dialogs;
    nimbrak::test::RecordingSound sound;
    nimbrak::test::RecordingFileOpener opener;
    nimbrak::test::RecordingProcessLauncher launcher; // only the backup at closing starts anything
    AppContext ctx;
    ctx.programDir = programDir;
    ctx.settings.storageContainer = QStringLiteral("pliki");
    ctx.settings.tableNameKey = QStringLiteral("Klucz!Tablic7");
    ctx.dialogs = &dialogs;
    ctx.sound = &sound;
    ctx.fileOpener = &opener;
    ctx.processLauncher = &launcher;
    ctx.account = account;
    dialogs.answerPassword(QStringLiteral("haslo"));
    TDataModule1 dm(account);
    TForm2 form(&dm, ctx);
    if (form.TerminateRequested()) {
        std::fprintf(stderr, "login failed:\n%s\n", dialogs.dump().toLocal8Bit().constData());
        return 1;
    }
    dm.SetTableName(table);
    form.findChild<QPushButton *>(QStringLiteral("Button16"))->click();
    if (form.ClientDataSet2->RecordCount() < 1) {
        std::fprintf(stderr, "no cloud row:\n%s\n", dialogs.dump().toLocal8Bit().constData());
        return 1;
    }
    form.ClientDataSet2->setRecNo(0);
    dialogs.answerConfirm(true);
    auto *log = form.findChild<QPlainTextEdit *>(QStringLiteral("MemoLog"));
    ready();
    form.findChild<QAction *>(QStringLiteral("Pobraniepodwietlonegowiersza3"))->trigger();
    // The fetch may finish after the handler returns: wait for its last log line.
    QElapsedTimer clock;
    clock.start();
    while (!log->toPlainText().contains(QStringLiteral("plik został pobrany z Azure"))) {
        if (!dialogs.texts(nimbrak::test::ScriptedDialogs::Error).isEmpty() || clock.elapsed() > 60000) {
            std::fprintf(stderr, "fetch failed:\n%s\n", dialogs.dump().toLocal8Bit().constData());
            return 1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    say("done");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    std::unique_ptr<QCoreApplication> app;
    if (mode == QLatin1String("fetch"))
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(2);
    try {
        if (mode == QLatin1String("config") && args.size() == 3)
            return rewriteConfig(args[0], args[1].toInt(), args[2]);
        if (mode == QLatin1String("insert") && args.size() == 3)
            return insertRows(args[0], args[1].toInt(), args[2].toInt());
        if ((mode == QLatin1String("autobackup") || mode == QLatin1String("ondemand")) && args.size() == 1)
            return backup(args[0], mode == QLatin1String("autobackup"));
        if (mode == QLatin1String("fetch") && args.size() == 3)
            return fetch(args[0], args[1], args[2]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return usage();
}
