// The HTTP transport against a scripted loopback server: what goes on the wire, what
// comes back, and how a missing answer ends.

#include "FaultProxy.h"
#include "Fixtures.h"
#include "HttpTransport.h"
#include "LinuxTools.h"
#include "Sockets.h"
#include "blob_test_server.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace nimbrak::cloud;
using blobtest::ReceivedRequest;
using blobtest::Reply;
using blobtest::ScriptedHttpServer;
using nimbrak::test::closedPort;
using nimbrak::test::FaultProxy;

namespace {

// A loopback peer that greets every connection in plain text at once, as a
// server that speaks no TLS does.
class PlainGreeter {
public:
    // Listens before it returns, so a client may connect as soon as the object exists. The port
    // stays 0 in the address, which lets the system pick a free one, and getsockname reads back
    // which one it was.
    PlainGreeter()
    {
        using namespace nimbrak::test::net;
        m_fd = tcpSocket();
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The three calls run left to right and stop at the first failure. getsockname has to come
        // last, since only a bound socket has a port to report, and it overwrites addr with the
        // real address.
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            qFatal("cannot listen on loopback");
        // The socket API keeps the port in network byte order; callers put it into a URL as an
        // ordinary number.
        m_port = ntohs(addr.sin_port);
        // Started last, because the thread uses m_fd straight away. It serves one connection at a
        // time.
        m_thread = std::thread([this] {
            // Polled, so that the destructor's stop is seen on every system.
            while (!m_stop) {
                // A wait of at most 50 ms per round; with nothing to accept the loop goes back to
                // look at m_stop.
                if (pollOne(m_fd, 50) <= 0)
                    continue;
                const int c = acceptOn(m_fd);
                if (c < 0)
                    return;
                const char greeting[] = "220 nie TLS\r\n";
                // The size less one leaves the string's closing NUL off the wire.
                sendSome(c, greeting, sizeof greeting - 1);
                char buf[512];
                // Whatever the client sends, such as its TLS hello, is read and thrown away, so
                // the socket is closed only once recvSome brings nothing more or the stop is set.
                while (!m_stop && recvSome(c, buf, sizeof buf) > 0) {
                }
                closeSocket(c);
            }
        });
    }
    // The order matters: the flag lets the loop end, join waits for it, and only then is the
    // listening socket closed. Closed earlier, the descriptor could be polled after it was gone,
    // or after its number had been given to another socket.
    ~PlainGreeter()
    {
        m_stop = true;
        m_thread.join();
        nimbrak::test::net::closeSocket(m_fd);
    }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    // Atomic because the destroying thread writes it while the worker reads it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A device that accepts a few bytes and then refuses, like a full disk.
class FailingDevice : public QIODevice {
public:
    // Opens itself, as QIODevice refuses writes to a device that is not open; the caller can hand
    // it over as a sink at once.
    explicit FailingDevice(qint64 limit) : m_limit(limit) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 len) override
    {
        // A write is taken whole or not at all. With a limit of 1000, a write of 600 passes, and a
        // following one of 500 would make 1100, so it is refused and m_written stays at 600.
        if (m_written + len > m_limit) {
            // failingSinkFails looks for this text in the exception, so it must be set before the
            // -1 is returned.
            setErrorString(QStringLiteral("disk full"));
            return -1;
        }
        m_written += len;
        return len;
    }

private:
    qint64 m_limit;
    qint64 m_written = 0;
};

// A sink that only counts, for bodies too large to keep.
class CountingDevice : public QIODevice {
public:
    CountingDevice() { open(QIODevice::WriteOnly); }
    // Bytes written so far, kept in 64 bits; bodyTooLargeForMemory compares it with the size of
    // the whole body.
    qint64 count = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 len) override
    {
        // Reports the full length as written, so the writer sees a sink that never fills up.
        count += len;
        return len;
    }
};

// Repeatable noise: the same size and seed give the same bytes in every run, so a failure can be
// reproduced. Unlike a run of one letter, such content also shows a piece that was lost, repeated
// or sent from the wrong offset.
QByteArray pattern(qsizetype size, quint32 seed)
{
    // Left uninitialised because the loop below writes every byte.
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (auto &c : data)
        c = char(gen.bounded(256));
    return data;
}


// A loopback peer that reads an upload, or sends a download, in 16 KiB pieces a
// fixed pause apart, and a request that moves its content the chosen way.
struct SlowExchange {
    // The members are built in the order of their declaration: chunk first, content from it, then
    // the server whose handler reads chunk through this. The request holds pointers to source and
    // sink inside the same object, so it is usable only as long as the exchange lives. For a PUT
    // the slow part is the server's reading; for a download it is the reply, sent as the given
    // number of chunks.
    SlowExchange(bool upload, int chunks, int pauseMs, quint32 seed,
                 ScriptedHttpServer::Window window = ScriptedHttpServer::Window::Small)
        : chunk(pattern(16 * 1024, seed)), content(chunk.repeated(chunks)),
          server([this, chunks, pauseMs](const ReceivedRequest &r) {
              if (r.method == "PUT")
                  return Reply::answer(201, "Created");
              return Reply::slow(200, "OK", chunk, chunks, pauseMs);
          })
    {
        // Set before any request goes out, so that the pace holds from the first byte of the
        // upload.
        if (upload)
            server.readSlowly(16 * 1024, pauseMs, window);
        // Must come before open: QBuffer ignores setData while it is open.
        source.setData(content);
        source.open(QIODevice::ReadOnly);
        sink.open(QIODevice::WriteOnly);
        request.url = server.endpoint().toUtf8() + "/c/b";
        if (upload) {
            request.method = "PUT";
            request.bodySource = &source;
        } else {
            request.responseSink = &sink;
        }
    }

    const QByteArray chunk;
    const QByteArray content;
    // Declared after chunk, which its handler reads, so it is built later and destroyed earlier
    // than the data it depends on.
    ScriptedHttpServer server;
    QBuffer source;
    QBuffer sink;
    HttpRequest request;
};
} // namespace

// Lets QtTest store the enum in a data column and fetch it again;
// progressingTransferOutlastsTheTimeOut has such a column. The macro has to stand outside any
// namespace, before that use.
Q_DECLARE_METATYPE(ScriptedHttpServer::Window)

class TestHttpTransport : public QObject {
    Q_OBJECT

private slots:
    void statusLineHeadersAndBody_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<QByteArray>("errorCode");
        QTest::addColumn<QByteArray>("body");

        // The reason holds several words, so it must be taken up to the end of the line and not to
        // the next blank. The body is exactly the 7 bytes announced.
        QTest::newRow("service error with a long reason")
            << QByteArray("HTTP/1.1 404 The specified blob does not exist.\r\nx-ms-error-code: BlobNotFound\r\n"
                          "Content-Length: 7\r\n\r\n<Error>")
            << 404 << QByteArray("The specified blob does not exist.") << QByteArray("BlobNotFound")
            << QByteArray("<Error>");
        // The chunks of 3 and 2 bytes must come out joined as "abcde", without their size lines.
        // The header's name is in capitals here while the test asks for it in small letters, so
        // the lookup has to ignore case.
        QTest::newRow("chunked body")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-MS-Error-Code: none\r\n\r\n"
                          "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n")
            << 200 << QByteArray("OK") << QByteArray("none") << QByteArray("abcde");
        // An empty reason is valid: the status must still be read, and the reason must be empty
        // rather than hold some text made up for 204.
        QTest::newRow("no reason phrase")
            << QByteArray("HTTP/1.1 204 \r\nContent-Length: 0\r\n\r\n") << 204 << QByteArray() << QByteArray()
            << QByteArray();
        // Two heads arrive for one request. Status and reason must both come from the last one;
        // keeping the first reason would pair 403 with "Continue".
        QTest::newRow("reason after interim answer")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 403 Server failed to authenticate the request.\r\n"
                          "Content-Length: 0\r\n\r\n")
            << 403 << QByteArray("Server failed to authenticate the request.") << QByteArray() << QByteArray();
    }
    void statusLineHeadersAndBody()
    {
        QFETCH(QByteArray, raw);
        // The reply is given as raw bytes, so each row controls the status line, headers and
        // framing itself.
        ScriptedHttpServer server([raw](const ReceivedRequest &) {
            Reply r;
            r.raw = raw;
            return r;
        });
        HttpRequest req;
        req.url = server.endpoint().toUtf8() + "/c/b";
        const HttpResponse resp = sendHttp(req);
        // QTEST compares with the named column of the current row, so the expected values need no
        // QFETCH.
        QTEST(resp.status, "status");
        QTEST(resp.reason, "reason");
        QTEST(resp.header("x-ms-error-code"), "errorCode");
        QTEST(resp.body, "body");
    }

    // A 2xx body goes to the sink only; an error answer stays in the response.
    void sinkTakesOnlySuccessfulBodies_data()
    {
        // The two sides of the limit: 206, the answer to a range request, counts as success just
        // like 200, while client and server errors both keep their body in the response.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("toSink");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("206") << 206 << true;
        QTest::newRow("404") << 404 << false;
        QTest::newRow("500") << 500 << false;
    }
    void sinkTakesOnlySuccessfulBodies()
    {
        QFETCH(int, status);
        QFETCH(bool, toSink);
        // The status is part of the payload, so a body left over from another row could not pass
        // for this one.
        const QByteArray payload = "payload-" + QByteArray::number(status);
        // The handler borrows status and payload by reference; both are declared before the server
        // and so outlive it.
        ScriptedHttpServer server(
            [&](const ReceivedRequest &) { return Reply::answer(status, "Reason", payload); });
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        HttpRequest req;
        req.url = server.endpoint().toUtf8() + "/c/b";
        req.responseSink = &sink;
        const HttpResponse resp = sendHttp(req);
        QCOMPARE(resp.status, status);
        // Both places are checked in each row, so a body delivered twice, to the sink and to the
        // response, fails as surely as one delivered to the wrong place.
        QCOMPARE(sink.data(), toSink ? payload : QByteArray());
        QCOMPARE(resp.body, toSink ? QByteArray() : payload);
    }

    // A body streamed from a device starts at its position and sends exactly the
    // announced length, whatever the method.
    void streamsBodyFromDevice_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("length");
        // A length of -1 stands for everything from the device's position to its end.
        QTest::newRow("put, small, whole") << QByteArray("PUT") << qint64(1000) << qint64(0) << qint64(-1);
        QTest::newRow("put, 3 MiB from an offset") << QByteArray("PUT") << qint64(3 << 20) << qint64(12345) << qint64(-1);
        // Sends bytes 10 to 5009 out of 70000: the transport has to stop at the given length
        // although the file goes on.
        QTest::newRow("post, part of a file") << QByteArray("POST") << qint64(70000) << qint64(10) << qint64(5000);
        // The position is already at the end, so the length works out as 10 - 10 = 0 and an empty
        // body must be sent, with its Content-Length of 0.
        QTest::newRow("put, nothing left") << QByteArray("PUT") << qint64(10) << qint64(10) << qint64(-1);
    }
    void streamsBodyFromDevice()
    {
        QFETCH(QByteArray, method);
        QFETCH(qint64, size);
        QFETCH(qint64, start);
        QFETCH(qint64, length);
        QByteArray content(size, Qt::Uninitialized);
        QRandomGenerator gen(7);
        for (auto &c : content)
            c = char(gen.bounded(256));
        QTemporaryFile file;
        QVERIFY(file.open());
        QCOMPARE(file.write(content), size);
        // Writing left the position at the end of the file; the transport reads from wherever the
        // device stands, so this sets the body's first byte.
        QVERIFY(file.seek(start));

        ScriptedHttpServer server([](const ReceivedRequest &) { return Reply::answer(201, "Created"); });
        HttpRequest req;
        req.method = method;
        req.url = server.endpoint().toUtf8() + "/c/b";
        req.headers = {{"x-ms-blob-type", "BlockBlob"}};
        req.bodySource = &file;
        req.bodyLength = length;
        QCOMPARE(sendHttp(req).status, 201);

        // The same sum the transport must make. For the 3 MiB row it is 3145728 - 12345 = 3133383
        // bytes.
        const qint64 expectedLength = length < 0 ? size - start : length;
        const auto got = server.received();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].method, method);
        QCOMPARE(got[0].header("Content-Length").toLongLong(), expectedLength);
        QVERIFY(got[0].body == content.mid(start, expectedLength));
        // The length is known before sending, so the body must go out with Content-Length and not
        // in chunks; HTTP does not allow a message to carry both.
        QVERIFY(!got[0].hasHeader("Transfer-Encoding"));
        QCOMPARE(got[0].header("x-ms-blob-type"), QByteArray("BlockBlob"));
    }

    // What curl would add on its own must not reach the service: a form content type
    // breaks the signature; a length must be there even for an empty PUT.
    void inMemoryBodies_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentLength"); // empty: no header expected
        // An empty PUT announces 0, while the DELETE and GET rows below, equally empty, must
        // announce nothing at all.
        QTest::newRow("empty put") << QByteArray("PUT") << QByteArray() << QByteArray("0");
        QTest::newRow("post with json") << QByteArray("POST") << QByteArray("{\"a\":1}") << QByteArray("7");
        QTest::newRow("merge") << QByteArray("MERGE") << QByteArray("{}") << QByteArray("2");
        QTest::newRow("delete") << QByteArray("DELETE") << QByteArray() << QByteArray();
        QTest::newRow("get") << QByteArray("GET") << QByteArray() << QByteArray();
    }
    void inMemoryBodies()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentLength);
        ScriptedHttpServer server([](const ReceivedRequest &) { return Reply::answer(202, "Accepted"); });
        HttpRequest req;
        req.method = method;
        req.url = server.endpoint().toUtf8() + "/c?restype=container";
        req.body = body;
        // The caller's Content-Length is wrong on purpose. It must not reach the wire: the
        // transport's own count replaces it, or no such header is sent, as for GET and DELETE.
        req.headers = {{"x-ms-meta-empty", ""}, {"Content-Length", "999"}};
        QCOMPARE(sendHttp(req).status, 202);
        const auto got = server.received();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].method, method);
        QCOMPARE(got[0].body, body);
        // Presence is checked apart from the value, because the value alone cannot tell a missing
        // header from an empty one.
        QCOMPARE(got[0].hasHeader("Content-Length"), !contentLength.isEmpty());
        QCOMPARE(got[0].header("Content-Length"), contentLength);
        QVERIFY(!got[0].hasHeader("Content-Type"));
        QVERIFY(got[0].hasHeader("x-ms-meta-empty")); // an empty value is still sent
        // curl can add "Expect: 100-continue" to requests with a body, and then waits for an
        // interim answer before it sends the body.
        QVERIFY(!got[0].hasHeader("Expect"));
    }

    // A line break inside a header would end it early and turn the rest into a header of its own,
    // as "X-Evil: 1" in the first row. A colon, a blank or nothing in the name would likewise make
    // a different or malformed header line.
    void headerInjectionRefused_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("CRLF in value") << QByteArray("x-ms-copy-source") << QByteArray("http://a/b\r\nX-Evil: 1");
        QTest::newRow("LF in value") << QByteArray("x-ms-meta-a") << QByteArray("a\nb");
        QTest::newRow("colon in name") << QByteArray("x-ms:a") << QByteArray("b");
        QTest::newRow("blank in name") << QByteArray("x ms") << QByteArray("b");
        QTest::newRow("empty name") << QByteArray() << QByteArray("b");
    }
    void headerInjectionRefused()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        // The server would answer 200 to anything, so the exception can only come from the
        // client's side. The empty list of requests then shows that the refusal came before a
        // request went out.
        ScriptedHttpServer server([](const ReceivedRequest &) { return Reply::answer(200, "OK"); });
        HttpRequest req;
        req.url = server.endpoint().toUtf8() + "/c/b";
        req.headers = {{name, value}};
        QVERIFY_THROWS_EXCEPTION(TransportError, sendHttp(req));
        QVERIFY(server.received().isEmpty());
    }

    // The failures a user meets most are said in Polish, naming the server; curl's
    // own text follows in brackets.
    void commonFailuresInPolish_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("plainServer");
        QTest::addColumn<int>("curlCode");
        QTest::addColumn<QString>("lead");
        QTest::addColumn<QString>("curlText");

        // In these rows 7, 6 and 35 are curl's codes for a failed connection, an unresolved host
        // and a failed TLS handshake. The %1 in each lead is the port, known only when the test
        // runs.
        QTest::newRow("closed port") << "http" << "127.0.0.1" << false << 7
                                     << "Nie można połączyć się z serwerem 127.0.0.1:%1 ("
                                     << "Couldn't connect to server";
        // The .invalid domain is reserved and has no hosts, so the lookup fails without depending
        // on a real name.
        QTest::newRow("unknown name") << "http" << "brak-takiego-serwera.invalid" << false << 6
                                      << "Nie znaleziono serwera brak-takiego-serwera.invalid:%1 (nieznana nazwa) ("
                                      << "Couldn't resolve host name";
        QTest::newRow("TLS to a plain server") << "https" << "127.0.0.1" << true << 35
                                               << "Nie udało się nawiązać szyfrowanego połączenia (TLS) z "
                                                  "serwerem 127.0.0.1:%1 ("
                                               << "SSL connect error";
    }
    void commonFailuresInPolish()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, host);
        QFETCH(bool, plainServer);
        QFETCH(int, curlCode);
        QFETCH(QString, lead);
        QFETCH(QString, curlText);
        if (plainServer && scheme == QLatin1String("https"))
            NIMBRAK_SKIP_UNDER_WINE(
                "its Schannel waits for a whole TLS record after a plain server's greeting, "
                "so the request ends by the stall time-out; a real Windows runs this row");
        PlainGreeter greeter;
        // Rows without the plain server get a port nobody listens on. The greeter is built in
        // every row but is contacted only in the TLS one.
        const quint16 port = plainServer ? greeter.port() : closedPort();
        HttpRequest req;
        // The two-string arg fills %1 and %2 in one pass, and the port then takes %3.
        req.url = QStringLiteral("%1://%2:%3/acct/c/b").arg(scheme, host).arg(port).toUtf8();
        req.timeoutSeconds = 5;
        try {
            sendHttp(req);
            QFAIL("a failed connection gave an answer");
        } catch (const TransportError &e) {
            QVERIFY2(e.curlCode() == curlCode, qPrintable(e.message()));
            QVERIFY2(e.message().startsWith(lead.arg(port) + curlText), qPrintable(e.message()));
            QVERIFY2(e.message().endsWith(QLatin1Char(')')), qPrintable(e.message()));
        }
        // The failure leaves nothing behind for the next request.
        ScriptedHttpServer server([](const ReceivedRequest &) { return Reply::answer(200, "OK", "ok"); });
        // Goes through the same sendHttp right after the failure, so an error state or a broken
        // connection carried over would show here.
        HttpRequest next;
        next.url = server.endpoint().toUtf8() + "/c/b";
        QCOMPARE(sendHttp(next).status, 200);
    }

    // A peer that accepts and then stops moving data ends the request after the
    // time-out, whether it never answers, stops half-way through the body it sends,
    // or stops reading an upload while the client's kernel still holds much of it.
    void stalledPeerTimesOut_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("halfBody");
        QTest::addColumn<qint64>("stopReadingAt"); // -1: reads the whole upload
        QTest::newRow("get, no answer") << false << false << qint64(-1);
        QTest::newRow("streamed put, no answer") << true << false << qint64(-1);
        QTest::newRow("get, body stops half-way") << false << true << qint64(-1);
        QTest::newRow("streamed put, peer stops reading, ordinary buffers")
            << true << false << qint64(256 * 1024);
    }
    void stalledPeerTimesOut()
    {
        QFETCH(bool, upload);
        QFETCH(bool, halfBody);
        QFETCH(qint64, stopReadingAt);
        // For the half body the head announces 200000 bytes but only 100000 follow, so the client
        // has a valid status and data in hand and still waits. The other rows get no answer at
        // all.
        ScriptedHttpServer server([halfBody](const ReceivedRequest &) {
            if (!halfBody)
                return Reply::silent();
            Reply r;
            r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + QByteArray(100000, 'h');
            return r;
        });
        // The peer takes 256 KiB and then reads no further. It must be told so before the request
        // starts.
        if (stopReadingAt >= 0)
            server.stallBodies([stopReadingAt](const ReceivedRequest &) { return stopReadingAt; },
                               ScriptedHttpServer::Window::Ordinary);
        // With a reader that stops, the upload is 2 MiB, eight times what the peer will read, so a
        // large part is still unread when it stops. The other rows need only an ordinary body.
        QByteArray data(stopReadingAt >= 0 ? 2 * 1024 * 1024 : 100000, 'x');
        // QBuffer works on data itself and makes no copy, so the array must stay alive and
        // unchanged during the request.
        QBuffer source(&data);
        source.open(QIODevice::ReadOnly);
        HttpRequest req;
        req.url = server.endpoint().toUtf8() + "/c/b";
        req.timeoutSeconds = 1;
        if (upload) {
            req.method = "PUT";
            req.bodySource = &source;
        }
        try {
            sendHttp(req);
            QFAIL("a stalled peer gave an answer");
        } catch (const TransportError &e) {
            QCOMPARE(e.curlCode(), 28); // CURLE_OPERATION_TIMEDOUT
            // The number in the message is timeoutSeconds, and it speaks of a time without any
            // data, not of the length of the whole request.
            QCOMPARE(e.message(),
                     QStringLiteral("Przekroczono limit czasu: przez 1 s nie przesłano żadnych danych."));
        }
    }

    // The time-out is no cap on a transfer that keeps moving: an upload to a peer
    // that reads slowly and a download from one that sends slowly both take several
    // times the time-out, and arrive whole. Also when the peer reads through the
    // system's ordinary buffers, which take the whole body long before the peer has
    // read it.
    void progressingTransferOutlastsTheTimeOut_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<int>("chunks");  // of 16 KiB
        QTest::addColumn<int>("pauseMs"); // between chunks
        QTest::addColumn<int>("timeout");
        QTest::addColumn<ScriptedHttpServer::Window>("window");
        // 3 MiB, about 5 s at this pace. Not 1 s: curl looks at a blocked upload about
        // once a second.
        QTest::newRow("upload") << true << 192 << 25 << 2 << ScriptedHttpServer::Window::Small;
        // 192 chunks of 16 KiB with 25 ms between them take about 4.8 s, more than twice the
        // time-out of 2 s, which the check after the transfer demands.
        QTest::newRow("download") << false << 192 << 25 << 2 << ScriptedHttpServer::Window::Small;
        // 2 MiB at 256 KiB/s, about 8 s.
        QTest::newRow("upload, ordinary buffers")
            << true << 128 << 62 << 3 << ScriptedHttpServer::Window::Ordinary;
    }
    void progressingTransferOutlastsTheTimeOut()
    {
        QFETCH(bool, upload);
        QFETCH(int, chunks);
        QFETCH(int, pauseMs);
        QFETCH(int, timeout);
        QFETCH(ScriptedHttpServer::Window, window);
        // Holds the server, both buffers and the request; req below is only a reference into it.
        SlowExchange ex(upload, chunks, pauseMs, 11, window);
        HttpRequest &req = ex.request;
        req.timeoutSeconds = timeout;
        QElapsedTimer clock;
        clock.start();
        HttpResponse resp;
        try {
            resp = sendHttp(req);
        } catch (const TransportError &e) {
            QFAIL(qPrintable(QStringLiteral("a moving transfer was cut after %1 ms: %2")
                                 .arg(clock.elapsed())
                                 .arg(e.message())));
        }
        // An upload must get its 201 after the slow reading, so the answer too has to arrive
        // without the time-out striking.
        QCOMPARE(resp.status, upload ? 201 : 200);
        // The premise of the case: the transfer outlasted the time-out by far.
        QVERIFY2(clock.elapsed() > 2 * timeout * 1000, qPrintable(QString::number(clock.elapsed())));
        // value(0) gives an empty request when the server has none on record, so the check fails
        // instead of reading past the end of the list.
        if (upload)
            QVERIFY(ex.server.received().value(0).body == ex.content);
        else
            QVERIFY(ex.sink.data() == ex.content);
    }

    // The progress callback sees the body's bytes rise to its whole size; returning
    // false at a chosen count ends the transfer at once with TransferCancelled, and a
    // download cut that way leaves the sink short of the whole.
    void progressReportsAndCancels_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<qint64>("cancelAt"); // -1: never
        QTest::newRow("upload whole") << true << qint64(-1);
        QTest::newRow("download whole") << false << qint64(-1);
        // With cancelAt at 0 the very first call already returns false, as no count is below 0.
        QTest::newRow("upload cancelled at start") << true << qint64(0);
        QTest::newRow("upload cancelled midway") << true << qint64(1024 * 1024);
        QTest::newRow("download cancelled at start") << false << qint64(0);
        QTest::newRow("download cancelled midway") << false << qint64(1024 * 1024);
    }
    void progressReportsAndCancels()
    {
        QFETCH(bool, upload);
        QFETCH(qint64, cancelAt);
        SlowExchange ex(upload, 128, 20, 5); // 2 MiB, about 2.5 s at this pace
        HttpRequest &req = ex.request;
        req.timeoutSeconds = 5;
        // Both are written from the callback and read after sendHttp has ended: last is the latest
        // count, and wentBack stays true once a count was lower than the one before it.
        qint64 last = 0;
        bool wentBack = false;
        // Looks at one direction only, the one in which the body moves. Returning true lets the
        // transfer go on; with cancelAt at 1048576 the first report of that many bytes or more
        // returns false.
        req.progress = [&](qint64 sent, qint64 received) {
            const qint64 now = upload ? sent : received;
            wentBack = wentBack || now < last;
            last = now;
            return cancelAt < 0 || now < cancelAt;
        };
        if (cancelAt < 0) {
            QCOMPARE(sendHttp(req).status, upload ? 201 : 200);
            // The last report must be the full 2097152 bytes; a callback that stopped being called
            // just before the end would leave a smaller number here.
            QCOMPARE(last, qint64(ex.content.size()));
            QVERIFY(!wentBack);
            return;
        }
        try {
            sendHttp(req);
            QFAIL("the transfer went on after the callback asked to stop");
        } catch (const TransferCancelled &e) {
            QCOMPARE(e.message(), QStringLiteral("Przesyłanie przerwano na życzenie użytkownika."));
        }
        // Stopped where asked, not at the end of the transfer.
        QVERIFY2(last < ex.content.size(), qPrintable(QString::number(last)));
        // Only a download writes to the sink. It may hold the part that had arrived, but never the
        // whole body.
        if (!upload)
            QVERIFY(ex.sink.data().size() < ex.content.size());
    }

    // curl sends a request again on a fresh connection when the kept-alive one it
    // reused closes before any answer. The second attempt carries the whole body
    // again, also when the caller left the length for the transport to work out.
    void resendAfterDroppedKeepAliveSendsWholeBody_data()
    {
        QTest::addColumn<qint64>("bodyLength");
        QTest::newRow("length left open") << qint64(-1);
        QTest::newRow("length given") << qint64(5000);
    }
    void resendAfterDroppedKeepAliveSendsWholeBody()
    {
        QFETCH(qint64, bodyLength);
        // Connections are counted from 1. The warm-up GET on the first is answered, the PUT that
        // reuses it is dropped, and the PUT sent again on the second gets 201.
        ScriptedHttpServer server([](const ReceivedRequest &r) {
            if (r.method == "PUT" && r.connection == 1)
                return Reply::drop(); // the kept-alive connection dies under the upload
            return Reply::answer(r.method == "PUT" ? 201 : 200, r.method == "PUT" ? "Created" : "OK");
        });
        // Leaves a kept-alive connection behind for the PUT. Without it the PUT would open a new
        // one, and curl would not send it again after the drop.
        HttpRequest first;
        first.url = server.endpoint().toUtf8() + "/c/warm-up";
        QCOMPARE(sendHttp(first).status, 200);

        const QByteArray content = pattern(5000, 5);
        QTemporaryFile file;
        QVERIFY(file.open());
        QCOMPARE(file.write(content), qint64(content.size()));
        // The write left the position at 5000; without going back there would be no body to send.
        QVERIFY(file.seek(0));
        HttpRequest req;
        req.method = "PUT";
        req.url = server.endpoint().toUtf8() + "/c/b";
        req.bodySource = &file;
        req.bodyLength = bodyLength;
        req.timeoutSeconds = 3;
        try {
            QCOMPARE(sendHttp(req).status, 201);
        } catch (const TransportError &e) {
            QFAIL(qPrintable(e.message()));
        }

        const auto got = server.received();
        // The warm-up, the dropped PUT and the PUT sent again, in that order.
        QCOMPARE(got.size(), 3);
        QCOMPARE(got[1].connection, 1);
        QCOMPARE(got[2].connection, 2);
        QVERIFY(got[1].body == content);
        // The first attempt has read the file to its end. A length worked out again from that
        // position would be 0, so the transport has to keep the first result and go back to where
        // the body began.
        QCOMPARE(got[2].header("Content-Length"), QByteArray("5000"));
        QVERIFY(got[2].body == content);
    }

    // A body read into memory has a ceiling; a sink takes any size.
    void bodyTooLargeForMemory_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("toSink");
        QTest::addColumn<bool>("refused");
        QTest::newRow("announced 1 GiB") << "announced" << false << true;
        QTest::newRow("chunked without end") << "endless" << false << true;
        QTest::newRow("error answer without end, sink given") << "endless error" << true << true;
        QTest::newRow("sink takes more than the ceiling") << "large" << true << false;
    }
    void bodyTooLargeForMemory()
    {
        QFETCH(QString, peer);
        QFETCH(bool, toSink);
        QFETCH(bool, refused);
        const QByteArray chunk(1024 * 1024, 'b');
        // Two chunks more than the ceiling holds: with 64 MiB and chunks of 1 MiB that is 66, so
        // the sink receives a body which memory would refuse.
        const int largeChunks = int(kMaxBodyInMemory / chunk.size()) + 2;
        ScriptedHttpServer server([&](const ReceivedRequest &) {
            // Announces 1 GiB but sends only 1 MiB, far below the ceiling. The refusal therefore
            // has to come from the announced length and not from counting what arrived.
            if (peer == QLatin1String("announced")) {
                Reply r;
                r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n" + chunk;
                return r;
            }
            if (peer == QLatin1String("large"))
                return Reply::slow(200, "OK", chunk, largeChunks, 0);
            // The reply has no end and no announced length, so only a running count can stop it.
            // For the error row its status line is changed to 500, which sends the body to memory
            // although a sink was given, and so under the ceiling.
            Reply r = Reply::endless(chunk);
            if (peer == QLatin1String("endless error"))
                r.raw.replace("200 OK", "500 Internal Server Error");
            return r;
        });
        CountingDevice sink;
        HttpRequest req;
        req.url = server.endpoint().toUtf8() + "/c/b";
        req.timeoutSeconds = 5;
        if (toSink)
            req.responseSink = &sink;
        if (!refused) {
            try {
                QCOMPARE(sendHttp(req).status, 200);
            } catch (const TransportError &e) {
                QFAIL(qPrintable(e.message()));
            }
            // 66 chunks make 69206016 bytes, each counted once.
            QCOMPARE(sink.count, qint64(largeChunks) * chunk.size());
            return;
        }
        try {
            sendHttp(req);
            QFAIL("a body beyond the ceiling was read into memory");
        } catch (const TransportError &e) {
            QCOMPARE(e.message(),
                     QStringLiteral(
                         "Odpowiedź usługi jest za duża: ponad 64 MiB danych do odczytania w pamięci."));
        }
        // Either no sink was given, or the answer was an error whose body must not go there.
        QCOMPARE(sink.count, qint64(0));
    }

    // Every request is dropped without an answer, so sending again could not help either; the loss
    // must reach the caller as an exception and not as an empty response.
    void droppedConnectionIsTransportError()
    {
        ScriptedHttpServer server([](const ReceivedRequest &) { return Reply::drop(); });
        HttpRequest req;
        req.url = server.endpoint().toUtf8() + "/c/b";
        QVERIFY_THROWS_EXCEPTION(TransportError, sendHttp(req));
    }

    // Consecutive requests to one host share the connection.
    void keepsConnectionAlive()
    {
        ScriptedHttpServer server([](const ReceivedRequest &) { return Reply::answer(200, "OK", "x"); });
        // Each round builds a new HttpRequest, so the connection has to be kept somewhere that
        // outlives a single request.
        for (int i = 0; i < 5; ++i) {
            HttpRequest req;
            req.url = server.endpoint().toUtf8() + "/c/" + QByteArray::number(i);
            QCOMPARE(sendHttp(req).status, 200);
        }
        QCOMPARE(server.received().size(), 5);
        // Checked together with the five requests above: one connection proves reuse only if all
        // of them arrived.
        QCOMPARE(server.connections(), 1);
    }

    // A source that ends before its announced length fails instead of hanging or
    // sending a short body as if it were whole.
    void shortSourceFails()
    {
        ScriptedHttpServer server([](const ReceivedRequest &) { return Reply::answer(201, "Created"); });
        QByteArray data(1000, 'x');
        QBuffer source(&data);
        source.open(QIODevice::ReadOnly);
        HttpRequest req;
        req.method = "PUT";
        req.url = server.endpoint().toUtf8() + "/c/b";
        req.bodySource = &source;
        // Announces 5000 bytes from a source of 1000, so the peer waits for 4000 that cannot come.
        req.bodyLength = 5000;
        req.timeoutSeconds = 5;
        QVERIFY_THROWS_EXCEPTION(TransportError, sendHttp(req));
        // The server lists no request, so the 1000 bytes were not taken for a complete body.
        QVERIFY(server.received().isEmpty());
    }

    // The body of 200000 bytes is far over the sink's limit of 1000, so a write is refused on the
    // way. The request must then fail although the server answered 200, and the device's own error
    // text must be part of the message.
    void failingSinkFails()
    {
        ScriptedHttpServer server(
            [](const ReceivedRequest &) { return Reply::answer(200, "OK", QByteArray(200000, 'z')); });
        FailingDevice sink(1000);
        HttpRequest req;
        req.url = server.endpoint().toUtf8() + "/c/b";
        req.responseSink = &sink;
        try {
            sendHttp(req);
            QFAIL("a failing sink went unnoticed");
        } catch (const TransportError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("disk full")), qPrintable(e.message()));
        }
    }

    // Nothing listens on the port, so the request fails in any case. What counts is that the
    // message names the CA file: had the setting been ignored, the error would speak of the
    // connection instead.
    void unreadableCaFileFails()
    {
        HttpRequest req;
        req.url = "https://127.0.0.1:" + QByteArray::number(closedPort()) + "/acct";
        req.caFile = QStringLiteral("/nonexistent/ca.pem");
        try {
            sendHttp(req);
            QFAIL("a missing CA file was ignored");
        } catch (const TransportError &e) {
            QVERIFY(e.message().contains(QStringLiteral("/nonexistent/ca.pem")));
        }
    }

    // A connection that closes before the blank line ends the head is no answer, even
    // when the status line came whole; a body that runs until the close still is one.
    void answerEndingInItsHead_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<bool>("answered");
        QTest::newRow("after the status line") << QByteArray("HTTP/1.1 200 OK\r\n") << false;
        QTest::newRow("inside a header") << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: applic") << false;
        // With neither a Content-Length nor chunks, HTTP lets the body run until the connection
        // closes, so here the close is the regular end and "abc" is complete.
        QTest::newRow("body until the close") << QByteArray("HTTP/1.1 200 OK\r\n\r\nabc") << true;
    }
    void answerEndingInItsHead()
    {
        QFETCH(QByteArray, raw);
        QFETCH(bool, answered);
        ScriptedHttpServer upstream(
            [](const ReceivedRequest &) { return Reply::answer(200, "OK", "unused"); });
        FaultProxy proxy(upstream.port(), FaultProxy::Upstream::Blob);
        // The proxy answers with the row's bytes in place of the upstream, whose "unused" must not
        // turn up in the sink.
        proxy.onRequest("", FaultProxy::Fault::reply(raw));
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        HttpRequest req;
        req.url = proxy.endpoint(upstream.endpoint()).toUtf8() + "/c/b";
        req.responseSink = &sink;
        req.timeoutSeconds = 2;
        try {
            const HttpResponse resp = sendHttp(req);
            // Reaching this line means sendHttp returned a response, which is right only for the
            // row with a complete head; the catch below checks the reverse.
            QVERIFY2(answered, "a cut head passed for an answer");
            QCOMPARE(resp.status, 200);
            QCOMPARE(sink.data(), QByteArray("abc"));
        } catch (const TransportError &e) {
            QVERIFY2(!answered, e.what());
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("Połączenie zerwano w trakcie odbierania nagłówków odpowiedzi."));
        }
    }

    // curl sends a request again when a reused connection dies before its answer; a
    // request on a fresh connection is sent once, and its loss is an error.
    void freshConnection_data()
    {
        QTest::addColumn<bool>("fresh");
        QTest::newRow("reused connection: sent again") << false;
        QTest::newRow("fresh connection: sent once") << true;
    }
    void freshConnection()
    {
        QFETCH(bool, fresh);
        ScriptedHttpServer upstream([](const ReceivedRequest &) { return Reply::answer(201, "Created"); });
        FaultProxy proxy(upstream.port(), FaultProxy::Upstream::Table);
        // The fault applies to one POST only, so a second attempt gets through to the upstream and
        // is answered.
        proxy.onRequest("POST ", FaultProxy::Fault::refuse(), 1);
        const QByteArray base = proxy.endpoint(upstream.endpoint()).toUtf8();
        // Opens the connection that the POST may reuse; the proxy lets it pass because the fault
        // is for POST.
        HttpRequest first;
        first.url = base + "/t";
        QCOMPARE(sendHttp(first).status, 201);

        HttpRequest insert;
        insert.method = "POST";
        insert.url = base + "/t";
        insert.body = "{}";
        // A POST whose answer was lost may still have been carried out, and sending it again could
        // do the work twice. A new connection keeps curl from repeating it unasked.
        insert.freshConnection = fresh;
        insert.timeoutSeconds = 2;
        if (fresh)
            QVERIFY_THROWS_EXCEPTION(TransportError, sendHttp(insert));
        else
            QCOMPARE(sendHttp(insert).status, 201);
        // Two connections in both rows, for different reasons: the reused one dies and the repeat
        // opens the second, or the fresh POST opens the second itself. The request lines tell them
        // apart: GET, POST, POST against GET, POST. The upstream sees one fewer in each case, as
        // the refused POST never reaches it.
        QCOMPARE(proxy.connections(), 2);
        QCOMPARE(proxy.requestLines().size(), fresh ? 2 : 3);
        QCOMPARE(upstream.received().size(), fresh ? 1 : 2);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file below is included
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestHttpTransport)
#include "tst_httptransport.moc"
