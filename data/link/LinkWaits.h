// The link's waits: polls on its socket, the client library's own wait hook, and the deadlines
// a login or a statement sets for them on the calling thread.
#pragma once

#include <mysql.h>

#include <chrono>
#include <optional>

struct pollfd;

namespace server_link {

using Clock = std::chrono::steady_clock;

// Whether a wait of the client library's own ran out on this thread since it was last asked,
// and whether it was the end of the whole login that cut it short.
extern thread_local bool libraryWaitRanOut;
extern thread_local bool loginRanOut;
// Set while a statement waits for the server's own answer up to a deadline.
extern thread_local std::optional<Clock::time_point> waitDeadline;
// While a login lasts on this thread: when it must have ended, however the server paces it.
extern thread_local std::optional<Clock::time_point> loginEnd;

// Time left until the deadline, for poll.
int msUntil(Clock::time_point deadline);
// One wait for the link, not cut short by a signal: 0 when the time ran out, or when the
// thread's wait watch stopped it (waitStopped then says so).
int pollOnce(pollfd& p, int waitMs);
// The poll events for what the library waits for, and what poll reported in the library's
// terms; a failed or closed socket wakes whatever it waits for.
short pollEvents(int status);
int readyEvents(short revents, int status);
// Waits at most timeoutMs for something to read; false when the time ran out.
bool waitReadable(my_socket fd, int timeoutMs);

bool peerConnected(my_socket fd);
int pendingSocketError(my_socket fd);

// The client library's own waits on the socket (its MARIADB_OPT_IO_WAIT hook). The library's
// timeout is not taken: inside TLS it passes seconds where milliseconds are meant, so each wait
// gets the link's own bound instead.
int libraryWait(my_socket fd, my_bool forReading, int timeoutMs);

// Waits for what a call of the library's non-blocking API asks (its status), up to the thread's
// statement deadline or else one bound of the link, and returns what happened, to hand back to
// the call. A wait that runs out shuts the link, so that the call ends with its failure, and sets
// libraryWaitRanOut.
int waitForLibrary(MYSQL* mysql, int status);

// Runs a call of the library's non-blocking API to its end: every wait between its steps is one
// of the link's own, on this thread's watch.
template <typename Continue> void finishCall(MYSQL* mysql, int status, Continue&& next) {
    while (status != 0)
        status = next(waitForLibrary(mysql, status));
}

// Whether the library holds bytes of the server's it has read but not yet taken (its read-ahead):
// a wait on the socket would not see them.
bool libraryHoldsUnread(MYSQL* mysql);

// Whether the server has already closed the link (or reset it), seen without waiting.
bool peerClosed(my_socket fd);

// Ends what is left of a link whose statement got no answer in time, so that nothing more is
// sent on it (the library has mostly closed it already).
void closeSocket(MYSQL* mysql);

} // namespace server_link
