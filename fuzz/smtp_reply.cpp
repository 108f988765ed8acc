// The mail server's replies as the sender meets them before the channel is encrypted:
// a loopback server answers each command with the next chunk of the input (chunks
// separated by 0x01) and closes when it has none left. Whatever it says, the sender
// ends with a MailError that never holds the password, and never reports a mail sent.
#include "FuzzSupport.h"
#include "SmtpMail.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

const char kPassword[] = "Sekret-Fuzz-7731";

int listener(quint16 &port)
{
    static int fd = -1;
    static quint16 boundPort = 0;
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0)
            nimbrak::fuzz::fail("no loopback listener");
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
        boundPort = ntohs(addr.sin_port);
    }
    port = boundPort;
    return fd;
}

void serve(int fd, const std::vector<QByteArray> &replies)
{
    const int conn = ::accept(fd, nullptr, nullptr);
    if (conn < 0)
        return;
    timeval tv{0, 20000}; // a client that waits for more of a reply sends nothing: give up soon
    ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    size_t next = 0;
    QByteArray pending;
    char buf[4096];
    // The greeting goes first; then one chunk for each line the client sends.
    if (next < replies.size())
        ::send(conn, replies[next].constData(), size_t(replies[next].size()), MSG_NOSIGNAL), ++next;
    while (next < replies.size()) {
        const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        pending.append(buf, n);
        qsizetype eol;
        while (next < replies.size() && (eol = pending.indexOf('\n')) >= 0) {
            pending.remove(0, eol + 1);
            ::send(conn, replies[next].constData(), size_t(replies[next].size()), MSG_NOSIGNAL);
            ++next;
        }
    }
    ::close(conn);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<QByteArray> replies;
    for (const QByteArray &chunk : nimbrak::fuzz::bytes(data, size).split('\x01'))
        replies.push_back(chunk);
    quint16 port = 0;
    const int fd = listener(port);
    std::thread server(serve, fd, std::cref(replies));

    nimbrak::utilities::SmtpSettings settings;
    settings.host = QStringLiteral("127.0.0.1:%1").arg(port);
    settings.user = QStringLiteral("fuzz");
    settings.password = QString::fromLatin1(kPassword);
    settings.address = QStringLiteral("fuzz@example.com");
    settings.connectTimeoutSeconds = 2;
    settings.replyTimeoutSeconds = 2;
    bool sent = true;
    QString message;
    try {
        nimbrak::utilities::sendMail(settings, QStringLiteral("Temat"), QStringLiteral("Treść"));
    } catch (const nimbrak::utilities::MailError &e) {
        sent = false;
        message = e.message();
    }
    server.join();
    // No TLS server stands behind the input, so no reply can get a mail through.
    if (sent)
        nimbrak::fuzz::fail("a mail counted as sent without an encrypted channel");
    if (message.contains(QLatin1String(kPassword)))
        nimbrak::fuzz::fail("the password reached the message", message);
    if (message.isEmpty())
        nimbrak::fuzz::fail("a failure without a message");
    return 0;
}
