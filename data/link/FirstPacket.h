// The look at the server's first packet before the client library reads it: a refusal in place
// of the greeting, another protocol, and whether the greeting offers TLS.
#pragma once

#include "data/link/HalfLink.h"
#include "data/link/LinkWaits.h"

#include <QByteArray>

namespace server_link {

// The payload of the server's first packet, looked at without taking it off the socket, so that
// the library still reads it; Closed when the peer closed before it was whole, TimedOut when
// it was not whole by the deadline.
enum class FirstPacket { Whole, Closed, TimedOut };
FirstPacket peekFirstPacket(my_socket fd, Clock::time_point deadline, QByteArray& payload);

// Waits for the server's whole first packet, for one bound in all however it arrives, and fails
// the attempt (abandoning the link) on a refusal or another protocol.
void checkFirstPacket(HalfLink& link, my_socket fd, int codePage);

// Whether the server's greeting offers TLS, told before the library can answer it in the clear.
enum class GreetingTls { Offered, NotOffered, NotAGreeting, TimedOut };
GreetingTls greetingTls(my_socket fd, Clock::time_point deadline);

} // namespace server_link
