// Shared Key signing of blob requests: the message that is signed, built from a
// request as it goes on the wire, and the signature of a fixed message under a fixed key.

#include "Error.h"
#include "SharedKey.h"

#include <QBuffer>
#include <QtTest>

using namespace nimbrak::cloud;

namespace {
// Azurite's public development key.
const QString kDevKey = QStringLiteral(
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==");
// The same moment as the QDateTime given to signBlobRequest below, so the header it writes can be
// compared as text.
const QByteArray kDate = "Tue, 15 Dec 2026 23:45:37 GMT";
} // namespace

// Works from the inside out: blobStringToSign alone, sharedKeySignature alone, then
// signBlobRequest, which joins the two. If only the last fails, look at the headers or the length
// it hands on.
class TestSharedKeyBlob : public QObject {
    Q_OBJECT

private slots:
    void stringToSign_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<HttpHeaders>("headers");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("expected");

        const HttpHeaders dated = {{"x-ms-date", kDate}, {"x-ms-version", "2021-12-02"}};

        // The path is signed as sent, %20 included, with the account put in front, while the query
        // moves to name:value lines. After the method come 11 lines for standard headers, empty
        // when absent: here only the third, the length, is filled.
        QTest::newRow("put blob, encoded path kept as sent")
            << QByteArray("PUT")
            << HttpHeaders{{"x-ms-blob-type", "BlockBlob"}, {"x-ms-date", kDate}, {"x-ms-version", "2021-12-02"}}
            << qint64(11) << "myaccount"
            << QByteArray("https://myaccount.blob.core.windows.net/mycontainer/docs/a%20b.txt?timeout=30")
            << QByteArray("PUT\n\n\n11\n\n\n\n\n\n\n\n\n"
                          "x-ms-blob-type:BlockBlob\nx-ms-date:Tue, 15 Dec 2026 23:45:37 GMT\nx-ms-version:2021-12-02\n"
                          "/myaccount/mycontainer/docs/a%20b.txt\ntimeout:30");

        // The path already begins with the account, and the signed resource gets it in front once
        // more. The method is upper-cased, and the parameters are ordered by name and
        // percent-decoded: marker=2%21abc%20x becomes marker:2!abc x.
        QTest::newRow("path-style listing repeats the account, query sorted and decoded")
            << QByteArray("get") << dated << qint64(0) << "devstoreaccount1"
            << QByteArray("http://127.0.0.1:10000/devstoreaccount1/c1?restype=container&comp=list&prefix=d%2F"
                          "&delimiter=%2F&maxresults=100&marker=2%21abc%20x")
            << QByteArray("GET\n\n\n\n\n\n\n\n\n\n\n\n"
                          "x-ms-date:Tue, 15 Dec 2026 23:45:37 GMT\nx-ms-version:2021-12-02\n"
                          "/devstoreaccount1/devstoreaccount1/c1\ncomp:list\ndelimiter:/\nmarker:2!abc x\n"
                          "maxresults:100\nprefix:d/\nrestype:container");

        // A URL without a path counts as having the path /, hence /acct/ and not /acct.
        QTest::newRow("account root without a slash signs as /")
            << QByteArray("GET") << dated << qint64(0) << "acct"
            << QByteArray("https://acct.blob.core.windows.net?comp=list")
            << QByteArray("GET\n\n\n\n\n\n\n\n\n\n\n\n"
                          "x-ms-date:Tue, 15 Dec 2026 23:45:37 GMT\nx-ms-version:2021-12-02\n/acct/\ncomp:list");

        // A length of 0 leaves the third line empty instead of writing 0. The x-ms- headers go in
        // as version, access, date and must come out in order of name.
        QTest::newRow("zero length is an empty line; public access header")
            << QByteArray("PUT")
            << HttpHeaders{{"x-ms-version", "2021-12-02"}, {"x-ms-blob-public-access", "blob"}, {"x-ms-date", kDate}}
            << qint64(0) << "acct" << QByteArray("https://acct.blob.core.windows.net/c?restype=container")
            << QByteArray("PUT\n\n\n\n\n\n\n\n\n\n\n\n"
                          "x-ms-blob-public-access:blob\nx-ms-date:Tue, 15 Dec 2026 23:45:37 GMT\nx-ms-version:2021-12-02\n"
                          "/acct/c\nrestype:container");

        // Header names are found whatever their case. The x-ms- ones sort by their lower-case
        // form, so X-MS-Meta-B lands after x-ms-meta-a; blanks around its value go, the two inside
        // stay. The sixth line is empty although Date is given, as x-ms-date stands in for it.
        QTest::newRow("standard headers in their lines, Date dropped beside x-ms-date")
            << QByteArray("PUT")
            << HttpHeaders{{"content-type", "text/plain"},
                           {"Content-MD5", "Q2hlY2sgSW50ZWdyaXR5IQ=="},
                           {"Content-Encoding", "gzip"},
                           {"Content-Language", "pl"},
                           {"Date", "Mon, 14 Dec 2026 00:00:00 GMT"},
                           {"If-Modified-Since", "A"},
                           {"If-Match", "\"0x1\""},
                           {"If-None-Match", "*"},
                           {"If-Unmodified-Since", "B"},
                           {"Range", "bytes=0-9"},
                           {"X-MS-Meta-B", "  two  words "},
                           {"x-ms-meta-a", "1"},
                           {"x-ms-date", kDate}}
            << qint64(5) << "acct" << QByteArray("https://acct.blob.core.windows.net/c/b")
            << QByteArray("PUT\ngzip\npl\n5\nQ2hlY2sgSW50ZWdyaXR5IQ==\ntext/plain\n\nA\n\"0x1\"\n*\nB\nbytes=0-9\n"
                          "x-ms-date:Tue, 15 Dec 2026 23:45:37 GMT\nx-ms-meta-a:1\nx-ms-meta-b:two  words\n/acct/c/b");

        // The date fills the sixth line, after encoding, language, length, MD5 and type. With no
        // x-ms- header the resource follows the 11 lines directly.
        QTest::newRow("Date signed when there is no x-ms-date")
            << QByteArray("DELETE") << HttpHeaders{{"Date", kDate}} << qint64(0) << "acct"
            << QByteArray("https://acct.blob.core.windows.net/c/b")
            << QByteArray("DELETE\n\n\n\n\n\n" + kDate + "\n\n\n\n\n\n/acct/c/b");

        // Names are matched after lower-casing: b=2 and B=1 share one name and become b:1,2,
        // ordered by value and not by their place in the URL.
        QTest::newRow("repeated parameter: values sorted and joined, names lower-cased")
            << QByteArray("GET") << HttpHeaders{} << qint64(0) << "acct"
            << QByteArray("https://acct.blob.core.windows.net/c?b=2&A=x&B=1")
            << QByteArray("GET\n\n\n\n\n\n\n\n\n\n\n\n/acct/c\na:x\nb:1,2");
    }

    void stringToSign()
    {
        QFETCH(QByteArray, method);
        QFETCH(HttpHeaders, headers);
        QFETCH(qint64, length);
        QFETCH(QString, account);
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, expected);
        QCOMPARE(blobStringToSign(method, headers, length, account, url), expected);
    }

    void signatureOfFixedMessage_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("signature");
        // This is the text expected from the put blob row above, so the two tests together pin
        // that request up to its signature. The 44 characters are the 32 bytes of an HMAC-SHA256
        // in Base64.
        QTest::newRow("put blob") << QByteArray("PUT\n\n\n11\n\n\n\n\n\n\n\n\n"
                                                "x-ms-blob-type:BlockBlob\nx-ms-date:Tue, 15 Dec 2026 23:45:37 GMT\n"
                                                "x-ms-version:2021-12-02\n/myaccount/mycontainer/docs/a%20b.txt\ntimeout:30")
                                  << QByteArray("XTadk6W2ugG6ygsd0vMZITq2jVmJu8aBYWs+77UMoyA=");
        // The message is signed as bytes: these 6 letters are 10 bytes in UTF-8.
        QTest::newRow("utf-8 message") << QStringLiteral("zażółć").toUtf8()
                                       << QByteArray("2PZ7207g2EXxgjdAjZrEgkeoXmRqDm9l1HpI/cg26x8=");
    }

    void signatureOfFixedMessage()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, signature);
        QCOMPARE(sharedKeySignature(message, kDevKey), signature);
    }

    // The whole request as the transport gets it: date and version added, Authorization last.
    void signsRequest()
    {
        HttpRequest r;
        r.method = "GET";
        r.url = "http://127.0.0.1:10000/devstoreaccount1/c1?restype=container&comp=list";
        // Headers left from an earlier signing must be replaced, not added to: two go in and three
        // come out. A second x-ms-date beside the stale one would change the signed text.
        r.headers = {{"x-ms-date", "stale"}, {"Authorization", "stale"}};
        signBlobRequest(r, QStringLiteral("devstoreaccount1"), kDevKey,
                        QDateTime(QDate(2026, 12, 15), QTime(23, 45, 37), Qt::UTC));
        QCOMPARE(r.headers.size(), 3);
        QCOMPARE(r.headers.at(0), qMakePair(QByteArray("x-ms-date"), kDate));
        QCOMPARE(r.headers.at(1), qMakePair(QByteArray("x-ms-version"), QByteArray("2021-12-02")));
        QCOMPARE(r.headers.at(2), qMakePair(QByteArray("Authorization"),
                                            QByteArray("SharedKey devstoreaccount1:kOUfwtf8BSkPptJGDDA+MOS3UXmOD9Yi0P0LkLO5Ccc=")));
    }

    // A streamed body signs the length that will be sent, not the in-memory body.
    void signsStreamedLength()
    {
        // QBuffer keeps a pointer to this array, so the array must outlive it.
        QByteArray data(1000, 'x');
        QBuffer source(&data);
        source.open(QIODevice::ReadOnly);
        // Sending starts at the current position: 1000 bytes less the 100 skipped leave 900 to
        // sign.
        source.seek(100);
        HttpRequest r;
        r.method = "PUT";
        r.url = "https://acct.blob.core.windows.net/c/b";
        r.bodySource = &source;
        const QDateTime when(QDate(2026, 12, 15), QTime(23, 45, 37), Qt::UTC);
        signBlobRequest(r, QStringLiteral("acct"), kDevKey, when);
        // The signature cannot cover itself, so Authorization is taken off again; the rest, date
        // and version included, is what was signed.
        HttpHeaders withoutAuth = r.headers;
        withoutAuth.removeLast();
        const QByteArray expected =
            "SharedKey acct:" + sharedKeySignature(blobStringToSign("PUT", withoutAuth, 900, "acct", r.url), kDevKey);
        QCOMPARE(r.headers.last().second, expected);
    }

    void httpDateIsGmtInEnglish()
    {
        // Five hours ahead, this clock shows 06:02:03; printing it without going back to UTC would
        // name the wrong moment while still saying GMT.
        const QDateTime local = QDateTime(QDate(2026, 1, 5), QTime(1, 2, 3), Qt::UTC).toOffsetFromUtc(3600 * 5);
        QCOMPARE(httpDate(local), QByteArray("Mon, 05 Jan 2026 01:02:03 GMT"));
    }

    void badKeyNeverQuoted()
    {
        const QString key = QStringLiteral("not*base64*secret");
        try {
            // The * is outside the Base64 alphabet. A lenient decoder would skip it and sign with
            // some other key, so the key has to be refused.
            sharedKeySignature("x", key);
            QFAIL("a key that is not Base64 was accepted");
        } catch (const nimbrak::Error &e) {
            QVERIFY(!e.message().contains(key));
            // A piece of the key counts as a leak too, not just the whole string.
            QVERIFY(!e.message().contains(QStringLiteral("secret")));
        }
    }
};

QTEST_GUILESS_MAIN(TestSharedKeyBlob)
#include "tst_sharedkeyblob.moc"
