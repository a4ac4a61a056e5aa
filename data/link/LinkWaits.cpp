// The link's waits: polls on its socket and the client library's own wait hook, bounded by the
// deadlines of the login or statement running on this thread.
#include "data/link/LinkWaits.h"

#include "data/ClientLibrary.h"
#include "data/link/Sockets.h"
#include "data/link/WaitWatch.h"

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
}

void setWaitWatch(WaitWatch* value) {
    watch = value;
}

WaitWatch* waitWatch() {
    return watch;
}

int msUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// With a watch, the wait goes in slices, and the watch is called between them.
int pollOnce(pollfd& p, int waitMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    for (;;) {
        int sliceWaitMs = waitMs;
        if (watch)
            sliceWaitMs = waitMs < 0 ? sliceMs : std::min(sliceMs, msUntil(end));
        int rc;
        do {
            rc = poll(&p, 1, sliceWaitMs);
        } while (rc < 0 && errno == EINTR);
        if (rc != 0 || !watch)
            return rc;
        if (watch->waiting()) {
            waitStopped = true;
            return 0;
        }
        if (waitMs >= 0 && msUntil(end) == 0)
            return 0;
    }
}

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
// stopped acknowledging.
int libraryWait(my_socket fd, my_bool forReading, int timeoutMs) {
    pollfd p{};
    p.fd = fd;
    p.events = forReading ? POLLIN : POLLOUT;
    int waitMs = waitDeadline ? msUntil(*waitDeadline) : timeoutMs == 0 ? -1 : timeoutMs;
    const bool cutByLogin = loginEnd && (waitMs < 0 || msUntil(*loginEnd) < waitMs);
    if (cutByLogin)
        waitMs = msUntil(*loginEnd);
    int rc = pollOnce(p, waitMs);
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

void closeSocket(MYSQL* mysql) {
    if (const my_socket fd = ClientLibrary::get().mysql_get_socket(mysql); fd != INVALID_SOCKET)
        shutdown(fd, 2);
}

} // namespace server_link
