// TAzureClient and the official JavaScript client read each other's blobs
// byte-identical, names with blanks and Polish letters included.

#include "CloudClientAzure.h"
#include "Fixtures.h"
#include "NodeScript.h"
#include "StorageAccount.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace nimbrak::cloud;

class TestBlobInterop : public QObject {
    Q_OBJECT

    StorageAccount m_account;
    QString m_container;
    QTemporaryDir m_dir;

    // Runs the official client; the error text, empty on success.
    QString officialClient(const QString &mode, const QString &blob, const QString &file)
    {
        const nimbrak::test::NodeScriptResult r =
            nimbrak::test::runNodeScript(QStringLiteral("blob_interop.js"), {mode, m_container, blob, file});
        if (!r.ok())
            return QStringLiteral("official client %1 failed: %2").arg(mode, r.error);
        return {};
    }

private slots:
    void initTestCase()
    {
        NIMBRAK_REQUIRE_ENV(cs, nimbrak::test::kStorageConnectionStringVar);
        NIMBRAK_REQUIRE_ENV(modules, nimbrak::test::kNodeModulesVar);
        Q_UNUSED(modules);
        if (qEnvironmentVariable("NIMBRAK_SOURCE_DIR").isEmpty())
            QFAIL("NIMBRAK_SOURCE_DIR is not set: run this test through ctest.");
        QVERIFY(m_dir.isValid());
        m_account = StorageAccount::fromConnectionString(cs);
        m_container = QStringLiteral("interop%1").arg(QRandomGenerator::global()->generate() % 0xFFFFFF, 6, 16, QLatin1Char('0'));
        TAzureClient c(m_account, apHTTPS, 30);
        TAzureResponseInfo info;
        QVERIFY2(c.CreateContainer(m_container, bpaPrivate, info),
                 qPrintable(QStringLiteral("Azurite: %1 %2").arg(info.StatusCode).arg(info.StatusMsg)));
    }

    void cleanupTestCase()
    {
        if (m_container.isEmpty() || m_account.accountName.isEmpty())
            return;
        TAzureResponseInfo info;
        TAzureClient(m_account, apHTTPS, 30).DeleteContainer(m_container, info);
    }

    void bothWays_data()
    {
        QTest::addColumn<QString>("blob");
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("plain") << "plain.bin" << qsizetype(5 * 1024 * 1024 + 3);
        QTest::newRow("polish letters and blanks in folders") << QStringLiteral("katalog z/zażółć gęślą jaźń.bin")
                                                               << qsizetype(70000);
        QTest::newRow("reserved characters") << "a#b ?c%d+e&f=(1).bin" << qsizetype(1000);
        QTest::newRow("empty") << "empty.bin" << qsizetype(0);
    }
    void bothWays()
    {
        QFETCH(QString, blob);
        QFETCH(qsizetype, size);
        const QByteArray content = nimbrak::test::randomBytes(size, quint32(qHash(blob)));
        const QString source = m_dir.filePath(QStringLiteral("source.bin"));
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(content), size);
        }
        TAzureClient c(m_account, apHTTPS, 30);
        TAzureResponseInfo info;

        // ours up, theirs down
        const QString ours = QStringLiteral("ours/") + blob;
        QVERIFY(c.UploadBlob(m_container, source, ours, info));
        QCOMPARE(info.StatusCode, 201);
        const QString theirCopy = m_dir.filePath(QStringLiteral("their-copy.bin"));
        QString error = officialClient(QStringLiteral("download"), ours, theirCopy);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QFile a(theirCopy);
        QVERIFY(a.open(QIODevice::ReadOnly));
        QVERIFY(a.readAll() == content);

        // theirs up, ours down
        const QString theirs = QStringLiteral("theirs/") + blob;
        error = officialClient(QStringLiteral("upload"), theirs, source);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(c.ExistsObject(m_container, theirs));
        const QString ourCopy = m_dir.filePath(QStringLiteral("our-copy.bin"));
        QVERIFY(c.DownloadBlob(m_container, theirs, ourCopy, info));
        QCOMPARE(info.StatusCode, 200);
        QFile b(ourCopy);
        QVERIFY(b.open(QIODevice::ReadOnly));
        QVERIFY(b.readAll() == content);
        const QList<TAzureBlobObject> listed = c.ListBlobs(m_container, theirs, true, info);
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed[0].Name, theirs);
        QCOMPARE(listed[0].Size, qint64(size));
    }
};

QTEST_GUILESS_MAIN(TestBlobInterop)
#include "tst_blob_interop.moc"
