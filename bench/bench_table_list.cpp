// Listing the cloud table with TDataModule1::ToDoList against the official
// table client (@azure/data-tables, all pages) reading the same table of the
// same Azurite in the same run.
//
//   bench_table_list [--rows N] [--runs R] [--table NAME]
//
// Needs NIMBRAK_TEST_STORAGE_CONNECTIONSTRING and NIMBRAK_TEST_NODE_MODULES
// (scripts/test-services.sh start DIR). Without --table a scratch table is
// filled and deleted afterwards; with --table it is filled when empty and kept.
// The three take turns, one warm-up listing each first: ours, the official
// client, and the floor (the same pages fetched and not parsed). Prints the
// medians, the ratio to the official client (aim: at most 0.5) and to the
// floor, and the peak resident memory.
#include "HttpTransport.h"
#include "SharedKey.h"
#include "StorageAccount.h"
#include "TableService.h"
#include "uDMToDoA.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <sys/resource.h>

using namespace nimbrak::cloud;

namespace {

const QStringList kWords = {"umowa",    "faktura", "zamówienie", "serwis",   "przegląd", "kwartał",
                            "Łódź",     "Kraków",  "Gdańsk",     "żółty",    "część",    "dostawa",
                            "protokół", "odbioru", "gwarancja",  "naprawa",  "ścieżka",  "zdjęcie",
                            "aneks",    "termin",  "płatność",   "magazyn",  "oferta",   "wniosek"};

QString words(QRandomGenerator &gen, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << kWords.at(gen.bounded(int(kWords.size())));
    return out.join(QLatin1Char(' '));
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

int fill(TableService &service, const QString &table, int rows)
{
    QRandomGenerator gen(20240305);
    for (int id = 1; id <= rows; ++id) {
        const QString key = TDataModule1::IdToKey(id);
        TableEntity e;
        e.set(QStringLiteral("RowKey"), key);
        e.set(QStringLiteral("PartitionKey"), key);
        e.set(QStringLiteral("Temat"), words(gen, 3));
        e.set(QStringLiteral("Opis"), words(gen, 12));
        e.set(QStringLiteral("NazwaAzure"), QStringLiteral("AZURE_20240305070809%1.pdf").arg(id, 6, 10, QLatin1Char('0')));
        e.set(QStringLiteral("SciezkaLokal"), words(gen, 2).replace(QLatin1Char(' '), QLatin1Char('_')) + QStringLiteral(".pdf"));
        const TableOutcome o = service.insertEntity(table, e);
        if (o.status != 201 && o.status != 409) {
            std::fprintf(stderr, "insert %d: %d %s\n", id, o.status, o.reason.constData());
            return 1;
        }
    }
    return 0;
}

long peakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

int run(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rows = 9999, runs = 5;
    QString table;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--rows"))
            rows = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--runs"))
            runs = qMax(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--table"))
            table = args[i + 1];
    }
    const QString cs = qEnvironmentVariable("NIMBRAK_TEST_STORAGE_CONNECTIONSTRING");
    const QString modules = qEnvironmentVariable("NIMBRAK_TEST_NODE_MODULES");
    if (cs.isEmpty() || modules.isEmpty()) {
        std::fprintf(stderr, "Start the test services first (scripts/test-services.sh start DIR) and source "
                             "their environment.\n");
        return 2;
    }
    const StorageAccount account = StorageAccount::fromConnectionString(cs);
    TableService service(account);
    const bool scratch = table.isEmpty();
    if (scratch)
        table = QStringLiteral("bench") + QString::number(QRandomGenerator::global()->generate(), 36);
    service.createTable(table); // 409 when kept from an earlier run

    TDataModule1 dm(account);
    dm.SetTableName(table);
    QList<TToDo> list;
    dm.ToDoList(&list);
    if (list.size() != rows) {
        std::printf("filling %s with %d rows...\n", qPrintable(table), rows);
        QElapsedTimer t;
        t.start();
        if (fill(service, table, rows))
            return 1;
        std::printf("filled in %.1f s\n", t.elapsed() / 1000.0);
    }

    // The official client stays in one node process and lists on request, so
    // the two take turns and a busy machine slows both alike.
    QProcess node;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NODE_PATH"), modules);
    node.setProcessEnvironment(env);
    node.start(QStandardPaths::findExecutable(QStringLiteral("node")),
               {QStringLiteral(NIMBRAK_SOURCE_DIR "/tests/integration/js/table_list_all.js"), table,
                QStringLiteral("--stdin")});
    if (!node.waitForStarted(30000)) {
        std::fprintf(stderr, "node did not start\n");
        return 1;
    }
    auto peerList = [&node, rows]() -> double {
        node.write("list\n");
        while (!node.canReadLine()) {
            if (!node.waitForReadyRead(600000)) {
                std::fprintf(stderr, "official client failed: %s\n", node.readAllStandardError().constData());
                return -1;
            }
        }
        const QJsonObject r = QJsonDocument::fromJson(node.readLine()).object();
        if (r.value(QLatin1String("count")).toInt() != rows) {
            std::fprintf(stderr, "official client listed %d rows\n", r.value(QLatin1String("count")).toInt());
            return -1;
        }
        return r.value(QLatin1String("ms")).toDouble();
    };
    auto ourList = [&dm, &list, rows]() -> double {
        QElapsedTimer t;
        t.start();
        dm.ToDoList(&list);
        const double ms = t.nsecsElapsed() / 1e6;
        if (list.size() != rows) {
            std::fprintf(stderr, "ToDoList gave %lld rows, expected %d\n", qlonglong(list.size()), rows);
            return -1;
        }
        return ms;
    };

    // The floor: the same pages (the same properties asked for), signed and sent
    // by libcurl on one kept-alive connection, their bodies not even looked at.
    const QByteArray decodedKey = QByteArray::fromBase64(account.accountKey.toLatin1());
    auto floorList = [&account, &decodedKey, &table, rows]() -> double {
        QElapsedTimer t;
        t.start();
        QByteArray nextPk, nextRk;
        int pages = 0;
        qint64 bytes = 0;
        do {
            QByteArray query = "%24select=RowKey,Temat,Opis,NazwaAzure,SciezkaLokal";
            if (!nextPk.isEmpty())
                query += "&NextPartitionKey=" + QUrl::toPercentEncoding(QString::fromLatin1(nextPk));
            if (!nextRk.isEmpty())
                query += "&NextRowKey=" + QUrl::toPercentEncoding(QString::fromLatin1(nextRk));
            HttpRequest req;
            req.method = "GET";
            req.url = account.tableEndpoint.toUtf8() + '/' + table.toUtf8() + "()?" + query;
            req.headers = {{"x-ms-version", "2019-02-02"},
                           {"Accept", "application/json;odata=nometadata"},
                           {"DataServiceVersion", "3.0"},
                           {"MaxDataServiceVersion", "3.0;NetFx"}};
            req.timeoutSeconds = account.timeoutSeconds;
            signTableRequest(req, account.accountName, decodedKey);
            const HttpResponse r = sendHttp(req);
            if (r.status != 200) {
                std::fprintf(stderr, "floor page answered %d\n", r.status);
                return -1;
            }
            bytes += r.body.size();
            nextPk = r.header("x-ms-continuation-NextPartitionKey");
            nextRk = r.header("x-ms-continuation-NextRowKey");
            ++pages;
        } while (!nextPk.isEmpty() && pages < 1000);
        if (bytes < rows) // a row is far more than a byte: the pages did come
            return -1;
        return t.nsecsElapsed() / 1e6;
    };

    // One warm-up each, then the measured turns.
    QList<double> ours, peer, floor;
    for (int i = 0; i <= runs; ++i) {
        const double a = ourList();
        const double b = peerList();
        const double c = floorList();
        if (a < 0 || b < 0 || c < 0)
            return 1;
        if (i > 0) {
            ours << a;
            peer << b;
            floor << c;
        }
    }
    node.closeWriteChannel();
    node.waitForFinished(30000);

    const double a = median(ours), b = median(peer), c = median(floor);
    std::printf("rows: %d, runs: %d (after one warm-up each)\n", rows, runs);
    std::printf("ToDoList:            median %.1f ms\n", a);
    std::printf("@azure/data-tables:  median %.1f ms\n", b);
    std::printf("floor (same pages by libcurl, signed, not parsed): median %.1f ms\n", c);
    std::printf("ratio ours/official: %.2f (aim: at most 0.50); ours/floor: %.2f\n", b > 0 ? a / b : 0.0,
                c > 0 ? a / c : 0.0);
    std::printf("peak resident memory: %ld KiB\n", peakRssKb());

    if (scratch)
        service.deleteTable(table);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
