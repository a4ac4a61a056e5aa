// The watch on a login's end: the bound a login sets on its thread, and the client library's
// read hook that shuts a link still read from past it.
#include "data/login/LoginEndWatch.h"

#include "data/ClientLibrary.h"
#include "data/link/Sockets.h"

namespace login_end {

using namespace server_link;

LoginBound::LoginBound(Clock::time_point end) {
    loginEnd = end;
    loginRanOut = false;
}

LoginBound::~LoginBound() {
    loginEnd.reset();
}

// A server that keeps its packets coming never lets a wait begin, so the login's end is also
// looked at after every read the library makes.
void watch(int mode, MYSQL* mysql, const unsigned char*, std::size_t) {
    if (mode != 0 || !loginEnd || Clock::now() < *loginEnd)
        return;
    libraryWaitRanOut = loginRanOut = true;
    shutdown(ClientLibrary::get().mysql_get_socket(mysql), 2);
}

} // namespace login_end
