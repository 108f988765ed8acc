// A blob read over its public URL, the way a fetch writes it (a QSaveFile as the
// answer's sink, put in place only after a whole 200), through a proxy that cuts
// the answer at chosen points. Wherever the cut falls, the transport must report
// it: an answer whose head or body was cut short never counts as a success.
#include "AzuriteTables.h"
#include "CloudClientAzure.h"
#include "FaultProxy.h"
#include "Fixtures.h"
#include "HttpTransport.h"

#include <QBuffer>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest/QTest>

using nimbrak::cloud::HttpRequest;
using nimbrak::cloud::HttpResponse;
using nimbrak::cloud::TransportError;
using nimbrak::test::FaultProxy;

class TestTransportFaults : public QObject {
    Q_OBJECT
private slots:
    void cutAnswerNeverSucceeds_data();
    void cutAnswerNeverSucceeds();
};

void TestTransportFaults::cutAnswerNeverSucceeds_data()
{
    QTest::addColumn<qint64>("cut"); // bytes of the answer passed on; negative: not cut
    QTest::newRow("in the status line") << qint64(10);
    QTest::newRow("after the status line") << qint64(17);
    QTest::newRow("in the head") << qint64(60);
    QTest::newRow("late in the head") << qint64(200);
    QTest::newRow("in the body") << qint64(20000);
    QTest::newRow("whole answer") << qint64(-1);
}

void TestTransportFaults::cutAnswerNeverSucceeds()
{
    QFETCH(qint64, cut);
    REQUIRE_AZURITE(account);
    const QString container = QStringLiteral("tf") + tabletest::uniqueTableName("c").toLower();
    TAzureClient client(account, apHTTPS, 30);
    TAzureResponseInfo info;
    QVERIFY2(client.CreateContainer(container, bpaBlob, info), qPrintable(info.StatusMsg));
    const auto dropContainer = qScopeGuard([&] {
        TAzureResponseInfo ignored;
        client.DeleteContainer(container, ignored);
    });
    const QByteArray content = nimbrak::test::randomBytes(100000, 3);
    QBuffer buffer;
    buffer.setData(content);
    buffer.open(QIODevice::ReadOnly);
    QVERIFY2(client.UploadBlobNew(container, &buffer, QStringLiteral("plik.bin"), info),
             qPrintable(info.StatusMsg));

    FaultProxy proxy(account.blobEndpoint, FaultProxy::Upstream::Blob);
    if (cut >= 0)
        proxy.onRequest("GET ", FaultProxy::Fault::cutAnswer(cut));
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("plik.bin"));
    bool failed = false;
    {
        QSaveFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        HttpRequest request;
        request.url = proxy.endpoint(account.blobEndpoint).toUtf8() + '/' + container.toUtf8() + "/plik.bin";
        request.responseSink = &file;
        request.timeoutSeconds = 2;
        try {
            const HttpResponse response = nimbrak::cloud::sendHttp(request);
            QCOMPARE(response.status, 200);
            QVERIFY(file.commit());
        } catch (const TransportError &e) {
            failed = true;
            QVERIFY(!e.message().isEmpty());
        }
    }
    QCOMPARE(failed, cut >= 0);
    if (cut >= 0) {
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(proxy.faultsApplied() >= 1);
    } else {
        QCOMPARE(nimbrak::test::TempProgramDir::readFile(target), content);
    }
}

QTEST_GUILESS_MAIN(TestTransportFaults)
#include "tst_transport_faults.moc"
