#pragma once

// The few BSD socket calls the tests' own loopback servers and clients use, the
// same on Linux and Windows. A socket is an int (-1 for none) on both: Winsock
// handles fit in 32 bits, as OpenSSL's int descriptors rely on too.

#ifdef _WIN32
#include <winsock2.h> // before windows.h, which would bring the old Winsock
#include <ws2tcpip.h>

#include <windows.h>
#undef MessageBox
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <vector>

namespace nimbrak::test::net {

#ifdef _WIN32
inline const bool kStarted = [] {
    WSADATA wsa;
    return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
}();
constexpr int kNoSignal = 0; // Winsock raises no signal on a closed peer
constexpr int kShutBoth = SD_BOTH;
using PollFd = WSAPOLLFD;
#else
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kShutBoth = SHUT_RDWR;
using PollFd = pollfd;
#endif

inline int tcpSocket()
{
#ifdef _WIN32
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    return s == INVALID_SOCKET ? -1 : int(s);
#else
    return ::socket(AF_INET, SOCK_STREAM, 0);
#endif
}

inline int acceptOn(int listener)
{
#ifdef _WIN32
    const SOCKET s = ::accept(SOCKET(listener), nullptr, nullptr);
    return s == INVALID_SOCKET ? -1 : int(s);
#else
    return ::accept(listener, nullptr, nullptr);
#endif
}

inline void closeSocket(int fd)
{
#ifdef _WIN32
    ::closesocket(SOCKET(fd));
#else
    ::close(fd);
#endif
}

inline long sendSome(int fd, const char *data, std::size_t size)
{
    return long(::send(fd, data, int(size), kNoSignal));
}

inline long recvSome(int fd, char *data, std::size_t size)
{
    return long(::recv(fd, data, int(size), 0));
}

inline int setIntOption(int fd, int level, int name, int value)
{
    return ::setsockopt(fd, level, name, reinterpret_cast<const char *>(&value), sizeof value);
}

// A receive that gives up after `ms` without data.
inline int setReceiveTimeout(int fd, int ms)
{
#ifdef _WIN32
    const DWORD timeout = DWORD(ms);
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeout),
                        sizeof timeout);
#else
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
}

inline PollFd pollEntry(int fd, short events = POLLIN)
{
    PollFd p{};
#ifdef _WIN32
    p.fd = SOCKET(fd);
#else
    p.fd = fd;
#endif
    p.events = events;
    return p;
}

inline int pollSockets(PollFd *fds, int count, int ms)
{
#ifdef _WIN32
    return ::WSAPoll(fds, ULONG(count), ms);
#else
    return ::poll(fds, nfds_t(count), ms);
#endif
}

inline int pollOne(int fd, int ms, short events = POLLIN)
{
    PollFd p = pollEntry(fd, events);
    return pollSockets(&p, 1, ms);
}

} // namespace nimbrak::test::net
