// DeadlineWait: a save's wait for the server's answers up to one deadline, and the watch on a
// peer that stopped acknowledging while it lasts.
#pragma once

#include "data/link/LinkWaits.h"

namespace server_link {

// While it lives, the statements on this thread wait for the server up to the deadline, however
// long one wait takes (without one, each wait gets the link's bound, also inside another's). The
// first time one of them has waited a while, the peer is watched: TCP keepalive goes on (its
// intervals, and the bound on data left unacknowledged, are set once per link), and off again when
// the whole wait is done. A statement answered soon costs nothing.
class DeadlineWait {
public:
    // watchSet: whether the link already carries the keepalive intervals; set once they are.
    DeadlineWait(MYSQL* mysql, std::optional<Clock::time_point> deadline, bool& watchSet);
    ~DeadlineWait();
    DeadlineWait(const DeadlineWait&) = delete;
    DeadlineWait& operator=(const DeadlineWait&) = delete;

    // Before a wait for the server: the peer is watched from here to the end.
    void watchPeer();
    bool watchingPeer() const { return watching_; }
    // The innermost wait alive on this thread, if any.
    static DeadlineWait* current();

private:
    MYSQL* mysql_;
    std::optional<Clock::time_point> was_;
    DeadlineWait* outer_;
    bool& watchSet_;
    bool watching_ = false;
};

} // namespace server_link
