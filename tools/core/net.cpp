/*
 * Wraps the system's TCP calls behind Socket, which owns one handle, and a few functions that
 * create sockets. Addresses go through numericAddress(), which never asks a name server, so a host
 * is either numeric or "localhost". Failures come back as an invalid Socket, false or an empty
 * string, not as exceptions of this code's own. On Windows netInit() has to succeed before
 * anything else here is used.
 */
#include "net.h"

#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kestro::core {

namespace {

#ifdef _WIN32
// Windows handles are unsigned, so validity is tested by comparing with kInvalid, not by looking
// for a negative value.
constexpr SocketHandle kInvalid = INVALID_SOCKET;
void closeHandle(SocketHandle s) { ::closesocket(s); }
// Call it directly after the failing call: a later system call may replace the stored error.
std::string lastError()
{
    return "error " + std::to_string(::WSAGetLastError());
}
#else
constexpr SocketHandle kInvalid = -1;
void closeHandle(SocketHandle s) { ::close(s); }
std::string lastError()
{
    return std::strerror(errno);
}
#endif

// Parses a numeric address ("localhost" as 127.0.0.1) with a port.
bool numericAddress(const std::string &host, std::uint16_t port, sockaddr_storage *out, int *length)
{
    const std::string name = host == "localhost" ? std::string("127.0.0.1") : host;
    addrinfo hints = {};
    // Restricts the lookup to numeric text; any name other than "localhost" fails here at once
    // instead of waiting for DNS.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    std::memcpy(out, found->ai_addr, found->ai_addrlen);
    *length = int(found->ai_addrlen);
    ::freeaddrinfo(found);
    // The lookup was given no service, so the port is filled in here, in network byte order and at
    // the place the address family keeps it.
    if (out->ss_family == AF_INET)
        reinterpret_cast<sockaddr_in *>(out)->sin_port = htons(port);
    else if (out->ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 *>(out)->sin6_port = htons(port);
    else
        return false;
    return true;
}

void setBlocking(SocketHandle s, bool blocking)
{
#ifdef _WIN32
    u_long nonBlocking = blocking ? 0 : 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
#else
    // Changes the one flag and keeps the others the descriptor has.
    const int flags = ::fcntl(s, F_GETFL, 0);
    ::fcntl(s, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
#endif
}

} // namespace

bool netInit()
{
#ifdef _WIN32
    // The static initialiser runs once even when several threads arrive together; later calls
    // return the first result.
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
#else
    return true;
#endif
}

// kInvalid is known only in this source file, so the header's default for _handle goes through
// this function.
SocketHandle Socket::invalidSocket()
{
    return kInvalid;
}

Socket &Socket::operator=(Socket &&other) noexcept
{
    // Without this test, moving a socket onto itself would close its handle and leave it invalid.
    if (this != &other) {
        close();
        _handle = other.release();
    }
    return *this;
}

bool Socket::valid() const
{
    return _handle != kInvalid;
}

// Gives up ownership: the caller must close the returned handle, and this object's destructor will
// do nothing.
SocketHandle Socket::release()
{
    const SocketHandle h = _handle;
    _handle = kInvalid;
    return h;
}

void Socket::close()
{
    // release() marks the object invalid before the handle is closed, so a second close() has no
    // effect and cannot hit a handle number the system has given out again.
    if (valid())
        closeHandle(release());
}

bool Socket::sendAll(const std::string &bytes)
{
    std::size_t done = 0;
    // send() may take only part of the data, so the loop goes on from done. An empty string
    // returns true without any call.
    while (done < bytes.size()) {
#ifdef _WIN32
        const int n = ::send(_handle, bytes.data() + done, int(bytes.size() - done), 0);
#else
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would end the whole process.
        const ssize_t n = ::send(_handle, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
#endif
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

std::string Socket::receive(std::size_t max)
{
    std::string buffer(max, '\0');
#ifdef _WIN32
    const int n = ::recv(_handle, buffer.data(), int(max), 0);
#else
    ssize_t n;
    // A signal that interrupts the wait is not the end of the connection, so the call is repeated.
    do {
        n = ::recv(_handle, buffer.data(), max, 0);
    } while (n < 0 && errno == EINTR);
#endif
    // End of stream, error and timeout all become an empty string; callers cannot tell them apart.
    buffer.resize(n > 0 ? std::size_t(n) : 0);
    return buffer;
}

void Socket::shutdownSend()
{
#ifdef _WIN32
    ::shutdown(_handle, SD_SEND);
#else
    ::shutdown(_handle, SHUT_WR);
#endif
}

void Socket::shutdownBoth()
{
#ifdef _WIN32
    ::shutdown(_handle, SD_BOTH);
#else
    ::shutdown(_handle, SHUT_RDWR);
#endif
}

void Socket::setReceiveTimeout(int ms)
{
#ifdef _WIN32
    const DWORD limit = DWORD(ms);
    ::setsockopt(_handle, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&limit), sizeof limit);
#else
    // Split into seconds and microseconds: 1500 ms becomes 1 and 500000. A limit of 0 means
    // waiting without end.
    const timeval limit = {ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(_handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
#endif
}

bool isLoopbackHost(const std::string &host)
{
    if (host == "localhost")
        return true;
    sockaddr_storage a = {};
    int length = 0;
    if (!numericAddress(host, 0, &a, &length))
        return false;
    if (a.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&a);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&a);
    static const unsigned char loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(&v6->sin6_addr, loop, 16) == 0;
}

Socket listenTcp(const std::string &address, std::uint16_t port, std::string *error)
{
    sockaddr_storage a = {};
    int length = 0;
    if (!numericAddress(address, port, &a, &length) && !numericAddress("127.0.0.1", port, &a, &length)) {
        *error = "bad address";
        return {};
    }
    Socket s(::socket(a.ss_family, SOCK_STREAM, IPPROTO_TCP));
    if (!s.valid()) {
        *error = lastError();
        return {};
    }
#ifdef _WIN32
    // Nobody else may take over the port while it is ours.
    const int one = 1;
    ::setsockopt(s.handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&one), sizeof one);
#else
    // Lets a restarted core bind its port while old connections on it are still in TIME_WAIT.
    const int one = 1;
    ::setsockopt(s.handle(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    if (::bind(s.handle(), reinterpret_cast<const sockaddr *>(&a), length) != 0 || ::listen(s.handle(), 64) != 0) {
        *error = lastError();
        return {};
    }
    return s;
}

Socket acceptTcp(Socket &listener)
{
    for (;;) {
        const SocketHandle h = ::accept(listener.handle(), nullptr, nullptr);
        if (h != kInvalid)
            return Socket(h);
#ifndef _WIN32
        // An interrupted call, or a client that gave up before being accepted, must not look like
        // the end of listening, because the accept loop in MixedProxy stops at the first invalid
        // socket.
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
#endif
        return {};
    }
}

Socket connectTcp(const std::string &host, std::uint16_t port, int timeoutMs)
{
    sockaddr_storage a = {};
    int length = 0;
    if (!numericAddress(host, port, &a, &length))
        return {};
    Socket s(::socket(a.ss_family, SOCK_STREAM, IPPROTO_TCP));
    if (!s.valid())
        return {};
    // A blocking connect would wait as long as the system likes; non-blocking, the wait below can
    // be limited by timeoutMs. Each early return closes the socket through its destructor.
    setBlocking(s.handle(), false);
    if (::connect(s.handle(), reinterpret_cast<const sockaddr *>(&a), length) != 0) {
#ifdef _WIN32
        if (::WSAGetLastError() != WSAEWOULDBLOCK)
            return {};
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s.handle(), &writable);
        FD_SET(s.handle(), &failed);
        timeval limit = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        // Winsock reports a failed connect in the third set, not as writable. It ignores the first
        // argument.
        if (::select(0, nullptr, &writable, &failed, &limit) <= 0 || FD_ISSET(s.handle(), &failed))
            return {};
#else
        if (errno != EINPROGRESS)
            return {};
        pollfd p = {s.handle(), POLLOUT, 0};
        int n;
        do {
            n = ::poll(&p, 1, timeoutMs);
        } while (n < 0 && errno == EINTR);
        // Zero means the time ran out, a negative value that poll itself failed.
        if (n <= 0)
            return {};
#endif
        // Ready only means that the attempt has ended. SO_ERROR tells how: 0 for connected,
        // otherwise the reason, such as a refused connection.
        int problem = 0;
        socklen_t size = sizeof problem;
        if (::getsockopt(s.handle(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&problem), &size) != 0 || problem != 0)
            return {};
    }
    // sendAll() and receive() rely on blocking calls; on a non-blocking socket "no data yet" would
    // read as a closed peer.
    setBlocking(s.handle(), true);
    return s;
}

} // namespace kestro::core
