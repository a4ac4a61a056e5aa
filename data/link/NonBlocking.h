// The link's socket kept non-blocking from its login's first packet on: with TLS the client
// library would otherwise read and write it in blocking mode, where no wait comes back to ours.
#pragma once

#include <mysql.h>

#include <cstddef>

namespace server_link {

// The link this thread logs in on next is made non-blocking at the client's first packet, when
// the login goes on inside TLS.
void makeNextLinkNonBlocking();

// The client library's hook on every read and write of every link (ma_pvio_register_callback).
// The library sets the socket to blocking mode once the TCP connect is through, and keeps its
// own idea of the mode; made non-blocking behind that idea, the socket stays so. Every read and
// write then ends with "would block", inside TLS too, and the library waits through the
// program's wait hook or hands the wait back to the program's loop.
void keepNonBlocking(int mode, MYSQL* mysql, const unsigned char* buffer, std::size_t length);

} // namespace server_link
