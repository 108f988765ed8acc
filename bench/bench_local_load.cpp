// Loading the local catalogue into the grid dataset, against the sqlite3
// command-line tool reading the same rows in the same run.
//
//   bench_local_load [--rows N] [--runs R] [--file PATH]
//
// With --file the database is built there when missing and kept; otherwise in a
// temporary folder.
// Prints both medians, their ratio (aim: 1.0 or below; the peer writes the rows to
// /dev/null, so it is the floor of reading them) and the peak resident memory
// beside the database's size (aim: 3 times or below).
#include "BenchFigures.h"
#include "SampleText.h"
#include "ClientDataSet.h"
#include "LocalDatabase.h"
#include "LocalTable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <sys/resource.h>

using namespace nimbrak::catalogue;

using nimbrak::bench::kExtensions;
using nimbrak::bench::kWords;
using nimbrak::bench::median;
using nimbrak::bench::peakMemory;
using nimbrak::bench::words;

namespace {

void buildDatabase(const QString &file, int rows)
{
    LocalDatabase db;
    db.configure(file);
    db.createTable();
    // One transaction: a commit per row would time the disk, not the catalogue.
    sqlite::Transaction transaction(db.connection());
    {
        sqlite::Statement q(db.connection(), QStringLiteral("INSERT INTO azure (Temat, SciezkaLokal, NazwaAzure, Opis) "
                                                            "VALUES (:Temat, :SciezkaLokal, :NazwaAzure, :Opis)"));
        QRandomGenerator gen(20240315);
        for (int i = 1; i <= rows; ++i) {
            const QString ext = kExtensions.at(gen.bounded(int(kExtensions.size())));
            const QString temat = words(gen, 2 + gen.bounded(5)) + QStringLiteral(" nr %1").arg(i);
            q.bind(":Temat", temat);
            q.bind(":SciezkaLokal", QStringLiteral("/home/użytkownik/Nimbrak/PLIKI_OUT/%1_%2.%3")
                                        .arg(kWords.at(gen.bounded(int(kWords.size()))))
                                        .arg(i, 6, 10, QLatin1Char('0'))
                                        .arg(ext));
            // About two thirds have been exported.
            if (gen.bounded(3) != 0)
                q.bind(":NazwaAzure", QStringLiteral("2024%1%2-%3-%4.%5")
                                          .arg(1 + gen.bounded(12), 2, 10, QLatin1Char('0'))
                                          .arg(1 + gen.bounded(28), 2, 10, QLatin1Char('0'))
                                          .arg(gen.bounded(240000), 6, 10, QLatin1Char('0'))
                                          .arg(gen.bounded(10000), 4, 10, QLatin1Char('0'))
                                          .arg(ext));
            else
                q.bindNull(":NazwaAzure");
            q.bind(":Opis", words(gen, 10 + gen.bounded(30)));
            q.run();
            q.reset();
        }
    }
    transaction.commit();
}

// CPU time as well as wall time: on a machine shared with other work the wall
// clock also measures the neighbours.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double childrenCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rows = 100000;
    int runs = 5;
    QString keptFile;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--rows"))
            rows = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--runs"))
            runs = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--file"))
            keptFile = args.at(++i);
    }
    if (rows <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: bench_local_load [--rows N] [--runs R] [--file PATH]\n");
        return 2;
    }
    const QString cli = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (cli.isEmpty()) {
        std::fprintf(stderr, "the sqlite3 command-line tool (Debian package sqlite3) is needed as the peer\n");
        return 1;
    }

    try {
        QTemporaryDir dir;
        if (!dir.isValid())
            throw std::runtime_error("no temporary folder");
        const QString file = keptFile.isEmpty() ? dir.filePath(QStringLiteral("azurelok.db")) : keptFile;

        QElapsedTimer t;
        if (!QFileInfo::exists(file)) {
            t.start();
            buildDatabase(file, rows);
            std::printf("database built in %.1f s\n", t.elapsed() / 1000.0);
        }

        LocalDatabase db;
        db.configure(file);
        rows = int(db.maxId());
        std::printf("database: %d rows, %.1f MB\n", rows, QFileInfo(file).size() / 1e6);
        TClientDataSet dataSet;
        QList<double> ours, oursCpu, peer, peerCpu;
        // The two alternate, so that a busy moment of the machine weighs on both.
        for (int run = 0; run <= runs; ++run) { // run 0 warms the page cache
            double cpu = threadCpuMs();
            t.start();
            LoadLocalTable(db, dataSet);
            const double mine = t.nsecsElapsed() / 1e6;
            const double mineCpu = threadCpuMs() - cpu;
            if (dataSet.RecordCount() != rows || dataSet.RecNo() != rows - 1)
                throw std::runtime_error("the dataset does not hold every row");

            QProcess p;
            p.setStandardOutputFile(QProcess::nullDevice());
            cpu = childrenCpuMs();
            t.start();
            p.start(cli, {file, QStringLiteral("SELECT * FROM azure")});
            if (!p.waitForFinished(120000) || p.exitCode() != 0)
                throw std::runtime_error("sqlite3 failed: " + p.readAllStandardError().toStdString());
            const double theirs = t.nsecsElapsed() / 1e6;
            const double theirsCpu = childrenCpuMs() - cpu;
            if (run > 0) {
                ours << mine;
                oursCpu << mineCpu;
                peer << theirs;
                peerCpu << theirsCpu;
            }
        }

        const double a = median(ours), aCpu = median(oursCpu);
        const double b = median(peer), bCpu = median(peerCpu);
        std::printf("medians of %d runs         wall ms    CPU ms\n", runs);
        std::printf("LoadLocalTable            %8.1f  %8.1f\n", a, aCpu);
        std::printf("sqlite3 CLI > /dev/null   %8.1f  %8.1f   (peer and floor)\n", b, bCpu);
        std::printf("ratio ours / sqlite3      %8.2f  %8.2f   (aim: 1.0 or below)\n", a / b, aCpu / bCpu);
        rusage self{};
        getrusage(RUSAGE_SELF, &self);
        std::printf("peak resident memory: %s, %.2f times the database file (aim: 3 or below)\n",
                    qPrintable(peakMemory()), self.ru_maxrss * 1024.0 / double(QFileInfo(file).size()));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_local_load: %s\n", e.what());
        return 1;
    }
    return 0;
}
