// Upload and download of one large file through TAzureClient, against the same
// Azurite as two peers measured in the same run: the official JavaScript client's
// single-shot upload, and the curl command-line tool (the same Put Blob signed by our
// signing code, and an anonymous download from a public container). The block upload
// (8 MiB blocks, four at a time) runs beside the single Put Blob, with the official
// client's block upload of the same shape as its peer.
//
//   bench_blob [MiB=256] [rounds=3]
// Needs NIMBRAK_TEST_STORAGE_CONNECTIONSTRING, NIMBRAK_TEST_NODE_MODULES and
// NIMBRAK_SOURCE_DIR (bench/run_blob_bench.sh sets them). Prints figures only; the key
// and the signed headers never reach the output.

#include "CloudClientAzure.h"
#include "HttpTransport.h"
#include "SharedKey.h"
#include "StorageAccount.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <unistd.h>

using namespace nimbrak::cloud;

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

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

struct Peer {
    QString name;
    QList<double> seconds;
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
            "(bench/run_blob_bench.sh does); arguments: [MiB] [rounds]"));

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

        for (int round = 0; round < rounds; ++round) {
            QElapsedTimer t;
            // ours: upload
            t.start();
            if (!client.UploadBlob(container, source, QStringLiteral("ours.bin"), info))
                die(QStringLiteral("our upload: %1 %2").arg(info.StatusCode).arg(info.StatusMsg));
            oursUp.seconds << t.nsecsElapsed() / 1e9;

            // ours: the same file as blocks
            TAzureClient blocks(account, apHTTPS, 600);
            blocks.SetBlockUploadThreshold(0);
            t.start();
            if (!blocks.UploadBlob(container, source, QStringLiteral("blocks.bin"), info))
                die(QStringLiteral("our block upload: %1 %2").arg(info.StatusCode).arg(info.StatusMsg));
            oursBlocks.seconds << t.nsecsElapsed() / 1e9;

            // ours: download. Both downloads start with no dirty pages in the
            // system: the uploads before them leave hundreds of MiB for the kernel
            // to write back, and a download that meets that writeback runs slower.
            ::sync();
            t.start();
            if (!client.DownloadBlob(container, QStringLiteral("ours.bin"), sink, info))
                die(QStringLiteral("our download: %1 %2").arg(info.StatusCode).arg(info.StatusMsg));
            oursDown.seconds << t.nsecsElapsed() / 1e9;
            if (QFileInfo(sink).size() != size)
                die(QStringLiteral("our download has the wrong size"));
            QFile::remove(sink);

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

            // curl: anonymous download of the same blob ours read
            ::sync();
            const QList<QByteArray> cd =
                run(QStringLiteral("curl"),
                    {"-sS", "--http1.1", "-o", sink, "-w", "%{http_code} %{time_total}",
                     account.blobEndpoint + '/' + container + QStringLiteral("/ours.bin")})
                    .trimmed()
                    .split(' ');
            if (cd.value(0) != "200" || QFileInfo(sink).size() != size)
                die(QStringLiteral("curl download answered %1").arg(QString::fromLatin1(cd.value(0))));
            curlDown.seconds << cd.value(1).toDouble();
            QFile::remove(sink);
        }
        client.DeleteContainer(container, info);

        auto rate = [&](const Peer &p) { return double(mib) / median(p.seconds); };
        std::printf("Blob transfer of a %lld MiB file, median of %d rounds, one Azurite on disk\n", mib, rounds);
        for (const Peer *p : {&oursUp, &jsUp, &curlUp, &oursBlocks, &jsBlocks, &oursDown, &curlDown})
            std::printf("  %-32s %8.1f MiB/s  (%.3f s)\n", qPrintable(p->name), rate(*p), median(p->seconds));
        std::printf("Ratios\n");
        std::printf("  upload / official JS client     %6.2fx  (aim >= 1.5x)\n", rate(oursUp) / rate(jsUp));
        std::printf("  upload / curl                   %6.2fx  (aim >= 0.8x)\n", rate(oursUp) / rate(curlUp));
        std::printf("  download / curl                 %6.2fx  (aim >= 0.8x)\n",
                    rate(oursDown) / rate(curlDown));
        std::printf("  block upload / single Put Blob  %6.2fx\n", rate(oursBlocks) / rate(oursUp));
        std::printf("  block upload / curl             %6.2fx\n", rate(oursBlocks) / rate(curlUp));
        std::printf("  block upload / official blocks  %6.2fx\n", rate(oursBlocks) / rate(jsBlocks));
        std::printf("Memory\n");
        std::printf("  our peak resident               %6.1f MiB  (before the transfers %.1f MiB; aim < 64 MiB)\n",
                    peakRssMiB(), baseRss);
        std::printf("  official JS client peak         %6.1f MiB\n", nodeRss);
    } catch (const std::exception &e) {
        die(QString::fromUtf8(e.what()));
    }
    return 0;
}
