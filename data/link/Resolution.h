// Name resolution of the server's host, to IPv4, bounded by the login's deadline.
#pragma once

#include "data/link/LinkWaits.h"
#include "data/link/Sockets.h"

#include <QByteArray>
#include <QString>

namespace server_link {

// The server's IPv4 address; a name is resolved on a worker, for at most the login's bound.
// Fails with the timeout or the unknown host's text.
in_addr resolveBounded(const QString& host, const QByteArray& hostBytes,
                       Clock::time_point deadline);

} // namespace server_link
