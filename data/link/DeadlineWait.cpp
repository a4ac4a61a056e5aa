// DeadlineWait: the socket timeouts and TCP keepalive settings a statement's deadline puts on
// the link, and takes back afterwards.
#include "data/link/DeadlineWait.h"

#include "data/ClientLibrary.h"
#include "data/Connection.h"
#include "data/link/Sockets.h"

#include <utility>

namespace server_link {

namespace {

// A socket's send and receive timeouts: with TLS the library reads and writes in blocking mode,
// and these end each of those waits.
void setSocketTimeouts(my_socket fd, int ms) {
#ifdef _WIN32
    const DWORD value = static_cast<DWORD>(ms);
#else
    const timeval value{ms / 1000, (ms % 1000) * 1000};
#endif
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO})
        setsockopt(fd, SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value);
}

// TCP keepalive and the bound on unacknowledged data, on or back to the system's defaults:
// with them a peer that stopped acknowledging (a pulled cable, a dropped VPN) ends the link
// within about unacknowledgedMs, while a live server, which acknowledges, is waited for.
void watchPeer(my_socket fd, bool on) {
    auto set = [fd](int level, int option, int value) {
        setsockopt(fd, level, option, reinterpret_cast<const char*>(&value), sizeof value);
    };
    if (on) {
#if defined(TCP_KEEPIDLE)
        set(IPPROTO_TCP, TCP_KEEPIDLE, Connection::keepAliveIdleMs / 1000);
#elif defined(TCP_KEEPALIVE)
        set(IPPROTO_TCP, TCP_KEEPALIVE, Connection::keepAliveIdleMs / 1000);
#endif
#ifdef TCP_KEEPINTVL
        set(IPPROTO_TCP, TCP_KEEPINTVL, Connection::keepAliveIntervalMs / 1000);
#endif
#ifdef TCP_KEEPCNT
        set(IPPROTO_TCP, TCP_KEEPCNT,
            (Connection::unacknowledgedMs - Connection::keepAliveIdleMs) /
                Connection::keepAliveIntervalMs);
#endif
    }
    set(SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0);
#ifdef TCP_USER_TIMEOUT
    set(IPPROTO_TCP, TCP_USER_TIMEOUT, on ? Connection::unacknowledgedMs : 0);
#endif
}

} // namespace

DeadlineWait::DeadlineWait(MYSQL* mysql, Clock::time_point deadline)
    : mysql_(mysql), was_(std::exchange(waitDeadline, deadline)) {
    if (const my_socket fd = ClientLibrary::get().mysql_get_socket(mysql_); fd != INVALID_SOCKET) {
        setSocketTimeouts(fd, 1000);
        watchPeer(fd, true);
    }
}

DeadlineWait::~DeadlineWait() {
    waitDeadline = was_;
    // A link that ended on the way has no socket left to set.
    if (const my_socket fd = ClientLibrary::get().mysql_get_socket(mysql_); fd != INVALID_SOCKET) {
        setSocketTimeouts(fd, Connection::timeoutMs);
        watchPeer(fd, false);
    }
}

} // namespace server_link
