#include "HttpTransport.h"

#include "CurlSetup.h"
#include "ThreadLocal.h"

#include <QIODevice>
#include <QUrl>

#include <curl/curl.h>

#ifdef __linux__
#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

namespace nimbrak::cloud {

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

namespace {

// Our words for the failures a user meets most; curl's own text follows them for
// whoever needs the details.
QString failureLead(CURLcode rc, const QByteArray &url)
{
    const QUrl parsed(QString::fromUtf8(url));
    QString where = parsed.host();
    if (parsed.port() > 0)
        where += QLatin1Char(':') + QString::number(parsed.port());
    switch (rc) {
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("Nie można połączyć się z serwerem %1").arg(where);
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("Nie znaleziono serwera %1 (nieznana nazwa)").arg(where);
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("Nie znaleziono serwera pośredniczącego (proxy)");
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("Nie udało się nawiązać szyfrowanego połączenia (TLS) z serwerem %1").arg(where);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
        return QStringLiteral("Certyfikat serwera %1 nie przeszedł weryfikacji").arg(where);
    default:
        return {};
    }
}

// Large buffers cut the number of callbacks on big blobs; memory stays bounded.
constexpr long kBufferSize = 512 * 1024;
// Below this a body goes without "Expect: 100-continue": one round trip less, and no
// one-second wait on a server that ignores the expectation.
constexpr qint64 kExpectThreshold = 1024 * 1024;

// One handle per thread: curl_easy_reset keeps its connection cache, so consecutive
// requests to one host reuse the connection.
CurlEasy &threadHandleSlot()
{
    return threadLocal<CurlEasy>();
}

CURL *threadHandle()
{
    CurlEasy &handle = threadHandleSlot();
    if (!handle) {
        curlGlobalInit();
        handle.reset(curl_easy_init());
        if (!handle)
            throw TransportError(QStringLiteral("Nie można utworzyć połączenia HTTP (curl_easy_init)."),
                                 CURLE_FAILED_INIT);
    } else {
        curl_easy_reset(handle.get());
    }
    return handle.get();
}

using Clock = std::chrono::steady_clock;

// The peer's acknowledged bytes not read yet since curl's counters last moved.
constexpr qint64 kAckedUnsampled = -2;

struct Exchange {
    CURL *handle = nullptr;
    const HttpRequest *request = nullptr;
    HttpResponse *response = nullptr;
    qint64 bodyStart = 0;
    qint64 bodyLength = 0; // what is announced and sent, also when curl sends it again
    qint64 bodyRemaining = 0;
    bool inHeaders = true;
    bool headOnly = false; // HEAD: a Content-Length with no body behind it
    QString localError; // a failure on our side of a callback, reported instead of curl's text

    // Stall watch: the last time a byte moved either way.
    Clock::time_point lastMove = Clock::now();
    curl_off_t lastTotal = -1;
    qint64 lastAcked = kAckedUnsampled;
    // The connection's socket, found by its ports.
    curl_socket_t socket = CURL_SOCKET_BAD;
    long localPort = 0;
    long peerPort = 0;
    bool stalled = false;
    bool cancelled = false;

    void moved() { lastMove = Clock::now(); }
    // A 2xx body with a sink goes there; anything else is read into memory.
    bool toMemory() const
    {
        const int status = response->status;
        return !(request->responseSink && status >= 200 && status < 300);
    }
};

QString tooLargeMessage()
{
    return QStringLiteral("Odpowiedź usługi jest za duża: ponad %1 MiB danych do odczytania w pamięci.")
        .arg(kMaxBodyInMemory / (1024 * 1024));
}

size_t onHeader(char *data, size_t size, size_t count, void *userp)
{
    auto *ex = static_cast<Exchange *>(userp);
    const size_t n = size * count;
    ex->moved();
    QByteArray line(data, qsizetype(n));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new status line (after 100 Continue, say) starts the answer afresh.
        ex->response->headers.clear();
        ex->response->reason.clear();
        ex->response->status = 0;
        const int sp1 = line.indexOf(' ');
        if (sp1 > 0) {
            const int sp2 = line.indexOf(' ', sp1 + 1);
            const QByteArray code = sp2 > 0 ? line.mid(sp1 + 1, sp2 - sp1 - 1) : line.mid(sp1 + 1);
            ex->response->status = code.toInt();
            if (sp2 > 0)
                ex->response->reason = line.mid(sp2 + 1).trimmed();
        }
        ex->inHeaders = true;
        return n;
    }
    if (line.isEmpty()) {
        ex->inHeaders = false;
        // An interim answer (100 Continue) is not the head the caller waits for.
        if (ex->response->status >= 200 && ex->request->headReceived)
            ex->request->headReceived(*ex->response);
        return n;
    }
    const int colon = line.indexOf(':');
    if (colon > 0) {
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // An announced body too large for memory is refused before any of it arrives.
        if (!ex->headOnly && ex->response->status >= 200 &&
            name.compare("Content-Length", Qt::CaseInsensitive) == 0 && ex->toMemory() &&
            value.toLongLong() > kMaxBodyInMemory) {
            ex->localError = tooLargeMessage();
            return 0;
        }
        ex->response->headers.append({name, value});
    }
    return n;
}

size_t onWrite(char *data, size_t size, size_t count, void *userp)
{
    auto *ex = static_cast<Exchange *>(userp);
    const size_t n = size * count;
    QIODevice *sink = ex->request->responseSink;
    if (!ex->toMemory()) {
        qint64 done = 0;
        while (done < qint64(n)) {
            const qint64 w = sink->write(data + done, qint64(n) - done);
            if (w <= 0) {
                ex->localError = QStringLiteral("Nie można zapisać odebranych danych: %1").arg(sink->errorString());
                return 0; // curl ends the transfer with a write error
            }
            done += w;
        }
        return n;
    }
    if (ex->response->body.size() + qint64(n) > kMaxBodyInMemory) {
        ex->localError = tooLargeMessage();
        return 0;
    }
    ex->response->body.append(data, qsizetype(n));
    return n;
}

size_t onRead(char *buffer, size_t size, size_t count, void *userp)
{
    auto *ex = static_cast<Exchange *>(userp);
    const qint64 want = std::min<qint64>(qint64(size * count), ex->bodyRemaining);
    if (want <= 0)
        return 0;
    QIODevice *src = ex->request->bodySource;
    const qint64 got = src->read(buffer, want);
    if (got < 0) {
        ex->localError = QStringLiteral("Nie można odczytać danych do wysłania: %1").arg(src->errorString());
        return CURL_READFUNC_ABORT;
    }
    if (got == 0 && src->atEnd()) {
        ex->localError = QStringLiteral("Dane do wysłania skończyły się przed zapowiedzianą długością.");
        return CURL_READFUNC_ABORT;
    }
    ex->bodyRemaining -= got;
    return size_t(got);
}

// curl rewinds the body when it must send it again (a redirect or an answered expectation).
int onSeek(void *userp, curl_off_t offset, int origin)
{
    auto *ex = static_cast<Exchange *>(userp);
    QIODevice *src = ex->request->bodySource;
    if (origin != SEEK_SET || src->isSequential())
        return CURL_SEEKFUNC_CANTSEEK;
    if (offset < 0 || offset > ex->bodyLength || !src->seek(ex->bodyStart + offset))
        return CURL_SEEKFUNC_FAIL;
    ex->bodyRemaining = ex->bodyLength - offset;
    return CURL_SEEKFUNC_OK;
}

#ifdef __linux__
// Sockets this thread's handle opened, the newest last. curl names the socket of a
// running transfer only by its ports, and a reused connection keeps the socket it
// was opened with; the handle's connection cache holds fewer than this.
constexpr std::size_t kRememberedSockets = 16;
thread_local std::vector<curl_socket_t> t_sockets;

int onSocketOpened(void *, curl_socket_t socket, curlsocktype purpose)
{
    if (purpose == CURLSOCKTYPE_IPCXN) {
        std::erase(t_sockets, socket);
        t_sockets.push_back(socket);
        if (t_sockets.size() > kRememberedSockets)
            t_sockets.erase(t_sockets.begin());
    }
    return CURL_SOCKOPT_OK;
}

long portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return -1;
}

bool hasPorts(curl_socket_t socket, long local, long peer)
{
    sockaddr_storage address{};
    socklen_t len = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &len) != 0 || portOf(address) != local)
        return false;
    len = sizeof address;
    return ::getpeername(socket, reinterpret_cast<sockaddr *>(&address), &len) == 0 &&
           portOf(address) == peer;
}
#endif

// What the peer has acknowledged on the transfer's connection so far, -1 when unknown.
// curl's upload counter stops once the body sits in the kernel's send buffer, which
// on an ordinary connection holds megabytes; the acknowledgements show that the peer
// still takes data.
qint64 bytesAcknowledged(Exchange &ex)
{
#ifdef __linux__
    long local = 0, peer = 0;
    if (curl_easy_getinfo(ex.handle, CURLINFO_LOCAL_PORT, &local) != CURLE_OK ||
        curl_easy_getinfo(ex.handle, CURLINFO_PRIMARY_PORT, &peer) != CURLE_OK || local <= 0 || peer <= 0)
        return -1;
    if (ex.socket == CURL_SOCKET_BAD || ex.localPort != local || ex.peerPort != peer) {
        ex.socket = CURL_SOCKET_BAD;
        for (auto it = t_sockets.rbegin(); it != t_sockets.rend(); ++it) {
            if (hasPorts(*it, local, peer)) {
                ex.socket = *it;
                ex.localPort = local;
                ex.peerPort = peer;
                break;
            }
        }
        if (ex.socket == CURL_SOCKET_BAD)
            return -1;
    }
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(ex.socket, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        len < socklen_t(offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked))
        return -1;
    return qint64(info.tcpi_bytes_acked);
#else
    Q_UNUSED(ex);
    return -1;
#endif
}

// Called by curl at least once a second, also while nothing moves.
int onProgress(void *userp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
{
    Q_UNUSED(dltotal);
    Q_UNUSED(ultotal);
    auto *ex = static_cast<Exchange *>(userp);
    if (ex->request->progress && !ex->request->progress(qint64(ulnow), ex->toMemory() ? 0 : qint64(dlnow))) {
        ex->cancelled = true;
        return 1; // curl ends the transfer
    }
    const curl_off_t total = dlnow + ulnow;
    if (total != ex->lastTotal) {
        ex->lastTotal = total;
        ex->lastAcked = kAckedUnsampled;
        ex->moved();
        return 0;
    }
    // curl's counters stand still; the peer may still be taking what the kernel holds.
    // Asked only now, so that a moving transfer pays nothing for it.
    const qint64 acked = bytesAcknowledged(*ex);
    if (acked != ex->lastAcked) {
        const bool firstLook = ex->lastAcked == kAckedUnsampled;
        ex->lastAcked = acked;
        if (!firstLook) {
            ex->moved();
            return 0;
        }
    }
    if (ex->request->timeoutSeconds > 0 &&
        Clock::now() - ex->lastMove >= std::chrono::seconds(ex->request->timeoutSeconds)) {
        ex->stalled = true;
        return 1; // curl ends the transfer
    }
    return 0;
}

bool isTokenChar(char c)
{
    return c > 32 && c < 127 && c != ':';
}

// Header text goes on the wire as is: refuse anything that could end the header
// line early and smuggle in another one.
void checkHeader(const QByteArray &name, const QByteArray &value)
{
    if (name.isEmpty() || !std::all_of(name.begin(), name.end(), isTokenChar))
        throw TransportError(QStringLiteral("Niedozwolona nazwa nagłówka HTTP."), CURLE_BAD_FUNCTION_ARGUMENT);
    for (char c : value) {
        if (c == '\r' || c == '\n' || c == '\0')
            throw TransportError(QStringLiteral("Niedozwolony znak w wartości nagłówka HTTP %1.")
                                     .arg(QString::fromLatin1(name)),
                                 CURLE_BAD_FUNCTION_ARGUMENT);
    }
}

bool hasHeader(const HttpHeaders &headers, const char *name)
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

namespace {

void check(CURLcode rc)
{
    if (rc != CURLE_OK)
        throw TransportError(QStringLiteral("Nie można przygotować żądania HTTP: %1")
                                 .arg(QString::fromUtf8(curl_easy_strerror(rc))),
                             rc);
}

template <typename T> void setopt(CURL *h, CURLoption option, T value)
{
    check(curl_easy_setopt(h, option, value));
}

} // namespace

TransferCancelled::TransferCancelled()
    : TransportError(QStringLiteral("Przesyłanie przerwano na życzenie użytkownika."), CURLE_ABORTED_BY_CALLBACK)
{
}

HttpResponse sendHttp(const HttpRequest &request)
{
    CURL *h = threadHandle();
    HttpResponse response;
    Exchange ex;
    ex.handle = h;
    ex.request = &request;
    ex.response = &response;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    const QByteArray method = request.method.toUpper();
    const bool streamed = request.bodySource != nullptr;
    qint64 bodyLength = request.body.size();
    if (streamed) {
        QIODevice *src = request.bodySource;
        if (!src->isOpen() || !src->isReadable())
            throw TransportError(QStringLiteral("Źródło danych do wysłania nie jest otwarte do odczytu."),
                                 CURLE_READ_ERROR);
        bodyLength = request.bodyLength;
        if (bodyLength < 0) {
            if (src->isSequential())
                throw TransportError(QStringLiteral("Nieznana długość danych do wysłania."), CURLE_READ_ERROR);
            bodyLength = src->size() - src->pos();
        }
        ex.bodyStart = src->pos();
        ex.bodyLength = bodyLength;
        ex.bodyRemaining = bodyLength;
    }
    ex.headOnly = method == "HEAD";

    CurlSlist headers;
    auto append = [&headers](const QByteArray &line) {
        curl_slist *next = curl_slist_append(headers.get(), line.constData());
        if (!next)
            throw TransportError(QStringLiteral("Brak pamięci na nagłówki HTTP."), CURLE_OUT_OF_MEMORY);
        headers.release();
        headers.reset(next);
    };
    for (const auto &[name, value] : request.headers) {
        checkHeader(name, value);
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            continue; // curl writes the one that matches what it sends
        // "Name;" is curl's way to send a header with an empty value ("Name:" would drop it).
        append(value.isEmpty() ? name + ';' : name + ": " + value);
    }
    const bool sendsBody = streamed || !request.body.isEmpty() || method == "PUT" || method == "POST"
                           || method == "MERGE" || method == "PATCH";
    if (sendsBody && !hasHeader(request.headers, "Content-Type"))
        append("Content-Type:"); // curl would otherwise invent a form content type
    if (sendsBody && bodyLength < kExpectThreshold && !hasHeader(request.headers, "Expect"))
        append("Expect:");

    // Never a cap on the whole transfer: a large blob on a slow line takes as long as
    // it takes. Only a connect that does not happen, or a transfer in which nothing
    // moves (watched in onProgress), ends it.
    QByteArray bundle;
    check(setCommonOptions(h,
                           {.url = request.url.constData(),
                            .protocols = "http,https",
                            .errorBuffer = errorBuffer,
                            .caFile = request.caFile,
                            .connectTimeoutSeconds = request.timeoutSeconds},
                           bundle));
    setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)); // the status line keeps its reason phrase
    if (request.timeoutSeconds > 0 || request.progress) {
        setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        setopt(h, CURLOPT_XFERINFODATA, &ex);
        setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    if (request.freshConnection)
        setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
    setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kBufferSize);
    setopt(h, CURLOPT_USERAGENT, "Nimbrak/" NIMBRAK_VERSION);
#ifdef __linux__
    setopt(h, CURLOPT_SOCKOPTFUNCTION, onSocketOpened);
#endif
    setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    setopt(h, CURLOPT_HEADERDATA, &ex);
    setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
    setopt(h, CURLOPT_WRITEDATA, &ex);

    if (streamed) {
        setopt(h, CURLOPT_UPLOAD, 1L);
        setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(bodyLength));
        setopt(h, CURLOPT_READFUNCTION, onRead);
        setopt(h, CURLOPT_READDATA, &ex);
        setopt(h, CURLOPT_SEEKFUNCTION, onSeek);
        setopt(h, CURLOPT_SEEKDATA, &ex);
        if (method != "PUT")
            setopt(h, CURLOPT_CUSTOMREQUEST, method.constData());
    } else if (sendsBody) {
        setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        setopt(h, CURLOPT_POSTFIELDS, request.body.constData());
        if (method != "POST")
            setopt(h, CURLOPT_CUSTOMREQUEST, method.constData());
    } else if (method == "HEAD") {
        setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method == "GET") {
        setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        setopt(h, CURLOPT_CUSTOMREQUEST, method.constData());
    }
    if (headers)
        setopt(h, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode rc = curl_easy_perform(h);
    // The handle outlives this call: leave nothing in it that points into this frame.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);

    if (rc != CURLE_OK) {
        // libcurl keeps the receive buffer of a transfer that failed early (a name
        // not found) and then refuses the buffer size on every later request of
        // the handle: the next request gets a fresh one.
        threadHandleSlot().reset();
        QString message;
        if (ex.cancelled)
            throw TransferCancelled();
        if (ex.stalled) {
            throw TransportError(
                QStringLiteral("Przekroczono limit czasu: przez %1 s nie przesłano żadnych danych.")
                    .arg(request.timeoutSeconds),
                CURLE_OPERATION_TIMEDOUT);
        }
        if (!ex.localError.isEmpty()) {
            message = ex.localError;
        } else if (rc == CURLE_OPERATION_TIMEDOUT) {
            message =
                QStringLiteral("Przekroczono limit czasu: w ciągu %1 s nie udało się nawiązać połączenia.")
                    .arg(request.timeoutSeconds);
        } else {
            message = QString::fromUtf8(curl_easy_strerror(rc));
            const QString detail = QString::fromUtf8(errorBuffer).trimmed();
            if (!detail.isEmpty() && detail != message)
                message += QStringLiteral(": ") + detail;
            const QString lead = failureLead(rc, request.url);
            if (!lead.isEmpty())
                message = lead + QStringLiteral(" (") + message + QLatin1Char(')');
        }
        throw TransportError(message, rc);
    }
    // curl takes a connection that closes inside the header section for the end of an
    // answer without a body: a cut answer would pass for a whole (and empty) one.
    if (ex.inHeaders)
        throw TransportError(QStringLiteral("Połączenie zerwano w trakcie odbierania nagłówków odpowiedzi."),
                             CURLE_PARTIAL_FILE);
    if (response.status == 0) {
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        response.status = int(code);
    }
    return response;
}

} // namespace nimbrak::cloud
