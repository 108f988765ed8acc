// TAzureClient and the official JavaScript client read each other's blobs
// byte-identical, names with blanks and Polish letters included.

#include "CloudClientAzure.h"
#include "Fixtures.h"
#include "LinuxTools.h"
#include "NodeScript.h"
#include "StorageAccount.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace nimbrak::cloud;

// One container with a random name serves all rows. initTestCase() creates it, the tests fill it
// through both clients and compare the bytes, and cleanupTestCase() deletes it. The files that
// pass between the two clients lie in m_dir.
class TestBlobInterop : public QObject {
    Q_OBJECT

    StorageAccount m_account;
    // Empty until initTestCase() has chosen a name, which is how cleanupTestCase() knows whether
    // there may be something to delete.
    QString m_container;
    QTemporaryDir m_dir;

    // Runs the official client; the error text, empty on success.
    QString officialClient(const QString &mode, const QString &blob, const QString &file)
    {
        // The script takes its arguments by position: mode, container, blob, local file. The file
        // is the target for "download" and the source for "upload".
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
        // The variable only has to be set; its value is not used in this function.
        Q_UNUSED(modules);
        if (qEnvironmentVariable("NIMBRAK_SOURCE_DIR").isEmpty())
            QFAIL("NIMBRAK_SOURCE_DIR is not set: run this test through ctest.");
        QVERIFY(m_dir.isValid());
        m_account = StorageAccount::fromConnectionString(cs);
        // Six hex digits, padded with zeros: 47 gives "interop00002f". Container names allow
        // lower-case letters and digits, and the random part keeps runs on the same storage apart.
        m_container = QStringLiteral("interop%1").arg(QRandomGenerator::global()->generate() % 0xFFFFFF, 6, 16, QLatin1Char('0'));
        TAzureClient c(m_account, apHTTPS, 30);
        TAzureResponseInfo info;
        QVERIFY2(c.CreateContainer(m_container, bpaPrivate, info),
                 qPrintable(QStringLiteral("Azurite: %1 %2").arg(info.StatusCode).arg(info.StatusMsg)));
    }

    void cleanupTestCase()
    {
        // Either may be empty if initTestCase() stopped early. The result of the delete is
        // ignored, so a container that was never created does no harm here.
        if (m_container.isEmpty() || m_account.accountName.isEmpty())
            return;
        TAzureResponseInfo info;
        TAzureClient(m_account, apHTTPS, 30).DeleteContainer(m_container, info);
    }

    void bothWays_data()
    {
        QTest::addColumn<QString>("blob");
        QTest::addColumn<qsizetype>("size");
        // 5242883 bytes, three more than 5 MiB, so the size is no round multiple of a buffer or
        // block.
        QTest::newRow("plain") << "plain.bin" << qsizetype(5 * 1024 * 1024 + 3);
        QTest::newRow("polish letters and blanks in folders") << QStringLiteral("katalog z/zażółć gęślą jaźń.bin")
                                                               << qsizetype(70000);
        // Unencoded, # and ? would end the path of the URL, %d would look like a broken escape,
        // and + may be read as a blank. Both clients must encode them to the same blob name.
        QTest::newRow("reserved characters") << "a#b ?c%d+e&f=(1).bin" << qsizetype(1000);
        // No bytes at all: the blob must still be created, found and listed with size 0.
        QTest::newRow("empty") << "empty.bin" << qsizetype(0);
    }
    void bothWays()
    {
        QFETCH(QString, blob);
        QFETCH(qsizetype, size);
        // The seed is taken from the blob name, so a row's content does not depend on which rows
        // ran before it.
        const QByteArray content = nimbrak::test::randomBytes(size, quint32(qHash(blob)));
        const QString source = m_dir.filePath(QStringLiteral("source.bin"));
        {
            // The block closes the file, and so writes out its buffer, before both clients open it
            // by its path.
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(content), size);
        }
        TAzureClient c(m_account, apHTTPS, 30);
        TAzureResponseInfo info;

        // ours up, theirs down
        const QString ours = QStringLiteral("ours/") + blob;
        // The prefixes "ours/" and "theirs/" keep the two directions apart; otherwise the second
        // half could read back the blob that the first one uploaded.
        QVERIFY(c.UploadBlob(m_container, source, ours, info));
        QCOMPARE(info.StatusCode, 201);
        const QString theirCopy = m_dir.filePath(QStringLiteral("their-copy.bin"));
        // Placed after our upload, so that part is checked even where node is missing.
        NIMBRAK_SKIP_LINUX_TOOL("node (the official JavaScript client)");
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
        // Listing by the full name must give one entry with the name decoded again, blanks and
        // reserved characters included.
        const QList<TAzureBlobObject> listed = c.ListBlobs(m_container, theirs, true, info);
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed[0].Name, theirs);
        QCOMPARE(listed[0].Size, qint64(size));
    }

    // Above the threshold the file goes up as blocks. It arrives byte-identical for
    // both clients, the official one finds a committed list of one equal-length id
    // per block and nothing left uncommitted, and the progress of both ways rises to
    // exactly the size.
    void blockUpload_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<qsizetype>("size");
        // With blocks of 256 KiB, 3 MiB makes 12 whole blocks. The next row adds one of 1000
        // bytes, 13 in all; the last has 11 whole blocks and one of 262137 bytes.
        QTest::newRow("file form, whole blocks") << "file" << qsizetype(3 * 1024 * 1024);
        QTest::newRow("UploadBlobNew with a file, short last block")
            << "QFile" << qsizetype(3 * 1024 * 1024 + 1000);
        QTest::newRow("stream form from memory, short last block")
            << "QBuffer" << qsizetype(3 * 1024 * 1024 - 7);
    }
    void blockUpload()
    {
        QFETCH(QString, form);
        QFETCH(qsizetype, size);
        const qint64 blockSize = 256 * 1024;
        const QByteArray content = nimbrak::test::randomBytes(size, 31);
        const QString source = m_dir.filePath(QStringLiteral("blocks.bin"));
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(content), size);
        }
        TAzureClient c(m_account, apHTTPS, 30);
        // Lowered to 1 MiB so that files of about 3 MiB already go up as blocks, which keeps the
        // test quick.
        c.SetBlockUploadThreshold(1024 * 1024);
        c.SetBlockSize(blockSize);
        QList<qint64> seen;
        // The callback returns bool, and QVERIFY leaves its function with a plain return, so it
        // cannot be used in there. The flag keeps a wrong total until it is checked after the
        // transfer.
        bool wrongTotal = false;
        bool downloading = false; // a fetch's total is 0 until the answer's head is in
        c.SetTransferProgress([&](qint64 done, qint64 total) {
            seen << done;
            wrongTotal = wrongTotal || (total != size && !(downloading && total == 0));
            return true;
        });
        const QString blob = QStringLiteral("bloki/") + form + QStringLiteral(" zażółć.bin");
        TAzureResponseInfo info;
        bool ok = false;
        if (form == QLatin1String("file")) {
            ok = c.UploadBlob(m_container, source, blob, info);
        } else if (form == QLatin1String("QFile")) {
            QFile f(source);
            QVERIFY(f.open(QIODevice::ReadOnly));
            ok = c.UploadBlobNew(m_container, &f, blob, info);
            // The caller's file must have been read to its end, short last block included.
            QCOMPARE(f.pos(), qint64(size));
        } else {
            // QBuffer needs a QByteArray it may change, and content is const.
            QByteArray copy = content;
            QBuffer b(&copy);
            QVERIFY(b.open(QIODevice::ReadOnly));
            ok = c.UploadBlob(m_container, &b, blob, info);
        }
        QVERIFY2(ok, qPrintable(QStringLiteral("%1 %2").arg(info.StatusCode).arg(info.StatusMsg)));
        QCOMPARE(info.StatusCode, 201);
        QCOMPARE(info.StatusMsg, QStringLiteral("Created"));
        checkRising(seen, size);
        // A failed check in checkRising() leaves only that function; without this question the
        // test would run on after the failure.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!wrongTotal);

        NIMBRAK_SKIP_LINUX_TOOL("node (the official JavaScript client)");
        // This mode needs no local file, so "-" fills the fourth place. The answer is a JSON
        // object in the output.
        const nimbrak::test::NodeScriptResult blocks =
            nimbrak::test::runNodeScript(QStringLiteral("blob_interop.js"),
                                         {QStringLiteral("blocks"), m_container, blob, QStringLiteral("-")});
        QVERIFY2(blocks.ok(), qPrintable(blocks.error));
        const QJsonObject list = QJsonDocument::fromJson(blocks.output).object();
        const QJsonArray committed = list.value(QStringLiteral("committed")).toArray();
        // Rounds up: 3146728 bytes give 13 blocks, and 3145728 give exactly 12.
        QCOMPARE(committed.size(), int((size + blockSize - 1) / blockSize));
        // The default of -1 makes a missing field fail; a default of 0 would pass as "nothing
        // left".
        QCOMPARE(list.value(QStringLiteral("uncommitted")).toInt(-1), 0);
        qint64 sum = 0;
        for (const QJsonValue &b : committed) {
            const QJsonObject block = b.toObject();
            // The storage service wants all block ids of a blob to have the same length. The count
            // checked above makes sure that there is a first one to compare with.
            QCOMPARE(block.value(QStringLiteral("name")).toString().size(),
                     committed[0].toObject().value(QStringLiteral("name")).toString().size());
            sum += block.value(QStringLiteral("size")).toInteger();
        }
        QCOMPARE(sum, qint64(size));

        const QString theirCopy = m_dir.filePath(QStringLiteral("their-blocks.bin"));
        const QString error = officialClient(QStringLiteral("download"), blob, theirCopy);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QFile a(theirCopy);
        QVERIFY(a.open(QIODevice::ReadOnly));
        QVERIFY(a.readAll() == content);

        // The download counts from the start again, and its first values after those of the upload
        // would look like a fall.
        seen.clear();
        downloading = true;
        const QString ourCopy = m_dir.filePath(QStringLiteral("our-blocks.bin"));
        QVERIFY(c.DownloadBlob(m_container, blob, ourCopy, info));
        QCOMPARE(info.StatusCode, 200);
        checkRising(seen, size);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!wrongTotal);
        QFile b(ourCopy);
        QVERIFY(b.open(QIODevice::ReadOnly));
        QVERIFY(b.readAll() == content);
    }

private:
    // Equal neighbours are allowed, so 0, 262144, 262144 rises well enough, but the last value
    // must be the size itself. An empty list fails, as seen.last() needs an element. Being no
    // slot, it is not run as a test.
    static void checkRising(const QList<qint64> &seen, qint64 size)
    {
        QVERIFY(!seen.isEmpty());
        for (qsizetype i = 1; i < seen.size(); ++i)
            QVERIFY2(seen[i] >= seen[i - 1],
                     qPrintable(QStringLiteral("%1 after %2").arg(seen[i]).arg(seen[i - 1])));
        QCOMPARE(seen.last(), size);
    }
};

QTEST_GUILESS_MAIN(TestBlobInterop)
#include "tst_blob_interop.moc"
