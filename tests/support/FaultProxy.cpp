/*
 * Accepts connections on one thread and gives each a worker that carries bytes between the client
 * and the upstream while a fault decides how many get through. For HTTP upstreams the worker
 * splits the client's stream into requests, so the fault in force can change from one request to
 * the next; a raw stream keeps the fault its connection began with. Answers are never parsed, only
 * counted. One mutex guards the rules, the request log and the worker list, another the listening
 * socket. Threads wait in short polls, so that they notice the stop flag and the destructor can
 * join them.
 */
#include "FaultProxy.h"

#include "Sockets.h"

#include <QUrl>

#include <algorithm>
#include <chrono>

namespace nimbrak::test {

namespace {

using namespace nimbrak::test::net;

// Upper bound on one poll, and so roughly on how long an idle thread takes to see the stop flag.
constexpr int kPollMs = 20;
constexpr qint64 kReadPiece = 64 * 1024;

// A socket may take only part of the data, so this loops until everything is gone. A result of
// zero counts as failure too, otherwise the loop could spin without progress.
bool sendAll(int fd, const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const long n = sendSome(fd, data + done, size_t(size - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool sendAll(int fd, const QByteArray &data)
{
    return sendAll(fd, data.constData(), data.size());
}

// Takes the descriptors by reference and sets them to -1, so a second call, or one with an
// upstream that was never connected, does nothing.
void closeBoth(int &a, int &b)
{
    for (int *fd : {&a, &b}) {
        if (*fd >= 0) {
            ::shutdown(*fd, kShutBoth);
            closeSocket(*fd);
            *fd = -1;
        }
    }
}

int connectLoopback(quint16 port)
{
    const int fd = tcpSocket();
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        closeSocket(fd);
        return -1;
    }
    return fd;
}

// Splitting at '\n' leaves a '\r' on each line, which trimmed() removes before the number is
// parsed. A missing header, an unreadable number or a negative one all give 0, meaning that the
// next request starts right after the head.
qint64 contentLength(const QByteArray &head)
{
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare("Content-Length", Qt::CaseInsensitive) == 0)
            return std::max<qint64>(0, line.mid(colon + 1).trimmed().toLongLong());
    }
    return 0;
}

// The kinds for which the proxy makes up the answer, so serve() needs no upstream connection for
// them.
bool answersItself(FaultProxy::Fault::Kind kind)
{
    using K = FaultProxy::Fault;
    return kind == K::ServiceError || kind == K::Malformed || kind == K::Truncated || kind == K::Reply;
}

// The announced length is separate from the body so that a truncated answer can promise more than
// it carries.
QByteArray httpAnswer(int status, const QByteArray &reason, const QByteArray &headers, const QByteArray &body,
                      qint64 announced)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + headers +
           "Content-Length: " + QByteArray::number(announced) + "\r\nConnection: close\r\n\r\n" + body;
}

const char kJson[] = "Content-Type: application/json;odata=nometadata;streaming=true;charset=utf-8\r\n";
const char kXml[] = "Content-Type: application/xml\r\n";

} // namespace

// The listener is open before the accepting thread starts, so port() is valid and clients can
// connect as soon as the constructor returns.
FaultProxy::FaultProxy(quint16 upstreamPort, Upstream kind) : m_upstreamPort(upstreamPort), m_kind(kind)
{
    openListener(0);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

FaultProxy::FaultProxy(const QString &upstreamEndpoint, Upstream kind)
    : FaultProxy(quint16(QUrl(upstreamEndpoint).port()), kind)
{
}

// The order matters. With the acceptor joined first, no worker can be added after the list is
// taken. The workers are joined outside the lock because they take the same mutex to look up their
// rules, and joining under it could deadlock.
FaultProxy::~FaultProxy()
{
    m_stop = true;
    m_acceptor.join();
    setListening(false);
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        workers.swap(m_workers);
    }
    for (auto &t : workers)
        t.join();
}

// Port 0 lets the system choose a free port, which is read back into m_port so that a later
// reopening can ask for the same number. Callers either hold m_listenMutex or run before the
// acceptor exists.
void FaultProxy::openListener(quint16 port)
{
    const int fd = tcpSocket();
    // Lets the port be bound again while earlier connections on it still linger in the system.
    setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(fd, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_listen = fd;
}

// Waits for the acceptor's current poll to end, since that runs under the same mutex. Asking for
// the state already in force does nothing, and connections being served carry on.
void FaultProxy::setListening(bool listening)
{
    std::lock_guard<std::mutex> lock(m_listenMutex);
    if (!listening && m_listen >= 0) {
        closeSocket(m_listen);
        m_listen = -1;
    } else if (listening && m_listen < 0) {
        openListener(m_port);
    }
}

QString FaultProxy::endpoint(const QString &serviceEndpoint) const
{
    QUrl url(serviceEndpoint);
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    return url.toString();
}

void FaultProxy::onConnection(int ordinal, const Fault &fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectionRules.emplace_back(ordinal, fault);
}

void FaultProxy::onRequest(const QByteArray &firstLineContains, const Fault &fault, int times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requestRules.push_back({firstLineContains, fault, times});
}

void FaultProxy::clearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectionRules.clear();
    m_requestRules.clear();
}

QList<QByteArray> FaultProxy::requestLines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requestLines;
}

// The first rule added for an ordinal wins; a second one for the same number is never reached.
FaultProxy::Fault FaultProxy::connectionFault(int ordinal)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &[n, fault] : m_connectionRules)
        if (n == ordinal)
            return fault;
    return Fault::forward();
}

// Logs the request, then takes the first rule in order of adding that matches and is not used up.
// With times = 2 the count goes 2, 1, 0 and the third request falls through to later rules; -1
// never reaches 0 and so never runs out. A matching Forward rule shields a request from the
// connection's fault and is not counted as applied.
FaultProxy::Fault FaultProxy::requestFault(const QByteArray &firstLine, const Fault &fallback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requestLines.append(firstLine);
    for (RequestRule &rule : m_requestRules) {
        if (rule.remaining != 0 && firstLine.contains(rule.text)) {
            if (rule.remaining > 0)
                --rule.remaining;
            if (rule.fault.kind != Fault::Forward)
                ++m_applied;
            return rule.fault;
        }
    }
    return fallback;
}

// Any status but 503 gets the internal error text. The raw kind leaves the switch and gets the
// same line whatever the status.
QByteArray FaultProxy::serviceErrorBody(Upstream kind, int status)
{
    const QByteArray code = status == 503 ? "ServerBusy" : "InternalError";
    const QByteArray message =
        status == 503 ? "The server is currently unable to receive requests. Please retry your request."
                      : "Server encountered an internal error. Please try again after some time.";
    switch (kind) {
    case Upstream::Table:
        return R"({"odata.error":{"code":")" + code + R"(","message":{"lang":"en-US","value":")" + message +
               R"("}}})";
    case Upstream::Blob:
        return R"(<?xml version="1.0" encoding="utf-8"?><Error><Code>)" + code + "</Code><Message>" +
               message + "</Message></Error>";
    case Upstream::Raw:
        break;
    }
    return "421 Service not available, closing transmission channel\r\n";
}

QByteArray FaultProxy::malformedBody(Upstream kind)
{
    switch (kind) {
    case Upstream::Table:
        return R"({"value":[{"PartitionKey":"0001","RowKey":"0001","Temat":}]})";
    case Upstream::Blob:
        return R"(<?xml version="1.0" encoding="utf-8"?><EnumerationResults><Blobs><Blob><Name>a</Blobs>)";
    case Upstream::Raw:
        break;
    }
    return "ZZZ \x01\xff nonsense\r\n";
}

QByteArray FaultProxy::answerFor(const Fault &fault) const
{
    const bool table = m_kind == Upstream::Table;
    switch (fault.kind) {
    case Fault::Reply:
        return fault.raw;
    case Fault::ServiceError: {
        const QByteArray body = serviceErrorBody(m_kind, fault.value);
        if (m_kind == Upstream::Raw)
            return body;
        // Must follow the same choice as serviceErrorBody(), so that the header and the body name
        // the same error.
        const QByteArray code = fault.value == 503 ? "ServerBusy" : "InternalError";
        const QByteArray reason = fault.value == 503 ? "Service Unavailable" : "Internal Server Error";
        return httpAnswer(fault.value, reason, (table ? kJson : kXml) + ("x-ms-error-code: " + code + "\r\n"),
                          body, body.size());
    }
    case Fault::Malformed: {
        const QByteArray body = malformedBody(m_kind);
        if (m_kind == Upstream::Raw)
            return body;
        return httpAnswer(200, "OK", table ? kJson : kXml, body, body.size());
    }
    // The raw form has a dash after the code, which in SMTP promises further lines, and lacks even
    // its own line end. The HTTP form carries a body that parses but announces 64 bytes more, so
    // the client is still waiting when the connection closes.
    case Fault::Truncated: {
        if (m_kind == Upstream::Raw)
            return "220-mail.test.local";
        const QByteArray body =
            table ? R"({"value":[{"PartitionKey":"0001","RowKey":"0001","Temat":"t","Opis":"o",)"
                    R"("NazwaAzure":"AZURE_1","SciezkaLokal":"a.pdf"}]})"
                  : R"(<?xml version="1.0" encoding="utf-8"?><EnumerationResults><Blobs></Blobs>)"
                    R"(<NextMarker /></EnumerationResults>)";
        return httpAnswer(200, "OK", table ? kJson : kXml, body, body.size() + 64);
    }
    default:
        return {};
    }
}

void FaultProxy::acceptLoop()
{
    while (!m_stop) {
        int fd = -1;
        {
            // Held during the poll so that setListening() cannot close the socket while it is
            // being waited on.
            std::lock_guard<std::mutex> lock(m_listenMutex);
            if (m_listen >= 0) {
                if (pollOne(m_listen, kPollMs) > 0)
                    fd = acceptOn(m_listen);
            }
        }
        if (fd < 0) {
            // With the port closed there is nothing to poll, so this sleep keeps the loop from
            // spinning, outside the lock so that reopening is not held up.
            if (m_listen < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            continue;
        }
        const int ordinal = ++m_connections;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_workers.emplace_back([this, fd, ordinal] { serve(fd, ordinal); });
    }
}

void FaultProxy::serve(int client, int ordinal)
{
    const bool http = m_kind != Upstream::Raw;
    // Copied once, so a connection rule has to be set before the client connects. It also serves
    // as the fallback for each request without a rule of its own.
    const Fault connection = connectionFault(ordinal);
    Fault current = connection;
    // A connection's fault is counted here once, however many requests it then affects; request
    // rules are counted in requestFault().
    if (current.kind != Fault::Forward)
        ++m_applied;
    int upstream = -1;

    if (current.kind == Fault::Refuse) {
        closeBoth(client, upstream);
        return;
    }
    const bool holdAtOnce = current.kind == Fault::Silent;
    if (!holdAtOnce && !answersItself(current.kind)) {
        upstream = connectLoopback(m_upstreamPort);
        if (upstream < 0) {
            closeBoth(client, upstream);
            return;
        }
    }
    // A raw peer may expect the server to speak first, so the made-up answer goes out without
    // waiting for input. On HTTP it waits for a complete request.
    if (!http && answersItself(current.kind)) {
        sendAll(client, answerFor(current));
        closeBoth(client, upstream);
        return;
    }

    // Byte counts since the start of the request (or connection) and of its answer.
    qint64 requestBytes = 0;
    qint64 answerBytes = 0;
    qint64 requestTotal = 0; // head and announced body of the current HTTP request
    bool holding = holdAtOnce;
    bool replying = false; // swallowing a request body before answering it ourselves
    // HTTP framing of the client's side: the head is gathered whole, then the body is counted off.
    QByteArray pending;
    bool inHead = true;
    qint64 bodyLeft = 0;

    // Passes bytes on through the current fault; false when the fault closes the exchange.
    auto pass = [&](int to, const char *data, qint64 size, bool isRequest) {
        qint64 &count = isRequest ? requestBytes : answerBytes;
        const bool cut = current.kind == (isRequest ? Fault::CutRequest : Fault::CutAnswer);
        qint64 allowed = size;
        if (!isRequest && current.kind == Fault::LoseAnswerAfterRequest && requestBytes >= current.bytes)
            allowed = 0;
        // Example: cutRequest(-10) on a 200-byte head with a 50-byte body gives a limit of 250 -
        // 10 = 240. The head passes whole, then 240 - 200 = 40 body bytes, and the short count
        // closes the exchange.
        if (cut) {
            const qint64 limit =
                current.bytes >= 0 || !isRequest ? current.bytes : requestTotal + current.bytes;
            allowed = std::clamp<qint64>(limit - count, 0, size);
        }
        if (current.kind == Fault::Delay) {
            // At least 1, or the loop would never advance. 2500 bytes in pieces of 1024 go out as
            // 1024, 1024 and 452, each after its own sleep, with the stop flag checked in between.
            const qint64 piece = std::max<qint64>(1, current.bytes);
            for (qint64 done = 0; done < allowed; done += piece) {
                std::this_thread::sleep_for(std::chrono::milliseconds(current.value));
                if (m_stop || !sendAll(to, data + done, std::min(piece, allowed - done)))
                    return false;
            }
        } else if (allowed > 0 && !sendAll(to, data, allowed)) {
            return false;
        }
        count += allowed;
        return allowed == size;
    };

    // Takes the client's bytes apart into requests and deals with each as its rule says.
    auto fromClient = [&](const char *data, qint64 size) {
        if (!http)
            return pass(upstream, data, size, true);
        // A read may end in mid-head or hold several requests, so bytes collect here until the
        // blank line that ends a head has arrived.
        pending.append(data, size);
        while (!pending.isEmpty()) {
            if (inHead) {
                const qsizetype end = pending.indexOf("\r\n\r\n");
                if (end < 0)
                    return true;
                const QByteArray head = pending.left(end + 4);
                pending.remove(0, end + 4);
                const QByteArray firstLine = head.left(head.indexOf("\r\n"));
                current = requestFault(firstLine, connection);
                requestBytes = 0;
                answerBytes = 0;
                bodyLeft = contentLength(head);
                requestTotal = head.size() + bodyLeft;
                inHead = false;
                if (current.kind == Fault::Refuse)
                    return false;
                if (current.kind == Fault::Silent) {
                    holding = true;
                    return true;
                }
                replying = answersItself(current.kind);
                // The upstream may still be unconnected when the connection's own fault needed
                // none but this request's rule forwards.
                if (!replying && upstream < 0 && (upstream = connectLoopback(m_upstreamPort)) < 0)
                    return false;
                if (!replying && !pass(upstream, head.constData(), head.size(), true))
                    return false;
            } else {
                // Never takes more than this body: with 100 bytes left and 130 pending, 100 belong
                // here and 30 begin the next head.
                const qint64 take = std::min<qint64>(bodyLeft, pending.size());
                if (!replying && !pass(upstream, pending.constData(), take, true))
                    return false;
                pending.remove(0, take);
                bodyLeft -= take;
            }
            if (!inHead && bodyLeft == 0) {
                inHead = true;
                // Answers only once the whole body has been read, because closing a socket with
                // unread input can reset the connection and lose the answer. Returning false then
                // makes serve() close it.
                if (replying) {
                    sendAll(client, answerFor(current));
                    return false;
                }
            }
        }
        return true;
    };

    std::vector<char> buffer(kReadPiece);
    while (!m_stop) {
        PollFd fds[2] = {pollEntry(client), pollEntry(upstream)};
        // The upstream is left out while holding or before it is connected, so only the client is
        // watched.
        const int rc = pollSockets(fds, upstream >= 0 && !holding ? 2 : 1, kPollMs);
        if (rc < 0)
            break;
        if (rc == 0)
            continue;
        // Hang-ups and errors are read as well, since the receive call then reports the end and
        // the loop can stop.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const long n = recvSome(client, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            if (!holding && !fromClient(buffer.data(), n))
                break;
            // A request that turned silent has no more use for the upstream. The client's further
            // bytes are still read, and dropped, until it gives up or the proxy stops.
            if (holding && upstream >= 0) {
                closeSocket(upstream);
                upstream = -1;
            }
        }
        if (!holding && upstream >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const long n = recvSome(upstream, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            if (!pass(client, buffer.data(), n, false))
                break;
        }
    }
    closeBoth(client, upstream);
}

} // namespace nimbrak::test
