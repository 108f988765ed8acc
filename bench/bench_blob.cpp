// Upload and download of one large file through TAzureClient, against the same
// Azurite as two peers measured in the same run: the official JavaScript client's
// single-shot upload, and the curl command-line tool (the same Put Blob signed by our
// signing code, and an anonymous download from a public container). The block upload
// (8 MiB blocks, four at a time) runs beside the single Put Blob, with the official
// client's block upload of the same shape as its peer.
//
// The downloads come in pairs, ours and curl's back to back, four a round with the
// order alternating: one Azurite serves both, and its CPU time per MiB, which moves
// from one download to the next, sets the speed of either; the pairs' ratios are the
// fair figure. Every pair is printed with the CPU time per MiB of the client and of
// the server (NIMBRAK_BENCH_SERVER_PID).
//
//   bench_blob [MiB=256] [rounds=3] [downloads]
// "downloads": the blob is uploaded once and only the download pairs run.
// Needs NIMBRAK_TEST_STORAGE_CONNECTIONSTRING, NIMBRAK_TEST_NODE_MODULES and
// NIMBRAK_SOURCE_DIR (bench/run_blob_bench.sh sets them). Prints figures only; the key
// and the signed headers never reach the output.

#include "BenchFigures.h"
#include "CloudClientAzure.h"
#include "HttpTransport.h"
#include "SharedKey.h"
#include "StorageAccount.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <sys/resource.h>
#include <unistd.h>

using namespace nimbrak::cloud;
using nimbrak::bench::median;

namespace {

[[noreturn]] void die(const QString &text)
{
    std::fprintf(stderr, "bench_blob: %s\n", qPrintable(text));
    std::exit(1);
}

// Peak resident memory of this process, in MiB.
double peakRssMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

struct Peer {
    QString name;
    QList<double> seconds;
};

double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// CPU time (user and system) of this process, or of its children that have ended.
double cpuSeconds(int who)
{
    rusage r{};
    getrusage(who, &r);
    return seconds(r.ru_utime) + seconds(r.ru_stime);
}

// CPU time of every thread of another process, -1 when it cannot be read.
double processCpuSeconds(qint64 pid)
{
    if (pid <= 0)
        return -1;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    if (!tasks.exists())
        return -1;
    double total = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (f.open(QIODevice::ReadOnly))
            total += f.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

// Dirty and writeback pages of the whole system, in MiB.
double dirtyMiB()
{
    QFile f(QStringLiteral("/proc/meminfo"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    double kib = 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("Dirty:") || line.startsWith("Writeback:"))
            kib += line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble();
    }
    return kib / 1024;
}

// One download: its time, the client's and the server's CPU time, the dirty pages
// of the system when it started.
struct Download {
    double seconds = 0;
    double clientCpu = 0;
    double serverCpu = -1;
    double dirty = 0;
};

// Each order twice a round: a single pair moves by a tenth with the server's own
// cost of that download.
constexpr int kPairsPerRound = 4;

struct DownloadPair {
    bool oursFirst = true;
    Download ours;
    Download curl;
};

// Runs a program; its standard output, or a fatal error with its standard error.
QByteArray run(const QString &program, const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        die(QStringLiteral("%1 failed: %2 %3").arg(program, p.errorString(), QString::fromLocal8Bit(p.readAllStandardError())));
    return p.readAllStandardOutput();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 mib = args.size() > 1 ? args[1].toLongLong() : 256;
    const int rounds = args.size() > 2 ? args[2].toInt() : 3;
    const qint64 size = mib * 1024 * 1024;
    const QString cs = qEnvironmentVariable("NIMBRAK_TEST_STORAGE_CONNECTIONSTRING");
    const QString nodeModules = qEnvironmentVariable("NIMBRAK_TEST_NODE_MODULES");
    const QString sourceDir = qEnvironmentVariable("NIMBRAK_SOURCE_DIR");
    if (cs.isEmpty() || nodeModules.isEmpty() || sourceDir.isEmpty() || mib <= 0 || rounds <= 0)
        die(QStringLiteral(
            "set NIMBRAK_TEST_STORAGE_CONNECTIONSTRING, NIMBRAK_TEST_NODE_MODULES and NIMBRAK_SOURCE_DIR "
            "(bench/run_blob_bench.sh does); arguments: [MiB] [rounds] [downloads]"));

    try {
        const StorageAccount account = StorageAccount::fromConnectionString(cs);
        QTemporaryDir dir;
        if (!dir.isValid())
            die(QStringLiteral("no temporary folder"));

        // The file, written in slices so that making it costs no memory either.
        const QString source = dir.filePath(QStringLiteral("source.bin"));
        {
            QFile f(source);
            if (!f.open(QIODevice::WriteOnly))
                die(f.errorString());
            QByteArray slice(1024 * 1024, Qt::Uninitialized);
            QRandomGenerator gen(42);
            for (qint64 done = 0; done < size; done += slice.size()) {
                gen.fillRange(reinterpret_cast<quint32 *>(slice.data()), slice.size() / 4);
                f.write(slice);
            }
        }
        const double baseRss = peakRssMiB();

        TAzureClient client(account, apHTTPS, 600);
        const QString container = QStringLiteral("bench%1").arg(QRandomGenerator::global()->generate() % 0xFFFFFF, 6, 16, QLatin1Char('0'));
        TAzureResponseInfo info;
        if (!client.CreateContainer(container, bpaBlob, info))
            die(QStringLiteral("cannot create container: %1 %2").arg(info.StatusCode).arg(info.StatusMsg));

        QProcessEnvironment nodeEnv = QProcessEnvironment::systemEnvironment();
        nodeEnv.insert(QStringLiteral("NODE_PATH"), nodeModules);
        const QString jsScript = sourceDir + QStringLiteral("/bench/blob_official_upload.js");
        const QString headersFile = dir.filePath(QStringLiteral("curl-headers.txt"));
        const QString sink = dir.filePath(QStringLiteral("download.bin"));

        Peer oursUp{QStringLiteral("TAzureClient upload"), {}};
        Peer oursDown{QStringLiteral("TAzureClient download"), {}};
        Peer jsUp{QStringLiteral("official JS client upload"), {}};
        Peer oursBlocks{QStringLiteral("TAzureClient block upload"), {}};
        Peer jsBlocks{QStringLiteral("official JS client block upload"), {}};
        Peer curlUp{QStringLiteral("curl upload (our signature)"), {}};
        Peer curlDown{QStringLiteral("curl anonymous download"), {}};
        double nodeRss = 0;

        const bool downloadsOnly = args.value(3) == QLatin1String("downloads");
        const qint64 serverPid = qEnvironmentVariable("NIMBRAK_BENCH_SERVER_PID").toLongLong();
        QList<DownloadPair> pairs;

        // One download of the blob ours uploaded into a new file in the same folder,
        // ours or curl's. The dirty pages of the uploads are written back first, so
        // that neither download meets that writeback.
        auto download = [&](bool ours) {
            QFile::remove(sink);
            ::sync();
            Download d;
            d.dirty = dirtyMiB();
            const double server0 = processCpuSeconds(serverPid);
            if (ours) {
                const double cpu0 = cpuSeconds(RUSAGE_SELF);
                QElapsedTimer t;
                t.start();
                if (!client.DownloadBlob(container, QStringLiteral("ours.bin"), sink, info))
                    die(QStringLiteral("our download: %1 %2").arg(info.StatusCode).arg(info.StatusMsg));
                d.seconds = t.nsecsElapsed() / 1e9;
                d.clientCpu = cpuSeconds(RUSAGE_SELF) - cpu0;
            } else {
                // Its CPU time includes its start; its time is the transfer's alone.
                const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
                const QList<QByteArray> cd =
                    run(QStringLiteral("curl"),
                        {"-sS", "--http1.1", "-o", sink, "-w", "%{http_code} %{time_total}",
                         account.blobEndpoint + '/' + container + QStringLiteral("/ours.bin")})
                        .trimmed()
                        .split(' ');
                if (cd.value(0) != "200")
                    die(QStringLiteral("curl download answered %1").arg(QString::fromLatin1(cd.value(0))));
                d.seconds = cd.value(1).toDouble();
                d.clientCpu = cpuSeconds(RUSAGE_CHILDREN) - cpu0;
            }
            const double server1 = processCpuSeconds(serverPid);
            d.serverCpu = server0 >= 0 && server1 >= 0 ? server1 - server0 : -1;
            if (QFileInfo(sink).size() != size)
                die(QStringLiteral("%1 download has the wrong size").arg(ours ? "our" : "curl's"));
            QFile::remove(sink);
            return d;
        };

        // The uploads beside ours: our block upload, the official client's two, curl's.
        auto uploadPeers = [&](QElapsedTimer &t) {
            // ours: the same file as blocks
            TAzureClient blocks(account, apHTTPS, 600);
            blocks.SetBlockUploadThreshold(0);
            t.start();
            if (!blocks.UploadBlob(container, source, QStringLiteral("blocks.bin"), info))
                die(QStringLiteral("our block upload: %1 %2").arg(info.StatusCode).arg(info.StatusMsg));
            oursBlocks.seconds << t.nsecsElapsed() / 1e9;

            // official JS client, single-shot upload; it times itself around the call
            const QList<QByteArray> js =
                run(QStringLiteral("node"), {jsScript, container, QStringLiteral("js.bin"), source}, nodeEnv)
                    .trimmed()
                    .split(' ');
            jsUp.seconds << js.value(0).toDouble();
            nodeRss = std::max(nodeRss, js.value(1).toDouble());
            const QList<QByteArray> jsb =
                run(QStringLiteral("node"),
                    {jsScript, container, QStringLiteral("js-blocks.bin"), source, "blocks"}, nodeEnv)
                    .trimmed()
                    .split(' ');
            jsBlocks.seconds << jsb.value(0).toDouble();
            nodeRss = std::max(nodeRss, jsb.value(1).toDouble());

            // curl: the same Put Blob, signed by our code; the headers go through a
            // private file, never through the output
            HttpRequest put;
            put.method = "PUT";
            put.url = account.blobEndpoint.toUtf8() + '/' + container.toUtf8() + "/curl.bin";
            put.headers = {{"x-ms-blob-type", "BlockBlob"}};
            put.bodyLength = size;
            QFile sourceFile(source);
            sourceFile.open(QIODevice::ReadOnly);
            put.bodySource = &sourceFile;
            signBlobRequest(put, account.accountName, account.accountKey);
            {
                QFile h(headersFile);
                if (!h.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    die(h.errorString());
                h.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                for (const auto &[name, value] : put.headers)
                    h.write(name + ": " + value + '\n');
            }
            const QList<QByteArray> cu =
                run(QStringLiteral("curl"),
                    {"-sS", "--http1.1", "-X", "PUT", "-T", source, "-H", "@" + headersFile, "-o",
                     "/dev/null", "-w", "%{http_code} %{time_total}", QString::fromUtf8(put.url)})
                    .trimmed()
                    .split(' ');
            QFile::remove(headersFile);
            if (cu.value(0) != "201")
                die(QStringLiteral("curl upload answered %1").arg(QString::fromLatin1(cu.value(0))));
            curlUp.seconds << cu.value(1).toDouble();
        };

        for (int round = 0; round < rounds; ++round) {
            QElapsedTimer t;
            // ours: upload
            if (!downloadsOnly || round == 0) {
                t.start();
                if (!client.UploadBlob(container, source, QStringLiteral("ours.bin"), info))
                    die(QStringLiteral("our upload: %1 %2").arg(info.StatusCode).arg(info.StatusMsg));
                oursUp.seconds << t.nsecsElapsed() / 1e9;
            }
            if (!downloadsOnly)
                uploadPeers(t);

            // A fresh Azurite spends up to a third more CPU per MiB on its first
            // downloads than on later ones: one download each, not counted, first.
            if (round == 0) {
                download(true);
                download(false);
            }
            // The order alternates from pair to pair, and which one follows the
            // uploads from round to round.
            for (int k = 0; k < kPairsPerRound; ++k) {
                DownloadPair pair;
                pair.oursFirst = (round + k) % 2 == 0;
                const Download first = download(pair.oursFirst);
                const Download second = download(!pair.oursFirst);
                pair.ours = pair.oursFirst ? first : second;
                pair.curl = pair.oursFirst ? second : first;
                oursDown.seconds << pair.ours.seconds;
                curlDown.seconds << pair.curl.seconds;
                pairs << pair;
            }
        }
        client.DeleteContainer(container, info);

        auto rate = [&](const Peer &p) { return double(mib) / median(p.seconds); };
        auto msPerMiB = [&](double cpu) { return cpu < 0 ? -1.0 : 1000.0 * cpu / double(mib); };
        std::printf("Blob transfer of a %lld MiB file, median of %d rounds, one Azurite on disk\n", mib, rounds);
        for (const Peer *p : {&oursUp, &jsUp, &curlUp, &oursBlocks, &jsBlocks, &oursDown, &curlDown}) {
            if (!p->seconds.isEmpty())
                std::printf("  %-32s %8.1f MiB/s  (%.3f s)\n", qPrintable(p->name), rate(*p),
                            median(p->seconds));
        }

        std::printf("Downloads in pairs, back to back (CPU in ms per MiB; the server's -1 without "
                    "NIMBRAK_BENCH_SERVER_PID)\n");
        std::printf("  pair first  ours MiB/s  curl MiB/s  ours/curl  client CPU ours curl  server CPU ours "
                    "curl  dirty MiB\n");
        QList<double> ratios, oursFirstRatios, curlFirstRatios, oursServer, curlServer;
        for (qsizetype i = 0; i < pairs.size(); ++i) {
            const DownloadPair &p = pairs.at(i);
            const double ratio = p.curl.seconds / p.ours.seconds;
            ratios << ratio;
            (p.oursFirst ? oursFirstRatios : curlFirstRatios) << ratio;
            oursServer << msPerMiB(p.ours.serverCpu);
            curlServer << msPerMiB(p.curl.serverCpu);
            std::printf("  %4lld %-5s %10.1f  %10.1f  %8.2fx  %15.2f %5.2f  %15.2f %5.2f  %4.0f %4.0f\n",
                        static_cast<long long>(i + 1), p.oursFirst ? "ours" : "curl",
                        double(mib) / p.ours.seconds, double(mib) / p.curl.seconds, ratio,
                        msPerMiB(p.ours.clientCpu), msPerMiB(p.curl.clientCpu), msPerMiB(p.ours.serverCpu),
                        msPerMiB(p.curl.serverCpu), p.ours.dirty, p.curl.dirty);
        }
        std::printf("Ratios\n");
        if (!downloadsOnly) {
            std::printf("  upload / official JS client     %6.2fx  (aim >= 1.5x)\n",
                        rate(oursUp) / rate(jsUp));
            std::printf("  upload / curl                   %6.2fx  (aim >= 0.8x)\n",
                        rate(oursUp) / rate(curlUp));
        }
        std::printf(
            "  download / curl, paired         %6.2fx  median of %lld pairs (aim >= 0.95x); minimum %.2fx, "
            "maximum %.2fx\n",
            median(ratios), static_cast<long long>(ratios.size()),
            *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
        std::printf(
            "  download / curl, paired         %6.2fx  median with ours first, %.2fx with curl first\n",
            median(oursFirstRatios), median(curlFirstRatios));
        std::printf("  server CPU per MiB, median      %6.2f ms serving ours, %.2f ms serving curl\n",
                    median(oursServer), median(curlServer));
        if (!downloadsOnly) {
            std::printf("  block upload / single Put Blob  %6.2fx\n", rate(oursBlocks) / rate(oursUp));
            std::printf("  block upload / curl             %6.2fx\n", rate(oursBlocks) / rate(curlUp));
            std::printf("  block upload / official blocks  %6.2fx\n", rate(oursBlocks) / rate(jsBlocks));
        }
        std::printf("Memory\n");
        std::printf("  our peak resident               %6.1f MiB  (before the transfers %.1f MiB; aim < 64 MiB)\n",
                    peakRssMiB(), baseRss);
        if (!downloadsOnly)
            std::printf("  official JS client peak         %6.1f MiB\n", nodeRss);
    } catch (const std::exception &e) {
        die(QString::fromUtf8(e.what()));
    }
    return 0;
}
