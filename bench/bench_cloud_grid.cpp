// The cloud grid through the main window ("Odśwież Azure") and an export into a
// large table ("Export do Azure", from the answer "Tak" to the start of the
// upload: two listings, the insert and the grid built twice), for tables of
// 10,000 and 100,000 rows, against the official table client listing the same
// rows into an array, in the same run.
//
//   bench_cloud_grid [--rows 10000,100000] [--runs R]
//
// Needs NIMBRAK_TEST_STORAGE_CONNECTIONSTRING and NIMBRAK_TEST_NODE_MODULES
// (scripts/test-services.sh start DIR). Tables "benchgrid<rows>" are filled when
// they do not hold their rows, and kept. Their row keys are negative numbers, so
// the program reads them as ids that never meet its own: the export inserts id 1
// and removes it again. Each size runs in a process of its own, so that its peak
// memory is its own. Prints figures only, never the key.
#include "BenchFigures.h"
#include "BenchWindow.h"

#include "Desktop.h"
#include "Dialogs.h"
#include "Login.h"
#include "Sound.h"
#include "StorageAccount.h"
#include "TableService.h"
#include "TransferProgress.h"
#include "azure1.h"
#include "uDMToDoA.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>

using namespace nimbrak::cloud;
using namespace nimbrak::bench;

namespace {

// Goes both into the hash written to config.ini and into the desk's password answer; the login
// passes only while the two agree.
const char *const kPassword = "hasło do pomiaru";

// Ends the process with status 1. In a child run the parent sees that status and stops too, so no
// table is printed from partial figures.
[[noreturn]] void die(const QString &text)
{
    std::fprintf(stderr, "bench_cloud_grid: %s\n", qPrintable(text));
    std::exit(1);
}

// One clock for both stamps below, so that they can be subtracted. It is started once, before the
// first refresh.
QElapsedTimer g_clock;
// -1 means it has not happened in the current run.
qint64 g_answeredAt = -1; // when "Tak" was given, ns on g_clock
qint64 g_uploadAt = -1;   // when the upload began

// Stands in for the progress window: notes when the upload begins.
class UploadStart : public nimbrak::platform::ITransferProgress {
public:
    void begin(nimbrak::platform::TransferDirection, const QString &, qint64) override
    {
        g_uploadAt = g_clock.nsecsElapsed();
    }
    void progress(qint64, qint64) override {}
    void show() override {}
    // Never cancels, so the export runs through to its end.
    bool cancelRequested() const override { return false; }
    void end() override {}
};

// CPU time of this whole process (the listing's helper thread included), ms.
double processCpuMs()
{
    // Summed over all threads, so it can exceed the elapsed time. 2 s and 500,000,000 ns give 2500
    // ms.
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

QString nodeProgram()
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        die(QStringLiteral("node is needed for the official client"));
    return node;
}

QProcessEnvironment nodeEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Node looks in NODE_PATH for modules that it does not find near the script.
    env.insert(QStringLiteral("NODE_PATH"), qEnvironmentVariable("NIMBRAK_TEST_NODE_MODULES"));
    return env;
}

// NIMBRAK_SOURCE_DIR is a macro here, joined to the path at compile time, not the environment
// variable.
const QString kScript = QStringLiteral(NIMBRAK_SOURCE_DIR "/bench/cloud_grid_official.js");

// One size, in this process: the window's refresh and the export, medians as JSON.
int child(int rows, int runs)
{
    const StorageAccount account =
        StorageAccount::fromConnectionString(qEnvironmentVariable("NIMBRAK_TEST_STORAGE_CONNECTIONSTRING"));
    // Must be the name ensureFilled() uses: 10000 rows are in "benchgrid10000".
    const QString table = QStringLiteral("benchgrid%1").arg(rows);
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/nimbrak-grid-bench-XXXXXX"));
    if (!dir.isValid())
        die(QStringLiteral("no temporary folder"));
    // The closing slash matters: file names are appended to this string directly.
    const QString programDir = dir.filePath(QStringLiteral("prog")) + QLatin1Char('/');
    QDir().mkpath(programDir);
    // The working folder is moved as well, so that files opened by a relative name land in the
    // temporary folder.
    QDir::setCurrent(programDir);
    {
        QFile config(programDir + QStringLiteral("config.ini"));
        if (!config.open(QIODevice::WriteOnly))
            die(config.errorString());
        // Written before the window is built, because its login needs the hash; the enclosing
        // block closes the file first.
        config.write("[Security]\nPassHash=" +
                     nimbrak::config::PasswordHash(QString::fromUtf8(kPassword)).toLatin1() + "\nmail=N\n");
    }
    // Six hex digits padded with zeros, so 255 gives "benchgrid0000ff". A random name keeps runs
    // apart on the same storage.
    const QString container =
        QStringLiteral("benchgrid%1")
            .arg(QRandomGenerator::global()->generate() % 0xFFFFFF, 6, 16, QLatin1Char('0'));
    TAzureClient client(account, apHTTPS, 600);
    TAzureResponseInfo info;
    if (!client.CreateContainer(container, bpaPrivate, info))
        die(QStringLiteral("cannot create container: %1").arg(info.StatusCode));

    Desk desk(QString::fromUtf8(kPassword), [](const QString &text) { die(text); });
    // Each confirmation overwrites the stamp, so the last one before the upload counts.
    desk.dialogs.onConfirm = [] { g_answeredAt = g_clock.nsecsElapsed(); };
    UploadStart uploads;
    const AppContext ctx = desk.context(programDir, account, container, &uploads);
    // Declared before the window, which holds a pointer to it, and so destroyed after it.
    TDataModule1 dm(account);
    auto form = std::make_unique<TForm2>(&dm, ctx);
    if (form->TerminateRequested())
        die(QStringLiteral("the login failed"));
    dm.SetTableName(table);
    form->show();
    settle();
    // The baseline is read once the window has settled, so that the figures below show what the
    // refreshes add.
    const double rssBefore = statusMiB("VmRSS:");
    g_clock.start();

    // "Odśwież Azure"
    QList<double> refresh, refreshCpu;
    // With runs = 3 the loop makes four passes and keeps the last three.
    for (int run = 0; run <= runs; ++run) { // run 0 warms up
        QElapsedTimer t;
        const double cpu = processCpuMs();
        t.start();
        // The measurement relies on click() returning only when the refresh is done; the row count
        // below checks that.
        form->findChild<QPushButton *>(QStringLiteral("Button16"))->click();
        const double ms = t.nsecsElapsed() / 1e6;
        const double msCpu = processCpuMs() - cpu;
        // A short or failed listing would look fast, so a wrong count ends the run instead of
        // entering the median.
        if (form->ClientDataSet2->RecordCount() != rows)
            die(QStringLiteral("the grid shows %1 rows, the table holds %2")
                    .arg(form->ClientDataSet2->RecordCount())
                    .arg(rows));
        if (run > 0) {
            refresh << ms;
            refreshCpu << msCpu;
        }
        // Pending painting is handled here, outside the timed part and before the next pass.
        settle();
    }
    // Held is what stays resident after the last refresh, peak the highest point so far. From a
    // baseline of 90 MiB, 150 now and a high of 210 give 60 and 120. Both are read before the
    // export, which would otherwise raise them.
    const double heldMiB = statusMiB("VmRSS:") - rssBefore;
    const double peakMiB = statusMiB("VmHWM:") - rssBefore;

    // "Export do Azure" of a small entry, from "Tak" to the upload's start.
    const QString source = dir.filePath(QStringLiteral("mały plik.txt"));
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(4096, 'x')) != 4096)
            die(f.errorString());
    }
    form->findChild<QLineEdit *>(QStringLiteral("EdtTemat"))->setText(QStringLiteral("Pomiar"));
    form->findChild<QLineEdit *>(QStringLiteral("EdtOpis"))
        ->setText(QStringLiteral("Eksport do dużej tablicy"));
    form->findChild<QLineEdit *>(QStringLiteral("EdtSciezkaDoNazwaPliku"))->setText(source);
    // Clicked once, after the three fields are filled; every export below then starts from the
    // record at position 0.
    form->findChild<QPushButton *>(QStringLiteral("Button1"))->click();
    QList<double> exports;
    for (int run = 0; run <= runs; ++run) {
        form->ClientDataSet1->setRecNo(0);
        settle();
        // Cleared for each pass, or the stamps of the previous export could satisfy the check
        // below.
        g_answeredAt = g_uploadAt = -1;
        form->findChild<QPushButton *>(QStringLiteral("Button2"))->click();
        // Catches a missing answer, an upload that never began (still -1) and one that began
        // before the answer.
        if (g_answeredAt < 0 || g_uploadAt < g_answeredAt)
            die(QStringLiteral("the export did not reach its upload"));
        // Exactly one row more, which holds on every pass only because the exported row is removed
        // at the end of each.
        if (form->ClientDataSet2->RecordCount() != rows + 1)
            die(QStringLiteral("the export's row is not in the grid"));
        if (run > 0)
            exports << (g_uploadAt - g_answeredAt) / 1e6;
        // Back to the table's own rows: the export's has the only positive id.
        QList<TToDo> listed;
        // Listed afresh to find the id to delete. With 10000 rows this returns 10001, and only the
        // one with a positive id goes, so the next pass starts from 10000 again.
        dm.ToDoList(&listed);
        for (const TToDo &row : std::as_const(listed)) {
            if (row.Id > 0 && !dm.ToDoDelete(row.Id))
                die(QStringLiteral("cannot remove the exported row %1: %2")
                        .arg(row.Id)
                        .arg(dm.LastFailure()));
        }
        settle();
    }
    // The window goes first, while the data module and desk objects it points to still exist and
    // before its container is deleted.
    form.reset();
    client.DeleteContainer(container, info);

    // These keys are read by name in main(), where a missing one would silently become 0.
    QJsonObject out;
    out.insert(QStringLiteral("refreshMs"), median(refresh));
    out.insert(QStringLiteral("refreshCpuMs"), median(refreshCpu));
    out.insert(QStringLiteral("heldMiB"), heldMiB);
    out.insert(QStringLiteral("peakMiB"), peakMiB);
    out.insert(QStringLiteral("exportMs"), median(exports));
    // The parent parses the whole standard output as one JSON document, so a child must print
    // nothing else there.
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    return 0;
}

// Makes the table hold its rows (the official client fills it, many inserts in flight).
void ensureFilled(int rows)
{
    const StorageAccount account =
        StorageAccount::fromConnectionString(qEnvironmentVariable("NIMBRAK_TEST_STORAGE_CONNECTIONSTRING"));
    const QString table = QStringLiteral("benchgrid%1").arg(rows);
    TDataModule1 dm(account);
    dm.SetTableName(table);
    QList<TToDo> listed;
    dm.ToDoList(&listed);
    // Leftover exports are deleted and not counted, so they neither hide a missing row nor cause a
    // needless refill.
    qsizetype own = 0; // the table's own rows; a positive id is an export a broken run left
    for (const TToDo &row : std::as_const(listed)) {
        if (row.Id > 0)
            dm.ToDoDelete(row.Id);
        else
            ++own;
    }
    if (own == rows)
        return;
    std::printf("filling %s with %d rows...\n", qPrintable(table), rows);
    // Flushed so that the notice shows before a wait that may last up to an hour.
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    QProcess node;
    node.setProcessEnvironment(nodeEnvironment());
    node.start(nodeProgram(), {kScript, QStringLiteral("fill"), table, QString::number(rows)});
    if (!node.waitForFinished(3600000) || node.exitCode() != 0)
        die(QStringLiteral("filling failed: ") + QString::fromLocal8Bit(node.readAllStandardError()));
    std::printf("filled in %.1f s\n", t.elapsed() / 1000.0);
}

// The official client's median time and its reported peak memory for one table size.
struct Peer {
    double ms = 0, peakMiB = 0;
};

// The official client in a process of its own, listing `runs` times after a warm-up.
Peer officialListing(int rows, int runs)
{
    QProcess node;
    node.setProcessEnvironment(nodeEnvironment());
    // The process stays open for all passes: each "list" line sent to it is answered by one line
    // of JSON. Its start-up therefore stays out of the listing times.
    node.start(nodeProgram(), {kScript, QStringLiteral("list"), QStringLiteral("benchgrid%1").arg(rows)});
    if (!node.waitForStarted(30000))
        die(QStringLiteral("node did not start"));
    QList<double> ms;
    Peer p;
    for (int run = 0; run <= runs; ++run) {
        node.write("list\n");
        // An answer may arrive in pieces, so this waits until a full line is there. The ten-minute
        // limit applies to each wait, not to the whole listing.
        while (!node.canReadLine()) {
            if (!node.waitForReadyRead(600000))
                die(QStringLiteral("official client failed: ") +
                    QString::fromLocal8Bit(node.readAllStandardError()));
        }
        const QJsonObject r = QJsonDocument::fromJson(node.readLine()).object();
        if (r.value(QLatin1String("count")).toInt() != rows)
            die(QStringLiteral("official client listed %1 rows")
                    .arg(r.value(QLatin1String("count")).toInt()));
        if (run > 0)
            ms << r.value(QLatin1String("ms")).toDouble();
        // Overwritten on each pass, so the last answer's figure is the one reported.
        p.peakMiB = r.value(QLatin1String("peakMiB")).toDouble();
    }
    // Closing its input tells the client that no more requests will come.
    node.closeWriteChannel();
    node.waitForFinished(30000);
    p.ms = median(ms);
    return p;
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is constructed, which picks the platform then. A value
    // already set wins, so the run can be watched on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    QList<int> sizes = {10000, 100000};
    int runs = 3, childRows = 0;
    // Options are read in pairs. A last option without a value is skipped, so "--rows 10000
    // --runs" keeps 3 runs, and unknown pairs are ignored.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--rows")) {
            sizes.clear();
            for (const QString &s : args[i + 1].split(QLatin1Char(',')))
                sizes << s.toInt();
        } else if (args[i] == QLatin1String("--runs")) {
            // Zero, a negative number or text that is no number becomes 1, so the medians have at
            // least one value.
            runs = qMax(1, args[i + 1].toInt());
        } else if (args[i] == QLatin1String("--child")) {
            // Passed by this program to itself: it selects the measuring of one size instead of
            // the whole comparison.
            childRows = args[i + 1].toInt();
        }
    }
    if (qEnvironmentVariableIsEmpty("NIMBRAK_TEST_STORAGE_CONNECTIONSTRING") ||
        qEnvironmentVariableIsEmpty("NIMBRAK_TEST_NODE_MODULES"))
        die(QStringLiteral("start the test services first (scripts/test-services.sh start DIR) and source "
                           "their environment"));
    try {
        if (childRows > 0)
            return child(childRows, runs);

        struct Line {
            int rows;
            QJsonObject ours;
            Peer peer;
        };
        QList<Line> lines;
        for (int rows : std::as_const(sizes)) {
            // Done in the parent before the child starts, so that filling and its listing do not
            // count towards the child's peak memory.
            ensureFilled(rows);
            QProcess self;
            // The child's error text goes straight to the terminal, while its standard output
            // stays separate for the JSON.
            self.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            self.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--child"), QString::number(rows), QStringLiteral("--runs"),
                        QString::number(runs)});
            if (!self.waitForFinished(3600000) || self.exitCode() != 0)
                die(QStringLiteral("the run for %1 rows failed").arg(rows));
            const QJsonObject ours = QJsonDocument::fromJson(self.readAllStandardOutput().trimmed()).object();
            // The official client starts only after the child has ended, so the two do not compete
            // for the processor or the storage service.
            lines.append({rows, ours, officialListing(rows, runs)});
        }

        std::printf("cloud grid through the window, medians of %d runs (after a warm-up)\n", runs);
        std::printf("%9s  %11s %11s %11s %6s  %9s %9s %9s  %10s\n", "rows", "refresh ms", "our CPU ms",
                    "official ms", "ratio", "held MiB", "peak MiB", "official", "export ms");
        for (const Line &l : std::as_const(lines)) {
            // The ratio printed from this is our time over the official client's: 300 ms against
            // 200 ms gives 1.50, so below 1 ours is faster.
            const double ms = l.ours.value(QLatin1String("refreshMs")).toDouble();
            std::printf("%9d  %11.1f %11.1f %11.1f %6.2f  %9.1f %9.1f %9.1f  %10.1f\n", l.rows, ms,
                        l.ours.value(QLatin1String("refreshCpuMs")).toDouble(), l.peer.ms,
                        l.peer.ms > 0 ? ms / l.peer.ms : 0.0,
                        l.ours.value(QLatin1String("heldMiB")).toDouble(),
                        l.ours.value(QLatin1String("peakMiB")).toDouble(), l.peer.peakMiB,
                        l.ours.value(QLatin1String("exportMs")).toDouble());
        }
        std::printf("held and peak: memory beyond the window's own before the first refresh; official: the "
                    "client's peak beyond its runtime's\n");
        // Growth needs two sizes. It compares the first and the last as given, and sizes between
        // them appear only in the table.
        if (lines.size() >= 2) {
            const Line &a = lines.first(), &b = lines.last();
            const double k = double(b.rows) / a.rows;
            // From 10000 to 100000 rows k is 10, so 200 ms growing to 2400 ms gives 12 / 10 =
            // 1.20, a fifth more per row. A first figure of 0 or less, possible for held memory,
            // gives 0 instead of a meaningless quotient.
            auto growth = [k](double x, double y) { return x > 0 ? y / x / k : 0.0; };
            std::printf("growth from %d to %d rows, per row (1.00 = linear): refresh %.2f (our CPU %.2f, "
                        "official %.2f), export %.2f, held memory %.2f\n",
                        a.rows, b.rows,
                        growth(a.ours.value(QLatin1String("refreshMs")).toDouble(),
                               b.ours.value(QLatin1String("refreshMs")).toDouble()),
                        growth(a.ours.value(QLatin1String("refreshCpuMs")).toDouble(),
                               b.ours.value(QLatin1String("refreshCpuMs")).toDouble()),
                        growth(a.peer.ms, b.peer.ms),
                        growth(a.ours.value(QLatin1String("exportMs")).toDouble(),
                               b.ours.value(QLatin1String("exportMs")).toDouble()),
                        growth(a.ours.value(QLatin1String("heldMiB")).toDouble(),
                               b.ours.value(QLatin1String("heldMiB")).toDouble()));
        }
        std::printf("export: from the answer \"Tak\" to the upload's start (two listings, the insert, the "
                    "grid built twice)\n");
    } catch (const std::exception &e) {
        die(QString::fromUtf8(e.what()));
    }
    return 0;
}
