// DeadlineWait: the deadline a save's statements wait up to, and the TCP keepalive settings that
// watch the peer while they wait.
#include "data/link/DeadlineWait.h"

#include "data/ClientLibrary.h"
#include "data/Connection.h"
#include "data/link/Sockets.h"

#include <utility>

namespace server_link {

namespace {

thread_local DeadlineWait* innermost = nullptr;

void setOption(my_socket fd, int level, int option, int value) {
    setsockopt(fd, level, option, reinterpret_cast<const char*>(&value), sizeof value);
}

// TCP keepalive's timing and the bound on unacknowledged data: with them a peer that stopped
// acknowledging (a pulled cable, a dropped VPN) ends the link within about unacknowledgedMs,
// while a live server, which acknowledges, is waited for. Keepalive itself stays off until a
// wait needs it; the bound on unacknowledged data only acts on data in flight, which an idle
// link has none of.
void setWatchIntervals(my_socket fd) {
#if defined(TCP_KEEPIDLE)
    setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, Connection::keepAliveIdleMs / 1000);
#elif defined(TCP_KEEPALIVE)
    setOption(fd, IPPROTO_TCP, TCP_KEEPALIVE, Connection::keepAliveIdleMs / 1000);
#endif
#ifdef TCP_KEEPINTVL
    setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, Connection::keepAliveIntervalMs / 1000);
#endif
#ifdef TCP_KEEPCNT
    setOption(fd, IPPROTO_TCP, TCP_KEEPCNT,
              (Connection::unacknowledgedMs - Connection::keepAliveIdleMs) /
                  Connection::keepAliveIntervalMs);
#endif
#ifdef TCP_USER_TIMEOUT
    setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, Connection::unacknowledgedMs);
#endif
}

} // namespace

DeadlineWait::DeadlineWait(MYSQL* mysql, std::optional<Clock::time_point> deadline, bool& watchSet)
    : mysql_(mysql), was_(std::exchange(waitDeadline, deadline)),
      outer_(std::exchange(innermost, this)), watchSet_(watchSet) {}

DeadlineWait::~DeadlineWait() {
    waitDeadline = was_;
    innermost = outer_;
    if (!watching_)
        return;
    // A link that ended on the way has no socket left to set.
    if (const my_socket fd = ClientLibrary::get().mysql_get_socket(mysql_); fd != INVALID_SOCKET)
        setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 0);
}

void DeadlineWait::watchPeer() {
    if (watching_ || !mysql_ || !waitDeadline)
        return;
    const my_socket fd = ClientLibrary::get().mysql_get_socket(mysql_);
    if (fd == INVALID_SOCKET)
        return;
    if (!watchSet_) {
        setWatchIntervals(fd);
        watchSet_ = true;
    }
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    watching_ = true;
}

DeadlineWait* DeadlineWait::current() {
    return innermost;
}

} // namespace server_link
