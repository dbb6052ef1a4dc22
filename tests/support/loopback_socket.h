#pragma once
// A listening TCP socket on loopback for the tests' bare servers, through
// Winsock on Windows and BSD sockets elsewhere.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tarnwick::test {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket noSocket = INVALID_SOCKET;
inline void closeSocket(Socket s) { ::closesocket(s); }
#else
using Socket = int;
inline constexpr Socket noSocket = -1;
inline void closeSocket(Socket s) { ::close(s); }
#endif

// A socket listening on 127.0.0.1 at a port of the system's choice, kept
// from child processes; noSocket when that fails. `port` receives the port.
inline Socket listenOnLoopback(int& port, int backlog = 8)
{
#ifdef _WIN32
    WSADATA winsock;
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0)
        return noSocket;
    const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s != noSocket)
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
#else
    const Socket s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
    if (s == noSocket)
        return noSocket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(s, backlog) != 0
        || ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closeSocket(s);
        return noSocket;
    }
    port = ntohs(address.sin_port);
    return s;
}

// Whether `s` has a connection to accept within `ms`.
inline bool readableWithin(Socket s, int ms)
{
#ifdef _WIN32
    WSAPOLLFD waiting{s, POLLRDNORM, 0};
    return WSAPoll(&waiting, 1, ms) > 0;
#else
    pollfd waiting{s, POLLIN, 0};
    return ::poll(&waiting, 1, ms) > 0;
#endif
}

// The next connection of `listener`, kept from child processes.
inline Socket acceptClient(Socket listener)
{
#ifdef _WIN32
    const Socket s = ::accept(listener, nullptr, nullptr);
    if (s != noSocket)
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
#else
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

} // namespace tarnwick::test
