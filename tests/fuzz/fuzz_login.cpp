// The login against a server that sends anything: the input scripts every byte a peer on
// 127.0.0.1 sends (greeting, switches, more-data packets, keys, OK and ERR, any framing and
// sequence numbers), and Connection::Connect logs in to it with the real client library, this
// program's own login methods, its packet watch and its waits. Properties: the password as
// typed never reaches the peer (no TLS can be set up with it, so no method may send it), every
// failure is a text of readable length, and the login ends once the peer has nothing more.
//
// Input: one byte of settings (bits 0-1: ssl-mode PREFERRED, REQUIRED, VERIFY_CA, PREFERRED;
// bit 2: a server key file given; bit 3: no password; bit 4: a database named; bit 5: the
// greeting's offer of TLS is left in, which costs the library's TLS set-up on each run, else it
// is taken out of the first packet when that is a greeting), then records:
//   0 nn ss <nn bytes>        a packet of nn bytes (little-endian 16 bits), sequence number ss
//   1 nn <nn bytes>           bytes as they are, any framing
//   2 nnn ss f k <k bytes>    a packet of nnn bytes (24 bits): the k bytes, then byte f to the end
//   3 nn ss <nn bytes>        the same as 0 with the 0xFE of a switch in front
// Every peer's byte is sent at once, or until the client's login has ended; then its side of the
// link ends and it reads until the client closes.
#include "FuzzCheck.h"

#include "common/Error.h"
#include "data/Connection.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

constexpr char kPassword[] = "Fuzz-Pw-Never-Seen-4711";
// Scripts past this are cut: a packet larger than the watch allows is refused from its header.
constexpr qsizetype kMostScript = 24 * 1024 * 1024;

constexpr char kServerKey[] = "-----BEGIN PUBLIC KEY-----\n"
                              "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEApy61XDIRuesWtSqyc2hm\n"
                              "A7p7lSteJVXG9A4BabVH8Qb9pylPwYJluP/0CKMJDMGqpyoQaR43W0ZMca7LObD4\n"
                              "006aXdX65qzaZNCAaDtxl0qpqRqNIz4OQPaggp8821UNswCNHcOfM7lUCnCNV0Wg\n"
                              "5jxGVAPuFEt76n3WY+DMgrZ6nDsHdjbX05f/O+XGb9+oSsWCx7dCoBYenNOK0bwT\n"
                              "fUIh3Lmq7r+YnuqAGHiKPhYDxdC6ZVuHmvLESJ+l9HUircxaQAQN5irMlJpt+zJ2\n"
                              "RG3dhOvWn/USjS27Q+nIgJrzl3s/dsJ/oX9Xzk0pIfYq/W4yVjopDirEZYTu1fCy\n"
                              "qwIDAQAB\n"
                              "-----END PUBLIC KEY-----\n";

// A file written once per run: the server's key, or a CA file the library never reaches (no
// TLS is set up with the peer).
QByteArray writtenFile(const char* name, const char* content) {
    const QString path = QDir::temp().filePath(
        QStringLiteral("fuzz_login-%1-%2").arg(getpid()).arg(QLatin1String(name)));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
    return QFile::encodeName(path);
}

// The listening socket on 127.0.0.1, a port the system chose, kept for the run.
int listener(int* port) {
    static int fd = -1;
    static int listening = 0;
    if (fd < 0) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        FUZZ_CHECK(bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0);
        FUZZ_CHECK(listen(fd, 8) == 0);
        FUZZ_CHECK(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0);
        listening = ntohs(address.sin_port);
    }
    *port = listening;
    return fd;
}

void appendHeader(QByteArray& out, qsizetype size, unsigned char sequence) {
    out.append(static_cast<char>(size & 0xff));
    out.append(static_cast<char>((size >> 8) & 0xff));
    out.append(static_cast<char>((size >> 16) & 0xff));
    out.append(static_cast<char>(sequence));
}

// The bytes the peer sends, from the records of the input.
QByteArray script(const uint8_t* data, size_t size) {
    QByteArray out;
    size_t at = 0;
    const auto take = [&](size_t count) {
        const size_t n = std::min(count, size - at);
        const QByteArrayView bytes(reinterpret_cast<const char*>(data + at),
                                   static_cast<qsizetype>(n));
        at += n;
        return bytes;
    };
    const auto byte = [&]() -> unsigned {
        return at < size ? data[at++] : 0u;
    };
    while (at < size && out.size() < kMostScript) {
        const unsigned op = byte() % 4;
        if (op == 0 || op == 3) {
            const unsigned length = byte() | byte() << 8;
            const unsigned char sequence = static_cast<unsigned char>(byte());
            const QByteArrayView payload = take(length);
            appendHeader(out, payload.size() + (op == 3 ? 1 : 0), sequence);
            if (op == 3)
                out.append('\xfe');
            out.append(payload);
        } else if (op == 1) {
            const unsigned length = byte() | byte() << 8;
            out.append(take(length));
        } else {
            const qsizetype length = byte() | byte() << 8 | byte() << 16;
            const unsigned char sequence = static_cast<unsigned char>(byte());
            const char fill = static_cast<char>(byte());
            const QByteArrayView prefix = take(byte());
            appendHeader(out, length, sequence);
            const qsizetype start = out.size();
            out.append(prefix.first(std::min(prefix.size(), length)));
            out.append(length - (out.size() - start), fill);
        }
    }
    return out;
}

// Takes the offer of TLS (CLIENT_SSL) out of the first packet when it is a greeting of protocol
// version 10 long enough to hold its capability flags.
void withoutTlsOffer(QByteArray& bytes) {
    if (bytes.size() < 5 || bytes[4] != '\x0a')
        return;
    const qsizetype versionEnd = bytes.indexOf('\0', 5);
    const qsizetype flags = versionEnd + 1 + 4 + 8 + 1;
    const qsizetype packetEnd =
        4 + (static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8 |
             static_cast<unsigned char>(bytes[2]) << 16);
    if (versionEnd > 0 && flags + 1 < std::min(packetEnd, bytes.size()))
        bytes[flags + 1] = static_cast<char>(bytes[flags + 1] & ~0x08);
}

// The peer: takes one connection, sends the script, ends its side, and reads what the client
// sends until it closes. Stops when `stop` is signalled before anyone connects.
QByteArray playServer(int listenFd, int stop, const QByteArray& bytes) {
    pollfd waits[2] = {{listenFd, POLLIN, 0}, {stop, POLLIN, 0}};
    while (poll(waits, 2, -1) < 0) {
    }
    if (!(waits[0].revents & POLLIN))
        return {};
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return {};
    // Closed with a reset: no link lingers in TIME_WAIT after a run.
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    QByteArray received;
    char buffer[65536];
    // What the client sent meanwhile, so that it never waits to write; true once it closed.
    const auto readSent = [&] {
        ssize_t r;
        while ((r = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            if (received.size() < (1 << 20))
                received.append(buffer, r);
        return r == 0;
    };
    // Sending ends when the client's login has ended: a client that stopped reading may leave
    // its side of the link to the system, which keeps it open a minute with no room to send.
    bool ended = false;
    for (qsizetype sent = 0; sent < bytes.size() && !ended;) {
        pollfd ready[2] = {{fd, POLLOUT | POLLIN, 0}, {stop, POLLIN, 0}};
        while (poll(ready, 2, -1) < 0) {
        }
        ended = (ready[1].revents & POLLIN) != 0;
        // A client that closed reads nothing more (its end stays readable: no spinning on it).
        if ((ready[0].revents & POLLIN) && readSent())
            break;
        if (!(ready[0].revents & POLLOUT))
            continue;
        const ssize_t n = send(fd, bytes.constData() + sent,
                               static_cast<size_t>(bytes.size() - sent),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0 && errno != EAGAIN)
            break;
        sent += std::max<ssize_t>(n, 0);
    }
    shutdown(fd, SHUT_WR);
    for (ssize_t r; (r = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        if (received.size() < (1 << 20))
            received.append(buffer, r);
    close(fd);
    return received;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static const QByteArray keyFile = writtenFile("key.pem", kServerKey);
    static const QByteArray caFile = writtenFile("ca.pem", "");
    const unsigned settings = data[0];
    QByteArray bytes = script(data + 1, size - 1);
    if (!(settings & 32))
        withoutTlsOffer(bytes);

    int port = 0;
    const int listenFd = listener(&port);
    const int stop = eventfd(0, EFD_CLOEXEC);
    QByteArray received;
    std::thread peer([&] { received = playServer(listenFd, stop, bytes); });

    QString failure;
    const auto start = std::chrono::steady_clock::now();
    {
        Connection c;
        c.setServer(QStringLiteral("127.0.0.1"));
        c.setPort(port);
        c.setUsername(QStringLiteral("fuzz"));
        c.setPassword(settings & 8 ? QString() : QString::fromLatin1(kPassword));
        c.setDatabase(settings & 16 ? QStringLiteral("vkr_quorvanta") : QString());
        TlsSettings tls;
        const TlsSettings::Mode modes[] = {TlsSettings::Mode::Preferred,
                                           TlsSettings::Mode::Required, TlsSettings::Mode::VerifyCa,
                                           TlsSettings::Mode::Preferred};
        tls.mode = modes[settings & 3];
        if (tls.verifiesServer())
            tls.ca = caFile;
        if (settings & 4)
            tls.serverPublicKeyPath = keyFile;
        c.setTls(tls);
        try {
            c.Connect();
        } catch (const Error& e) {
            failure = e.message();
            FUZZ_CHECK(!failure.isEmpty());
        }
        c.Disconnect();
    }
    const uint64_t one = 1;
    FUZZ_CHECK(write(stop, &one, sizeof one) == sizeof one);
    peer.join();
    close(stop);
    const auto took = std::chrono::steady_clock::now() - start;

    // No link is set up with TLS here, so no method may send the password as typed.
    FUZZ_CHECK(!received.contains(kPassword));
    // Names and texts the peer sent are cut before they reach the box.
    if (failure.size() >= 2048)
        std::fprintf(stderr, "failure of %lld characters: %s...\n",
                     static_cast<long long>(failure.size()), qPrintable(failure.left(300)));
    FUZZ_CHECK(failure.size() < 2048);
    // A peer that has nothing more to send ends the login at once, not at a wait's bound.
    FUZZ_CHECK(took < std::chrono::milliseconds(Connection::timeoutMs));
    return 0;
}
