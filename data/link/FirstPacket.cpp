// The server's first packet, peeked at on the socket: a refusal sent in place of the greeting,
// another protocol, and the TLS the greeting offers.
#include "data/link/FirstPacket.h"

#include "common/Error.h"
#include "data/Connection.h"
#include "data/FailureTexts.h"
#include "data/LinkFailure.h"
#include "data/link/Sockets.h"

#include <algorithm>
#include <thread>

namespace server_link {

namespace {

// A refusal sent in place of the greeting: 0xFF and the error number, then "#" and a SQL state
// only when the server sent one, then the text.
Error greetingRefusal(QByteArrayView payload, int codePage) {
    QByteArrayView text = payload.sliced(std::min<qsizetype>(3, payload.size()));
    QByteArrayView state;
    if (text.size() >= 6 && text.front() == '#') {
        state = text.sliced(1, 5);
        text = text.sliced(6);
    }
    // Cut as the client library cuts every server text it reports (MYSQL_ERRMSG_SIZE), so that
    // no server fills the box.
    text = text.first(std::min<qsizetype>(text.size(), MYSQL_ERRMSG_SIZE - 1));
    // With neither, the box would be empty: the error number is all there is to show.
    if (state.isEmpty() && text.isEmpty()) {
        const auto byte = [&](qsizetype at) {
            return at < payload.size() ? static_cast<unsigned char>(payload[at]) : 0u;
        };
        return Error(failure::refusedWithoutText(static_cast<int>(byte(1) | byte(2) << 8)));
    }
    return serverRefusal(state, text, codePage);
}

} // namespace

FirstPacket peekFirstPacket(my_socket fd, Clock::time_point deadline, QByteArray& payload) {
    constexpr qsizetype most = 16384; // far more than any greeting or refusal
    QByteArray buffer(4 + most, Qt::Uninitialized);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !waitReadable(fd, static_cast<int>(left)))
            return FirstPacket::TimedOut;
        const auto got = recv(fd, buffer.data(), static_cast<int>(buffer.size()), MSG_PEEK);
        if (got <= 0)
            return FirstPacket::Closed;
        if (got >= 4) {
            const auto* h = reinterpret_cast<const unsigned char*>(buffer.constData());
            const qsizetype length = std::min<qsizetype>(h[0] | h[1] << 8 | h[2] << 16, most);
            if (got >= 4 + length) {
                payload = buffer.mid(4, length);
                return FirstPacket::Whole;
            }
        }
#ifdef POLLRDHUP
        // A peer that ended its side after part of a packet sends no more: what was looked at
        // stays readable, so only this tells (the library reports the closed link itself).
        pollfd ended{fd, POLLRDHUP, 0};
        if (poll(&ended, 1, 0) > 0 && (ended.revents & (POLLRDHUP | POLLHUP)))
            return FirstPacket::Closed;
#endif
        // A greeting or refusal is one small write; the rest of it is about to arrive. (What
        // was looked at stays readable, so the wait above would not wait for more.)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void checkFirstPacket(HalfLink& link, my_socket fd, int codePage) {
    QByteArray first;
    switch (peekFirstPacket(fd, Clock::now() + std::chrono::milliseconds(Connection::timeoutMs),
                            first)) {
    case FirstPacket::TimedOut:
        abandon(link);
        throw Error(failure::silentDuringLogin());
    case FirstPacket::Closed: // the library reports the closed link itself
        return;
    case FirstPacket::Whole:
        break;
    }
    if (first.isEmpty())
        return;
    if (first.front() == '\xff') {
        abandon(link);
        throw greetingRefusal(first, codePage);
    }
    if (first.front() != PROTOCOL_VERSION) {
        abandon(link);
        throw Error(
            failure::protocolMismatch(static_cast<unsigned char>(first.front()), PROTOCOL_VERSION));
    }
}

// Reads the server's greeting without taking it from the socket (the client library reads it
// afterwards). The first packet is whole by now (checkFirstPacket waited for it), so it is
// looked at once.
GreetingTls greetingTls(my_socket fd, Clock::time_point deadline) {
    QByteArray greeting;
    switch (peekFirstPacket(fd, deadline, greeting)) {
    case FirstPacket::Closed:
        return GreetingTls::NotAGreeting; // the library reports the closed link itself
    case FirstPacket::TimedOut:
        return GreetingTls::TimedOut;
    case FirstPacket::Whole:
        break;
    }
    // An empty packet is no greeting, and offers nothing.
    if (greeting.isEmpty())
        return GreetingTls::NotOffered;
    // An error packet or another protocol: the library refuses it without sending anything.
    if (static_cast<unsigned char>(greeting[0]) != PROTOCOL_VERSION)
        return GreetingTls::NotAGreeting;
    // After the version text: thread id (4), scramble (8), filler (1), flags (2). A greeting
    // that ends before its flags (or whose version text never ends) offers no TLS the library
    // would take up: it would log in over plain TCP when only the CA is checked.
    const qsizetype versionEnd = greeting.indexOf('\0', 1);
    const qsizetype flags = versionEnd + 14;
    if (versionEnd < 0 || flags + 2 > greeting.size())
        return GreetingTls::NotOffered;
    constexpr unsigned char clientSsl = 0x08; // CLIENT_SSL (0x0800), second byte of the flags
    return (static_cast<unsigned char>(greeting[flags + 1]) & clientSsl) ? GreetingTls::Offered
                                                                         : GreetingTls::NotOffered;
}

} // namespace server_link
