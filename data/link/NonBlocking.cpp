// The link's socket made non-blocking once, at the client's first packet of a login inside TLS.
#include "data/link/NonBlocking.h"

#include "data/ClientLibrary.h"
#include "data/link/Sockets.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace server_link {

namespace {
thread_local bool pending = false;
}

void makeNextLinkNonBlocking() {
    pending = true;
}

// The client's first packet tells: with TLS it is the request to start it, and the handshake
// follows at once. Without TLS nothing needs doing, since the library then reads and writes
// without blocking (MSG_DONTWAIT) whatever the socket's mode.
void keepNonBlocking(int mode, MYSQL* mysql, const unsigned char*, std::size_t) {
    if (!pending || mode != 1)
        return;
    pending = false;
    if (!(mysql->client_flag & CLIENT_SSL))
        return;
    const my_socket fd = ClientLibrary::get().mysql_get_socket(mysql);
    if (fd == INVALID_SOCKET)
        return;
#ifdef _WIN32
    u_long on = 1;
    ioctlsocket(fd, FIONBIO, &on);
#else
    // A socket of the library's has no other status flag set.
    fcntl(fd, F_SETFL, O_NONBLOCK);
#endif
}

} // namespace server_link
