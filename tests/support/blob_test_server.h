#pragma once

// A tiny HTTP/1.1 server on loopback for the blob client's tests: it records every
// request and answers as a script says (a crafted answer, silence, a dropped
// connection, an answer sent slowly or without end), or passes the request on to a
// real service and records it on the way. It can also read request bodies slowly, or
// stop reading one half-way.
// It runs on its own threads because the client under test blocks its caller.

#include <QByteArray>
#include <QList>
#include <QString>

#include "Sockets.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace blobtest {

using namespace nimbrak::test::net;

struct ReceivedRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int connection = 0; // which accepted connection carried it

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        return {};
    }
    bool hasHeader(const QByteArray &name) const
    {
        for (const auto &h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }
};

struct Reply {
    enum Kind { Answer, Silent, Drop, Stream } kind = Answer;
    QByteArray raw; // the whole answer, status line included; for Stream only the head
    // Stream: `chunk` sent `repeat` times (-1: until the client goes away), `pauseMs` apart.
    QByteArray chunk;
    int repeat = 0;
    int pauseMs = 0;

    static Reply answer(int status, const QByteArray &reason, const QByteArray &body = {},
                        const QByteArray &extraHeaders = {})
    {
        Reply r;
        r.raw = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + extraHeaders
                + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        return r;
    }
    // A body of repeat * chunk.size() bytes, trickled out chunk by chunk.
    static Reply slow(int status, const QByteArray &reason, const QByteArray &chunk, int repeat, int pauseMs)
    {
        Reply r;
        r.kind = Stream;
        r.raw = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                "\r\nContent-Length: " + QByteArray::number(qint64(chunk.size()) * repeat) + "\r\n\r\n";
        r.chunk = chunk;
        r.repeat = repeat;
        r.pauseMs = pauseMs;
        return r;
    }
    // A chunked 200 answer that never ends.
    static Reply endless(const QByteArray &chunk)
    {
        Reply r;
        r.kind = Stream;
        r.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        r.chunk = QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        r.repeat = -1;
        return r;
    }
    static Reply silent() { Reply r; r.kind = Silent; return r; }
    static Reply drop() { Reply r; r.kind = Drop; return r; }
};

class ScriptedHttpServer {
public:
    using Handler = std::function<Reply(const ReceivedRequest &)>;

    explicit ScriptedHttpServer(Handler handler) : m_handler(std::move(handler))
    {
        m_listen = tcpSocket();
        setIntOption(m_listen, SOL_SOCKET, SO_REUSEADDR, 1);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(m_listen, 16);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~ScriptedHttpServer()
    {
        m_stop = true;
        m_acceptor.join();
        closeSocket(m_listen);
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            workers.swap(m_workers);
        }
        for (auto &t : workers)
            t.join();
    }

    ScriptedHttpServer(const ScriptedHttpServer &) = delete;
    ScriptedHttpServer &operator=(const ScriptedHttpServer &) = delete;

    quint16 port() const { return m_port; }
    QString endpoint(const QString &account = QStringLiteral("acct")) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(account);
    }
    QList<ReceivedRequest> received() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    int connections() const { return m_connections; }
    // Small: the client's sending keeps pace with the reading. Ordinary: the system's
    // own buffers, in which a client's kernel holds megabytes the peer has not read yet.
    enum class Window { Small, Ordinary };
    // Request bodies are then read `bytes` at a time, `pauseMs` apart, so that a
    // client's upload moves at about that pace. Set it before the first request.
    void readSlowly(int bytes, int pauseMs, Window window = Window::Small)
    {
        m_slowBytes = bytes;
        m_slowPauseMs = pauseMs;
        if (window == Window::Small)
            smallWindow();
    }
    // A request whose body is longer than what `after` returns for its head is read
    // that far (and recorded with that much body), then its connection stays open and
    // still until the server stops: a peer that hangs mid-upload. -1: read it all.
    // Set it before the first request.
    void stallBodies(std::function<qint64(const ReceivedRequest &head)> after, Window window = Window::Small)
    {
        m_stallAfter = std::move(after);
        if (window == Window::Small)
            smallWindow();
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.clear();
    }

private:
    // Inherited by the connections accepted from now on. Loopback's 64 KiB segments
    // would let the client's kernel buffer megabytes that no one reads yet; with
    // ordinary segments and a small window the client's sending keeps pace with
    // the reading.
    void smallWindow()
    {
        setIntOption(m_listen, SOL_SOCKET, SO_RCVBUF, 16 * 1024);
#ifdef TCP_MAXSEG // Winsock sets no segment size
        setIntOption(m_listen, IPPROTO_TCP, TCP_MAXSEG, 1400);
#endif
    }

    void acceptLoop()
    {
        while (!m_stop) {
            if (pollOne(m_listen, 50) <= 0)
                continue;
            const int fd = acceptOn(m_listen);
            if (fd < 0)
                continue;
            const int id = ++m_connections;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_workers.emplace_back([this, fd, id] { serve(fd, id); });
        }
    }

    // One wait of at most 50 ms for more bytes; false when the peer closed or the server stops.
    bool readMore(int fd, QByteArray &buf)
    {
        const int rc = pollOne(fd, 50);
        if (m_stop)
            return false;
        if (rc <= 0)
            return true;
        char chunk[65536];
        const long n = recvSome(fd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buf.append(chunk, n);
        return true;
    }

    // Reads into buf until `want` bytes are there or the peer/stop ends it.
    bool fill(int fd, QByteArray &buf, qsizetype want)
    {
        while (buf.size() < want) {
            if (m_slowBytes > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(m_slowPauseMs));
                char chunk[65536];
                const long n =
                    recvSome(fd, chunk,
                             size_t(std::min<qsizetype>(
                                 {qsizetype(m_slowBytes), qsizetype(sizeof chunk), want - buf.size()})));
                if (n <= 0 || m_stop)
                    return false;
                buf.append(chunk, n);
            } else if (!readMore(fd, buf)) {
                return false;
            }
        }
        return true;
    }

    bool readHead(int fd, QByteArray &buf, qsizetype &headEnd)
    {
        while ((headEnd = buf.indexOf("\r\n\r\n")) < 0)
            if (!readMore(fd, buf))
                return false;
        return true;
    }

    static bool sendAll(int fd, const QByteArray &data)
    {
        qsizetype done = 0;
        while (done < data.size()) {
            const long n = sendSome(fd, data.constData() + done, size_t(data.size() - done));
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    bool sendStream(int fd, const Reply &reply)
    {
        if (!sendAll(fd, reply.raw))
            return false;
        for (int i = 0; (reply.repeat < 0 || i < reply.repeat) && !m_stop; ++i) {
            if (reply.pauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.pauseMs));
            if (!sendAll(fd, reply.chunk))
                return false;
        }
        return true;
    }

    void serve(int fd, int connection)
    {
        QByteArray buf;
        while (!m_stop) {
            qsizetype headEnd = -1;
            if (!readHead(fd, buf, headEnd))
                break;
            ReceivedRequest req;
            req.connection = connection;
            const QList<QByteArray> lines = buf.left(headEnd).split('\n');
            const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
            req.method = start.value(0);
            req.target = start.value(1);
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    req.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
            buf.remove(0, headEnd + 4);
            if (req.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0)
                sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
            const qsizetype length = req.header("Content-Length").toLongLong();
            if (m_stallAfter) {
                const qint64 after = m_stallAfter(req);
                if (after >= 0 && after < length) {
                    fill(fd, buf, after);
                    req.body = buf.left(after);
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        m_received.append(req);
                    }
                    while (!m_stop)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    break;
                }
            }
            if (!fill(fd, buf, length))
                break;
            req.body = buf.left(length);
            buf.remove(0, length);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_received.append(req);
            }
            const Reply reply = m_handler(req);
            if (reply.kind == Reply::Drop)
                break;
            if (reply.kind == Reply::Silent) {
                while (!m_stop)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                break;
            }
            if (reply.kind == Reply::Stream) {
                if (!sendStream(fd, reply))
                    break;
                continue;
            }
            sendAll(fd, reply.raw);
        }
        closeSocket(fd);
    }

    Handler m_handler;
    std::function<qint64(const ReceivedRequest &)> m_stallAfter;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_slowBytes{0};
    std::atomic<int> m_slowPauseMs{0};
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    QList<ReceivedRequest> m_received;
};

} // namespace blobtest
