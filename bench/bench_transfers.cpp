// A large file exported through the main window's workflow ("Export do Azure") and
// fetched back ("Pobranie pliku z Azure"), offscreen against one Azurite, measured in
// the same run against the curl command-line tool: the same Put Blob signed by our
// signing code, and an anonymous download of the same blob.
//
//   bench_transfers [MiB=1024] [rounds=1]
// Needs NIMBRAK_TEST_STORAGE_CONNECTIONSTRING (bench/run_transfer_bench.sh starts
// Azurite and sets it). Prints throughput, the ratio to curl, the peak resident memory
// of each transfer and the longest time the GUI thread went without handling events
// while a transfer ran. Prints figures only: the key and the signed headers never
// reach the output.

#include "BenchFigures.h"
#include "BenchWindow.h"

#include "CloudClientAzure.h"
#include "Desktop.h"
#include "Dialogs.h"
#include "Login.h"
#include "SharedKey.h"
#include "Sound.h"
#include "StorageAccount.h"
#include "TableService.h"
#include "TransferProgress.h"
#include "azure1.h"
#include "uDMToDoA.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace nimbrak::cloud;

using namespace nimbrak::bench;

namespace {

const char *const kPassword = "hasło do pomiaru";

[[noreturn]] void die(const QString &text)
{
    std::fprintf(stderr, "bench_transfers: %s\n", qPrintable(text));
    std::exit(1);
}

// The kernel forgets the peak so far: the next VmHWM is the peak from now on.
void resetPeakMemory()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (!f.open(QIODevice::WriteOnly) || f.write("5") != 1)
        die(QStringLiteral("cannot reset the peak memory figure (/proc/self/clear_refs)"));
}

// Stands in for the progress window: times each transfer from its start to its end,
// and meanwhile a 10 ms timer on the GUI thread records the longest gap between its
// ticks, which is how long the thread went without handling events.
class Stopwatch : public nimbrak::platform::ITransferProgress {
public:
    struct Figures {
        double seconds = 0;
        double longestGapMs = 0;
        double longestGapEndS = 0; // when it ended, from the transfer's start
        double peakMiB = 0;
        qint64 done = 0;
    };

    void begin(nimbrak::platform::TransferDirection, const QString &, qint64) override
    {
        resetPeakMemory();
        m_current = {};
        m_lastTick.start();
        m_clock.start();
        m_ticker.setInterval(10);
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            const double gap = m_lastTick.nsecsElapsed() / 1e6;
            if (gap > m_current.longestGapMs) {
                m_current.longestGapMs = gap;
                m_current.longestGapEndS = m_clock.nsecsElapsed() / 1e9;
            }
            m_lastTick.start();
        });
        m_ticker.start();
    }
    void progress(qint64 done, qint64) override { m_current.done = done; }
    void show() override {}
    bool cancelRequested() const override { return false; }
    void end() override
    {
        m_current.seconds = m_clock.nsecsElapsed() / 1e9;
        if (m_lastTick.nsecsElapsed() / 1e6 > m_current.longestGapMs) {
            m_current.longestGapMs = m_lastTick.nsecsElapsed() / 1e6;
            m_current.longestGapEndS = m_current.seconds;
        }
        m_ticker.stop();
        QObject::disconnect(&m_ticker, nullptr, nullptr, nullptr);
        m_current.peakMiB = statusMiB("VmHWM:");
        finished.append(m_current);
    }

    QList<Figures> finished;

private:
    Figures m_current;
    QTimer m_ticker;
    QElapsedTimer m_clock;
    QElapsedTimer m_lastTick;
};

// Runs a program; its standard output, or the end of the run with its standard error.
QByteArray run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(1800000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        die(QStringLiteral("%1 failed: %2 %3")
                .arg(program, p.errorString(), QString::fromLocal8Bit(p.readAllStandardError())));
    return p.readAllStandardOutput();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 mib = args.size() > 1 ? args[1].toLongLong() : 1024;
    const int rounds = args.size() > 2 ? args[2].toInt() : 1;
    const qint64 size = mib * 1024 * 1024;
    const QString cs = qEnvironmentVariable("NIMBRAK_TEST_STORAGE_CONNECTIONSTRING");
    if (cs.isEmpty() || mib <= 0 || rounds <= 0)
        die(QStringLiteral("set NIMBRAK_TEST_STORAGE_CONNECTIONSTRING (bench/run_transfer_bench.sh does); "
                           "arguments: [MiB] [rounds]"));

    try {
        const StorageAccount account = StorageAccount::fromConnectionString(cs);
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/nimbrak-transfer-bench-XXXXXX"));
        if (!dir.isValid())
            die(QStringLiteral("no temporary folder"));
        const QString programDir = dir.filePath(QStringLiteral("prog")) + QLatin1Char('/');
        QDir().mkpath(programDir);
        QDir::setCurrent(programDir); // where the program looks for its catalogue

        // The file, written in slices so that making it costs no memory either.
        const QString source = dir.filePath(QStringLiteral("duży plik.bin"));
        {
            QFile f(source);
            if (!f.open(QIODevice::WriteOnly))
                die(f.errorString());
            QByteArray slice(1024 * 1024, Qt::Uninitialized);
            QRandomGenerator gen(42);
            for (qint64 done = 0; done < size; done += slice.size()) {
                gen.fillRange(reinterpret_cast<quint32 *>(slice.data()), slice.size() / 4);
                if (f.write(slice) != slice.size())
                    die(f.errorString());
            }
        }

        // A table and a public-read container of the run's own.
        const QString suffix = QStringLiteral("%1").arg(QRandomGenerator::global()->generate() % 0xFFFFFF, 6,
                                                        16, QLatin1Char('0'));
        const QString table = QStringLiteral("benchtransfers") + suffix;
        const QString container = QStringLiteral("benchtransfers") + suffix;
        TableService tables(account);
        if (tables.createTable(table).status != 201)
            die(QStringLiteral("cannot create the table"));
        TAzureClient client(account, apHTTPS, 600);
        TAzureResponseInfo info;
        if (!client.CreateContainer(container, bpaBlob, info))
            die(QStringLiteral("cannot create container: %1 %2").arg(info.StatusCode).arg(info.StatusMsg));

        // The main window with the installation pointed at Azurite.
        {
            QFile config(programDir + QStringLiteral("config.ini"));
            if (!config.open(QIODevice::WriteOnly))
                die(config.errorString());
            config.write("[Security]\nPassHash=" +
                         nimbrak::config::PasswordHash(QString::fromUtf8(kPassword)).toLatin1() +
                         "\nmail=N\n");
        }
        Desk desk(QString::fromUtf8(kPassword), [](const QString &text) { die(text); });
        Stopwatch stopwatch;
        const AppContext ctx = desk.context(programDir, account, container, &stopwatch);
        TDataModule1 dm(account);
        auto form = std::make_unique<TForm2>(&dm, ctx);
        if (form->TerminateRequested())
            die(QStringLiteral("the login failed"));
        dm.SetTableName(table);
        form->show();

        // The entry: its file copied into PLIKI_OUT as the program does.
        form->findChild<QLineEdit *>(QStringLiteral("EdtTemat"))->setText(QStringLiteral("Pomiar"));
        form->findChild<QLineEdit *>(QStringLiteral("EdtOpis"))->setText(QStringLiteral("Duży plik"));
        form->findChild<QLineEdit *>(QStringLiteral("EdtSciezkaDoNazwaPliku"))->setText(source);
        form->findChild<QPushButton *>(QStringLiteral("Button1"))->click();
        const QString exported = programDir + QStringLiteral("PLIKI_OUT/duży plik.bin");
        if (QFileInfo(exported).size() != size)
            die(QStringLiteral("the entry's copy is missing"));
        QFile::remove(source);
        settle();
        const double rssBefore = statusMiB("VmRSS:");

        QList<double> oursUp, oursDown, curlUp, curlDown, peakUp, peakDown;
        const QString fetched = programDir + QStringLiteral("PLIKI_IN/duży plik.bin");
        const QString curlSink = dir.filePath(QStringLiteral("curl-download.bin"));
        const QString headersFile = dir.filePath(QStringLiteral("curl-headers.txt"));
        for (int round = 0; round < rounds; ++round) {
            // ours: "Export do Azure" on the entry
            form->ClientDataSet1->setRecNo(0);
            settle();
            form->findChild<QPushButton *>(QStringLiteral("Button2"))->click();
            const QString blob = ExportBlobName;
            // ours: "Pobranie pliku z Azure" on the new cloud row (the grid's current one)
            QFile::remove(fetched);
            settle();
            form->findChild<QAction *>(QStringLiteral("Pobraniepodwietlonegowiersza3"))->trigger();
            if (stopwatch.finished.size() != 2 * (round + 1))
                die(QStringLiteral("expected two transfers, saw %1").arg(stopwatch.finished.size()));
            const auto &up = stopwatch.finished.at(2 * round);
            const auto &down = stopwatch.finished.at(2 * round + 1);
            if (up.done != size || down.done != size || QFileInfo(fetched).size() != size)
                die(QStringLiteral("a transfer moved the wrong number of bytes"));
            oursUp << up.seconds;
            oursDown << down.seconds;
            peakUp << up.peakMiB;
            peakDown << down.peakMiB;

            // curl: the same Put Blob, signed by our code; the headers go through a
            // private file, never through the output
            HttpRequest put;
            put.method = "PUT";
            put.url = account.blobEndpoint.toUtf8() + '/' + container.toUtf8() + "/curl.bin";
            put.headers = {{"x-ms-blob-type", "BlockBlob"}};
            put.bodyLength = size;
            QFile sourceFile(exported);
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
                    {"-sS", "--http1.1", "-X", "PUT", "-T", exported, "-H", "@" + headersFile, "-o",
                     "/dev/null", "-w", "%{http_code} %{time_total}", QString::fromUtf8(put.url)})
                    .trimmed()
                    .split(' ');
            QFile::remove(headersFile);
            if (cu.value(0) != "201")
                die(QStringLiteral("curl upload answered %1").arg(QString::fromLatin1(cu.value(0))));
            curlUp << cu.value(1).toDouble();

            // curl: anonymous download of the blob the window exported
            const QList<QByteArray> cd =
                run(QStringLiteral("curl"),
                    {"-sS", "--http1.1", "-o", curlSink, "-w", "%{http_code} %{time_total}",
                     account.blobEndpoint + '/' + container + '/' + blob})
                    .trimmed()
                    .split(' ');
            if (cd.value(0) != "200" || QFileInfo(curlSink).size() != size)
                die(QStringLiteral("curl download answered %1").arg(QString::fromLatin1(cd.value(0))));
            curlDown << cd.value(1).toDouble();
            QFile::remove(curlSink);
        }
        form.reset();
        client.DeleteContainer(container, info);
        tables.deleteTable(table);

        using nimbrak::bench::median;
        auto rate = [mib](const QList<double> &seconds) { return double(mib) / median(seconds); };
        std::printf("Transfer of a %lld MiB file through the main window (offscreen), median of %d round(s), "
                    "one Azurite on disk\n",
                    mib, rounds);
        std::printf("  %-36s %8.1f MiB/s  (%.3f s)\n", "export upload (window workflow)", rate(oursUp),
                    median(oursUp));
        std::printf("  %-36s %8.1f MiB/s  (%.3f s)\n", "curl upload (our signature)", rate(curlUp),
                    median(curlUp));
        std::printf("  %-36s %8.1f MiB/s  (%.3f s)\n", "fetch download (window workflow)", rate(oursDown),
                    median(oursDown));
        std::printf("  %-36s %8.1f MiB/s  (%.3f s)\n", "curl anonymous download", rate(curlDown),
                    median(curlDown));
        std::printf("Ratios\n");
        std::printf("  upload / curl                        %6.2fx  (aim >= 0.9x)\n",
                    rate(oursUp) / rate(curlUp));
        std::printf("  download / curl                      %6.2fx  (aim >= 0.9x)\n",
                    rate(oursDown) / rate(curlDown));
        std::printf("Memory (peak resident of the whole program during the transfer; aim < 64 MiB)\n");
        std::printf("  before the transfers                 %6.1f MiB\n", rssBefore);
        std::printf("  upload                               %6.1f MiB\n",
                    *std::max_element(peakUp.begin(), peakUp.end()));
        std::printf("  download                             %6.1f MiB\n",
                    *std::max_element(peakDown.begin(), peakDown.end()));
        std::printf("GUI thread, longest time without handling events during a transfer (aim <= 100 ms)\n");
        for (int i = 0; i < stopwatch.finished.size(); ++i) {
            const auto &t = stopwatch.finished.at(i);
            std::printf("  %-8s round %d                     %6.1f ms  (ending %.2f s into the transfer)\n",
                        i % 2 ? "download" : "upload", i / 2 + 1, t.longestGapMs, t.longestGapEndS);
        }
    } catch (const std::exception &e) {
        die(QString::fromUtf8(e.what()));
    }
    return 0;
}
