// TAzureClient over HTTPS: Azurite serves a certificate from a CA made for this run.
// Trusting that CA through the client's CA setting works; the system's trust alone,
// another CA, or a host name the certificate does not name, all fail.

#include "CloudClientAzure.h"
#include "HttpTransport.h"
#include "LinuxTools.h"
#include "StorageAccount.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace nimbrak::cloud;

namespace {

// The openssl and node command lines below name no account for Azurite, so this key and the name
// in account() must be the pair Azurite has built in.
const QString kDevKey = QStringLiteral(
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==");

} // namespace

// Qt Test runs initTestCase() first, then the test slots in the order they are declared, and
// cleanupTestCase() last. The first makes the certificates in m_dir, starts Azurite with them and
// stores its port; the tests reach all of that through account(), which combines a host and a CA
// file with the shared port.
class TestAzureClientHttps : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared after m_dir and so destroyed before it: the process is gone before the folder
    // holding its data and certificates is removed.
    QProcess m_azurite;
    // 0 until initTestCase() has read the real port from Azurite's output; account() gives a
    // usable endpoint only after that.
    quint16 m_port = 0;

    // Runs openssl with the given arguments in the work folder; the error text on failure.
    QString openssl(const QStringList &args)
    {
        // The work folder lets the callers pass bare file names such as "ca.pem" and find the
        // results again through m_dir.
        QProcess p;
        p.setWorkingDirectory(m_dir.path());
        p.start(QStringLiteral("openssl"), args);
        // waitForFinished() is false both for a program that cannot start and for one still
        // running after a minute. The exit code means something only after a normal exit, so it is
        // looked at last.
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QStringLiteral("openssl %1 failed: %2 %3")
                .arg(args.join(QLatin1Char(' ')), p.errorString(), QString::fromLocal8Bit(p.readAllStandardError()));
        return {};
    }

    // Leaves name.key and name.pem in the work folder. -nodes keeps the key unencrypted, as nobody
    // is there to type a passphrase. CA:TRUE and keyCertSign are what let a verifier accept the
    // certificate as an issuer of others.
    QString makeCa(const QString &name)
    {
        return openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", name + ".key", "-out", name + ".pem", "-days", "2", "-subj",
                        "/CN=Nimbrak test " + name, "-addext", "basicConstraints=critical,CA:TRUE",
                        "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    }

    StorageAccount account(const QString &host, const QString &caFile) const
    {
        StorageAccount a;
        a.accountName = QStringLiteral("devstoreaccount1");
        a.accountKey = kDevKey;
        a.blobEndpoint = QStringLiteral("https://%1:%2/devstoreaccount1").arg(host).arg(m_port);
        a.caFile = caFile.isEmpty() ? QString() : m_dir.filePath(caFile);
        return a;
    }

private slots:
    // If a check fails here, Qt Test runs none of the tests but still calls cleanupTestCase().
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        NIMBRAK_SKIP_LINUX_TOOL("openssl and node (the certificates and the HTTPS Azurite made here)");
        const QString azuriteJs = qEnvironmentVariable("NIMBRAK_TEST_AZURITE_JS");
        if (azuriteJs.isEmpty() || !QFile::exists(azuriteJs))
            QFAIL("NIMBRAK_TEST_AZURITE_JS does not name azurite.js: source the output of scripts/test-services.sh "
                  "start DIR (scripts/run-tests.sh does this).");

        QString error = makeCa(QStringLiteral("ca"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Signs nothing. It exists so that one row can trust a valid CA that is the wrong one.
        error = makeCa(QStringLiteral("other"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QFile ext(m_dir.filePath(QStringLiteral("server.ext")));
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        // Writes out QFile's buffer; without it the openssl process could read an empty or partial
        // file.
        ext.close();
        error = openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                         "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Signed with "ca", so ca.pem alone is enough for a client to verify server.pem.
        // -CAcreateserial makes the serial number file, which a fresh CA does not have yet.
        error = openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                         "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // Every service on a port the system picks as it binds (no port is probed
        // first and taken later by another test); Azurite tells which it got.
        const QStringList args = {azuriteJs,
                                  "--blobHost", "127.0.0.1", "--blobPort", "0",
                                  "--queueHost", "127.0.0.1", "--queuePort", "0",
                                  "--tableHost", "127.0.0.1", "--tablePort", "0",
                                  "--location", m_dir.filePath(QStringLiteral("azurite")),
                                  "--cert", m_dir.filePath(QStringLiteral("server.pem")),
                                  "--key", m_dir.filePath(QStringLiteral("server.key")),
                                  "--disableTelemetry"};
        // Puts standard error into the stream read below, so the failure text also shows why node
        // or Azurite gave up.
        m_azurite.setProcessChannelMode(QProcess::MergedChannels);
        m_azurite.start(QStringLiteral("node"), args);
        if (!m_azurite.waitForStarted(10000))
            QFAIL(qPrintable(QStringLiteral("cannot start node for Azurite: %1").arg(m_azurite.errorString())));
        static const QRegularExpression listening(
            QStringLiteral("Blob service is successfully listening at https://127\\.0\\.0\\.1:(\\d+)"));
        QByteArray said;
        // A minute at most: a busy machine may take long to start node.
        for (int i = 0; i < 600 && m_azurite.state() == QProcess::Running; ++i) {
            // Only whole lines are matched; a line read in two halves could yield the first digits
            // of the port as if they were all of it.
            while (m_azurite.canReadLine()) {
                const QByteArray line = m_azurite.readLine();
                said += line;
                const QRegularExpressionMatch m = listening.match(QString::fromUtf8(line));
                if (m.hasMatch()) {
                    m_port = quint16(m.captured(1).toUInt());
                    return;
                }
            }
            // No event loop runs here, so this wait is also what makes QProcess take in new
            // output.
            m_azurite.waitForReadyRead(100);
        }
        // readAll() adds what never became a whole line, often the last words before an exit.
        QFAIL(qPrintable(QStringLiteral("Azurite with HTTPS did not start: %1")
                             .arg(QString::fromLocal8Bit(said + m_azurite.readAll()))));
    }

    void cleanupTestCase()
    {
        // Also reached when initTestCase() stopped before starting Azurite; there is nothing to
        // end then. Otherwise it is asked to stop first and killed only if it has not done so in
        // five seconds.
        if (m_azurite.state() != QProcess::NotRunning) {
            m_azurite.terminate();
            if (!m_azurite.waitForFinished(5000)) {
                m_azurite.kill();
                m_azurite.waitForFinished(5000);
            }
        }
    }

    void trustedCaWorks()
    {
        TAzureClient c(account(QStringLiteral("127.0.0.1"), QStringLiteral("ca.pem")), apHTTPS, 30);
        TAzureResponseInfo info;
        QVERIFY2(c.CreateContainer(QStringLiteral("tls"), bpaPrivate, info), qPrintable(info.StatusMsg));
        QCOMPARE(info.StatusCode, 201);
        // A TLS record holds at most 16384 bytes of data, so 200000 bytes need at least 13 of them
        // each way.
        QByteArray data(200000, 'q');
        QBuffer in(&data);
        in.open(QIODevice::ReadOnly);
        // The blank and the é cannot stand in a URL as they are, so the name also tests the
        // encoding in upload, download, listing and rename.
        QVERIFY(c.UploadBlobNew(QStringLiteral("tls"), &in, QStringLiteral("secure é.txt"), info));
        QCOMPARE(info.StatusCode, 201);
        auto out = c.DownloadBlob(QStringLiteral("tls"), QStringLiteral("secure é.txt"), info);
        QCOMPARE(info.StatusCode, 200);
        QVERIFY(out->data() == data);
        QCOMPARE(c.ListBlobsNames(QStringLiteral("tls"), QString(), true, info), QStringList{QStringLiteral("secure é.txt")});
        QVERIFY(c.RenameBlob(QStringLiteral("tls"), QStringLiteral("secure é.txt"), QStringLiteral("moved.txt"), info));
        QVERIFY(c.ExistsObject(QStringLiteral("tls"), QStringLiteral("moved.txt")));
    }

    // Each row breaks one condition: no CA file, a CA file that did not sign the server's
    // certificate, and the right CA with a host the certificate does not name.
    void untrustedCertificateFails_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("caFile");
        QTest::newRow("system trust only") << "127.0.0.1" << "";
        QTest::newRow("another CA") << "127.0.0.1" << "other.pem";
        QTest::newRow("host name not in the certificate") << "localhost" << "ca.pem";
    }
    void untrustedCertificateFails()
    {
        QFETCH(QString, host);
        QFETCH(QString, caFile);
        TAzureClient c(account(host, caFile), apHTTPS, 30);
        TAzureResponseInfo info;
        // An operation that lets the error out...
        try {
            c.CreateContainer(QStringLiteral("never"), bpaPrivate, info);
            // Reached only if nothing was thrown; the catch below takes TransportError alone.
            QFAIL("an untrusted certificate was accepted");
        } catch (const TransportError &e) {
            // curl uses this one code for an unknown issuer and for a wrong host name, so it fits
            // all three rows.
            QCOMPARE(e.curlCode(), 60); // CURLE_PEER_FAILED_VERIFICATION
            // Our words first, curl's after them.
            QVERIFY2(e.message().startsWith(QStringLiteral("Certyfikat serwera ") + host + QLatin1Char(':')),
                     qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral(" nie przeszedł weryfikacji (")), qPrintable(e.message()));
            // curl words the two causes differently, so either phrase will do.
            QVERIFY2(e.message().contains(QStringLiteral("certificate"), Qt::CaseInsensitive)
                         || e.message().contains(QStringLiteral("subject name"), Qt::CaseInsensitive),
                     qPrintable(e.message()));
        }
        // ...and one that reports it.
        QByteArray data = "x";
        QBuffer in(&data);
        in.open(QIODevice::ReadOnly);
        QVERIFY(!c.UploadBlobNew(QStringLiteral("tls"), &in, QStringLiteral("x"), info));
        // The handshake failed before any HTTP answer, so this 500 is set by the client and not
        // sent by Azurite.
        QCOMPARE(info.StatusCode, 500);
        QVERIFY(!info.StatusMsg.isEmpty());
        // Nothing reached the service.
        TAzureClient trusted(account(QStringLiteral("127.0.0.1"), QStringLiteral("ca.pem")), apHTTPS, 30);
        // Asked through a client that can connect; the failing one could not tell a missing
        // container from a failed connection.
        QVERIFY(!trusted.ExistsContainer(QStringLiteral("never")));
    }
};

QTEST_GUILESS_MAIN(TestAzureClientHttps)
#include "tst_azureclient_https.moc"
