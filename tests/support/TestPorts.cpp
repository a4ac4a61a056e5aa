// The ports a suite takes for its own servers and listeners: from its pass's range, each held by
// a lock file (flock, so that it goes with the process however it ends), or from the system.
#include "TestPorts.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Range {
    int first = 0;
    int last = -1;
    bool set() const { return first > 0 && last >= first; }
};

Range range() {
    static const Range r = [] {
        Range out;
        const QStringList bounds = qEnvironmentVariable("QUORVANTA_TEST_PORTS").split('-');
        if (bounds.size() == 2) {
            out.first = bounds[0].toInt();
            out.last = bounds[1].toInt();
        }
        return out;
    }();
    return r;
}

std::mutex mutex;
std::map<int, int> held; // port -> its lock file, for every port this process took
std::vector<int> spare;  // ports held and given back, for the next take()
int closedOne = 0;

// The lock files are machine-wide, so that two runs whose ranges overlap still keep apart, and
// open to every user, as /tmp is, so that a run as root does not lock out a later one by hand.
int lockFile(const QString& name, bool wait) {
    const QString dir = QDir::tempPath() + "/quorvanta-ports";
    if (QDir().mkpath(dir))
        chmod(QFile::encodeName(dir).constData(), 01777);
    const mode_t mask = umask(0);
    const int fd =
        open(QFile::encodeName(dir + '/' + name).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    umask(mask);
    if (fd < 0)
        qFatal("cannot open the port lock %s/%s", qPrintable(dir), qPrintable(name));
    if (flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// Nothing listens on the port (a connection of the past, in TIME_WAIT, does not count: servers
// bind with SO_REUSEADDR).
bool listenable(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in address = loopback(port);
    const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// A port the system picks, free when picked.
int systemPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

// A port of the range that no other process holds and nothing listens on. When all are taken,
// it waits for one: the suites of the pass that hold them end.
int claim() {
    const Range r = range();
    for (int round = 0; round < 1200; ++round) {
        for (int port = r.first; port <= r.last; ++port) {
            if (held.count(port))
                continue;
            const int fd = lockFile(QString::number(port), false);
            if (fd < 0)
                continue;
            if (!listenable(port)) {
                close(fd);
                continue;
            }
            held[port] = fd;
            return port;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    qFatal("no port of QUORVANTA_TEST_PORTS=%d-%d came free within two minutes", r.first, r.last);
}

} // namespace

namespace TestPorts {

int take() {
    if (!range().set())
        return systemPort();
    std::lock_guard lock(mutex);
    for (auto it = spare.begin(); it != spare.end(); ++it)
        if (listenable(*it)) {
            const int port = *it;
            spare.erase(it);
            return port;
        }
    return claim();
}

void giveBack(int port) {
    std::lock_guard lock(mutex);
    if (port != closedOne && held.count(port) &&
        std::find(spare.begin(), spare.end(), port) == spare.end())
        spare.push_back(port);
}

int closed() {
    if (!range().set())
        return systemPort();
    std::lock_guard lock(mutex);
    if (closedOne == 0)
        closedOne = claim();
    return closedOne;
}

bool bindListener(int fd, int* port) {
    // A port given back may still have connections of its last listener in TIME_WAIT.
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = loopback(range().set() ? take() : 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    *port = ntohs(address.sin_port);
    return true;
}

Hold::Hold(int port) : fd_(lockFile("hold-" + QString::number(port), true)) {}

Hold::~Hold() {
    close(fd_);
}

} // namespace TestPorts
