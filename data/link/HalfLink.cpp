// HalfLink: closing a handle that is being opened, and abandoning one whose peer went quiet.
#include "data/link/HalfLink.h"

#include "data/ClientLibrary.h"
#include "data/link/Sockets.h"

#include <mysql.h>

void LinkCloser::operator()(MYSQL* mysql) const {
    const ClientLibrary& library = ClientLibrary::get();
    // The library keeps the key file's name past the handle (3.3 never frees it); set to
    // nothing, the name goes.
    library.mysql_options(mysql, MYSQL_SERVER_PUBLIC_KEY, nullptr);
    library.mysql_close(mysql);
}

void abandon(HalfLink& link) {
    const my_socket fd = ClientLibrary::get().mysql_get_socket(link.get());
    if (fd != INVALID_SOCKET)
        shutdown(fd, 2);
    link.reset();
}
