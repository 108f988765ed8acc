#pragma once

// A loopback TCP proxy that sits between the program and a real service (Azurite's
// blob or table port, the SMTP test server) and spoils chosen connections the way
// a real network or a sick service would. Everything it is not told to spoil it
// forwards byte for byte.
//
// It runs on threads of its own, so a test's GUI thread may block in a handler
// while the proxy works.
//
// Which exchange a fault hits:
//  - onConnection(n, fault): the n-th accepted connection (1-based), all of it. For
//    an HTTP upstream every request on that connection gets the fault.
//  - onRequest(text, fault, times): HTTP only; every request whose first line
//    ("PUT /devstoreaccount1/c/b HTTP/1.1") contains `text`, for the next `times`
//    such requests (-1: all of them). A request rule wins over a connection rule.
//
// What a fault does (counters of bytes count from the start of the request or of
// its answer on HTTP upstreams, from the start of the connection otherwise):
//  - refuse():       close the client's connection at once, nothing read or answered.
//                    setListening(false) instead makes the port refuse connections.
//  - silent():       accept, read and never answer.
//  - cutRequest(n):  pass the first n bytes of the request on, then close both sides;
//                    on HTTP, cutRequest(-n) passes all but the last n bytes.
//  - cutAnswer(n):   pass the first n bytes of the answer on, then close both sides.
//  - loseAnswerAfterRequest(n): pass everything on until the request has passed n
//                    bytes, then close both sides at the upstream's next answer
//                    instead of passing it on (the peer's answer to a long message
//                    lost, wherever the encrypted handshake before it ended).
//  - delay(ms, c):   pass everything on, c bytes at a time, each piece ms late.
//  - serviceError(s):answer s (500 or 503) itself, with the upstream's kind of error
//                    body (table: JSON "odata.error", blob: XML <Error>; otherwise a
//                    "421" line), then close. The upstream never sees the request.
//  - malformed():    answer 200 with a body that does not parse, then close.
//  - truncated():    answer 200 announcing more body than it sends, then close.
//  - reply(raw):     answer exactly these bytes, then close.
//
// Example: every listing of a table is answered 503, the rest goes through.
//   FaultProxy proxy(account.tableEndpoint, FaultProxy::Upstream::Table);
//   harness.account.tableEndpoint = proxy.endpoint(account.tableEndpoint);
//   harness.account.timeoutSeconds = 1; // nothing waits long on a silent peer
//   proxy.onRequest("GET /devstoreaccount1/" + table.toUtf8() + "()", FaultProxy::Fault::serviceError(503));
// For the mail server (Upstream::Raw, which speaks first) only onConnection() applies.
#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace nimbrak::test {

class FaultProxy {
public:
    enum class Upstream { Table, Blob, Raw };

    struct Fault {
        enum Kind {
            Forward,
            Refuse,
            Silent,
            CutRequest,
            CutAnswer,
            LoseAnswerAfterRequest,
            Delay,
            ServiceError,
            Malformed,
            Truncated,
            Reply
        };
        Kind kind = Forward;
        qint64 bytes = 0; // CutRequest, CutAnswer: bytes passed on; LoseAnswerAfterRequest:
                          // request bytes before the lost answer; Delay: piece size
        int value = 0;    // Delay: milliseconds; ServiceError: status
        QByteArray raw;   // Reply: the answer

        static Fault forward() { return {}; }
        static Fault refuse() { return {Refuse, 0, 0, {}}; }
        static Fault silent() { return {Silent, 0, 0, {}}; }
        static Fault cutRequest(qint64 n) { return {CutRequest, n, 0, {}}; }
        static Fault cutAnswer(qint64 n) { return {CutAnswer, n, 0, {}}; }
        static Fault loseAnswerAfterRequest(qint64 n) { return {LoseAnswerAfterRequest, n, 0, {}}; }
        static Fault delay(int ms, qint64 pieceBytes = 1024) { return {Delay, pieceBytes, ms, {}}; }
        static Fault serviceError(int status) { return {ServiceError, 0, status, {}}; }
        static Fault malformed() { return {Malformed, 0, 0, {}}; }
        static Fault truncated() { return {Truncated, 0, 0, {}}; }
        static Fault reply(const QByteArray &answer) { return {Reply, 0, 0, answer}; }
    };

    // Listens on a free loopback port and forwards to upstreamPort on 127.0.0.1.
    FaultProxy(quint16 upstreamPort, Upstream kind);
    // The same, the upstream's port taken from a service endpoint
    // ("http://127.0.0.1:10002/devstoreaccount1").
    FaultProxy(const QString &upstreamEndpoint, Upstream kind);
    ~FaultProxy();
    FaultProxy(const FaultProxy &) = delete;
    FaultProxy &operator=(const FaultProxy &) = delete;

    quint16 port() const { return m_port; }
    // The endpoint with the proxy's port in place of the service's; the path (which the
    // requests are signed for) stays.
    QString endpoint(const QString &serviceEndpoint) const;

    void onConnection(int ordinal, const Fault &fault);
    void onRequest(const QByteArray &firstLineContains, const Fault &fault, int times = -1);
    void clearFaults(); // every later exchange is forwarded
    // Closes or reopens the listening port (on the same port number).
    void setListening(bool listening);

    int connections() const { return m_connections; }
    QList<QByteArray> requestLines() const; // first lines of the HTTP requests, in order of arrival
    int faultsApplied() const { return m_applied; }

    // The bodies serviceError() and malformed() send for this kind of upstream (for checks in tests).
    static QByteArray serviceErrorBody(Upstream kind, int status);
    static QByteArray malformedBody(Upstream kind);

private:
    struct RequestRule {
        QByteArray text;
        Fault fault;
        int remaining;
    };

    void acceptLoop();
    void serve(int client, int ordinal);
    Fault connectionFault(int ordinal);
    Fault requestFault(const QByteArray &firstLine, const Fault &fallback);
    QByteArray answerFor(const Fault &fault) const;
    void openListener(quint16 port);

    quint16 m_upstreamPort = 0;
    Upstream m_kind;
    quint16 m_port = 0;
    std::atomic<int> m_listen{-1};
    std::mutex m_listenMutex;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_applied{0};
    mutable std::mutex m_mutex;
    std::vector<std::pair<int, Fault>> m_connectionRules;
    std::vector<RequestRule> m_requestRules;
    QList<QByteArray> m_requestLines;
    std::vector<std::thread> m_workers;
    std::thread m_acceptor;
};

} // namespace nimbrak::test
