#pragma once

// A loopback HTTP peer that answers with one fixed response, for what the real
// service cannot be made to do on demand: a body that is not JSON, or a
// service that falls silent after its first page. After maxAnswers answers it
// stops listening, so the next request finds nobody there.

#include <QByteArray>

#include "Sockets.h"

#include <atomic>
#include <thread>

namespace tabletest {

using namespace nimbrak::test::net;

class CannedResponder {
public:
    CannedResponder(const QByteArray &status, const QByteArray &body, const QByteArray &extraHeaders = {},
                    int maxAnswers = -1)
        : m_maxAnswers(maxAnswers)
    {
        m_response = "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n" + extraHeaders + "Connection: close\r\n\r\n" + body;
        m_fd = tcpSocket();
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~CannedResponder()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            closeSocket(m_fd);
    }

    quint16 port() const { return m_port; }
    int requests() const { return m_requests; }

private:
    void serve()
    {
        while (!m_stop) {
            // Polled, so that the destructor's stop is seen on every system.
            if (pollOne(m_fd, 50) <= 0)
                continue;
            const int c = acceptOn(m_fd);
            if (c < 0)
                return;
            QByteArray request;
            char buf[4096];
            while (!request.contains("\r\n\r\n")) {
                const long n = recvSome(c, buf, sizeof buf);
                if (n <= 0)
                    break;
                request.append(buf, n);
            }
            // Bodies of the requests under test are small: read what is announced.
            const int lenAt = request.toLower().indexOf("content-length:");
            if (lenAt >= 0) {
                const qsizetype want = request.mid(lenAt + 15, request.indexOf('\r', lenAt) - lenAt - 15).trimmed().toLongLong();
                qsizetype have = request.size() - (request.indexOf("\r\n\r\n") + 4);
                while (have < want) {
                    const long n = recvSome(c, buf, sizeof buf);
                    if (n <= 0)
                        break;
                    have += n;
                }
            }
            ++m_requests;
            qsizetype sent = 0;
            while (sent < m_response.size()) {
                const long n = sendSome(c, m_response.constData() + sent, size_t(m_response.size() - sent));
                if (n <= 0)
                    break;
                sent += n;
            }
            closeSocket(c);
            if (m_maxAnswers >= 0 && m_requests >= m_maxAnswers) {
                closeSocket(m_fd); // nobody listens: the next connection is refused
                m_fd = -1;
                return;
            }
        }
    }

    QByteArray m_response;
    int m_maxAnswers = -1;
    std::atomic<int> m_fd{-1};
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

} // namespace tabletest
