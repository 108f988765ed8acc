#pragma once

#include "Error.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

class QIODevice;

namespace nimbrak::cloud {

// The most a body read into memory may hold (a sink takes any size): far above any
// listing page or error answer, and a peer that keeps sending cannot exhaust memory.
inline constexpr qint64 kMaxBodyInMemory = 64LL * 1024 * 1024;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpResponse;

struct HttpRequest {
    QByteArray method = "GET";
    QByteArray url;            // complete and already percent-encoded, sent as is
    HttpHeaders headers;       // sent in this order; Content-Length is added by the transport
    QByteArray body;           // used when bodySource is null
    QIODevice *bodySource = nullptr; // streamed from its current position, bodyLength bytes
    qint64 bodyLength = -1;
    QIODevice *responseSink = nullptr; // body of a 2xx answer streams here instead of into body
    // Limit for the connect, and for a stall: no byte sent or received for that long.
    // A transfer that keeps moving is never cut, however long it takes. 0: no limit.
    int timeoutSeconds = 30;
    QString caFile;            // extra trusted CA bundle, added to the system's; verification is always on
    // Sent over a new connection. curl silently sends a request again when a reused
    // connection dies before the answer begins; a request that must not be carried out
    // twice (an insert, a delete) goes on a fresh one, where a lost answer stays an error.
    bool freshConnection = false;
    // Called on the sending thread whenever bytes move, and about once a second while
    // none do: bytes of the body sent and of the answer's body received so far (both
    // start again from 0 when the request is sent again). Returning false ends the
    // transfer at once with TransferCancelled.
    std::function<bool(qint64 sent, qint64 received)> progress;
    // Called on the sending thread when the head of the final answer (status line and
    // headers, no body yet) is in: a download learns its length before the body comes.
    std::function<void(const HttpResponse &head)> headReceived;
};

struct HttpResponse {
    int status = 0;
    QByteArray reason;         // reason phrase from the status line
    HttpHeaders headers;
    QByteArray body;           // the whole body unless it went to responseSink
    QByteArray header(const QByteArray &name) const; // case-insensitive, first match, empty if none
};

// No answer at all: refused connection, time-out, TLS failure...
class TransportError : public nimbrak::Error {
public:
    TransportError(const QString &message, int curlCode) : Error(message), m_curlCode(curlCode) {}
    int curlCode() const { return m_curlCode; }

private:
    int m_curlCode;
};

// The request's progress callback asked to stop.
class TransferCancelled : public TransportError {
public:
    TransferCancelled();
};

// One blocking HTTP/1.1 exchange over libcurl. Throws TransportError when no
// answer arrives; any answer, whatever its status, is returned.
HttpResponse sendHttp(const HttpRequest &request);

} // namespace nimbrak::cloud
