// The fault-injecting proxy itself, between the HTTP transport and a tiny scripted
// upstream: each fault does what it says, and nothing else reaches the upstream.
#include "FaultProxy.h"
#include "Fixtures.h"
#include "Sockets.h"
#include "blob_test_server.h"

#include "HttpTransport.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest/QTest>

using nimbrak::test::FaultProxy;
using Fault = nimbrak::test::FaultProxy::Fault;
using Upstream = nimbrak::test::FaultProxy::Upstream;

// addColumn() and QFETCH carry their values through Qt's meta-type system, so both types are
// declared to it. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Upstream)

namespace {

// Hex turns each byte into two characters, so 10000 bytes become 20000. It also keeps line breaks
// out of the body, which could blur where the head ends.
const QByteArray kUpstreamBody = nimbrak::test::randomBytes(10000, 3).toHex(); // 20000 bytes

blobtest::Reply upstreamAnswer(const blobtest::ReceivedRequest &)
{
    return blobtest::Reply::answer(200, "OK", kUpstreamBody);
}

// The status stays 0 when the transport throws; the tests use that to tell "no answer" from an
// answer with an error status.
struct Outcome {
    int status = 0;
    QByteArray body;
    QByteArray errorCode; // x-ms-error-code
    QString error;        // the transport's error, when no answer came
};

// An answer such as 503 comes back as a normal result; only a failed transfer fills error. The
// timeout of one second limits how long a silent proxy can hold up the test.
Outcome send(const QString &endpoint, const QByteArray &method, const QByteArray &path,
             const QByteArray &body)
{
    nimbrak::cloud::HttpRequest request;
    request.method = method;
    request.url = endpoint.toUtf8() + path;
    request.body = body;
    request.timeoutSeconds = 1;
    Outcome o;
    try {
        const auto answer = nimbrak::cloud::sendHttp(request);
        o.status = answer.status;
        o.body = answer.body;
        o.errorCode = answer.header("x-ms-error-code");
    } catch (const nimbrak::cloud::TransportError &e) {
        o.error = QString::fromUtf8(e.what());
    }
    return o;
}

// What a plain socket reads from the port until the other side closes.
QByteArray readAllFrom(quint16 port, const QByteArray &say)
{
    using namespace nimbrak::test::net;
    const int fd = tcpSocket();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Address and port go into the structure in network byte order.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    QByteArray got;
    // A connection that cannot be made gives an empty result, the same as one closed without a
    // byte.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        sendSome(fd, say.constData(), size_t(say.size()));
        // Keeps the test from hanging if the other side neither sends nor closes for five seconds.
        setReceiveTimeout(fd, 5000);
        char buf[4096];
        long n;
        // Ends at 0, when the other side has closed, and at a negative value, an error or the
        // timeout; the caller gets what had arrived by then.
        while ((n = recvSome(fd, buf, sizeof buf)) > 0)
            got.append(buf, n);
    }
    closeSocket(fd);
    return got;
}

} // namespace

// Each test puts a FaultProxy in front of its own ScriptedHttpServer and checks three things: what
// the client got, what reached the upstream, and what the proxy counted. fault() tries one fault
// per row, requestRules() picks faults by the request line, and rawUpstream() by the number of the
// connection.
class TestFaultProxy : public QObject {
    Q_OBJECT
private slots:
    void fault_data();
    void fault();
    void requestRules();
    void rawUpstream();
};

void TestFaultProxy::fault_data()
{
    QTest::addColumn<Upstream>("kind");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<int>("status");    // 0: no answer, the transport fails
    QTest::addColumn<QString>("error"); // part of the transport's error
    QTest::addColumn<QByteArray>("errorCode");
    QTest::addColumn<int>("upstreamSaw"); // whole requests the upstream received
    QTest::addColumn<int>("atLeastMs");

    // The whole answer less its body is the length of the head, so the row that cuts at answerHead
    // + 5000 stops 5000 bytes into the body, however long the headers are.
    const qint64 answerHead =
        blobtest::Reply::answer(200, "OK", kUpstreamBody).raw.size() - kUpstreamBody.size();
    QTest::newRow("forward") << Upstream::Blob << Fault::forward() << true << 200 << "" << QByteArray() << 1
                             << 0;
    QTest::newRow("refuse") << Upstream::Blob << Fault::refuse() << true << 0 << "" << QByteArray() << 0 << 0;
    // The proxy has no fault to apply here; the failure comes from the closed port.
    QTest::newRow("not listening") << Upstream::Blob << Fault::forward() << false << 0 << "Couldn't connect"
                                   << QByteArray() << 0 << 0;
    // 900 ms and not 1000 leaves some room below the client's timeout of one second.
    QTest::newRow("silent") << Upstream::Blob << Fault::silent() << true << 0 << "Przekroczono limit czasu"
                            << QByteArray() << 0 << 900;
    // The body alone has 2000 bytes, so 300 cannot be the whole request, and the upstream counts
    // none.
    QTest::newRow("request cut") << Upstream::Blob << Fault::cutRequest(300) << true << 0 << ""
                                 << QByteArray() << 0 << 0;
    QTest::newRow("request cut before its last bytes")
        << Upstream::Blob << Fault::cutRequest(-1) << true << 0 << "" << QByteArray() << 0 << 0;
    // The request has passed whole by then, so the upstream saw it although the client gets no
    // usable answer.
    QTest::newRow("answer cut in the head")
        << Upstream::Blob << Fault::cutAnswer(10) << true << 0 << "" << QByteArray() << 1 << 0;
    QTest::newRow("answer cut in the body") << Upstream::Blob << Fault::cutAnswer(answerHead + 5000) << true
                                            << 0 << "Transferred a partial file" << QByteArray() << 1 << 0;
    // 20 pieces of the answer alone, 30 ms each.
    QTest::newRow("delay") << Upstream::Blob << Fault::delay(30, 1000) << true << 200 << "" << QByteArray()
                           << 1 << 600;
    // The proxy answers by itself in the rows from here on, so the upstream must see nothing.
    QTest::newRow("500 table") << Upstream::Table << Fault::serviceError(500) << true << 500 << ""
                               << QByteArray("InternalError") << 0 << 0;
    QTest::newRow("503 table") << Upstream::Table << Fault::serviceError(503) << true << 503 << ""
                               << QByteArray("ServerBusy") << 0 << 0;
    QTest::newRow("500 blob") << Upstream::Blob << Fault::serviceError(500) << true << 500 << ""
                              << QByteArray("InternalError") << 0 << 0;
    QTest::newRow("503 blob") << Upstream::Blob << Fault::serviceError(503) << true << 503 << ""
                              << QByteArray("ServerBusy") << 0 << 0;
    // The status is a plain 200; only the body is broken, which fault() checks for each kind of
    // upstream.
    QTest::newRow("malformed table") << Upstream::Table << Fault::malformed() << true << 200 << ""
                                     << QByteArray() << 0 << 0;
    QTest::newRow("malformed blob") << Upstream::Blob << Fault::malformed() << true << 200 << ""
                                    << QByteArray() << 0 << 0;
    // The head arrives but the body ends early, so the transport reports an error and the status
    // stays 0.
    QTest::newRow("truncated") << Upstream::Table << Fault::truncated() << true << 0
                               << "Transferred a partial file" << QByteArray() << 0 << 0;
    QTest::newRow("own reply") << Upstream::Blob
                               << Fault::reply("HTTP/1.1 418 Teapot\r\nContent-Length: 0\r\n\r\n") << true
                               << 418 << "" << QByteArray() << 0 << 0;
}

void TestFaultProxy::fault()
{
    QFETCH(Upstream, kind);
    QFETCH(Fault, fault);
    QFETCH(bool, listening);
    QFETCH(int, status);
    QFETCH(QString, error);
    QFETCH(QByteArray, errorCode);
    QFETCH(int, upstreamSaw);
    QFETCH(int, atLeastMs);

    blobtest::ScriptedHttpServer upstream(upstreamAnswer);
    FaultProxy proxy(upstream.port(), kind);
    // Connections are counted from 1, so the rule meets the only request this test sends.
    proxy.onConnection(1, fault);
    proxy.setListening(listening);
    const QByteArray body(2000, 'b');

    QElapsedTimer clock;
    clock.start();
    const Outcome o = send(proxy.endpoint(upstream.endpoint()), "PUT", "/c/blob", body);
    const qint64 took = clock.elapsed();

    QCOMPARE(o.status, status);
    // Rows with an empty error column accept any text, since every string contains the empty one;
    // that is why the message must also not be empty.
    if (status == 0)
        QVERIFY2(!o.error.isEmpty() && o.error.contains(error), qPrintable(o.error));
    QCOMPARE(o.errorCode, errorCode);
    QVERIFY2(took >= atLeastMs, qPrintable(QString::number(took)));
    // The upstream may record the request a little after the client has returned, so the count is
    // awaited. Where 0 is expected this passes at once.
    QTRY_COMPARE(upstream.received().size(), upstreamSaw);
    if (upstreamSaw > 0)
        QCOMPARE(upstream.received().first().body, body);
    QCOMPARE(proxy.connections(), listening ? 1 : 0);
    // The whole || chain is the condition of the ?: here. Refused and silent connections leave no
    // request line; a request that is cut still does.
    QCOMPARE(proxy.requestLines().size(),
             !listening || fault.kind == Fault::Refuse || fault.kind == Fault::Silent ? 0 : 1);
    // Forwarding does not count as a fault, which also covers the row where the proxy does not
    // listen.
    QCOMPARE(proxy.faultsApplied(), fault.kind == Fault::Forward ? 0 : 1);

    switch (fault.kind) {
    case Fault::Forward:
    case Fault::Delay:
        // The row without a listener uses the forward fault too, but has no body to compare.
        QVERIFY(!listening || o.body == kUpstreamBody);
        break;
    case Fault::ServiceError:
        QCOMPARE(o.body, FaultProxy::serviceErrorBody(kind, status));
        if (kind == Upstream::Table)
            QVERIFY(QJsonDocument::fromJson(o.body).object().contains(QStringLiteral("odata.error")));
        else
            QVERIFY(o.body.contains("<Error><Code>" + errorCode + "</Code><Message>"));
        break;
    case Fault::Malformed:
        // For a table the body must not parse as JSON. For a blob only the start is checked: it
        // still looks like XML.
        if (kind == Upstream::Table) {
            QJsonParseError parse;
            QJsonDocument::fromJson(o.body, &parse);
            QVERIFY(parse.error != QJsonParseError::NoError);
        } else {
            QVERIFY(o.body.startsWith("<?xml"));
        }
        break;
    // The cuts, refusals, silence and the ready-made reply are fully judged by the checks above.
    default:
        break;
    }
}

// Rules by the request's first line, counted; the others pass; every line is recorded.
void TestFaultProxy::requestRules()
{
    blobtest::ScriptedHttpServer upstream(upstreamAnswer);
    FaultProxy proxy(upstream.port(), Upstream::Table);
    // The rule matches the start of the request line and holds for two requests. The paths carry
    // "/acct" from the endpoint, so "/Tables" in send() arrives as "/acct/Tables".
    proxy.onRequest("GET /acct/Tables", Fault::serviceError(503), 2);
    proxy.onRequest("DELETE ", Fault::silent());
    const QString endpoint = proxy.endpoint(upstream.endpoint());

    QCOMPARE(send(endpoint, "GET", "/other", {}).status, 200);
    QCOMPARE(send(endpoint, "GET", "/Tables", {}).status, 503);
    QCOMPARE(send(endpoint, "GET", "/Tables", {}).status, 503);
    QCOMPARE(send(endpoint, "GET", "/Tables", {}).status, 200); // the rule is used up
    QVERIFY(
        send(endpoint, "DELETE", "/Tables('x')", {}).error.contains(QStringLiteral("Przekroczono limit")));
    // Takes away the silent rule, so the same DELETE now gets through; the recorded lines and
    // counts stay.
    proxy.clearFaults();
    QCOMPARE(send(endpoint, "DELETE", "/Tables('x')", {}).status, 200);

    // The first DELETE is listed although it got no answer: a rule by request line can act only
    // once that line has been read. On a whole silent connection, as in fault(), no line is
    // recorded.
    QCOMPARE(proxy.requestLines(),
             (QList<QByteArray>{"GET /acct/other HTTP/1.1", "GET /acct/Tables HTTP/1.1",
                                "GET /acct/Tables HTTP/1.1", "GET /acct/Tables HTTP/1.1",
                                "DELETE /acct/Tables('x') HTTP/1.1", "DELETE /acct/Tables('x') HTTP/1.1"}));
    // Two answers with 503 and one silence.
    QCOMPARE(proxy.faultsApplied(), 3);
    // The first GET, the third GET of the tables and the last DELETE.
    QCOMPARE(upstream.received().size(), 3);
    // The answers that closed their connection made the client open new ones.
    QVERIFY(proxy.connections() >= 3);
}

// A non-HTTP upstream: rules per connection, bytes as they come.
void TestFaultProxy::rawUpstream()
{
    blobtest::ScriptedHttpServer upstream(upstreamAnswer);
    FaultProxy proxy(upstream.port(), Upstream::Raw);
    // Each readAllFrom() call opens one connection, so the four calls below meet "no rule" and
    // then these three in turn.
    proxy.onConnection(2, Fault::serviceError(503));
    proxy.onConnection(3, Fault::cutAnswer(10));
    proxy.onConnection(4, Fault::refuse());
    // Connection: close asks for the end of the connection after the answer, which is what
    // readAllFrom() waits for.
    const QByteArray request = "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";

    QVERIFY(readAllFrom(proxy.port(), request).endsWith(kUpstreamBody));
    QCOMPARE(readAllFrom(proxy.port(), request), FaultProxy::serviceErrorBody(Upstream::Raw, 503));
    // The first ten bytes of "HTTP/1.1 200 OK".
    QCOMPARE(readAllFrom(proxy.port(), request), QByteArray("HTTP/1.1 2"));
    QCOMPARE(readAllFrom(proxy.port(), request), QByteArray());
    // The refused connection counts as well.
    QCOMPARE(proxy.connections(), 4);
    // Raw bytes are not taken apart into requests, so no line is recorded even though these happen
    // to be HTTP.
    QCOMPARE(proxy.requestLines(), QList<QByteArray>());
    QCOMPARE(proxy.faultsApplied(), 3);
}

QTEST_MAIN(TestFaultProxy)
#include "tst_faultproxy.moc"
