// TAzureClient against Azurite: real requests with real signatures for every
// operation, plus the faults that only a scripted peer can produce (silence, refusal
// half-way through a listing, odd listing pages).

#include "CloudClientAzure.h"
#include "Error.h"
#include "Fixtures.h"
#include "HttpTransport.h"
#include "StorageAccount.h"
#include "blob_test_server.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QXmlStreamReader>
#include <QtTest>

#include <array>
#include <atomic>
#include <functional>

using namespace nimbrak::cloud;
using blobtest::ReceivedRequest;
using blobtest::Reply;
using blobtest::ScriptedHttpServer;
using nimbrak::test::closedPort;
using nimbrak::test::randomBytes;

namespace {

// Compared with startsWith in wrongKey, so whatever the service adds after this sentence does not
// matter to the check.
const char kAuthFailed[] = "Server failed to authenticate the request.";

// Takes the part of the request target after the first "?", so "/acct/c?comp=list" gives the
// single item comp=list. A target without "?" gives an empty query, on which each hasQueryItem is
// false. Values keep their percent-encoding unless the caller asks for QUrl::FullyDecoded, which
// the checks on markers, prefixes and block ids do.
QUrlQuery queryOf(const ReceivedRequest &r)
{
    const qsizetype q = r.target.indexOf('?');
    return QUrlQuery(q < 0 ? QString() : QString::fromUtf8(r.target.mid(q + 1)));
}

// Passes each request on to the real service unchanged (the signature covers the path,
// which stays the same) and answers with what the service said.
ScriptedHttpServer::Handler forwardTo(const QByteArray &origin)
{
    // The origin is captured by value because the handler is called long after forwardTo has
    // returned, when the caller's temporary byte array is gone.
    return [origin](const ReceivedRequest &r) {
        HttpRequest f;
        f.method = r.method;
        // The origin carries no path and the target starts with "/", so joining them gives the
        // service's address with the same path and query that the client signed.
        f.url = origin + r.target;
        for (const auto &h : r.headers) {
            const QByteArray n = h.first.toLower();
            // These four headers belong to the connection between client and proxy and are made
            // anew for the second request from its own address and body. All the others,
            // Authorization and the signed x-ms headers among them, must pass through untouched,
            // or the service would compute another signature and refuse the request.
            if (n != "host" && n != "content-length" && n != "expect" && n != "connection")
                f.headers.append(h);
        }
        f.body = r.body;
        const HttpResponse resp = sendHttp(f);
        Reply reply;
        // The answer is built by hand as raw bytes so that the service's own status, reason phrase
        // and headers reach the client. The tests compare the reason phrase, so it has to survive
        // the way back.
        reply.raw = "HTTP/1.1 " + QByteArray::number(resp.status) + ' ' + resp.reason + "\r\n";
        for (const auto &h : resp.headers) {
            const QByteArray n = h.first.toLower();
            // The body in resp is already complete, so a chunked Transfer-Encoding or the old
            // length copied from the service would contradict the bytes sent below. The connection
            // headers describe the other connection.
            if (n != "content-length" && n != "transfer-encoding" && n != "connection" && n != "keep-alive")
                reply.raw += h.first + ": " + h.second + "\r\n";
        }
        // The length is counted from the bytes actually held, and the empty line after it closes
        // the head. Without a true length the client could not tell where the listing ends on a
        // connection that stays open.
        reply.raw += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\n\r\n" + resp.body;
        return reply;
    };
}

// The number in a Put Block's id, or -1 for any other request.
int blockIndex(const ReceivedRequest &r)
{
    // Works back from the request to the block's number: the blockid value is percent-decoded,
    // then Base64-decoded, then read as a decimal number. An id of MDAwMDA1 decodes to "000005"
    // and gives 5. Percent-decoding comes first because "=", "+" and "/" of Base64 may travel
    // encoded. A Put Block List has comp=blocklist, which is not equal to "block", so it gives -1
    // too.
    const QUrlQuery q = queryOf(r);
    if (q.queryItemValue(QStringLiteral("comp")) != QLatin1String("block"))
        return -1;
    bool ok = false;
    const int i =
        QByteArray::fromBase64(q.queryItemValue(QStringLiteral("blockid"), QUrl::FullyDecoded).toLatin1())
            .toInt(&ok);
    // An id that does not decode to a number counts as no block, so callers can count blocks
    // simply by testing for a result of 0 or more.
    return ok ? i : -1;
}

// Builds one page of a blob listing. The items go in exactly in the order given, folders and blobs
// mixed if the caller wishes, and an empty nextMarker makes it the last page. Nothing is escaped,
// so names and markers must already be valid XML text.
QByteArray listingXml(const QList<QByteArray> &items, const QByteArray &nextMarker)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults ServiceEndpoint=\"x\" "
                     "ContainerName=\"c\"><MaxResults>100</MaxResults><Blobs>";
    for (const QByteArray &i : items)
        xml += i;
    xml += "</Blobs><NextMarker>" + nextMarker + "</NextMarker></EnumerationResults>";
    return xml;
}

// The properties are inserted as raw XML, which lets a case leave out a length, write an
// unreadable one or add elements of its own.
QByteArray blobXml(const QByteArray &name, const QByteArray &properties)
{
    return "<Blob><Name>" + name + "</Name><Properties>" + properties + "</Properties><OrMetadata /></Blob>";
}

} // namespace

// Cases work against two kinds of peer. Those on client() or on a forwarding proxy need the real
// service and a container from newContainer(); those on clientAt() with a scripted server check
// the requests sent and the handling of chosen answers. initTestCase fills m_account and m_prefix,
// which the rest relies on, and cleanupTestCase finds what to delete by the prefix alone, so a
// container made here must start with it.
class TestAzureClient : public QObject {
    Q_OBJECT

    StorageAccount m_account;
    QString m_prefix; // every container of this run starts with it
    // Raised before each use, so the first container is m_prefix followed by 1 and no number comes
    // twice in a run. Because it only counts up, a newly made name is never the beginning of an
    // older one, which listContainersAppends depends on.
    int m_containerCount = 0;
    QTemporaryDir m_dir;

    // A new client for each call, so thresholds, progress callbacks or time-outs set by one case
    // cannot leak into the next. The time-out is in seconds.
    std::unique_ptr<TAzureClient> client(int timeout = 30) const
    {
        return std::make_unique<TAzureClient>(m_account, apHTTPS, timeout);
    }
    // The same account name and key as client(), with another address. Requests sent through a
    // forwarding proxy therefore carry a signature that the real service accepts.
    std::unique_ptr<TAzureClient> clientAt(const QString &endpoint, int timeout = 30) const
    {
        // Works on a copy, since m_account must keep the real endpoint for later cases and for the
        // cleanup.
        StorageAccount a = m_account;
        a.blobEndpoint = endpoint;
        return std::make_unique<TAzureClient>(a, apHTTPS, timeout);
    }
    QByteArray origin() const
    {
        const QString ep = m_account.blobEndpoint;
        return ep.left(ep.indexOf(QLatin1Char('/'), ep.indexOf(QStringLiteral("://")) + 3)).toUtf8();
    }
    // Puts the real account name in the proxy's path. The signature covers the path, and forwardTo
    // passes it on unchanged, so a different account segment would make the service refuse the
    // request or look for another account.
    QString proxyEndpoint(const ScriptedHttpServer &proxy) const
    {
        return proxy.endpoint(m_account.accountName);
    }

    // A fresh container for one case; when the service refuses it, the case has
    // failed and its caller returns (see the check after each call).
    QString newContainer(TBlobPublicAccess access = bpaPrivate)
    {
        const QString name = m_prefix + QString::number(++m_containerCount);
        TAzureResponseInfo info;
        if (!client()->CreateContainer(name, access, info)) {
            // QFAIL ends in a plain return, which a function with a result cannot contain, so the
            // failure is recorded through qFail and the function goes on to its own return.
            // Recording it does not stop the caller, who has to look at QTest::currentTestFailed()
            // or at the empty name.
            QTest::qFail(qPrintable(QStringLiteral("cannot create container %1: %2 %3")
                                        .arg(name)
                                        .arg(info.StatusCode)
                                        .arg(info.StatusMsg)),
                         __FILE__, __LINE__);
            return QString();
        }
        return name;
    }

    // Uploads from memory and gives back just success or failure; the response record is dropped.
    // It serves to prepare blobs, so its result has to be wrapped in QVERIFY, otherwise a refused
    // upload would show up later as a puzzling mismatch.
    static bool upload(TAzureClient &c, const QString &container, const QString &name, const QByteArray &data)
    {
        // QBuffer wants a non-const array and keeps only a pointer to it, so it gets a local copy
        // that lives until the upload has returned.
        QByteArray copy = data;
        QBuffer b(&copy);
        b.open(QIODevice::ReadOnly);
        TAzureResponseInfo info;
        return c.UploadBlobNew(container, &b, name, info);
    }
    // Uploads `content` as c/d/blob.bin from the file `path` (written first): by the
    // file form, by UploadBlobNew with the file open as a QFile, or by the stream form
    // from a copy in memory.
    bool uploadFrom(TAzureClient &c, const QString &source, const QByteArray &content,
                    TAzureResponseInfo &info, QString path = {})
    {
        // Cases that let the progress callback grow or shrink the source pass their own path,
        // since they must know which file is being sent. For the others a common file in the
        // temporary folder will do.
        if (path.isEmpty())
            path = m_dir.filePath(QStringLiteral("upload-src.bin"));
        // A source that cannot be prepared fails the case (and the upload).
        QFile f(path);
        // Truncate matters because rows reuse the same path: a longer file left by the row before
        // would otherwise keep its tail and be sent with it.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size()) {
            // Besides recording the failure, the function returns false with info untouched, so
            // the checks on status and message that follow in the caller would fail as well.
            QTest::qFail(qPrintable(QStringLiteral("cannot write %1").arg(path)), __FILE__, __LINE__);
            return false;
        }
        // Closing writes out what QFile still buffers. The client opens the file by its name in
        // the next step, and without this it could find fewer bytes than content has.
        f.close();
        if (source == QLatin1String("file path"))
            return c.UploadBlob(QStringLiteral("c"), path, QStringLiteral("d/blob.bin"), info);
        if (source == QLatin1String("QFile")) {
            // The same QFile object is opened again for reading and so still knows its file name,
            // which lets a block upload read the file by name instead of through this one handle.
            if (!f.open(QIODevice::ReadOnly)) {
                QTest::qFail(qPrintable(QStringLiteral("cannot read %1").arg(path)), __FILE__, __LINE__);
                return false;
            }
            // The leading "/" is deliberate input: the cases that check the wire expect the same
            // path, c/d/blob.bin, for this form as for the other two, so the slash has to be
            // dropped on the way.
            return c.UploadBlobNew(QStringLiteral("c"), &f, QStringLiteral("/d/blob.bin"), info);
        }
        // From here on the file written above plays no part. A change to it on disk cannot reach
        // this upload, which is why the rows with a shrinking or growing source use only the file
        // path and the QFile.
        QByteArray copy = content;
        QBuffer b(&copy);
        b.open(QIODevice::ReadOnly);
        return c.UploadBlob(QStringLiteral("c"), &b, QStringLiteral("d/blob.bin"), info);
    }
    // Content of a blob, or a null array when the service does not give it.
    static QByteArray fetch(TAzureClient &c, const QString &container, const QString &name)
    {
        TAzureResponseInfo info;
        auto s = c.DownloadBlob(container, name, info);
        // A null array and an empty one compare equal, so a refusal can be told from success only
        // when the expected content is not empty. Callers compare against text or bytes that are.
        return info.StatusCode == 200 ? s->data() : QByteArray();
    }
    // Blob names; a refused listing fails the case (it must never read as "nothing left").
    static QStringList names(TAzureClient &c, const QString &container, const QString &prefix = {})
    {
        // The listing is recursive, so full blob names come back and no folder entries. On a
        // refusal the failure is recorded and the names read so far are still returned; the caller
        // runs on, but the case is already marked as failed.
        TAzureResponseInfo info;
        const QStringList n = c.ListBlobsNames(container, prefix, true, info);
        if (info.StatusCode != 200)
            QTest::qFail(qPrintable(QStringLiteral("listing of %1 refused: %2 %3")
                                        .arg(container)
                                        .arg(info.StatusCode)
                                        .arg(info.StatusMsg)),
                         __FILE__, __LINE__);
        return n;
    }

private slots:
    void initTestCase()
    {
        NIMBRAK_REQUIRE_ENV(cs, nimbrak::test::kStorageConnectionStringVar);
        // The account has to be read before anything else, since client(), origin() and
        // proxyEndpoint() all start from it.
        m_account = StorageAccount::fromConnectionString(cs);
        QVERIFY(m_dir.isValid());
        // A random number below 0xFFFFFF written as six hexadecimal digits with leading zeros:
        // 0x1A2B gives "tac001a2b-". The digits are lower-case because container names allow no
        // capitals, and the hyphen is always followed by a digit or letter, as those names also
        // require. Runs side by side on the same service thereby keep apart.
        m_prefix = QStringLiteral("tac%1-").arg(QRandomGenerator::global()->generate() % 0xFFFFFF, 6, 16, QLatin1Char('0'));
        try {
            TAzureResponseInfo info;
            QStringList list;
            // A signed listing proves at once that the service answers and that it accepts the
            // key. The time-out of 5 seconds instead of 30 keeps a run without a service short.
            // When this fails, QtTest runs none of the cases, so they need not each report the
            // same cause.
            client(5)->ListContainers(QString(), info, list);
            QVERIFY2(info.StatusCode == 200, qPrintable(QStringLiteral("Azurite answered %1 %2")
                                                            .arg(info.StatusCode).arg(info.StatusMsg)));
        } catch (const nimbrak::Error &e) {
            QFAIL(qPrintable(QStringLiteral("Azurite at %1 does not answer: %2").arg(m_account.blobEndpoint, e.message())));
        }
    }

    void cleanupTestCase()
    {
        // QtTest calls this even when initTestCase failed or skipped, so both values may still be
        // empty. The check is essential: an empty prefix matches every container of the account,
        // and the loop below would delete them all.
        if (m_prefix.isEmpty() || m_account.accountName.isEmpty())
            return;
        auto c = client();
        TAzureResponseInfo info;
        QStringList list;
        // Asks the service what exists instead of keeping a list in memory, so containers left by
        // cases that failed half-way are found as well.
        c->ListContainers(m_prefix, info, list);
        // The results are not checked. A container that is already gone or cannot be deleted must
        // not stop the loop from reaching the others.
        for (const QString &name : std::as_const(list))
            c->DeleteContainer(name, info);
    }

    // ------------------------------------------------------------ uploads and downloads

    void everyUploadAndDownloadForm_data()
    {
        // Each row picks the way in; the way out is the same for every row, all four download
        // forms in turn.
        QTest::addColumn<QString>("form");
        QTest::newRow("file") << "file";
        QTest::newRow("stream") << "stream";
        QTest::newRow("UploadBlobNew") << "new";
    }
    // One upload by the row's form is read back through every download form, so an error in one
    // direction shows up against three or four independent partners. The response record is
    // checked after the operations that fill it, first for the upload and then for the downloads.
    void everyUploadAndDownloadForm()
    {
        QFETCH(QString, form);
        const QString container = newContainer();
        if (QTest::currentTestFailed())
            return;
        // The size is 3145745 bytes, an odd number, so the last piece of any transfer in
        // even-sized chunks is a short one and a lost or padded tail would show in the comparison.
        const QByteArray content = randomBytes(3 * 1024 * 1024 + 17, 11);
        const QString source = m_dir.filePath(QStringLiteral("src-") + form);
        {
            // The inner block ends the life of f, which closes the file and writes out its buffer
            // before the client reads it.
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        auto c = client();
        // The record starts with values that no answer gives. If an operation forgot to fill it, 7
        // or "stale" would still stand there; a freshly made record would hide that.
        TAzureResponseInfo info{7, QStringLiteral("stale")};
        bool ok = false;
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        if (form == QLatin1String("file"))
            ok = c->UploadBlob(container, source, QStringLiteral("dir/blob.bin"), info);
        else if (form == QLatin1String("stream"))
            ok = c->UploadBlob(container, &file, QStringLiteral("dir/blob.bin"), info);
        else
            ok = c->UploadBlobNew(container, &file, QStringLiteral("dir/blob.bin"), info);
        QVERIFY(ok);
        QCOMPARE(info.StatusCode, 201);
        QCOMPARE(info.StatusMsg, QStringLiteral("Created"));

        // file form
        const QString dest = m_dir.filePath(QStringLiteral("dest-") + form);
        // The destination is opened again right after the call, so the client must have closed its
        // own handle and written everything out before returning.
        QVERIFY(c->DownloadBlob(container, QStringLiteral("dir/blob.bin"), dest, info));
        QCOMPARE(info.StatusCode, 200);
        QCOMPARE(info.StatusMsg, QStringLiteral("OK"));
        QFile d(dest);
        QVERIFY(d.open(QIODevice::ReadOnly));
        QVERIFY(d.readAll() == content);
        // memory stream form
        QBuffer memory;
        // The buffer is passed unopened: the form that takes a QBuffer opens it by itself. The
        // form for any QIODevice gets a device that the caller has opened.
        QVERIFY(c->DownloadBlob(container, QStringLiteral("dir/blob.bin"), info, &memory));
        QVERIFY(memory.data() == content);
        // general stream form, into a file
        QFile out(m_dir.filePath(QStringLiteral("stream-") + form));
        QVERIFY(out.open(QIODevice::WriteOnly));
        QVERIFY(c->DownloadBlob(container, QStringLiteral("dir/blob.bin"), info, static_cast<QIODevice *>(&out)));
        out.close();
        QVERIFY(out.open(QIODevice::ReadOnly));
        QVERIFY(out.readAll() == content);
        // function form
        info = {7, QStringLiteral("stale")};
        auto stream = c->DownloadBlob(container, QStringLiteral("dir/blob.bin"), info);
        QVERIFY(stream);
        QCOMPARE(info.StatusCode, 200);
        // The returned stream has to stand at its start, otherwise a caller's readAll() would give
        // nothing although the data is there.
        QCOMPARE(stream->pos(), 0);
        QVERIFY(stream->readAll() == content);
    }

    // The whole content from the stream's start, wherever it stood; left at its end.
    void streamUploadTakesWholeContent()
    {
        const QString container = newContainer();
        if (QTest::currentTestFailed())
            return;
        QByteArray content = "0123456789abcdef";
        QBuffer b(&content);
        b.open(QIODevice::ReadOnly);
        // An upload that began at the current position would store "789abcdef" instead of all
        // sixteen characters.
        b.seek(7);
        TAzureResponseInfo info;
        auto c = client();
        QVERIFY(c->UploadBlobNew(container, &b, QStringLiteral("x"), info));
        QVERIFY(b.atEnd());
        QCOMPARE(fetch(*c, container, QStringLiteral("x")), content);
    }

    // The second content is much shorter than the first. If the old blob were written over instead
    // of replaced, the end of the first text would still be there when it is read back.
    void uploadReplacesExistingBlob()
    {
        const QString container = newContainer();
        if (QTest::currentTestFailed())
            return;
        auto c = client();
        QVERIFY(upload(*c, container, QStringLiteral("same.txt"), "first, longer content"));
        QByteArray second = "second";
        QBuffer b(&second);
        b.open(QIODevice::ReadOnly);
        TAzureResponseInfo info;
        QVERIFY(c->UploadBlob(container, &b, QStringLiteral("same.txt"), info));
        QCOMPARE(info.StatusCode, 201);
        QCOMPARE(fetch(*c, container, QStringLiteral("same.txt")), QByteArray("second"));
    }

    // Empty blob name: the source path as passed, one leading "/" removed.
    void fileFormWithoutBlobName()
    {
        const QString container = newContainer();
        if (QTest::currentTestFailed())
            return;
        // The folder has a blank and the file Polish letters, so the name derived from the path
        // also has to go through the encoding of the request address.
        const QString source = m_dir.filePath(QStringLiteral("sub dir/źródło.txt"));
        // The temporary folder exists but "sub dir" does not, and QFile creates no folders on its
        // way.
        QVERIFY(QDir().mkpath(QFileInfo(source).path()));
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("by path");
        f.close();
#ifdef Q_OS_WIN
        // The path starts with its drive ("C:/..."): the name is the path as it stands.
        const QString blobName = source;
#else
        // Holds the precondition of the next step: mid(1) may cut one character only because it is
        // the "/". A source of "/tmp/t/sub dir/x" is expected as blob "tmp/t/sub dir/x".
        QVERIFY(source.startsWith(QLatin1Char('/')));
        const QString blobName = source.mid(1);
#endif
        auto c = client();
        TAzureResponseInfo info;
        QVERIFY(c->UploadBlob(container, source, QString(), info));
        QCOMPARE(info.StatusCode, 201);
        QCOMPARE(names(*c, container), QStringList{blobName});
        QCOMPARE(fetch(*c, container, blobName), QByteArray("by path"));
    }

    // The file form accepts an empty source and makes a blob of length 0, while the stream forms
    // refuse an empty stream, as emptyStream shows. The length is checked both in the downloaded
    // stream and in the listing.
    void emptyFileIsEmptyBlob()
    {
        const QString container = newContainer();
        if (QTest::currentTestFailed())
            return;
        const QString source = m_dir.filePath(QStringLiteral("empty.txt"));
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        auto c = client();
        TAzureResponseInfo info;
        QVERIFY(c->UploadBlob(container, source, QStringLiteral("empty.txt"), info));
        QCOMPARE(info.StatusCode, 201);
        auto s = c->DownloadBlob(container, QStringLiteral("empty.txt"), info);
        QCOMPARE(info.StatusCode, 200);
        QCOMPARE(s->size(), 0);
        const QList<TAzureBlobObject> list = c->ListBlobs(container, QString(), true, info);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].Size, 0);
    }

    // A missing source leaves the operation as an exception, not as a false result. The status
    // changes from 5 to 0, which shows that the record is cleared before the source is opened, so
    // a caller who catches the error finds no old status in it.
    void fileFormMissingSourceLeaves()
    {
        const QString container = newContainer();
        if (QTest::currentTestFailed())
            return;
        TAzureResponseInfo info{5, QStringLiteral("stale")};
        QVERIFY_THROWS_EXCEPTION(nimbrak::Error,
                                 client()->UploadBlob(container, m_dir.filePath(QStringLiteral("none")), QStringLiteral("x"), info));
        QCOMPARE(info.StatusCode, 0);
        QVERIFY(names(*client(), container).isEmpty());
    }

    // The blob is uploaded first so that it exists and the missing folder is the one thing that
    // can go wrong. The error must leave as an exception, because a false result would look like a
    // refusal by the service.
    void downloadDestinationThatCannotBeCreatedLeaves()
    {
        const QString container = newContainer();
        if (QTest::currentTestFailed())
            return;
        auto c = client();
        QVERIFY(upload(*c, container, QStringLiteral("x"), "x"));
        TAzureResponseInfo info;
        QVERIFY_THROWS_EXCEPTION(nimbrak::Error,
                                 c->DownloadBlob(container, QStringLiteral("x"), m_dir.filePath(QStringLiteral("no/such/dir/x")), info));
    }

    // One leading "/" is dropped by every form that names a blob.
    void leadingSlash_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("stored");
        // Nine operations with two arguments each make eighteen rows.
        const QStringList ops = {"upload file", "upload stream", "UploadBlobNew", "download file", "download memory",
                                 "download stream", "download function", "copy", "delete"};
        for (const QString &op : ops) {
            QTest::addRow("%s /docs/a.pdf", qPrintable(op)) << op << "/docs/a.pdf" << "docs/a.pdf";
            // Two slashes tell "drop one" from "drop all": "//a" must become "/a", a valid blob
            // name that itself begins with a slash.
            QTest::addRow("%s //a", qPrintable(op)) << op << "//a" << "/a";
        }
    }
    void leadingSlash()
    {
        QFETCH(QString, operation);
        QFETCH(QString, argument);
        QFETCH(QString, stored);
        const QString container = newContainer();
        if (QTest::currentTestFailed())
            return;
        auto c = client();
        const QByteArray content = "content of " + stored.toUtf8();
        TAzureResponseInfo info;
        // For uploads the listing is the proof, since it shows the name as the service stored it.
        // Downloading with the same argument would prove little: both directions could make the
        // same mistake.
        if (operation.startsWith(QLatin1String("upload")) || operation == QLatin1String("UploadBlobNew")) {
            const QString source = m_dir.filePath(QStringLiteral("slash.bin"));
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
            f.close();
            // Opened again for the two stream forms. The file form reads the source by name and
            // does not need this handle.
            QVERIFY(f.open(QIODevice::ReadOnly));
            bool ok = false;
            if (operation == QLatin1String("upload file"))
                ok = c->UploadBlob(container, source, argument, info);
            else if (operation == QLatin1String("upload stream"))
                ok = c->UploadBlob(container, &f, argument, info);
            else
                ok = c->UploadBlobNew(container, &f, argument, info);
            QVERIFY(ok);
            QCOMPARE(names(*c, container), QStringList{stored});
            return;
        }
        // "/a" is stored by passing "//a".
        QVERIFY(upload(*c, container, QLatin1Char('/') + stored, content));
        // Makes sure the starting point is right before the operation is tried. With stored "/a"
        // the call above passed "//a", and only a single slash may have gone.
        QCOMPARE(names(*c, container), QStringList{stored});
        QByteArray got;
        if (operation == QLatin1String("download file")) {
            const QString dest = m_dir.filePath(QStringLiteral("slash.out"));
            QVERIFY(c->DownloadBlob(container, argument, dest, info));
            QFile f(dest);
            QVERIFY(f.open(QIODevice::ReadOnly));
            got = f.readAll();
        } else if (operation == QLatin1String("download memory")) {
            QBuffer b;
            QVERIFY(c->DownloadBlob(container, argument, info, &b));
            got = b.data();
        } else if (operation == QLatin1String("download stream")) {
            QBuffer b;
            b.open(QIODevice::WriteOnly);
            // Without the cast the overload for QBuffer would be chosen, since b is one, and the
            // general stream form would go untested.
            QVERIFY(c->DownloadBlob(container, argument, info, static_cast<QIODevice *>(&b)));
            got = b.data();
        } else if (operation == QLatin1String("download function")) {
            got = c->DownloadBlob(container, argument, info)->data();
            QCOMPARE(info.StatusCode, 200);
        } else if (operation == QLatin1String("copy")) {
            // Both names carry a slash here: the source comes from the row and the target is
            // "/copy", which must be stored as "copy".
            QVERIFY2(c->CopyBlob(container, argument, container, QStringLiteral("/copy"), info), qPrintable(info.StatusMsg));
            QCOMPARE(info.StatusCode, 202);
            // The service lists in name order, so the expected pair is sorted: "copy" stands after
            // "/a" but before "docs/a.pdf".
            QStringList both{stored, QStringLiteral("copy")};
            both.sort();
            QCOMPARE(names(*c, container), both);
            got = fetch(*c, container, QStringLiteral("copy"));
        } else if (operation == QLatin1String("delete")) {
            // After a delete there is no content to compare, so the empty container is the check
            // and the case returns before the final comparison.
            QVERIFY(c->DeleteBlob(container, argument, info));
            QCOMPARE(info.StatusCode, 202);
            QVERIFY(names(*c, container).isEmpty());
            return;
        }
        QCOMPARE(got, content);
    }

    // An empty container name addresses the account's root container.
    void rootContainer()
    {
        auto c = client();
        TAzureResponseInfo info;
        // The root container does not start with m_prefix, so cleanupTestCase leaves it in place
        // and a second run finds it there. A refusal is accepted only as 409, which means that it
        // already exists.
        if (!c->CreateContainer(QStringLiteral("$root"), bpaPrivate, info))
            QCOMPARE(info.StatusCode, 409); // left by an earlier run
        // The root container is shared by all runs, so the blobs go into a folder with this run's
        // prefix and every listing below is limited to it.
        const QString base = m_prefix + QStringLiteral("root");
        QVERIFY(upload(*c, QString(), base + QStringLiteral("/a.txt"), "in root"));
        // The same blob has to appear whether the container is given as an empty name or as
        // "$root", which shows that both lead to one place.
        QVERIFY(names(*c, QString(), base).contains(base + QStringLiteral("/a.txt")));
        QVERIFY(names(*c, QStringLiteral("$root"), base).contains(base + QStringLiteral("/a.txt")));
        QCOMPARE(fetch(*c, QString(), base + QStringLiteral("/a.txt")), QByteArray("in root"));
        QVERIFY(c->ExistsFolder(QString(), base));
        // the copy source of the root container has no container part
        QVERIFY2(c->CopyBlob(QString(), base + QStringLiteral("/a.txt"), QString(), base + QStringLiteral("/b.txt"), info),
                 qPrintable(info.StatusMsg));
        QCOMPARE(fetch(*c, QStringLiteral("$root"), base + QStringLiteral("/b.txt")), QByteArray("in root"));
        QVERIFY(c->DeleteBlob(QString(), base + QStringLiteral("/a.txt"), info));
        QVERIFY(c->DeleteBlob(QString(), base + QStringLiteral("/b.txt"), info));
        QVERIFY(names(*c, QString(), base).isEmpty());

        // A rename inside the root container reads the root's blob, not the blob of a
        // container named like the first folder.
        QVERIFY(c->CreateContainer(base, bpaPrivate, info));
        QVERIFY(upload(*c, base, QStringLiteral("x.txt"), "decoy"));
        QVERIFY(upload(*c, QString(), base + QStringLiteral("/x.txt"), "root blob"));
        QVERIFY2(c->RenameBlob(QString(), base + QStringLiteral("/x.txt"), base + QStringLiteral("/y.txt"), info),
                 qPrintable(info.StatusMsg));
        QCOMPARE(fetch(*c, QString(), base + QStringLiteral("/y.txt")), QByteArray("root blob"));
        // The old name must be gone from the root container, while the decoy checked next must
        // still be in its own.
        QCOMPARE(names(*c, QString(), base), QStringList{base + QStringLiteral("/y.txt")});
        QCOMPARE(fetch(*c, base, QStringLiteral("x.txt")), QByteArray("decoy"));
        // Removed by hand because the cleanup does not reach the root container. The container
        // called base does start with the prefix and goes with the rest.
        QVERIFY(c->DeleteBlob(QString(), base + QStringLiteral("/y.txt"), info));
    }

    // Argument and stored name differ only in the row with a leading slash. The rest must come
    // back letter for letter: "#" and "?" would end the path if sent as they are, and "a%20b.txt"
    // has to travel as "a%2520b.txt" so that the service does not decode it to a blank.
    void oddNames_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("stored");
        QTest::newRow("blank") << "a b.txt" << "a b.txt";
        QTest::newRow("hash") << "a#b.txt" << "a#b.txt";
        QTest::newRow("question mark") << "a?b.txt" << "a?b.txt";
        QTest::newRow("percent") << "100%.txt" << "100%.txt";
        QTest::newRow("looks encoded") << "a%20b.txt" << "a%20b.txt";
        QTest::newRow("polish letters") << QStringLiteral("zażółć gęślą jaźń.txt") << QStringLiteral("zażółć gęślą jaźń.txt");
        QTest::newRow("leading slash") << "/lead ing.txt" << "lead ing.txt";
        QTest::newRow("reserved characters in folders") << QStringLiteral("dir/sub dir/ż&+=;(1)!'$,@.txt")
                                                        << QStringLiteral("dir/sub dir/ż&+=;(1)!'$,@.txt");
    }
    void oddNames()
    {
        QFETCH(QString, argument);
        QFETCH(QString, stored);
        const QString container = newContainer();
        if (QTest::currentTestFailed())
            return;
        auto c = client();
        const QByteArray content = stored.toUtf8() + " / content";
        QVERIFY(upload(*c, container, argument, content));
        // A second blob that must survive. It shows that the listing by prefix and the delete each
        // touch the one blob that was named.
        QVERIFY(upload(*c, container, QStringLiteral("neighbour"), "other"));
        // Asks for the stored name and not for the argument, because ExistsObject does not drop a
        // leading slash.
        QVERIFY(c->ExistsObject(container, stored));
        QCOMPARE(names(*c, container, stored), QStringList{stored});
        TAzureResponseInfo info;
        const QString dest = m_dir.filePath(QStringLiteral("odd.out"));
        QVERIFY(c->DownloadBlob(container, argument, dest, info));
        QFile f(dest);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
        QVERIFY(c->DeleteBlob(container, argument, info));
        QCOMPARE(info.StatusCode, 202);
        QVERIFY(!c->ExistsObject(container, stored));
        QCOMPARE(names(*c, container), QStringList{QStringLiteral("neighbour")});
    }

    // ------------------------------------------------------------ copy and rename

    // The source goes into the copy's address encoded, whatever letters its name has.
    void copyAcrossContainers_data()
    {
        // The second and third rows hold characters that a header or an address cannot carry as
        // they are. In the third, an unencoded "?" or "#" would cut the source's name short.
        QTest::addColumn<QString>("source");
        QTest::newRow("plain") << "d/src.bin";
        QTest::newRow("Polish letters") << QStringLiteral("zażółć/źródło gęślą.bin");
        QTest::newRow("blank, hash, question mark") << "d/a b#c?.bin";
    }
    void copyAcrossContainers()
    {
        QFETCH(QString, source);
        const QString from = newContainer();
        if (QTest::currentTestFailed())
            return;
        const QString to = newContainer();
        if (QTest::currentTestFailed())
            return;
        auto c = client();
        const QByteArray content = randomBytes(100000, 3);
        QVERIFY(upload(*c, from, source, content));
        TAzureResponseInfo info;
        QVERIFY2(c->CopyBlob(from, source, to, QStringLiteral("e/dst.bin"), info),
                 qPrintable(info.StatusMsg));
        QCOMPARE(info.StatusCode, 202);
        QCOMPARE(info.StatusMsg, QStringLiteral("Accepted"));
        // The target has content of its own, and the source read next must be unchanged: a copy
        // may not behave like a move.
        QCOMPARE(fetch(*c, to, QStringLiteral("e/dst.bin")), content);
        QCOMPARE(fetch(*c, from, source), content);
    }

    // A missing source is an answer from the service, so it ends as false with status and reason
    // in the record and not as an exception. The listing afterwards shows that no empty target was
    // left behind.
    void copyOfMissingSourceIsRefused()
    {
        const QString container = newContainer();
        if (QTest::currentTestFailed())
            return;
        TAzureResponseInfo info;
        auto c = client();
        QVERIFY(!c->CopyBlob(container, QStringLiteral("missing"), container, QStringLiteral("t"), info));
        QCOMPARE(info.StatusCode, 404);
        QCOMPARE(info.StatusMsg, QStringLiteral("The specified blob does not exist."));
        QVERIFY(names(*c, container).isEmpty());
    }

    // The blob that moves is the one the copy read: never another blob whose name the
    // source reference happens to spell.
    void renameBlob_data()
    {
        QTest::addColumn<QString>("argument"); // what the caller passes
        QTest::addColumn<QString>("source");   // the blob that must move
        QTest::addColumn<QString>("decoy");    // a blob that must stay untouched
        QTest::addColumn<QString>("target");
        // The source "a b.txt" is written "a%20b.txt" in the copy's address. A blob that really
        // has that name stands beside it, and a delete which reused the encoded text as a name
        // would remove it.
        QTest::newRow("blank") << "a b.txt" << "a b.txt" << "a%20b.txt" << "renamed.txt";
        QTest::newRow("polish letters into a folder") << QStringLiteral("zażółć.txt") << QStringLiteral("zażółć.txt")
                                                      << "" << QStringLiteral("nowy/żółw.txt");
        // If the name were cut at "?", the copy would read blob "a", which exists, and the rename
        // would seem to succeed with the wrong content. The next row does the same with "#" and
        // "d/a b".
        QTest::newRow("question mark") << "a?b.txt" << "a?b.txt" << "a" << "q.txt";
        QTest::newRow("hash and folder") << "d/a b#c.txt" << "d/a b#c.txt" << "d/a b" << "t.txt";
        // A rename reads an encoded argument as the name it encodes: "a%20b.txt" moves "a b.txt".
        // The blob whose name is literally "a%20b.txt" stays.
        QTest::newRow("already encoded name") << "a%20b.txt" << "a b.txt" << "a%20b.txt" << "t.txt";
    }
    void renameBlob()
    {
        QFETCH(QString, argument);
        QFETCH(QString, source);
        QFETCH(QString, decoy);
        QFETCH(QString, target);
        const QString container = newContainer();
        if (QTest::currentTestFailed())
            return;
        auto c = client();
        // The content names its blob, so a wrong one that was moved shows up in the failure
        // message.
        const QByteArray content = "moving " + source.toUtf8();
        QVERIFY(upload(*c, container, source, content));
        if (!decoy.isEmpty())
            QVERIFY(upload(*c, container, decoy, "decoy"));
        TAzureResponseInfo info;
        QVERIFY2(c->RenameBlob(container, argument, target, info), qPrintable(info.StatusMsg));
        QCOMPARE(info.StatusCode, 202);
        QCOMPARE(fetch(*c, container, target), content);
        QVERIFY(!c->ExistsObject(container, source));
        if (!decoy.isEmpty())
            QCOMPARE(fetch(*c, container, decoy), QByteArray("decoy"));
    }

    // Source and target name the same blob once the leading "/" is dropped and an
    // encoded source is read: the blob stays, under its name, and the rename succeeds.
    void renameOntoItself_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        // A rename is a copy followed by a delete of the source. When both names lead to the same
        // blob, that delete would remove the only copy there is, so these three rows must end with
        // the blob still in place.
        QTest::newRow("same name") << "a"
                                   << "a"
                                   << "a";
        QTest::newRow("leading slash") << "a"
                                       << "/a"
                                       << "a";
        QTest::newRow("encoded source") << "a b.txt"
                                        << "a%20b.txt"
                                        << "a b.txt";
    }
    void renameOntoItself()
    {
        QFETCH(QString, stored);
        QFETCH(QString, source);
        QFETCH(QString, target);
        const QString container = newContainer();
        if (QTest::currentTestFailed())
            return;
        auto c = client();
        QVERIFY(upload(*c, container, stored, "the only copy"));
        TAzureResponseInfo info;
        QVERIFY2(c->RenameBlob(container, source, target, info), qPrintable(info.StatusMsg));
        // The caller sees the same status as for any other rename, so it need not treat this case
        // separately.
        QCOMPARE(info.StatusCode, 202);
        QCOMPARE(names(*c, container), QStringList{stored});
        QCOMPARE(fetch(*c, container, stored), QByteArray("the only copy"));
    }

    void renameRefusedCopyChangesNothing_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("argument");
        // The first row stores nothing, so the source does not exist. In the second the blob does
        // exist, but "%.t" is not a valid percent-encoding, and the copy is refused all the same.
        // In both the delete must not follow.
        QTest::newRow("missing source") << "" << "missing.txt";
        QTest::newRow("bare percent") << "100%.txt" << "100%.txt";
    }
    void renameRefusedCopyChangesNothing()
    {
        QFETCH(QString, stored);
        QFETCH(QString, argument);
        const QString container = newContainer();
        if (QTest::currentTestFailed())
            return;
        auto c = client();
        if (!stored.isEmpty())
            QVERIFY(upload(*c, container, stored, "stays"));
        TAzureResponseInfo info;
        QVERIFY(!c->RenameBlob(container, argument, QStringLiteral("target.txt"), info));
        // The two causes need not have the same status, so the check asks only for a refusal of
        // 400 or above together with some text to show.
        QVERIFY(info.StatusCode >= 400);
        QVERIFY(!info.StatusMsg.isEmpty());
        QCOMPARE(names(*c, container), stored.isEmpty() ? QStringList() : QStringList{stored});
    }

    // ------------------------------------------------------------ listings

    void threeListingForms_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("recursive");
        QTest::addColumn<QStringList>("expected"); // "D name" for folders, "B name size" for blobs
        // The container holds a.txt with 3 bytes, d/b.txt with 4 and d/e/c.txt with 5. Folders are
        // named by their last part without the slash, blobs by their full path: inside "d/" the
        // folder d/e/ appears as "e", the blob as "d/b.txt". A prefix "d" without the slash stops
        // at the folder itself.
        QTest::newRow("top level") << "" << false << QStringList{"D d", "B a.txt 3"};
        QTest::newRow("inside d") << "d/" << false << QStringList{"D e", "B d/b.txt 4"};
        QTest::newRow("recursive") << "" << true << QStringList{"B a.txt 3", "B d/b.txt 4", "B d/e/c.txt 5"};
        QTest::newRow("prefix without slash") << "d" << false << QStringList{"D d"};
        QTest::newRow("recursive under d") << "d/" << true << QStringList{"B d/b.txt 4", "B d/e/c.txt 5"};
        QTest::newRow("nothing matches") << "zzz" << false << QStringList{};
    }
    void threeListingForms()
    {
        QFETCH(QString, prefix);
        QFETCH(bool, recursive);
        QFETCH(QStringList, expected);
        // The rows share one container, filled by whichever runs first, so a row also works when
        // started alone. If creating it fails, the name stays empty and the next row tries again.
        static QString container;
        auto c = client();
        if (container.isEmpty()) {
            container = newContainer();
            if (QTest::currentTestFailed())
                return;
            QVERIFY(upload(*c, container, QStringLiteral("a.txt"), "aaa"));
            QVERIFY(upload(*c, container, QStringLiteral("d/b.txt"), "bbbb"));
            QVERIFY(upload(*c, container, QStringLiteral("d/e/c.txt"), "ccccc"));
        }
        // The window runs from ten minutes before now to ten minutes after it (1200 seconds from
        // this point), so the clocks of the service and of this machine may differ a little.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-600);
        TAzureResponseInfo info{9, QStringLiteral("stale")};
        const QList<TAzureBlobObject> list = c->ListBlobs(container, prefix, recursive, info);
        QCOMPARE(info.StatusCode, 200);
        QCOMPARE(info.StatusMsg, QStringLiteral("OK"));
        QStringList got;
        for (const TAzureBlobObject &e : list) {
            got << (e.IsDir ? QStringLiteral("D %1").arg(e.Name) : QStringLiteral("B %1 %2").arg(e.Name).arg(e.Size));
            if (e.IsDir) {
                // Folders exist only as a common beginning of blob names, so they have neither
                // size nor date, and the entry must say so with 0 and a null date.
                QCOMPARE(e.Size, 0);
                QVERIFY(e.LastModified.isNull());
            } else {
                QVERIFY2(e.LastModified > before && e.LastModified < before.addSecs(1200), qPrintable(e.LastModified.toString()));
            }
        }
        QCOMPARE(got, expected);
        QStringList expectedNames;
        // Takes the second word of each expected row, so "B d/b.txt 4" gives "d/b.txt". This works
        // because no name in these rows has a blank.
        for (const QString &e : expected)
            expectedNames << e.section(QLatin1Char(' '), 1, 1);
        // The form that gives names alone must agree with the full one, in order and with the
        // folders included.
        QCOMPARE(c->ListBlobsNames(container, prefix, recursive, info), expectedNames);
        QCOMPARE(info.StatusCode, 200);
    }

    // 250 blobs come in three pages of 100, 100 and 50, all kept in the order received.
    void pagedListing()
    {
        const QString container = newContainer();
        if (QTest::currentTestFailed())
            return;
        auto c = client();
        QStringList expected;
        for (int i = 0; i < 250; ++i) {
            const QString name = QStringLiteral("p/%1.txt").arg(i, 3, 10, QLatin1Char('0'));
            QVERIFY(upload(*c, container, name, QByteArray::number(i)));
            expected << name;
        }
        // The proxy hands every request to the real service and keeps a record of it, so the case
        // sees both true paging and what the client asked for.
        ScriptedHttpServer proxy(forwardTo(origin()));
        auto viaProxy = clientAt(proxyEndpoint(proxy));
        TAzureResponseInfo info;
        const QList<TAzureBlobObject> list = viaProxy->ListBlobs(container, QString(), true, info);
        QCOMPARE(info.StatusCode, 200);
        QStringList got;
        for (const auto &e : list)
            got << e.Name;
        QCOMPARE(got, expected);
        QCOMPARE(viaProxy->ListBlobsNames(container, QStringLiteral("p/"), true, info), expected);

        const auto requests = proxy.received();
        // Two listings of 250 names at 100 a page take three requests each.
        QCOMPARE(requests.size(), 6);
        for (int i = 0; i < 6; ++i) {
            const QUrlQuery q = queryOf(requests[i]);
            QCOMPARE(requests[i].method, QByteArray("GET"));
            QCOMPARE(q.queryItemValue(QStringLiteral("maxresults")), QStringLiteral("100"));
            QCOMPARE(q.queryItemValue(QStringLiteral("comp")), QStringLiteral("list"));
            QVERIFY(!q.hasQueryItem(QStringLiteral("delimiter")));
            QVERIFY(!q.hasQueryItem(QStringLiteral("include")));
            // Requests 0 and 3 open the two listings and carry no marker; the other four continue
            // one and must send back the marker of the page before.
            QCOMPARE(q.hasQueryItem(QStringLiteral("marker")), i % 3 != 0);
            QCOMPARE(q.queryItemValue(QStringLiteral("timeout")), QStringLiteral("30"));
        }
        // An empty prefix is left out of the query altogether, not sent as an empty item.
        QVERIFY(!queryOf(requests[0]).hasQueryItem(QStringLiteral("prefix")));
        QCOMPARE(queryOf(requests[3]).queryItemValue(QStringLiteral("prefix"), QUrl::FullyDecoded), QStringLiteral("p/"));
    }

    void existsObject_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exists");
        QTest::newRow("exact") << "docs/a.pdf" << true;
        QTest::newRow("letter case counts") << "docs/A.pdf" << false;
        // The operations that read or write a blob drop a leading "/"; this question does not, so
        // callers have to ask for the name as stored.
        QTest::newRow("leading slash is never found") << "/docs/a.pdf" << false;
        QTest::newRow("a prefix of the name") << "docs/a" << false;
        QTest::newRow("top-level blob") << "top.txt" << true;
        QTest::newRow("missing") << "docs/b.pdf" << false;
    }
    void existsObject()
    {
        QFETCH(QString, name);
        QFETCH(bool, exists);
        static QString container;
        auto c = client();
        if (container.isEmpty()) {
            container = newContainer();
            if (QTest::currentTestFailed())
                return;
            QVERIFY(upload(*c, container, QStringLiteral("docs/a.pdf"), "a"));
            // This name begins with the whole of docs/a.pdf. With the row "docs/a" it shows that
            // an answer must rest on the exact name and not on the mere fact that something begins
            // with it.
            QVERIFY(upload(*c, container, QStringLiteral("docs/a.pdf.bak"), "b"));
            QVERIFY(upload(*c, container, QStringLiteral("top.txt"), "t"));
        }
        QCOMPARE(c->ExistsObject(container, name), exists);
    }

    void existsFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("sentPrefix");
        // The third column is the prefix that must reach the service: the folder with exactly one
        // "/" at its end, added if absent. That slash is what makes "doc" fail although "docs/"
        // exists, and "file.txt" fail although the blob does.
        QTest::newRow("name") << "docs" << true << "docs/";
        QTest::newRow("name with slash") << "docs/" << true << "docs/";
        // Nothing lies directly in "top"; its one blob is in top/sub. The answer then holds a
        // folder entry instead of a blob, and this too must count as existing.
        QTest::newRow("only sub-folders inside") << "top" << true << "top/";
        QTest::newRow("nested") << "top/sub" << true << "top/sub/";
        QTest::newRow("start of a folder name") << "doc" << false << "doc/";
        QTest::newRow("a blob, not a folder") << "file.txt" << false << "file.txt/";
        QTest::newRow("missing") << "none" << false << "none/";
    }
    void existsFolder()
    {
        QFETCH(QString, folder);
        QFETCH(bool, exists);
        QFETCH(QString, sentPrefix);
        static QString container;
        if (container.isEmpty()) {
            container = newContainer();
            if (QTest::currentTestFailed())
                return;
            auto c = client();
            QVERIFY(upload(*c, container, QStringLiteral("docs/a.pdf"), "a"));
            QVERIFY(upload(*c, container, QStringLiteral("docs/b.pdf"), "b"));
            QVERIFY(upload(*c, container, QStringLiteral("top/sub/x.txt"), "x"));
            QVERIFY(upload(*c, container, QStringLiteral("file.txt"), "f"));
        }
        // Each row has its own proxy, so the count of requests below belongs to this one question.
        ScriptedHttpServer proxy(forwardTo(origin()));
        QCOMPARE(clientAt(proxyEndpoint(proxy))->ExistsFolder(container, folder), exists);
        const auto requests = proxy.received();
        // One entry is enough to know that a folder exists, so the client asks for one result and
        // must not go on to further pages, however full the folder is.
        QCOMPARE(requests.size(), 1);
        const QUrlQuery q = queryOf(requests[0]);
        QCOMPARE(q.queryItemValue(QStringLiteral("prefix"), QUrl::FullyDecoded), sentPrefix);
        QCOMPARE(q.queryItemValue(QStringLiteral("delimiter"), QUrl::FullyDecoded), QStringLiteral("/"));
        QCOMPARE(q.queryItemValue(QStringLiteral("maxresults")), QStringLiteral("1"));
        QVERIFY(!q.hasQueryItem(QStringLiteral("marker")));
    }

    // ------------------------------------------------------------ containers

    void existsContainer()
    {
        const QString container = m_prefix + QStringLiteral("exists-here");
        auto c = client();
        TAzureResponseInfo info;
        QVERIFY(c->CreateContainer(container, bpaPrivate, info));
        QVERIFY(c->ExistsContainer(container));
        // One letter less and one letter more both have to fail, since a listing by prefix would
        // find the container for the shorter name.
        QVERIFY(!c->ExistsContainer(m_prefix + QStringLiteral("exists-her")));
        QVERIFY(!c->ExistsContainer(container + QStringLiteral("x")));
        QVERIFY(!c->ExistsContainer(container.toUpper()));
        // For blobs an empty container name stands for the root container; here it simply does not
        // exist.
        QVERIFY(!c->ExistsContainer(QString()));
    }

    void emptyContainerNameMakesNoRequest_data()
    {
        QTest::addColumn<bool>("create");
        QTest::newRow("CreateContainer") << true;
        QTest::newRow("DeleteContainer") << false;
    }
    void emptyContainerNameMakesNoRequest()
    {
        QFETCH(bool, create);
        // The server would say 201 to anything, so a request that slipped out would show in the
        // record of requests and in the status, which must be 0.
        ScriptedHttpServer server([](const ReceivedRequest &) { return Reply::answer(201, "Created"); });
        auto c = clientAt(server.endpoint());
        TAzureResponseInfo info{5, QStringLiteral("stale")};
        QVERIFY(!(create ? c->CreateContainer(QString(), bpaBlob, info) : c->DeleteContainer(QString(), info)));
        QCOMPARE(info.StatusCode, 0);
        QCOMPARE(info.StatusMsg, QString());
        QVERIFY(server.received().isEmpty());
    }

    // The access level decides what an anonymous reader gets.
    void publicAccess_data()
    {
        QTest::addColumn<int>("access");
        QTest::addColumn<bool>("blobReadable");
        QTest::addColumn<bool>("listReadable");
        // The three levels differ in two questions: whether a blob can be read by its address, and
        // whether the container can be listed. Only "container" allows both; "blob" allows reading
        // to those who know the name.
        QTest::newRow("private") << int(bpaPrivate) << false << false;
        QTest::newRow("container") << int(bpaContainer) << true << true;
        QTest::newRow("blob") << int(bpaBlob) << true << false;
    }
    void publicAccess()
    {
        QFETCH(int, access);
        QFETCH(bool, blobReadable);
        QFETCH(bool, listReadable);
        const QString container = newContainer(TBlobPublicAccess(access));
        if (QTest::currentTestFailed())
            return;
        auto c = client();
        QVERIFY(upload(*c, container, QStringLiteral("pub lic.txt"), "public"));
        // Sent past the client on purpose: the request has no signature, so the service treats the
        // reader as anonymous. The blob's name is encoded by hand for the same reason.
        HttpRequest get;
        get.url = m_account.blobEndpoint.toUtf8() + '/' + container.toUtf8() + "/pub%20lic.txt";
        const HttpResponse blob = sendHttp(get);
        // Checks only whether the answer is 200, because the status of a refusal does not matter
        // for what the reader gets.
        QCOMPARE(blob.status == 200, blobReadable);
        if (blobReadable)
            QCOMPARE(blob.body, QByteArray("public"));
        HttpRequest list;
        list.url = m_account.blobEndpoint.toUtf8() + '/' + container.toUtf8() + "?restype=container&comp=list";
        QCOMPARE(sendHttp(list).status == 200, listReadable);
    }

    // The order of the four calls carries the meaning: the second create meets the first one's
    // container, and the second delete meets its absence. Each refusal must give false together
    // with the service's own reason phrase.
    void createAndDeleteContainer()
    {
        auto c = client();
        const QString name = m_prefix + QStringLiteral("cd");
        TAzureResponseInfo info;
        QVERIFY(c->CreateContainer(name, bpaPrivate, info));
        QCOMPARE(info.StatusCode, 201);
        QCOMPARE(info.StatusMsg, QStringLiteral("Created"));
        QVERIFY(!c->CreateContainer(name, bpaPrivate, info));
        QCOMPARE(info.StatusCode, 409);
        QCOMPARE(info.StatusMsg, QStringLiteral("The specified container already exists."));
        QVERIFY(c->DeleteContainer(name, info));
        QCOMPARE(info.StatusCode, 202);
        QCOMPARE(info.StatusMsg, QStringLiteral("Accepted"));
        QVERIFY(!c->DeleteContainer(name, info));
        QCOMPARE(info.StatusCode, 404);
        QCOMPARE(info.StatusMsg, QStringLiteral("The specified container does not exist."));
    }

    void listContainersAppends()
    {
        const QString a = newContainer();
        if (QTest::currentTestFailed())
            return;
        const QString b = newContainer();
        if (QTest::currentTestFailed())
            return;
        auto c = client();
        TAzureResponseInfo info;
        // The entry put in beforehand must still be first after both calls, because the operation
        // adds to the caller's list and does not clear it.
        QStringList list{QStringLiteral("kept")};
        c->ListContainers(QString(), info, list);
        QCOMPARE(info.StatusCode, 200);
        QCOMPARE(list.first(), QStringLiteral("kept"));
        // An empty prefix lists the whole account, which may hold containers of other cases or
        // runs, so only the presence of these two can be checked.
        QVERIFY(list.contains(a));
        QVERIFY(list.contains(b));
        QStringList filtered{QStringLiteral("kept")};
        // The exact result is possible because numbers only rise: a name ending in 3 would also
        // match one ending in 30, but that one is not made until later.
        c->ListContainers(a, info, filtered);
        QCOMPARE(filtered, (QStringList{QStringLiteral("kept"), a}));
    }

    // ------------------------------------------------------------ refusals

    void missingContainerOrBlob_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("containerMissing");
        const char *ops[] = {"upload file", "upload stream", "download file", "download stream", "download function",
                             "delete", "list"};
        for (const char *op : ops) {
            QTest::addRow("%s, no container", op) << QString::fromLatin1(op) << true;
            // Uploads and listings do not need an existing blob, so just four operations get the
            // second row, which makes eleven in all. The name is wrapped in QByteArray because
            // comparing the bare pointers would compare addresses, not text.
            if (QByteArray(op) != "upload file" && QByteArray(op) != "upload stream" && QByteArray(op) != "list")
                QTest::addRow("%s, no blob", op) << QString::fromLatin1(op) << false;
        }
    }
    void missingContainerOrBlob()
    {
        QFETCH(QString, operation);
        QFETCH(bool, containerMissing);
        // Nothing in this run creates the container "absent". The check after this line serves the
        // other branch, where newContainer may have failed.
        const QString container = containerMissing ? m_prefix + QStringLiteral("absent") : newContainer();
        if (QTest::currentTestFailed())
            return;
        const QString expectedReason = containerMissing ? QStringLiteral("The specified container does not exist.")
                                                        : QStringLiteral("The specified blob does not exist.");
        auto c = client();
        TAzureResponseInfo info;
        // Starts as true so that an operation name matching no branch fails the case at the end
        // instead of passing unnoticed. The forms without a true or false result set it to false
        // by hand after their own checks.
        bool ok = true;
        const QString dest = m_dir.filePath(QStringLiteral("missing.out"));
        // A file left by an earlier row would make the check that the destination exists pass
        // without this download having created it.
        QFile::remove(dest);
        QByteArray data = "data";
        QBuffer in(&data);
        in.open(QIODevice::ReadOnly);
        QFile src(m_dir.filePath(QStringLiteral("missing.src")));
        QVERIFY(src.open(QIODevice::WriteOnly));
        src.write("x");
        src.close();
        if (operation == QLatin1String("upload file")) {
            ok = c->UploadBlob(container, src.fileName(), QStringLiteral("b"), info);
        } else if (operation == QLatin1String("upload stream")) {
            ok = c->UploadBlobNew(container, &in, QStringLiteral("b"), info);
        } else if (operation == QLatin1String("download file")) {
            ok = c->DownloadBlob(container, QStringLiteral("b"), dest, info);
            QVERIFY(QFile::exists(dest)); // the destination stays
            QCOMPARE(QFileInfo(dest).size(), 0);
        } else if (operation == QLatin1String("download stream")) {
            QBuffer b;
            ok = c->DownloadBlob(container, QStringLiteral("b"), info, &b);
            // The service sends an error text with its 404. It must not end up in the caller's
            // buffer, where it would look like the blob's content.
            QVERIFY(b.data().isEmpty());
        } else if (operation == QLatin1String("download function")) {
            auto s = c->DownloadBlob(container, QStringLiteral("b"), info);
            // This form reports through the record alone and returns an empty stream, never a null
            // pointer, so that a caller may ask for its size before looking at the status.
            QVERIFY(s);
            QCOMPARE(s->size(), 0);
            ok = false;
        } else if (operation == QLatin1String("delete")) {
            ok = c->DeleteBlob(container, QStringLiteral("b"), info);
        } else if (operation == QLatin1String("list")) {
            QVERIFY(c->ListBlobs(container, QString(), true, info).isEmpty());
            ok = false;
        }
        QVERIFY(!ok);
        QCOMPARE(info.StatusCode, 404);
        QCOMPARE(info.StatusMsg, expectedReason);
    }

    // The helper that lists what is left fails the case when the listing is
    // refused, rather than reporting an empty container.
    void listingHelperFailsOnRefusal()
    {
        const QString container = newContainer();
        if (container.isEmpty())
            return;
        StorageAccount wrong = m_account;
        // Random bytes of the right length and encoding: the client can sign with such a key, and
        // it is the service that turns the signature down.
        wrong.accountKey = QString::fromLatin1(randomBytes(64, 98).toBase64());
        TAzureClient c(wrong, apHTTPS, 30);
        // Turns the failure recorded inside names() into an expected one. Should names() stay
        // silent, QtTest reports an expected failure that never came, and the case fails.
        QEXPECT_FAIL("", "a listing signed with a wrong key is refused", Continue);
        (void)names(c, container);
    }

    // A wrong key is refused with the service's reason phrase, and never shows up in it.
    void wrongKey_data()
    {
        QTest::addColumn<QString>("operation");
        for (const char *op : {"upload file", "upload stream", "download file", "download function", "copy", "delete",
                               "list", "create container", "delete container", "list containers"})
            QTest::newRow(op) << QString::fromLatin1(op);
    }
    void wrongKey()
    {
        QFETCH(QString, operation);
        // One container for all ten rows. The last check of every row asks for exactly one blob in
        // it, so no row may have changed anything.
        static QString container;
        if (container.isEmpty()) {
            container = newContainer();
            if (QTest::currentTestFailed())
                return;
            QVERIFY(upload(*client(), container, QStringLiteral("b"), "b"));
        }
        StorageAccount wrong = m_account;
        wrong.accountKey = QString::fromLatin1(randomBytes(64, 99).toBase64());
        TAzureClient c(wrong, apHTTPS, 30);
        TAzureResponseInfo info;
        // True until an operation says otherwise, so a row whose name matches nothing would not
        // pass. The forms without a true or false result are judged by whether they returned any
        // data.
        bool ok = true;
        QByteArray data = "data";
        QBuffer in(&data);
        in.open(QIODevice::ReadOnly);
        if (operation == QLatin1String("upload file")) {
            const QString src = m_dir.filePath(QStringLiteral("wrongkey.src"));
            QFile f(src);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("w");
            f.close();
            ok = c.UploadBlob(container, src, QStringLiteral("w"), info);
        } else if (operation == QLatin1String("upload stream"))
            ok = c.UploadBlobNew(container, &in, QStringLiteral("w"), info);
        else if (operation == QLatin1String("download file"))
            ok = c.DownloadBlob(container, QStringLiteral("b"), m_dir.filePath(QStringLiteral("w.out")), info);
        else if (operation == QLatin1String("download function"))
            ok = c.DownloadBlob(container, QStringLiteral("b"), info)->size() > 0;
        else if (operation == QLatin1String("copy"))
            ok = c.CopyBlob(container, QStringLiteral("b"), container, QStringLiteral("w"), info);
        else if (operation == QLatin1String("delete"))
            ok = c.DeleteBlob(container, QStringLiteral("b"), info);
        else if (operation == QLatin1String("list"))
            ok = !c.ListBlobs(container, QString(), true, info).isEmpty();
        else if (operation == QLatin1String("create container"))
            ok = c.CreateContainer(m_prefix + QStringLiteral("w"), bpaPrivate, info);
        else if (operation == QLatin1String("delete container"))
            ok = c.DeleteContainer(container, info);
        else {
            QStringList list;
            c.ListContainers(QString(), info, list);
            ok = !list.isEmpty();
        }
        QVERIFY(!ok);
        QCOMPARE(info.StatusCode, 403);
        QVERIFY2(info.StatusMsg.startsWith(QLatin1String(kAuthFailed)), qPrintable(info.StatusMsg));
        // Neither key may appear: not the wrong one that this client used, nor the right one. The
        // message ends up in logs and on the user's screen.
        QVERIFY(!info.StatusMsg.contains(wrong.accountKey));
        QVERIFY(!info.StatusMsg.contains(m_account.accountKey));
        // Read with the right key. It shows that neither the delete nor the deletion of the
        // container took effect and that blob "w" was not stored.
        QCOMPARE(names(*client(), container), QStringList{QStringLiteral("b")});
    }

    // ------------------------------------------------------------ faults

    // "." and ".." segments would be folded away by the HTTP stack after signing, so
    // another blob than the one named (or a misleading 403) would result: such names
    // are refused with a clear message before anything is sent. Dots inside a
    // segment are ordinary characters.
    void dotSegments_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("refused");
        // The first four have a whole segment of one or two dots. Folding would turn "d/../g.txt"
        // into "g.txt", a different blob. In the last two the dots are part of a longer segment,
        // and such names have to work.
        const QList<QPair<const char *, bool>> names = {{"d/../g.txt", true}, {"./h.txt", true},
                                                        {"d/.", true},        {"..", true},
                                                        {"a..b.txt", false},  {".hidden/x..y", false}};
        // Eight operations with six names each, 48 rows. A name can be refused as source or as
        // target, so copying appears twice.
        for (const char *op : {"upload stream", "upload file", "download file", "download stream",
                               "copy source", "copy target", "rename", "delete"})
            for (const auto &[name, refused] : names)
                QTest::addRow("%s, %s", op, name)
                    << QString::fromLatin1(op) << QString::fromLatin1(name) << refused;
    }
    void dotSegments()
    {
        QFETCH(QString, operation);
        QFETCH(QString, name);
        QFETCH(bool, refused);
        static QString container;
        if (container.isEmpty())
            container = newContainer();
        if (container.isEmpty())
            return;
        auto c = client();
        // The rows share a container and the allowed ones leave blobs behind, so each row gets a
        // name of its own for the blob that must stay untouched.
        const QString other =
            QStringLiteral("other-") + QString::number(QRandomGenerator::global()->generate());
        QVERIFY(upload(*c, container, other, "other"));
        // For the allowed names the blob must exist beforehand, because downloads, copy, rename
        // and delete need something to work on.
        if (!refused)
            QVERIFY(upload(*c, container, name, "dots"));
        const QString src = m_dir.filePath(QStringLiteral("dots.src"));
        {
            QFile f(src);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("dots");
        }
        const QString dest = m_dir.filePath(QStringLiteral("dots.out"));
        // The check near the end that no file was made holds only if none was there before.
        QFile::remove(dest);
        QByteArray data = "dots";
        QBuffer in(&data);
        in.open(QIODevice::ReadOnly);
        QBuffer out;
        out.open(QIODevice::WriteOnly);

        TAzureResponseInfo info;
        bool ok = false;
        QString thrown;
        // Some operations report a refused name by an exception and others by false with a message
        // in the record. Both ways are collected here and the text is checked once.
        try {
            if (operation == QLatin1String("upload stream"))
                ok = c->UploadBlobNew(container, &in, name, info);
            else if (operation == QLatin1String("upload file"))
                ok = c->UploadBlob(container, src, name, info);
            else if (operation == QLatin1String("download file"))
                ok = c->DownloadBlob(container, name, dest, info);
            else if (operation == QLatin1String("download stream"))
                ok = c->DownloadBlob(container, name, info, static_cast<QIODevice *>(&out));
            else if (operation == QLatin1String("copy source"))
                ok = c->CopyBlob(container, name, container, other + QStringLiteral("-copy"), info);
            else if (operation == QLatin1String("copy target"))
                ok = c->CopyBlob(container, other, container, name, info);
            else if (operation == QLatin1String("rename"))
                ok = c->RenameBlob(container, name, other + QStringLiteral("-renamed"), info);
            else
                ok = c->DeleteBlob(container, name, info);
        } catch (const nimbrak::Error &e) {
            thrown = e.message();
        }
        // For ordinary names success is the whole check. Both texts are shown on failure because
        // either may hold the reason.
        if (!refused) {
            QVERIFY2(ok && thrown.isEmpty(), qPrintable(thrown + info.StatusMsg));
            return;
        }
        QVERIFY(!ok);
        // Operations that report in their response record carry the message there.
        const QString message = thrown.isEmpty() ? info.StatusMsg : thrown;
        // The name is quoted as the caller passed it, so the user can see which one is meant.
        QVERIFY2(message.startsWith(QStringLiteral("Nazwa \"%1\" zawiera człon \".\" albo \"..\"").arg(name)),
                 qPrintable(message));
        // 500 is the client's own status for a failure noticed before anything was sent. The
        // operations that throw are not held to a status.
        if (thrown.isEmpty())
            QCOMPARE(info.StatusCode, 500);
        // The name has to be checked before the destination is created, or a refused download
        // would leave an empty file.
        QVERIFY(!QFile::exists(dest));
        QCOMPARE(fetch(*c, container, other), QByteArray("other"));
        QVERIFY(c->DeleteBlob(container, other, info));
    }

    // A peer that announces one more page after every page is followed only so far.
    void endlessListingStops_data()
    {
        QTest::addColumn<bool>("containers");
        QTest::newRow("blobs") << false;
        QTest::newRow("containers") << true;
    }
    void endlessListingStops()
    {
        QFETCH(bool, containers);
        // The client call blocks this thread, so the server counts on another one and the counter
        // has to be atomic.
        std::atomic<int> served{0};
        ScriptedHttpServer server([&](const ReceivedRequest &) {
            ++served;
            // Past the expected stop the peer ends, so that a client without a limit
            // fails the case instead of hanging it.
            const QByteArray marker = served > 10000 ? QByteArray() : "m" + QByteArray::number(served.load());
            if (containers)
                return Reply::answer(200, "OK",
                                     "<EnumerationResults><Containers><Container><Name>c</Name></Container>"
                                     "</Containers><NextMarker>" +
                                         marker + "</NextMarker></EnumerationResults>");
            // Each page repeats the same single blob, but under a new marker, so the client cannot
            // notice the endless run by comparing markers. The count of pages is what ends it.
            return Reply::answer(200, "OK", listingXml({blobXml("b", "")}, marker));
        });
        auto c = clientAt(server.endpoint());
        TAzureResponseInfo info;
        QStringList list;
        try {
            if (containers)
                c->ListContainers(QString(), info, list);
            else
                c->ListBlobs(QStringLiteral("c"), QString(), true, info);
            QFAIL("an endless listing came to an end");
        } catch (const nimbrak::Error &e) {
            // The whole message is compared because it is meant for the user and states the limit
            // itself.
            QCOMPARE(e.message(),
                     QStringLiteral("Lista usługi Azure Storage nie kończy się: usługa zapowiada kolejne "
                                    "strony po 10000 stronach. Odczyt przerwano."));
        }
        // Exactly 10000 pages were fetched, so the limit strikes before page 10001 is requested.
        QCOMPARE(served.load(), 10000);
    }

    void emptyStream_data()
    {
        // The two flags make four rows: each of the two stream uploads with an open but empty
        // device and with a null pointer. All end in the same message, and a null stream must not
        // be touched.
        QTest::addColumn<bool>("newForm");
        QTest::addColumn<bool>("absent");
        QTest::newRow("UploadBlobNew, empty") << true << false;
        QTest::newRow("UploadBlob, empty") << false << false;
        QTest::newRow("UploadBlobNew, absent") << true << true;
        QTest::newRow("UploadBlob, absent") << false << true;
    }
    void emptyStream()
    {
        QFETCH(bool, newForm);
        QFETCH(bool, absent);
        ScriptedHttpServer server([](const ReceivedRequest &) { return Reply::answer(201, "Created"); });
        auto c = clientAt(server.endpoint());
        QBuffer empty;
        empty.open(QIODevice::ReadOnly);
        QIODevice *stream = absent ? nullptr : &empty;
        TAzureResponseInfo info;
        const bool ok = newForm ? c->UploadBlobNew(QStringLiteral("c"), stream, QStringLiteral("b"), info)
                                : c->UploadBlob(QStringLiteral("c"), stream, QStringLiteral("b"), info);
        QVERIFY(!ok);
        // The status comes from the client, not from the service: the server would answer 201 and
        // its record of requests stays empty.
        QCOMPARE(info.StatusCode, 500);
        QCOMPARE(info.StatusMsg, QStringLiteral("Stream is empty"));
        QVERIFY(server.received().isEmpty());
    }

    // No answer at all: each operation ends as its failure table says.
    void noAnswer_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("outcome"); // throws | false500 | false0
        // The table is the contract. Most operations let the transport error out, the stream
        // uploads, copy and rename turn it into false with status 500 and its text, and the
        // download into a file gives false with an empty record. Eighteen operations with two
        // peers make 36 rows.
        const QList<QPair<const char *, const char *>> table = {
            {"upload file", "throws"},         {"upload stream", "false500"},     {"UploadBlobNew", "false500"},
            {"download file", "false0"},       {"download memory", "throws"},     {"download stream", "throws"},
            {"download function", "throws"},   {"copy", "false500"},              {"rename", "false500"},
            {"delete", "throws"},              {"list", "throws"},                {"list names", "throws"},
            {"exists object", "throws"},       {"exists folder", "throws"},       {"exists container", "throws"},
            {"list containers", "throws"},     {"create container", "throws"},    {"delete container", "throws"}};
        for (const char *peer : {"closed port", "silent peer"})
            for (const auto &[op, outcome] : table)
                QTest::addRow("%s: %s", peer, op) << QString::fromLatin1(peer) << QString::fromLatin1(op)
                                                  << QString::fromLatin1(outcome);
    }
    void noAnswer()
    {
        QFETCH(QString, peer);
        QFETCH(QString, operation);
        QFETCH(QString, outcome);
        // Exists only for the silent peer. It is declared before the client so that the server
        // outlives it.
        std::unique_ptr<ScriptedHttpServer> silent;
        QString endpoint;
        if (peer == QLatin1String("silent peer")) {
            silent = std::make_unique<ScriptedHttpServer>([](const ReceivedRequest &) { return Reply::silent(); });
            endpoint = silent->endpoint();
        } else {
            endpoint = QStringLiteral("http://127.0.0.1:%1/acct").arg(closedPort());
        }
        // A limit of one second keeps the 18 silent rows short. The same number appears in the
        // message expected below.
        auto c = clientAt(endpoint, 1);
        const QString src = m_dir.filePath(QStringLiteral("noanswer.src"));
        {
            QFile f(src);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("content");
        }
        const QString dest = m_dir.filePath(QStringLiteral("noanswer.out"));
        QFile::remove(dest);
        QByteArray data = "content";
        QBuffer in(&data);
        in.open(QIODevice::ReadOnly);

        // Brings the different signatures to one shape: each entry runs its operation and gives
        // true for a success or for any data returned. The lambdas hold references to the local
        // variables, so the table may not outlive this function.
        const QMap<QString, std::function<bool(TAzureResponseInfo &)>> ops = {
            {"upload file", [&](auto &i) { return c->UploadBlob("c", src, "b", i); }},
            {"upload stream", [&](auto &i) { return c->UploadBlob("c", &in, "b", i); }},
            {"UploadBlobNew", [&](auto &i) { return c->UploadBlobNew("c", &in, "b", i); }},
            {"download file", [&](auto &i) { return c->DownloadBlob("c", "b", dest, i); }},
            {"download memory", [&](auto &i) { QBuffer b; return c->DownloadBlob("c", "b", i, &b); }},
            {"download stream", [&](auto &i) {
                 QBuffer b;
                 b.open(QIODevice::WriteOnly);
                 return c->DownloadBlob("c", "b", i, static_cast<QIODevice *>(&b));
             }},
            {"download function", [&](auto &i) { return c->DownloadBlob("c", "b", i) != nullptr; }},
            {"copy", [&](auto &i) { return c->CopyBlob("c", "a", "c", "b", i); }},
            {"rename", [&](auto &i) { return c->RenameBlob("c", "a b", "b", i); }},
            {"delete", [&](auto &i) { return c->DeleteBlob("c", "b", i); }},
            {"list", [&](auto &i) { return !c->ListBlobs("c", "", true, i).isEmpty(); }},
            {"list names", [&](auto &i) { return !c->ListBlobsNames("c", "", false, i).isEmpty(); }},
            {"exists object", [&](auto &) { return c->ExistsObject("c", "b"); }},
            {"exists folder", [&](auto &) { return c->ExistsFolder("c", "d"); }},
            {"exists container", [&](auto &) { return c->ExistsContainer("c"); }},
            {"list containers", [&](auto &i) {
                 // The list starts with one entry, so a size above 1 would mean that a name was
                 // added.
                 QStringList l{"kept"};
                 c->ListContainers("", i, l);
                 return l.size() > 1;
             }},
            {"create container", [&](auto &i) { return c->CreateContainer("c", bpaPrivate, i); }},
            {"delete container", [&](auto &i) { return c->DeleteContainer("c", i); }},
        };
        // Looking up an unknown key in a constant QMap gives a default value, here an empty
        // function, and calling that would throw something unrelated. The check names the real
        // cause.
        QVERIFY(ops.contains(operation));
        TAzureResponseInfo info{7, QStringLiteral("stale")};
        bool thrown = false;
        bool result = true;
        QString thrownText;
        try {
            // Only TransportError is caught. Any other exception leaves the case and shows that
            // the failure was reported as the wrong kind.
            result = ops[operation](info);
        } catch (const TransportError &e) {
            thrown = true;
            thrownText = e.message();
        }
        // A refused connection is recognised by a word from curl's own message, so the comparison
        // ignores letter case. The silent peer yields the client's sentence, with the time-out of
        // 1 second in it.
        const QString expectedText = peer == QLatin1String("closed port")
                                         ? QStringLiteral("connect")
                                         : QStringLiteral("przez 1 s nie przesłano żadnych danych");
        // When the operation throws, neither the result nor the record is part of the promise, so
        // the case ends here.
        if (outcome == QLatin1String("throws")) {
            QVERIFY2(thrown, "the transport error did not leave the operation");
            QVERIFY2(thrownText.contains(expectedText, Qt::CaseInsensitive), qPrintable(thrownText));
            return;
        }
        QVERIFY2(!thrown, qPrintable(thrownText));
        QVERIFY(!result);
        if (outcome == QLatin1String("false500")) {
            QCOMPARE(info.StatusCode, 500);
            QVERIFY2(info.StatusMsg.contains(expectedText, Qt::CaseInsensitive), qPrintable(info.StatusMsg));
        } else {
            // This branch belongs to the download into a file. The old 7 and "stale" must be
            // cleared, yet the record does not say what went wrong; 0 with an empty text is the
            // sign of a transport failure.
            QCOMPARE(info.StatusCode, 0);
            QCOMPARE(info.StatusMsg, QString());
            QVERIFY(QFile::exists(dest)); // created, and not deleted
        }
    }

    // A listing page with odd properties: what cannot be read is 0 / zero, folders come
    // before blobs within a page, and a refused later page keeps the earlier entries.
    void oddListingPages()
    {
        // Each entry has one oddity: a missing or unreadable length, an unreadable date, an
        // element in the wrong letter case, a length beyond 32 bits, a day of one digit, an
        // encoded name, and folders with and without a slash at the end. One unreadable value must
        // not cost the entry or the page.
        const QByteArray page1 = listingXml(
            {blobXml("no-length.txt", "<Last-Modified>not a date</Last-Modified>"),
             "<BlobPrefix><Name>x/y/</Name></BlobPrefix>",
             blobXml("bad-length.txt", "<Content-Length>12abc</Content-Length>"
                                       "<Last-Modified>Wed, 09 Sep 2009 09:20:02 GMT</Last-Modified>"),
             blobXml("lower-case.txt", "<content-length>99</content-length><Content-Length>5.0</Content-Length>"),
             blobXml("big.bin", "<Content-Length>6000000000</Content-Length><Last-Modified>Wed, 9 Sep 2009 09:20:02 GMT</Last-Modified>"),
             "<Blob><Name Encoded=\"true\">ctl%01name</Name><Properties><Content-Length>1</Content-Length></Properties></Blob>",
             "<BlobPrefix><Name>z</Name></BlobPrefix>"},
            "m2");
        // The marker holds a blank, "+", "/" and "=", which change their meaning in a query unless
        // they are encoded.
        const QByteArray page2 = listingXml({blobXml("page2.txt", "<Content-Length>7</Content-Length>")}, "m3 +/=");
        ScriptedHttpServer server([&](const ReceivedRequest &r) {
            const QString marker = queryOf(r).queryItemValue(QStringLiteral("marker"), QUrl::FullyDecoded);
            if (marker.isEmpty())
                return Reply::answer(200, "OK", page1);
            if (marker == QLatin1String("m2"))
                return Reply::answer(200, "OK", page2);
            // The third page is refused, so the listing ends with two pages read and a status that
            // is not 200.
            return Reply::answer(503, "Server Busy", "<Error/>");
        });
        auto c = clientAt(server.endpoint());
        TAzureResponseInfo info;
        const QList<TAzureBlobObject> list = c->ListBlobs(QStringLiteral("c"), QString(), false, info);
        // The record describes the last answer, the refusal. A caller who looked at the returned
        // entries alone would take a partial listing for a complete one.
        QCOMPARE(info.StatusCode, 503);
        QCOMPARE(info.StatusMsg, QStringLiteral("Server Busy"));
        QStringList got;
        for (const auto &e : list)
            got << QStringLiteral("%1 %2 %3 %4").arg(e.IsDir ? "D" : "B", e.Name).arg(e.Size).arg(e.LastModified.isNull()
                                                                                                     ? QStringLiteral("zero")
                                                                                                     : e.LastModified.toString(Qt::ISODate));
        // Within page one the folders y and z come first although they were sent among the blobs.
        // "12abc" and "5.0" become 0 instead of 12 or 5, 6000000000 is kept whole, "09 Sep" is
        // read but "9 Sep" is not, and "%01" in a name marked as encoded becomes the character
        // itself.
        QCOMPARE(got, (QStringList{"D y 0 zero", "D z 0 zero", "B no-length.txt 0 zero",
                                   "B bad-length.txt 0 2009-09-09T09:20:02Z", "B lower-case.txt 0 zero",
                                   "B big.bin 6000000000 zero", QStringLiteral("B ctl\x01name 1 zero"), "B page2.txt 7 zero"}));
        const auto requests = server.received();
        QCOMPARE(requests.size(), 3);
        // The marker has to come back exactly as the service gave it, otherwise the listing would
        // go on from a wrong place.
        QCOMPARE(queryOf(requests[2]).queryItemValue(QStringLiteral("marker"), QUrl::FullyDecoded), QStringLiteral("m3 +/="));
    }

    // The answer is a 200 whose XML breaks off. Returning what could be read would pass for a
    // complete listing, so both kinds of listing must throw instead.
    void unreadableListingLeaves()
    {
        ScriptedHttpServer server([](const ReceivedRequest &) { return Reply::answer(200, "OK", "<EnumerationResults><Blobs><Blob>"); });
        auto c = clientAt(server.endpoint());
        TAzureResponseInfo info;
        QVERIFY_THROWS_EXCEPTION(nimbrak::Error, c->ListBlobs(QStringLiteral("c"), QString(), true, info));
        QStringList list;
        QVERIFY_THROWS_EXCEPTION(nimbrak::Error, c->ListContainers(QString(), info, list));
    }

    // Names appended from earlier pages stay, whether a later page is refused or never comes.
    void containerListingStopsHalfWay_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::newRow("refused") << false;
        QTest::newRow("no answer") << true;
    }
    void containerListingStopsHalfWay()
    {
        QFETCH(bool, drop);
        const QByteArray page1 = "<?xml version=\"1.0\"?><EnumerationResults><Containers><Container><Name>one</Name>"
                                 "<Properties/></Container><Container><Name>two</Name></Container></Containers>"
                                 "<NextMarker>next</NextMarker></EnumerationResults>";
        // A request without a marker is the first one and gets the page with two names. Any later
        // one is refused or has its connection closed without an answer, as the row says.
        ScriptedHttpServer server([&](const ReceivedRequest &r) {
            if (!queryOf(r).hasQueryItem(QStringLiteral("marker")))
                return Reply::answer(200, "OK", page1);
            return drop ? Reply::drop() : Reply::answer(500, "Internal Server Error");
        });
        auto c = clientAt(server.endpoint());
        TAzureResponseInfo info;
        QStringList list{QStringLiteral("kept")};
        if (drop) {
            QVERIFY_THROWS_EXCEPTION(TransportError, c->ListContainers(QStringLiteral("o"), info, list));
        } else {
            c->ListContainers(QStringLiteral("o"), info, list);
            QCOMPARE(info.StatusCode, 500);
        }
        // The names went into the caller's own list page by page, so they are still there even
        // after the exception. The caller therefore cannot take a filled list for a finished one.
        QCOMPARE(list, (QStringList{"kept", "one", "two"}));
        QCOMPARE(queryOf(server.received()[0]).queryItemValue(QStringLiteral("prefix")), QStringLiteral("o"));
    }

    // Copy accepted, delete refused or unanswered.
    void renameDeleteFails_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::newRow("delete refused") << false;
        QTest::newRow("delete unanswered") << true;
    }
    void renameDeleteFails()
    {
        QFETCH(bool, drop);
        // The copy of a rename is a PUT and is accepted; the request after it is the delete, which
        // is refused or left without an answer.
        ScriptedHttpServer server([&](const ReceivedRequest &r) {
            if (r.method == "PUT")
                return Reply::answer(202, "Accepted");
            return drop ? Reply::drop() : Reply::answer(412, "There is currently a lease on the blob.");
        });
        auto c = clientAt(server.endpoint());
        TAzureResponseInfo info;
        if (drop) {
            QVERIFY_THROWS_EXCEPTION(TransportError, c->RenameBlob(QStringLiteral("c"), QStringLiteral("/a b"), QStringLiteral("t"), info));
        } else {
            QVERIFY(!c->RenameBlob(QStringLiteral("c"), QStringLiteral("/a b"), QStringLiteral("t"), info));
            // The status and reason of the delete replace the 202 of the copy, so the caller
            // learns that the old blob is still there although the new one exists.
            QCOMPARE(info.StatusCode, 412);
            QCOMPARE(info.StatusMsg, QStringLiteral("There is currently a lease on the blob."));
        }
        // curl sends a request once more on a fresh connection when a reused one closes
        // before any answer; nothing else is repeated.
        const auto requests = server.received();
        // One PUT and one DELETE, and a second DELETE in the row where the connection is dropped.
        QCOMPARE(requests.size(), drop ? 3 : 2);
        // The argument was "/a b": the slash is gone, the blank is encoded, and the address begins
        // with the endpoint that the client was given.
        QCOMPARE(requests[0].header("x-ms-copy-source"), QByteArray(server.endpoint().toUtf8() + "/c/a%20b"));
        QCOMPARE(requests[1].method, QByteArray("DELETE"));
        QCOMPARE(requests[1].target.left(requests[1].target.indexOf('?')), QByteArray("/acct/c/a%20b"));
        // The service refuses to delete a blob that has snapshots unless this header says what to
        // do with them.
        QCOMPARE(requests[1].header("x-ms-delete-snapshots"), QByteArray("include"));
    }

    // ------------------------------------------------------------ block uploads

    // Up to the threshold one Put Blob; above it Put Block of equal-length ids, each
    // carrying its own range, then Put Block List naming them in order, whether the
    // blocks come from the file by name, from a QFile's name, or from any other device.
    // A file that grows while it is sent goes up with the length it had at the start,
    // and its progress never passes that length.
    void blockUploadOnTheWire_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<qsizetype>("size");
        // Counts follow from a threshold of 256 KiB and blocks of 64 KiB. Exactly 256 KiB still
        // goes as one request; one byte more makes four full blocks and one of a single byte, so
        // 5; 512 KiB makes 8, and 5 bytes more make 9.
        QTest::addColumn<int>("blocks"); // 0: a single Put Blob
        QTest::addColumn<bool>("grows");
        for (const char *source : {"file path", "QFile", "QBuffer"}) {
            QTest::addRow("%s, at the threshold", source)
                << QString::fromLatin1(source) << qsizetype(256 * 1024) << 0 << false;
            QTest::addRow("%s, one byte above", source)
                << QString::fromLatin1(source) << qsizetype(256 * 1024 + 1) << 5 << false;
            QTest::addRow("%s, whole blocks", source)
                << QString::fromLatin1(source) << qsizetype(512 * 1024) << 8 << false;
        }
        QTest::newRow("file path, at the threshold, grows while sent")
            << "file path" << qsizetype(256 * 1024) << 0 << true;
        QTest::newRow("QFile, blocks, grows while sent") << "QFile" << qsizetype(512 * 1024 + 5) << 9 << true;
    }
    void blockUploadOnTheWire()
    {
        QFETCH(QString, source);
        QFETCH(qsizetype, size);
        QFETCH(int, blocks);
        QFETCH(bool, grows);
        ScriptedHttpServer server([](const ReceivedRequest &) { return Reply::answer(201, "Created"); });
        // Slow reading keeps the body under way for a while, so that progress is reported during
        // the transfer and the file can grow while it is still being sent.
        server.readSlowly(16 * 1024, 2);
        auto c = clientAt(server.endpoint());
        c->SetBlockUploadThreshold(256 * 1024);
        c->SetBlockSize(64 * 1024);
        const QByteArray content = randomBytes(size, 21);
        const QString path = m_dir.filePath(QStringLiteral("wire.bin"));
        QList<qint64> seen;
        c->SetTransferProgress([&](qint64 done, qint64 total) {
            // Returning false cancels the upload, so a wrong total, including one that followed
            // the growing file, fails the case at the check of the result.
            if (total != size)
                return false;
            // Runs on the first report only, since seen is filled right after. It adds 300 KiB to
            // the file while most of it is still to be sent, and stops the upload if that does not
            // work.
            if (grows && seen.isEmpty()) {
                QFile f(path);
                if (!f.open(QIODevice::Append) || f.write(QByteArray(300 * 1024, 'g')) != 300 * 1024)
                    return false;
            }
            seen << done;
            return true;
        });
        TAzureResponseInfo info;
        QVERIFY2(uploadFrom(*c, source, content, info, path), qPrintable(info.StatusMsg));
        QCOMPARE(info.StatusCode, 201);
        QCOMPARE(info.StatusMsg, QStringLiteral("Created"));
        QVERIFY(!seen.isEmpty());
        // Equal values in a row are allowed; a smaller one is not. With several blocks under way
        // the sum must not fall when one of them ends.
        for (qsizetype i = 1; i < seen.size(); ++i)
            QVERIFY2(seen[i] >= seen[i - 1],
                     qPrintable(QStringLiteral("%1 after %2").arg(seen[i]).arg(seen[i - 1])));
        QCOMPARE(seen.last(), qint64(size));
        // Confirms that the file really grew, otherwise the row would pass without having tested
        // anything.
        if (grows)
            QCOMPARE(QFileInfo(path).size(), qint64(size + 300 * 1024));

        const auto requests = server.received();
        for (const auto &r : requests) {
            QCOMPARE(r.method, QByteArray("PUT"));
            QCOMPARE(r.target.left(r.target.indexOf('?')), QByteArray("/acct/c/d/blob.bin"));
        }
        // Zero stands for the single request. It has no comp item, states the blob type and
        // carries the content as it was at the start, so the bytes added later are not in it.
        if (blocks == 0) {
            QCOMPARE(requests.size(), 1);
            QVERIFY(!queryOf(requests[0]).hasQueryItem(QStringLiteral("comp")));
            QCOMPARE(requests[0].header("x-ms-blob-type"), QByteArray("BlockBlob"));
            QVERIFY(requests[0].body == content);
            return;
        }
        QCOMPARE(requests.size(), blocks + 1);
        QMap<QString, QByteArray> bodies;
        // The blocks need not arrive in order, so the bodies are stored under their ids. Only the
        // block list has a fixed place, after all of them.
        for (int i = 0; i < blocks; ++i) {
            const QUrlQuery q = queryOf(requests[i]);
            QCOMPARE(q.queryItemValue(QStringLiteral("comp")), QStringLiteral("block"));
            const QString id = q.queryItemValue(QStringLiteral("blockid"), QUrl::FullyDecoded);
            // Two blocks with one id would replace each other in the service, so the ids have to
            // differ.
            QVERIFY(!bodies.contains(id));
            bodies.insert(id, requests[i].body);
        }
        const ReceivedRequest &list = requests.last();
        QCOMPARE(queryOf(list).queryItemValue(QStringLiteral("comp")), QStringLiteral("blocklist"));
        QStringList ids;
        QXmlStreamReader xml(list.body);
        while (!xml.atEnd()) {
            // Each Latest element names one block, and their order in this document decides the
            // order in the blob.
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("Latest"))
                ids << xml.readElementText();
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(ids.size(), blocks);
        QByteArray assembled;
        for (const QString &id : std::as_const(ids)) {
            // The service demands ids of equal length within one blob.
            QCOMPARE(id.size(), ids[0].size());
            QVERIFY2(bodies.contains(id), qPrintable(id));
            // Does what the service would do: puts the bodies together in the order of the list.
            // The result equals the content only if ranges, ids and list all agree.
            assembled += bodies[id];
        }
        QVERIFY(assembled == content);
    }

    // The service's refusal of a block or of the list: false, the status and the
    // service's reason, never a committed list after a refused block, and the other
    // blocks stopped.
    void blockRefusals_data()
    {
        QTest::addColumn<bool>("refuseList");
        QTest::addColumn<bool>("fileForm");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // The two texts show how a message is made up. "Bad Request" says little, so the error
        // code and the first line of the service's message follow it. In the second case the
        // reason phrase is already that message, so only the code is added and the sentence does
        // not appear twice.
        const QString list =
            QStringLiteral("400 Bad Request (InvalidBlockList): The specified block list is invalid.");
        const QString block =
            QStringLiteral("413 The request body is too large and exceeds the maximum permissible limit. "
                           "(RequestBodyTooLarge)");
        QTest::newRow("list refused, file form") << true << true << 400 << list;
        QTest::newRow("list refused, UploadBlobNew") << true << false << 400 << list;
        QTest::newRow("block refused, file form") << false << true << 413 << block;
        QTest::newRow("block refused, UploadBlobNew") << false << false << 413 << block;
    }
    void blockRefusals()
    {
        QFETCH(bool, refuseList);
        QFETCH(bool, fileForm);
        QFETCH(int, status);
        QFETCH(QString, message);
        ScriptedHttpServer server([&](const ReceivedRequest &r) {
            const QUrlQuery q = queryOf(r);
            if (q.queryItemValue(QStringLiteral("comp")) == QLatin1String("blocklist"))
                return Reply::answer(
                    400, "Bad Request",
                    "<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>InvalidBlockList</Code>"
                    "<Message>The specified block list is invalid.\nRequestId:1\nTime:x</Message></Error>",
                    "x-ms-error-code: InvalidBlockList\r\n");
            // Refuses block 0 alone. The other blocks would be accepted, so it is up to the client
            // to give them up.
            if (!refuseList && blockIndex(r) == 0)
                return Reply::answer(
                    413, "The request body is too large and exceeds the maximum permissible limit.",
                    "<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>RequestBodyTooLarge</Code>"
                    "<Message>The request body is too large and exceeds the maximum permissible "
                    "limit.\nRequestId:2</Message></Error>",
                    "x-ms-error-code: RequestBodyTooLarge\r\n");
            return Reply::answer(201, "Created");
        });
        // The other blocks are to be still on their way when the refusal arrives; with a fast
        // reader all twelve could be through by then.
        server.readSlowly(16 * 1024, 5);
        auto c = clientAt(server.endpoint());
        c->SetBlockUploadThreshold(512 * 1024);
        c->SetBlockSize(128 * 1024);
        // 1536 KiB in blocks of 128 KiB makes 12 blocks, well above the threshold of 512 KiB.
        const QByteArray content = randomBytes(1536 * 1024, 22);
        TAzureResponseInfo info;
        QVERIFY(
            !uploadFrom(*c, fileForm ? QStringLiteral("file path") : QStringLiteral("QFile"), content, info));
        QCOMPARE(info.StatusCode, status);
        QCOMPARE(info.StatusMsg, message);
        int blocksDone = 0;
        bool listSent = false;
        for (const auto &r : server.received()) {
            blocksDone += blockIndex(r) >= 0;
            listSent =
                listSent || queryOf(r).queryItemValue(QStringLiteral("comp")) == QLatin1String("blocklist");
        }
        // A list sent after a refused block would ask the service to build a blob with a piece
        // missing, so it may appear only in the rows where the list itself is refused.
        QCOMPARE(listSent, refuseList);
        // With a refused list all 12 blocks must have gone before it. With a refused block fewer
        // than 12 may, which shows that the rest were stopped.
        if (refuseList)
            QCOMPARE(blocksDone, 12);
        else
            QVERIFY2(blocksDone < 12, qPrintable(QString::number(blocksDone)));
    }

    // Whatever stops a block upload half-way (the caller's progress callback, a source
    // that shrinks, a block that stops moving) fails the whole upload with its own
    // words and never sends the block list, so no blob comes of it. Progress meanwhile
    // only rises, never past the total, one call at a time.
    void blockUploadStops_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("message");
        const QString cancelled = QStringLiteral("Przesyłanie przerwano na życzenie użytkownika.");
        const QString shrunk =
            QStringLiteral("Dane do wysłania skończyły się przed zapowiedzianą długością.");
        // The 2 seconds in the text are the time-out that the stalled rows give to their client.
        const QString stalled =
            QStringLiteral("Przekroczono limit czasu: przez 2 s nie przesłano żadnych danych.");
        // The rows that shrink or empty the source exist only for the file path and the QFile,
        // because a QBuffer reads its own copy in memory. The stall and the cancelling come from
        // outside the source, so they apply to any of them.
        const QList<std::array<const char *, 2>> rows = {
            {"cancel at start", "file path"}, {"cancel at start", "QFile"},
            {"cancel at start", "QBuffer"},   {"cancel midway", "file path"},
            {"cancel midway", "QBuffer"},     {"cancel at end", "QFile"},
            {"cancel at end", "file path"},   {"shrinks to half", "file path"},
            {"shrinks to half", "QFile"},     {"emptied", "QFile"},
            {"stalled block", "file path"},   {"stalled block", "QBuffer"}};
        for (const auto &[fault, source] : rows) {
            const QString f = QString::fromLatin1(fault);
            QTest::addRow("%s, %s", fault, source) << f << QString::fromLatin1(source)
                                                   << (f.startsWith(QLatin1String("cancel"))    ? cancelled
                                                       : f.startsWith(QLatin1String("stalled")) ? stalled
                                                                                                : shrunk);
        }
    }
    void blockUploadStops()
    {
        QFETCH(QString, fault);
        QFETCH(QString, source);
        QFETCH(QString, message);
        const bool stall = fault == QLatin1String("stalled block");
        ScriptedHttpServer server([](const ReceivedRequest &) { return Reply::answer(201, "Created"); });
        if (stall)
            server.stallBodies(
                [](const ReceivedRequest &r) { return blockIndex(r) == 5 ? qint64(16 * 1024) : qint64(-1); });
        else
            server.readSlowly(16 * 1024, 5);
        // The stalled rows wait for the time-out to run out, so they get 2 seconds. In the others
        // the reading is only slow, and 30 seconds keep a time-out from getting in before the
        // fault under test.
        auto c = clientAt(server.endpoint(), stall ? 2 : 30);
        c->SetBlockUploadThreshold(512 * 1024);
        c->SetBlockSize(128 * 1024);
        const qint64 total = 1536 * 1024;
        const QByteArray content = randomBytes(total, 23);
        const QString path = m_dir.filePath(QStringLiteral("stops.bin"));

        qint64 last = 0;
        int calls = 0;
        bool wentBack = false;
        bool beyond = false;
        bool overlapped = false;
        bool truncated = false;
        // Counts the callback's calls in progress: up on entry, down on leaving. A value above 1
        // means that two ran at once, possibly from two threads, hence the atomic. The plain
        // variables beside it can be used without a lock only because the client promises one call
        // at a time.
        std::atomic<int> inside{0};
        // Records what the progress rules need and then applies the row's fault: the cancelling
        // rows answer false at the start, from half the total or at the total, and the shrinking
        // rows cut the file once some bytes have gone out. The flag truncated keeps the cut to a
        // single successful one.
        c->SetTransferProgress([&](qint64 done, qint64 all) {
            overlapped = overlapped || ++inside > 1;
            ++calls;
            wentBack = wentBack || done < last;
            beyond = beyond || done > all || all != total;
            last = done;
            bool go = true;
            if (fault == QLatin1String("cancel at start"))
                go = false;
            else if (fault == QLatin1String("cancel midway"))
                go = done < total / 2;
            else if (fault == QLatin1String("cancel at end"))
                go = done < total;
            else if (!truncated && done > 0 &&
                     (fault == QLatin1String("shrinks to half") || fault == QLatin1String("emptied")))
                truncated = QFile::resize(path, fault == QLatin1String("emptied") ? 0 : total / 2);
            --inside;
            return go;
        });
        TAzureResponseInfo info;
        bool thrown = false;
        QString text;
        try {
            // The stream forms return false here with the message in the record; the file path
            // form throws and goes to the catch. Both texts land in one variable, so the same
            // sentence is expected from either.
            QVERIFY(!uploadFrom(*c, source, content, info, path));
            text = info.StatusMsg;
            QCOMPARE(info.StatusCode, 500);
        } catch (const TransportError &e) {
            thrown = true;
            text = e.message();
        }
        QCOMPARE(thrown, source == QLatin1String("file path")); // the file form lets errors through
        QCOMPARE(text, message);

        int blocksDone = 0;
        bool stallSeen = false;
        for (const auto &r : server.received()) {
            QVERIFY2(queryOf(r).queryItemValue(QStringLiteral("comp")) != QLatin1String("blocklist"),
                     "the block list went out after the upload had failed");
            blocksDone += blockIndex(r) >= 0;
            // Block 5 must have arrived with only 16 KiB of its 128 KiB. Otherwise the error could
            // have another cause than the stall.
            stallSeen = stallSeen || (blockIndex(r) == 5 && r.body.size() == 16 * 1024);
        }
        // The others are stopped; a stalled block lets them all finish first.
        if (stall)
            QVERIFY(stallSeen);
        else if (fault != QLatin1String("cancel at end"))
            QVERIFY2(blocksDone < 12, qPrintable(QString::number(blocksDone)));
        QVERIFY(calls > 0);
        QVERIFY(!wentBack);
        QVERIFY(!beyond);
        QVERIFY(!overlapped);
        // The callback was told that every byte was out and still said no. The blob does not exist
        // until the block list is sent, so even this late stop must hold it back.
        if (fault == QLatin1String("cancel at end"))
            QCOMPARE(last, total);
    }

    // The single Put Blob under the same rule: a stop answered before the last byte
    // went out fails the upload and the service never gets the whole body; once it is
    // out the upload ends as the service answers, whatever the callback says then.
    void singlePutStops_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("source");
        // An empty message marks the two rows where the stop comes too late. In a single request
        // the last byte completes the upload, whereas in blocks the list would still be to come.
        QTest::addColumn<QString>("message"); // empty: the upload succeeds
        const QString cancelled = QStringLiteral("Przesyłanie przerwano na życzenie użytkownika.");
        QTest::newRow("cancel at start, QFile") << "cancel at start"
                                                << "QFile" << cancelled;
        QTest::newRow("cancel midway, file path") << "cancel midway"
                                                  << "file path" << cancelled;
        QTest::newRow("cancel midway, QBuffer") << "cancel midway"
                                                << "QBuffer" << cancelled;
        QTest::newRow("cancel once all is out, QFile") << "cancel once all is out"
                                                       << "QFile" << QString();
        QTest::newRow("cancel once all is out, file path") << "cancel once all is out"
                                                           << "file path" << QString();
        QTest::newRow("shrinks to half, QFile")
            << "shrinks to half"
            << "QFile" << QStringLiteral("Dane do wysłania skończyły się przed zapowiedzianą długością.");
    }
    void singlePutStops()
    {
        QFETCH(QString, fault);
        QFETCH(QString, source);
        QFETCH(QString, message);
        ScriptedHttpServer server([](const ReceivedRequest &) { return Reply::answer(201, "Created"); });
        server.readSlowly(16 * 1024, 5);
        auto c = clientAt(server.endpoint());
        // One MiB with no threshold set, so the case relies on the client's own default being at
        // least that high; otherwise the upload would go out in blocks.
        const qint64 total = 1024 * 1024;
        const QByteArray content = randomBytes(total, 27);
        const QString path = m_dir.filePath(QStringLiteral("single.bin"));
        qint64 last = 0;
        bool wentBack = false;
        bool truncated = false;
        // The same answers as in the block case, but for one request: false at the first report,
        // from half the size, or only once all has been reported. The last row never cancels and
        // cuts the file in half instead.
        c->SetTransferProgress([&](qint64 done, qint64 all) {
            wentBack = wentBack || done < last || done > all;
            last = done;
            if (fault == QLatin1String("cancel at start"))
                return false;
            if (fault == QLatin1String("cancel midway"))
                return done < total / 2;
            if (fault == QLatin1String("cancel once all is out"))
                return done < total;
            if (!truncated && done > 0)
                truncated = QFile::resize(path, total / 2);
            return true;
        });
        TAzureResponseInfo info;
        bool ok = false;
        QString text;
        try {
            ok = uploadFrom(*c, source, content, info, path);
            text = ok ? QString() : info.StatusMsg;
        } catch (const TransportError &e) {
            // An exception is right only for the file path form. From the QFile or the QBuffer the
            // same failure has to come back as false.
            QCOMPARE(source, QStringLiteral("file path")); // the file form lets errors through
            text = e.message();
        }
        QCOMPARE(text, message);
        QCOMPARE(ok, message.isEmpty());
        const auto got = server.received();
        // Looks for a request whose body is the entire content. After a stop there must be none,
        // since the service would make a blob from a complete body whatever the client thought of
        // it.
        const bool whole =
            std::any_of(got.begin(), got.end(), [&](const ReceivedRequest &r) { return r.body == content; });
        QCOMPARE(whole, ok);
        QVERIFY(!wentBack);
        if (ok)
            QCOMPARE(last, total);
    }

    // A block that curl sends again, after the kept-alive connection it went out on
    // closed without an answer, counts once: progress never goes back and ends at
    // exactly the size, and the blob is whole.
    void blockSentAgainCountsOnce()
    {
        // Set by the server's handler and read by the test, hence atomic. The exchange gives the
        // old value and sets the new one in a single step, so only the first arrival of block 5 is
        // dropped.
        std::atomic<bool> dropped{false};
        ScriptedHttpServer server([&](const ReceivedRequest &r) {
            // curl repeats a request only on a connection that has already carried one, so the
            // dropped block must not be among the first to go out.
            if (blockIndex(r) == 5 && !dropped.exchange(true))
                return Reply::drop();
            return Reply::answer(201, "Created");
        });
        server.readSlowly(16 * 1024, 5);
        auto c = clientAt(server.endpoint());
        c->SetBlockUploadThreshold(512 * 1024);
        c->SetBlockSize(128 * 1024);
        const qint64 total = 1536 * 1024;
        QList<qint64> seen;
        c->SetTransferProgress([&](qint64 done, qint64) {
            seen << done;
            return true;
        });
        TAzureResponseInfo info;
        QVERIFY2(uploadFrom(*c, QStringLiteral("QFile"), randomBytes(total, 25), info),
                 qPrintable(info.StatusMsg));
        QVERIFY(dropped);
        int fives = 0;
        for (const auto &r : server.received())
            fives += blockIndex(r) == 5;
        // Two arrivals prove that the block was really sent again; without that the checks on
        // progress below would prove nothing.
        QCOMPARE(fives, 2);
        for (qsizetype i = 1; i < seen.size(); ++i)
            QVERIFY2(seen[i] >= seen[i - 1],
                     qPrintable(QStringLiteral("%1 after %2").arg(seen[i]).arg(seen[i - 1])));
        // Counting the repeated block twice would end at 128 KiB above the size, or the value
        // would have to fall back, which the loop above forbids.
        QCOMPARE(seen.last(), total);
    }

    // An error raised by the progress callback stops the transfer and reaches the
    // caller as that error, as the operation's contract has it.
    void throwingProgressCallback_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("single Put Blob") << "single";
        QTest::newRow("block upload") << "blocks";
        QTest::newRow("download") << "download";
    }
    void throwingProgressCallback()
    {
        QFETCH(QString, operation);
        const QByteArray chunk = randomBytes(16 * 1024, 26);
        ScriptedHttpServer server([&](const ReceivedRequest &r) {
            return r.method == "PUT" ? Reply::answer(201, "Created") : Reply::slow(200, "OK", chunk, 32, 5);
        });
        auto c = clientAt(server.endpoint());
        // The upload below is eight chunks of 16 KiB, 128 KiB in all. A threshold of 64 KiB sends
        // it as blocks, and one of 1 MiB keeps it in a single request.
        c->SetBlockUploadThreshold(operation == QLatin1String("blocks") ? 64 * 1024 : 1024 * 1024);
        c->SetBlockSize(16 * 1024);
        c->SetTransferProgress(
            [](qint64, qint64) -> bool { throw nimbrak::Error(QStringLiteral("zepsuty wskaźnik")); });
        TAzureResponseInfo info;
        if (operation == QLatin1String("download")) {
            QBuffer sink;
            try {
                // The download has no place to report the error but the exception itself, so the
                // callback's own error has to arrive with its text unchanged.
                c->DownloadBlob(QStringLiteral("c"), QStringLiteral("b"), info, &sink);
                QFAIL("the callback's error did not leave the download");
            } catch (const nimbrak::Error &e) {
                QCOMPARE(e.message(), QStringLiteral("zepsuty wskaźnik"));
            }
            return;
        }
        // The stream form of the upload reports failures in its record, so here the callback's
        // text has to turn up there with status 500.
        QVERIFY(!uploadFrom(*c, QStringLiteral("QBuffer"), chunk.repeated(8), info));
        QCOMPARE(info.StatusCode, 500);
        QCOMPARE(info.StatusMsg, QStringLiteral("zepsuty wskaźnik"));
        for (const auto &r : server.received())
            QVERIFY(queryOf(r).queryItemValue(QStringLiteral("comp")) != QLatin1String("blocklist"));
    }

    // A fetch reports its progress against the answer's length and can be stopped by
    // the callback: every form then returns false with nothing recorded, and keeps
    // what arrived in the caller's sink (the file stays).
    void downloadStops_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("atEnd");
        for (const char *form : {"file", "memory", "stream", "function"})
            QTest::addRow("%s, midway", form) << QString::fromLatin1(form) << false;
        QTest::newRow("file, at the end") << QStringLiteral("file") << true;
        QTest::newRow("function, at the end") << QStringLiteral("function") << true;
    }
    void downloadStops()
    {
        QFETCH(QString, form);
        QFETCH(bool, atEnd);
        const QByteArray chunk = randomBytes(16 * 1024, 24);
        // 64 pieces of 16 KiB make 1 MiB, sent slowly enough for the callback to stop it on the
        // way.
        const qint64 total = chunk.size() * 64;
        ScriptedHttpServer server(
            [&](const ReceivedRequest &) { return Reply::slow(200, "OK", chunk, 64, 5); });
        auto c = clientAt(server.endpoint());
        qint64 last = 0;
        bool wentBack = false;
        bool beyond = false;
        bool sawTotal = false;
        c->SetTransferProgress([&](qint64 done, qint64 all) {
            wentBack = wentBack || done < last;
            // A total of 0 means that the length is not known yet. It is allowed, and the amount
            // done is not measured against it; any other value has to be the true length.
            beyond = beyond || (all != 0 && all != total) || (all != 0 && done > all);
            sawTotal = sawTotal || all == total;
            last = done;
            // The first rule stops after the last byte, the second once 256 KiB of the 1 MiB have
            // arrived.
            return atEnd ? done < total : done < 256 * 1024;
        });
        const QString dest = m_dir.filePath(QStringLiteral("fetched.bin"));
        QFile::remove(dest);
        TAzureResponseInfo info{7, QStringLiteral("stale")};
        qint64 kept = -1;
        bool ok = true;
        if (form == QLatin1String("file")) {
            ok = c->DownloadBlob(QStringLiteral("c"), QStringLiteral("b"), dest, info);
            QVERIFY(QFile::exists(dest));
            kept = QFileInfo(dest).size();
        } else if (form == QLatin1String("memory")) {
            QBuffer b;
            ok = c->DownloadBlob(QStringLiteral("c"), QStringLiteral("b"), info, &b);
            // The buffer went in closed and has to stay open after the stop, so that the caller
            // can read what arrived.
            QVERIFY(b.isOpen());
            kept = b.size();
        } else if (form == QLatin1String("stream")) {
            QFile f(dest);
            QVERIFY(f.open(QIODevice::WriteOnly));
            ok =
                c->DownloadBlob(QStringLiteral("c"), QStringLiteral("b"), info, static_cast<QIODevice *>(&f));
            QVERIFY(f.isOpen());
            kept = f.size();
        } else {
            auto s = c->DownloadBlob(QStringLiteral("c"), QStringLiteral("b"), info);
            QVERIFY(s);
            // Without a true or false result the status decides: 200 would mean that the stopped
            // download passed for a complete one.
            ok = info.StatusCode == 200;
            kept = s->size();
        }
        QVERIFY(!ok);
        // The service did answer 200, yet the record must hold 0. Otherwise a caller who looks at
        // the status alone would take a partial file for the whole blob.
        QCOMPARE(info.StatusCode, 0);
        QCOMPARE(info.StatusMsg, QString());
        if (atEnd)
            QCOMPARE(kept, total);
        else
            QVERIFY2(kept < total, qPrintable(QString::number(kept)));
        QVERIFY(!wentBack);
        QVERIFY(!beyond);
        QVERIFY(sawTotal);
    }

    // What every request carries: the service time-out, the version, a Shared Key
    // signature, and nothing that the operation does not ask for.
    void requestFrame()
    {
        ScriptedHttpServer server([](const ReceivedRequest &) { return Reply::answer(201, "Created"); });
        // The unusual time-out of 17 shows that the number in the query comes from the client's
        // setting and is not a fixed one.
        auto c = clientAt(server.endpoint(), 17);
        TAzureResponseInfo info;
        QByteArray data = "abc";
        QBuffer in(&data);
        in.open(QIODevice::ReadOnly);
        QVERIFY(c->UploadBlobNew(QStringLiteral("c"), &in, QStringLiteral("d/x y.txt"), info));
        // value(0) gives an empty request when none arrived, so the comparisons fail with a
        // message where an index out of range would end the program.
        const auto r = server.received().value(0);
        QCOMPARE(r.method, QByteArray("PUT"));
        // The whole target is compared, so the encoded blank and the time-out are both checked and
        // any further query item would be noticed.
        QCOMPARE(r.target, QByteArray("/acct/c/d/x%20y.txt?timeout=17"));
        QCOMPARE(r.header("x-ms-blob-type"), QByteArray("BlockBlob"));
        QCOMPARE(r.header("x-ms-version"), QByteArray("2021-12-02"));
        QCOMPARE(r.header("Content-Length"), QByteArray("3"));
        // Checks the scheme and the account name; the signature after the colon depends on the
        // time and is proved right by the cases against the real service.
        QVERIFY(r.header("Authorization").startsWith("SharedKey " + m_account.accountName.toUtf8() + ':'));
        // Headers that the caller did not ask for would become part of the blob or of the
        // conditions for writing it, so their absence is checked one by one.
        QVERIFY(!r.hasHeader("Content-Type"));
        QVERIFY(!r.hasHeader("x-ms-lease-id"));
        for (const auto &h : r.headers)
            QVERIFY2(!h.first.toLower().startsWith("x-ms-meta-"), h.first.constData());
    }

    // The copy source names this client's own endpoint, scheme included, and the
    // source encoded as a URL path.
    void copySourceOnTheWire()
    {
        ScriptedHttpServer server([](const ReceivedRequest &) { return Reply::answer(202, "Accepted"); });
        auto c = clientAt(server.endpoint());
        TAzureResponseInfo info;
        // An empty target container and a source with a leading slash and a blank bring three
        // rules together in one request: the slash goes, the blank is encoded, and the empty name
        // becomes the root container.
        QVERIFY(c->CopyBlob(QStringLiteral("src"), QStringLiteral("/d/a b"), QString(), QStringLiteral("t"), info));
        QCOMPARE(info.StatusCode, 202);
        const auto r = server.received().value(0);
        QCOMPARE(r.header("x-ms-copy-source"), QByteArray(server.endpoint().toUtf8() + "/src/d/a%20b"));
        // The "$" of $root is encoded in the path, so the expected text has %24 in its place.
        QCOMPARE(r.target, QByteArray("/acct/%24root/t?timeout=30"));
        // The copy has no body, but a PUT still has to state its length, or a server may turn it
        // down for lacking one.
        QCOMPARE(r.header("Content-Length"), QByteArray("0"));
    }
};

// Runs the cases under a QCoreApplication, so no display is needed and the tests work on a build
// machine without one.
QTEST_GUILESS_MAIN(TestAzureClient)
#include "tst_azureclient.moc"
