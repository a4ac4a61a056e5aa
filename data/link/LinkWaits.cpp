// The link's waits: polls on its socket and the client library's own wait hook, bounded by the
// deadlines of the login or statement running on this thread.
#include "data/link/LinkWaits.h"

#include "data/ClientLibrary.h"
#include "data/Connection.h"
#include "data/link/DeadlineWait.h"
#include "data/link/Sockets.h"
#include "data/link/WaitWatch.h"

#include <ma_pvio.h>

#include <algorithm>
#include <cerrno>

namespace server_link {

thread_local bool libraryWaitRanOut = false;
thread_local bool loginRanOut = false;
thread_local std::optional<Clock::time_point> waitDeadline;
thread_local std::optional<Clock::time_point> loginEnd;
thread_local bool waitStopped = false;

namespace {
thread_local WaitWatch* watch = nullptr;
thread_local Clock::time_point lastWatched; // when this thread's watch was last called
} // namespace

// A watch is first called a slice after it was installed: a wait answered sooner shows nothing
// of itself.
void setWaitWatch(WaitWatch* value) {
    watch = value;
    if (value)
        lastWatched = Clock::now();
}

WaitWatch* waitWatch() {
    return watch;
}

int msUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// With a watch, the wait goes in slices, and the watch is called between them: at least every
// sliceMs while this thread waits, however often the socket wakes it (a peer that sends a byte
// every so often), and at once when a wait starts after a while without one. The clock is read
// once a slice, and again after a call of the watch: a save's answer, nearly always there at the
// first wake, costs one reading.
int pollOnce(pollfd& p, int waitMs) {
    int rc;
    if (!watch) {
        do {
            rc = poll(&p, 1, waitMs);
        } while (rc < 0 && errno == EINTR);
        return rc;
    }
    auto now = Clock::now();
    const auto end = now + std::chrono::milliseconds(std::max(waitMs, 0));
    for (;;) {
        // A watch that went away during its own call leaves the rest of the wait unwatched.
        if (!watch)
            return pollOnce(p, waitMs < 0 ? -1 : msUntil(end));
        if (now - lastWatched >= std::chrono::milliseconds(sliceMs)) {
            lastWatched = now;
            if (watch->waiting()) {
                waitStopped = true;
                return 0;
            }
            // The call may have taken a while (the window paints in it): the slice is what is left.
            now = Clock::now();
        }
        const auto nextCall = lastWatched + std::chrono::milliseconds(sliceMs);
        const auto sliceEnd = waitMs < 0 ? nextCall : std::min(nextCall, end);
        const auto slice = std::chrono::ceil<std::chrono::milliseconds>(sliceEnd - now).count();
        do {
            rc = poll(&p, 1, static_cast<int>(std::max<long long>(waitMs < 0 ? 1 : 0, slice)));
        } while (rc < 0 && errno == EINTR);
        if (rc != 0)
            return rc;
        now = Clock::now();
        if (waitMs >= 0 && now >= end)
            return 0;
    }
}

namespace {

// Up to a deadline, the peer is watched once the wait has gone on a while.
int pollWatchingPeer(pollfd& p, int waitMs) {
    DeadlineWait* wait = waitDeadline ? DeadlineWait::current() : nullptr;
    if (!wait || wait->watchingPeer() || waitMs <= Connection::peerWatchAfterMs)
        return pollOnce(p, waitMs);
    // The clock is read only once the first wait has run out, so that a save answered at once
    // pays for none; the rest then ends at the deadline, whatever the first wait met on its way
    // (a long call of the watch, a signal).
    const int rc = pollOnce(p, Connection::peerWatchAfterMs);
    if (rc != 0 || waitStopped)
        return rc;
    wait->watchPeer();
    return pollOnce(p, std::min(waitMs - Connection::peerWatchAfterMs, msUntil(*waitDeadline)));
}

} // namespace

short pollEvents(int status) {
    return static_cast<short>(((status & MYSQL_WAIT_READ) ? POLLIN : 0) |
                              ((status & MYSQL_WAIT_WRITE) ? POLLOUT : 0) |
                              ((status & MYSQL_WAIT_EXCEPT) ? POLLPRI : 0));
}

int readyEvents(short revents, int status) {
    int ready = 0;
    if (revents & POLLIN)
        ready |= MYSQL_WAIT_READ;
    if (revents & POLLOUT)
        ready |= MYSQL_WAIT_WRITE;
    if (revents & POLLPRI)
        ready |= MYSQL_WAIT_EXCEPT;
    if (revents & (POLLERR | POLLHUP | POLLNVAL))
        ready |= status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
    return ready;
}

bool waitReadable(my_socket fd, int timeoutMs) {
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    return pollOnce(p, timeoutMs) != 0;
}

bool peerConnected(my_socket fd) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

int pendingSocketError(my_socket fd) {
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
    return error;
}

// Done as the library does them itself, so that a failure can be told to be its timeout
// whatever words the library put to it; in a login none outlasts the login's end. Up to a
// statement's deadline, a wait ends there instead, or when the system found that the peer
// stopped acknowledging. With TLS the library calls this inside the handshake, a byte at a time
// if the server sends it so: the login's end is checked on every call, not only when one waits.
int libraryWait(my_socket fd, my_bool forReading, int) {
    pollfd p{};
    p.fd = fd;
    p.events = forReading ? POLLIN : POLLOUT;
    int waitMs = waitDeadline ? msUntil(*waitDeadline) : Connection::timeoutMs;
    const bool cutByLogin = loginEnd && msUntil(*loginEnd) < waitMs;
    if (cutByLogin)
        waitMs = msUntil(*loginEnd);
    int rc = waitMs > 0 ? pollWatchingPeer(p, waitMs) : 0;
    if (rc > 0 && waitDeadline && (p.revents & (POLLERR | POLLHUP)) &&
        pendingSocketError(fd) == ETIMEDOUT)
        rc = 0;
    if (rc == 0) {
        libraryWaitRanOut = true;
        loginRanOut = cutByLogin;
        errno = ETIMEDOUT;
    }
    return rc;
}

int waitForLibrary(MYSQL* mysql, int status) {
    const int ended = MYSQL_WAIT_TIMEOUT | (status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE));
    // A link shut by a wait that ran out: the call only has to notice.
    if (libraryWaitRanOut)
        return ended;
    const my_socket fd = ClientLibrary::get().mysql_get_socket(mysql);
    pollfd p{};
    p.fd = fd;
    p.events = pollEvents(status);
    int rc = pollWatchingPeer(p, waitDeadline ? msUntil(*waitDeadline) : Connection::timeoutMs);
    if (rc > 0 && waitDeadline && (p.revents & (POLLERR | POLLHUP)) &&
        pendingSocketError(fd) == ETIMEDOUT)
        rc = 0;
    if (rc == 0) {
        libraryWaitRanOut = true;
        if (fd != INVALID_SOCKET)
            shutdown(fd, 2);
        return ended;
    }
    return readyEvents(p.revents, status);
}

// The read-ahead is the library's own, in the structure its header for transport plugins
// (ma_pvio.h) lays out; a link without one holds nothing back.
bool libraryHoldsUnread(MYSQL* mysql) {
    const MARIADB_PVIO* pvio = mysql->net.pvio;
    return pvio && pvio->cache && pvio->cache_pos < pvio->cache + pvio->cache_size;
}

bool peerClosed(my_socket fd) {
    pollfd p{};
    p.fd = fd;
#ifdef POLLRDHUP
    p.events = POLLIN | POLLRDHUP;
    if (poll(&p, 1, 0) <= 0)
        return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
#else
    p.events = POLLIN;
    if (poll(&p, 1, 0) <= 0)
        return false;
    char byte;
    return (p.revents & (POLLHUP | POLLERR)) || recv(fd, &byte, 1, MSG_PEEK) <= 0;
#endif
}

void closeSocket(MYSQL* mysql) {
    if (const my_socket fd = ClientLibrary::get().mysql_get_socket(mysql); fd != INVALID_SOCKET)
        shutdown(fd, 2);
}

} // namespace server_link
