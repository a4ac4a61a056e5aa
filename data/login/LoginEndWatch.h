// The watch on a login's end: however the server paces its bytes, no read of the login goes on
// past the end the login set on this thread.
#pragma once

#include "data/link/LinkWaits.h"

#include <cstddef>

namespace login_end {

// Sets the login's end on this thread for as long as it lives.
class LoginBound {
public:
    explicit LoginBound(server_link::Clock::time_point end);
    ~LoginBound();
    LoginBound(const LoginBound&) = delete;
    LoginBound& operator=(const LoginBound&) = delete;
};

// The client library's hook on every read (ma_pvio_register_callback): a link still read from
// past its login's end is shut.
void watch(int mode, MYSQL* mysql, const unsigned char* buffer, std::size_t length);

} // namespace login_end
