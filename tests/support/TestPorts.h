#pragma once

// The ports on 127.0.0.1 that a suite's own servers and listeners take. scripts/test.sh runs its
// server passes side by side and hands each a range of its own (QUORVANTA_TEST_PORTS=FIRST-LAST);
// a port of the range is held by a lock file while the process that took it lives, so suites of
// one pass running at once never take the same port either. Without a range (a suite run by
// hand) the system picks a free port, as it would for any program.
namespace TestPorts {

// A port that nothing listens on now, for a server or listener the test starts on it.
int take();
// The process is done with a port of take(): its server stopped, its listener closed.
void giveBack(int port);
// A port that nothing listens on and nothing of this process ever will: the same one each time.
int closed();
// Binds a listening socket to 127.0.0.1 on a port of take(); false when that failed.
bool bindListener(int fd, int* port);

// Holds a port outside every range, which several passes may want (3306, a client's default),
// for as long as it lives: a second holder in any process waits until the first is gone.
class Hold {
public:
    explicit Hold(int port);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    int fd_;
};

} // namespace TestPorts
