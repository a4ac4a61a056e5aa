// DeadlineWait: the link's settings while a statement waits for the server's answer up to a
// deadline (the socket timeouts and the watch on a peer that stopped acknowledging).
#pragma once

#include "data/link/LinkWaits.h"

namespace server_link {

// While a statement waits up to a deadline: the library's waits end there, a blocking read or
// write inside TLS comes back to them within a second, and the peer is watched; all as before
// once the statement is done.
class DeadlineWait {
public:
    DeadlineWait(MYSQL* mysql, Clock::time_point deadline);
    ~DeadlineWait();
    DeadlineWait(const DeadlineWait&) = delete;
    DeadlineWait& operator=(const DeadlineWait&) = delete;

private:
    MYSQL* mysql_;
    std::optional<Clock::time_point> was_;
};

} // namespace server_link
