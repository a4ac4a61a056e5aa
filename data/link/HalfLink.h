// HalfLink: a client library handle being opened, closed on every way out until the connection
// takes it.
#pragma once

#include <memory>

struct st_mysql;

struct LinkCloser {
    void operator()(st_mysql* mysql) const;
};
// A link being opened: closed on every way out until the connection takes it.
using HalfLink = std::unique_ptr<st_mysql, LinkCloser>;

// Ends a half-made link: the socket is shut first so that the quit the library sends on
// close fails at once instead of waiting on a peer that never answered.
void abandon(HalfLink& link);
