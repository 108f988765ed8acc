// Writing the cloud grid's workbook (10,000 rows by default) against openpyxl
// writing the same sheet with the same formats, in the same run.
//
//   bench_spreadsheet [--rows N] [--runs R] [--keep FILE]
//
// --keep copies our last workbook to FILE, to look inside it.
//
// Prints the medians of both (wall and CPU time), their ratio (aim: ours at
// least 5 times faster), the file sizes and our peak resident memory.
#include "BenchFigures.h"
#include "SampleText.h"
#include "SpreadsheetExport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>

#include <sys/resource.h>

using nimbrak::bench::kExtensions;
using nimbrak::bench::kWords;
using nimbrak::bench::median;
using nimbrak::bench::peakMemory;
using nimbrak::bench::words;

namespace {

// Rows as the cloud grid holds them: id, Temat, Opis, SciezkaLokal, NazwaAzure.
QList<QStringList> makeRows(int count)
{
    QRandomGenerator gen(20240315);
    QList<QStringList> rows;
    rows.reserve(count);
    for (int i = 1; i <= count; ++i) {
        const QString ext = kExtensions.at(gen.bounded(int(kExtensions.size())));
        rows << QStringList{QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')),
                            words(gen, 2 + gen.bounded(5)) + QStringLiteral(" nr %1").arg(i),
                            words(gen, 10 + gen.bounded(30)),
                            QStringLiteral("C:\\Nimbrak\\PLIKI_OUT\\%1_%2.%3")
                                .arg(kWords.at(gen.bounded(int(kWords.size()))))
                                .arg(i, 6, 10, QLatin1Char('0'))
                                .arg(ext),
                            QStringLiteral("2024%1%2-%3-%4.%5")
                                .arg(1 + gen.bounded(12), 2, 10, QLatin1Char('0'))
                                .arg(1 + gen.bounded(28), 2, 10, QLatin1Char('0'))
                                .arg(gen.bounded(240000), 6, 10, QLatin1Char('0'))
                                .arg(gen.bounded(10000), 4, 10, QLatin1Char('0'))
                                .arg(ext)};
    }
    return rows;
}

// CPU time as well as wall time: on a machine shared with other work the wall
// clock also measures the neighbours.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The kernel's share of the thread's CPU time (writing temporary and final files).
double threadSystemMs()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rowCount = 10000;
    int runs = 5;
    QString keep;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--rows"))
            rowCount = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--runs"))
            runs = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--keep"))
            keep = args.at(++i);
    }
    const QStringList fields = {QStringLiteral("id"), QStringLiteral("Temat"), QStringLiteral("Opis"),
                                QStringLiteral("SciezkaLokal"), QStringLiteral("NazwaAzure")};

    try {
        QTemporaryDir dir;
        const QList<QStringList> rows = makeRows(rowCount);
        const QString ours = dir.filePath(QStringLiteral("DaneAzure.xlsx"));
        const QString theirs = dir.filePath(QStringLiteral("openpyxl.xlsx"));

        QList<double> wall, cpu, system;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer timer;
            timer.start();
            const double cpu0 = threadCpuMs();
            const double system0 = threadSystemMs();
            nimbrak::utilities::WriteWorkbook(ours, fields, rows);
            cpu << threadCpuMs() - cpu0;
            system << threadSystemMs() - system0;
            wall << timer.nsecsElapsed() / 1e6;
        }
        const QString ourPeak = peakMemory();
        if (!keep.isEmpty() && ((QFile::exists(keep) && !QFile::remove(keep)) || !QFile::copy(ours, keep)))
            throw std::runtime_error("cannot copy the workbook to " + keep.toStdString());

        // The peer reads the same rows; its timing covers only building and saving the workbook.
        QJsonArray jsonRows;
        for (const QStringList &row : rows)
            jsonRows.append(QJsonArray::fromStringList(row));
        const QString dataPath = dir.filePath(QStringLiteral("rows.json"));
        QFile data(dataPath);
        if (!data.open(QIODevice::WriteOnly) ||
            data.write(
                QJsonDocument(QJsonObject{{QStringLiteral("fields"), QJsonArray::fromStringList(fields)},
                                          {QStringLiteral("rows"), jsonRows}})
                    .toJson(QJsonDocument::Compact)) < 0)
            throw std::runtime_error("cannot write the rows for the peer");
        data.close();
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(NIMBRAK_OPENPYXL_SCRIPT), dataPath, theirs, QString::number(runs)});
        if (!python.waitForFinished(-1) || python.exitCode() != 0)
            throw std::runtime_error("openpyxl failed: " + python.readAllStandardError().toStdString());
        QList<double> peerWall, peerCpu;
        for (const QJsonValue &v : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
            peerWall << v.toObject().value(QStringLiteral("wall")).toDouble();
            peerCpu << v.toObject().value(QStringLiteral("cpu")).toDouble();
        }
        if (peerWall.isEmpty())
            throw std::runtime_error("openpyxl printed no timings");

        const double w = median(wall), c = median(cpu), pw = median(peerWall), pc = median(peerCpu);
        std::printf("rows: %d x %lld columns, runs: %d (medians)\n", rowCount, qlonglong(fields.size()),
                    runs);
        std::printf("nimbrak:                 %9.1f ms wall %9.1f ms CPU  %8lld bytes\n", w, c,
                    qlonglong(QFileInfo(ours).size()));
        std::printf("  of which in the kernel:                     %9.1f ms CPU\n", median(system));
        std::printf("openpyxl:                %9.1f ms wall %9.1f ms CPU  %8lld bytes\n", pw, pc,
                    qlonglong(QFileInfo(theirs).size()));
        std::printf("ratio openpyxl/nimbrak:  %9.1f x wall   %9.1f x CPU   (aim: at least 5)\n", pw / w,
                    pc / c);
        std::printf("peak resident memory after our runs: %s\n", qPrintable(ourPeak));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_spreadsheet: %s\n", e.what());
        return 1;
    }
    return 0;
}
